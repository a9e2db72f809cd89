#pragma once
// Index arithmetic of an implicit binary tree over k leaves, stored in 2k
// node slots. Slot 0 is unused, node 1 is the root, node p has the children
// 2p and 2p + 1 and the parent p / 2; nodes k .. 2k - 1 are the leaves (leaf
// j is node k + j) and nodes 1 .. k - 1 the internal nodes. With k = 1 the
// root is the only leaf.

#include <cstddef>

namespace kemlo {

class implicit_btree_topology {
 public:
  using size_type = std::size_t;

  size_type n_leaves = 0;

  implicit_btree_topology() noexcept = default;
  explicit implicit_btree_topology(size_type leaves) noexcept : n_leaves(leaves) {}

  void set_leaf_count(size_type leaves) noexcept { n_leaves = leaves; }
  size_type leaf_count() const noexcept { return n_leaves; }
  size_type node_count() const noexcept { return 2 * n_leaves; }

  static constexpr size_type root() noexcept { return 1; }
  static constexpr size_type left(size_type p) noexcept { return 2 * p; }
  static constexpr size_type right(size_type p) noexcept { return 2 * p + 1; }
  static constexpr size_type parent(size_type p) noexcept { return p / 2; }

  bool is_leaf(size_type p) const noexcept { return p >= n_leaves; }
  size_type leaf_node(size_type j) const noexcept { return n_leaves + j; }
  size_type leaf_index(size_type p) const noexcept { return p - n_leaves; }
  // Internal nodes are combined from last_internal() down to root().
  size_type last_internal() const noexcept { return n_leaves - 1; }
};

}  // namespace kemlo
