// Implicit binary tree: index arithmetic, node storage reuse, checked nodes,
// and a tournament merge of sorted inputs driven through the tree.
#include "kemlo/numeric_containers/binary_tree/pod_ibtree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using kemlo::implicit_btree_topology;

TEST(ImplicitBtreeTopology, EveryLeafReachedOnceFromTheRoot) {
  // Powers of two, their neighbours and larger uneven counts. With one leaf the root is itself
  // that leaf and there are no internal nodes.
  for (std::size_t k : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 500u, 600u}) {
    SCOPED_TRACE(testing::Message() << k << " leaves");
    const implicit_btree_topology t(k);
    EXPECT_EQ(t.node_count(), 2 * k);
    EXPECT_EQ(t.leaf_node(0), k);
    EXPECT_EQ(t.leaf_node(k - 1), 2 * k - 1);
    EXPECT_EQ(t.last_internal(), k - 1);
    // Visits per node. Slot 0 exists in the numbering but belongs to no node, so it has to stay at
    // zero.
    std::vector<int> seen(2 * k, 0);
    std::vector<std::size_t> stack{implicit_btree_topology::root()};
    while (!stack.empty()) {
      const std::size_t p = stack.back();
      stack.pop_back();
      // These two stop the test on failure because p is used as an index into seen right after.
      ASSERT_GE(p, 1u);
      ASSERT_LT(p, 2 * k);
      ++seen[p];
      if (t.is_leaf(p)) continue;
      EXPECT_EQ(implicit_btree_topology::parent(implicit_btree_topology::left(p)), p);
      EXPECT_EQ(implicit_btree_topology::parent(implicit_btree_topology::right(p)), p);
      stack.push_back(implicit_btree_topology::left(p));
      stack.push_back(implicit_btree_topology::right(p));
    }
    EXPECT_EQ(seen[0], 0);
    // Exactly one visit each means that no node is unreachable and none is shared by two parents.
    for (std::size_t p = 1; p < 2 * k; ++p) EXPECT_EQ(seen[p], 1) << "node " << p;
    for (std::size_t j = 0; j < k; ++j) {
      EXPECT_TRUE(t.is_leaf(t.leaf_node(j)));
      EXPECT_EQ(t.leaf_index(t.leaf_node(j)), j);
    }
  }
}

TEST(PodIbtree, ShapeReusesLargeEnoughStorage) {
  kemlo::pod_ibtree<double> tree;
  tree.shape(500);
  EXPECT_EQ(tree.node_count(), 1000u);
  EXPECT_EQ(tree.capacity(), 1000u);
  tree.shape(600);
  EXPECT_EQ(tree.capacity(), 1200u);  // exactly 2k when the storage was too small
  // Remembered to show that the smaller shape below keeps the same buffer and does not just report
  // the same capacity.
  const double* nodes = tree.nodes.p_bob;
  tree.shape(3);
  EXPECT_EQ(tree.node_count(), 6u);
  EXPECT_EQ(tree.capacity(), 1200u);
  EXPECT_EQ(tree.nodes.p_bob, nodes);
}

TEST(PodIbtreeDeath, NodeBeyondTheTreeAborts) {
  kemlo::pod_ibtree<double> tree;
  tree.shape(3);
  // The last valid node of three leaves, 2 * 3 - 1; the next index equals node_count() and aborts.
  tree.node(5) = 1.0;
  EXPECT_DEATH(tree.node(6),
               "Assertion failed: \\(\\(nodes.p_bob != 0\\) && \\(_p < topology.node_count\\(\\)\\)\\), file "
               "kemlo/numeric_containers/binary_tree/detail/IMPL_pod_ibtree, line [0-9]+");
  kemlo::pod_ibtree<double> unshaped;
  // Without a call to shape even index 0 is refused.
  EXPECT_DEATH(unshaped.node(0), "IMPL_pod_ibtree");
}

// A tournament merge of k ascending inputs: leaves hold each input's current
// key, internal nodes the smaller of their children's keys, and the root
// yields the keys in ascending order.
struct Node {
  std::int32_t state;  // 0 empty, 1 left child's key, 2 right child's key, 3 both equal, >= 4 leaf
  std::uint64_t key;
  std::uint64_t count;  // how many inputs carry the key
};

// Fills the leaves, combines upwards, then repeatedly emits the root's key and advances the inputs
// that supplied it. For {1, 3} and {1, 2} the root first holds key 1 with count 2, so 1 is written
// twice and both inputs move on; 2 and 3 follow with count 1. Each input must be ascending, and
// there must be at least one, because the root is read.
std::vector<std::uint64_t> tournament_merge(const std::vector<std::vector<std::uint64_t>>& inputs,
                                            kemlo::pod_ibtree<Node>& tree) {
  const std::size_t k = inputs.size();
  std::vector<std::size_t> pos(k, 0);
  tree.shape(k);
  auto load_leaf = [&](std::size_t j) {
    Node& leaf = tree.node(tree.leaf_node(j));
    if (pos[j] < inputs[j].size()) {
      // The state carries the input number, 4 + j, so that advance can get from a leaf back to its
      // input.
      leaf = Node{std::int32_t(4 + j), inputs[j][pos[j]], 1};
    } else {
      // An exhausted input keeps its old key and count; combine looks at the state before it uses
      // a key.
      leaf.state = 0;
    }
  };
  // Recomputes one node from its two children, which must be up to date already. An empty child
  // loses to any key, and equal keys add their counts: 3 with count 1 and 3 with count 2 give 3
  // with count 3.
  auto combine = [&](std::size_t p) {
    const Node& l = tree.node(tree.left(p));
    const Node& r = tree.node(tree.right(p));
    Node& n = tree.node(p);
    if (l.state == 0 && r.state == 0) n.state = 0;
    else if (r.state == 0 || (l.state != 0 && l.key < r.key)) n = Node{1, l.key, l.count};
    else if (l.state == 0 || r.key < l.key) n = Node{2, r.key, r.count};
    else n = Node{3, l.key, l.count + r.count};
  };
  // Descends only into children that supplied the current key and recombines on the way back up,
  // so untouched subtrees are not visited. The lambda receives itself as self because it cannot
  // name itself in its own body.
  auto advance = [&](auto& self, std::size_t p) -> void {
    const std::int32_t state = tree.node(p).state;
    if (state >= 4) {
      const std::size_t j = std::size_t(state - 4);
      ++pos[j];
      load_leaf(j);
      return;
    }
    // A tie moves both sides on, matching the summed count just emitted. A repeat inside one
    // input, such as {2, 2}, is loaded as the next key and comes out in a later round.
    if (state == 1 || state == 3) self(self, tree.left(p));
    if (state == 2 || state == 3) self(self, tree.right(p));
    if (state != 0) combine(p);
  };
  for (std::size_t j = 0; j < k; ++j) load_leaf(j);
  // Children have larger indices than their parent, so counting down finds them ready. With a
  // single input last_internal() is 0, below the root, and the loop does nothing.
  for (std::size_t p = tree.last_internal(); p >= tree.root(); --p) combine(p);
  std::vector<std::uint64_t> out;
  while (tree.node(tree.root()).state != 0) {
    const Node& top = tree.node(tree.root());
    // top refers into the tree, so key and count are used up before advance overwrites the node.
    for (std::uint64_t c = 0; c < top.count; ++c) out.push_back(top.key);
    advance(advance, tree.root());
  }
  return out;
}

TEST(PodIbtree, TournamentMergeOfSortedInputs) {
  // One tree serves all rounds. Old contents do no harm, since each node's state is written again
  // before it is read.
  kemlo::pod_ibtree<Node> tree;
  std::uint64_t seed = 12345;
  // A linear congruential generator with a fixed seed, so each run merges the same data. The shift
  // keeps the upper 31 bits, as the low bits of such a generator repeat with short periods.
  auto next = [&]() { return (seed = seed * 6364136223846793005ULL + 1442695040888963407ULL) >> 33; };
  for (std::size_t k = 1; k <= 13; ++k) {
    SCOPED_TRACE(testing::Message() << k << " inputs");
    std::vector<std::vector<std::uint64_t>> inputs(k);
    std::vector<std::uint64_t> expected;
    for (auto& in : inputs) {
      const std::size_t n = next() % 6;  // some inputs empty
      // Only 20 distinct keys, which makes ties within and between inputs likely.
      for (std::size_t i = 0; i < n; ++i) in.push_back(next() % 20);
      std::sort(in.begin(), in.end());
      expected.insert(expected.end(), in.begin(), in.end());
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tournament_merge(inputs, tree), expected);
  }
}

}  // namespace
