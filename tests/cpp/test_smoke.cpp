/*
 * Builds a tree over three planar points and checks one two-neighbour search.
 */
#include <gtest/gtest.h>
#include "vorn.h"
// The query coincides with point 0, so index 0 ranks first.
TEST(Smoke, Builds) {
  QELptArray pa = qelAllocPts(3, 2);
  double c[] = {0, 0, 1, 1, 0, 3};
  for (int i = 0; i < 6; i++) pa[i / 2][i % 2] = c[i];
  QELkd_tree t(pa, 3, 2, 1);
  double q[2] = {0, 0};
  int idx[2]; double d[2];
  t.qelkSearch(q, 2, idx, d, 0);
  EXPECT_EQ(idx[0], 0);
  qelDeallocPts(pa);
}
