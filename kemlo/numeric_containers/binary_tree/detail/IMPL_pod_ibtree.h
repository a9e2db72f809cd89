#pragma once
// Implicit binary tree of plain-data nodes: the topology of
// implicit_btree_topology over a node buffer that is reused from one shape to
// the next. Node access is checked.

#include <cstddef>

#include "kemlo/containers/detail/IMPL_pod_vector_unbounded.h"
#include "kemlo/containers/detail/check.h"
#include "kemlo/numeric_containers/binary_tree/detail/IMPL_implicit_btree_topology.h"

namespace kemlo {

template <class T, class Alloc = pod_buffer_alloc<malloc_alloc>, class Manip = bit_manip>
class pod_ibtree {
 public:
  using value_type = T;
  using size_type = std::size_t;

  implicit_btree_topology topology;
  pod_vector_unbounded<T, Alloc, Manip> nodes;  // node_count() slots, slot 0 unused

  // Shapes the tree for k leaves: 2k node slots, the buffer replaced by one of
  // exactly 2k nodes when it is smaller. Node contents are not initialised.
  void shape(size_type k) noexcept {
    topology.set_leaf_count(k);
    nodes.resize_discard(topology.node_count());
  }

  size_type leaf_count() const noexcept { return topology.leaf_count(); }
  size_type node_count() const noexcept { return topology.node_count(); }
  size_type capacity() const noexcept { return nodes.capacity(); }

  static constexpr size_type root() noexcept { return implicit_btree_topology::root(); }
  static constexpr size_type left(size_type p) noexcept { return implicit_btree_topology::left(p); }
  static constexpr size_type right(size_type p) noexcept { return implicit_btree_topology::right(p); }
  static constexpr size_type parent(size_type p) noexcept { return implicit_btree_topology::parent(p); }
  bool is_leaf(size_type p) const noexcept { return topology.is_leaf(p); }
  size_type leaf_node(size_type j) const noexcept { return topology.leaf_node(j); }
  size_type leaf_index(size_type p) const noexcept { return topology.leaf_index(p); }
  size_type last_internal() const noexcept { return topology.last_internal(); }

  T& node(size_type _p) noexcept {
    KEMLO_CHECK((nodes.p_bob != 0) && (_p < topology.node_count()), detail::hdr_pod_ibtree);
    return nodes.p_bob[_p];
  }
  const T& node(size_type _p) const noexcept {
    KEMLO_CHECK((nodes.p_bob != 0) && (_p < topology.node_count()), detail::hdr_pod_ibtree);
    return nodes.p_bob[_p];
  }
};

}  // namespace kemlo
