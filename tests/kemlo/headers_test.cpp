// Every public header compiles on its own and together.
#include "kemlo/kemlo.h"

#include <gtest/gtest.h>

TEST(KemloHeaders, InstantiateEveryContainer) {
  kemlo::pod_vector_unbounded<double> pv;
  pv.push_back(1.0);
  kemlo::obj_vector_unbounded<int> ov;
  ov.push_back(2);
  kemlo::pod_array<int> a(3);
  a.zero();
  kemlo::pod_array_2D<int> b(2, 3);
  b[1][2] = 5;
  kemlo::pod_block<double> blk(pv.data(), 1);
  kemlo::pod_ibtree<double> tree;
  tree.shape(3);
  // Three leaves give six node slots, so 5 is the last valid index.
  tree.node(5) = blk[0];
  // Adds 1 + 2 + 0 + 5 + 1; the zero comes from a.zero().
  EXPECT_EQ(pv[0] + ov[0] + a[2] + b[1][2] + tree.node(5), 9.0);
}
