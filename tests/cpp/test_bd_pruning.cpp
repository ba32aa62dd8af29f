// bd-tree pruning on duplicate-heavy data: cells whose points all coincide keep
// an exact distance for the searches, so copies far from the query are skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "test_host.h"
#include "tree_fixtures.h"
#include "vorn.h"

using namespace tree_fixtures;

namespace {

class BdPruning : public ::testing::Test {
 protected:
  void SetUp() override {
    test_host::clear();
    ensureSharedLeaf_ = std::make_unique<QELkd_tree>(0, 1, 1);  // rbd_tree needs KD_TRIVIAL
  }
  void TearDown() override { test_host::clear(); }
  std::unique_ptr<QELkd_tree> ensureSharedLeaf_;
};

// n points, each coordinate 0 or 1: every corner of the cube many times over.
Points cubeCorners(int n, int dim, uint32_t seed) {
  Rng rng(seed);
  Points p(n, dim);
  for (int i = 0; i < n; i++) {
    for (int d = 0; d < dim; d++) p[i][d] = rng.below(2);
  }
  return p;
}

std::vector<double> bruteDistances(const Points& pts, QELpt q, int k) {
  std::vector<double> all;
  for (int i = 0; i < pts.n(); i++) {
    double dist = 0;
    for (int d = 0; d < pts.dim(); d++) dist += std::fabs(q[d] - pts[i][d]);
    all.push_back(dist);
  }
  std::partial_sort(all.begin(), all.begin() + k, all.end());
  all.resize(k);
  return all;
}

void setBox(QELorthRect& box, const std::vector<double>& lo, const std::vector<double>& hi) {
  for (size_t d = 0; d < lo.size(); d++) {
    box.lo[d] = lo[d];
    box.hi[d] = hi[d];
  }
}

// 20,000 points on the corners of the unit cube and queries inside it: a
// query's nearest corner holds some 2,500 copies, and each search must examine
// only a handful of them, in bd-trees and in kd-trees whose rule would peel
// copies off one by one.
TEST_F(BdPruning, CopiesOfTheNearestCornerAreNotAllExamined) {
  const int n = 20000, dim = 3, queries = 200;
  const int mostVisits = 64;  // a few per neighbour; a collapse examines thousands
  Points pts = cubeCorners(n, dim, 16);
  struct Case {
    QELsplitRule split;
    QELshrinkRule shrink;  // QEL_SHRINK_NONE: a kd-tree
  };
  for (Case c :
       {Case{QEL_SPLIT_SUGGEST, QEL_SHRINK_SUGGEST}, Case{QEL_SPLIT_MIDPT, QEL_SHRINK_SIMPLE},
        Case{QEL_SPLIT_FAIR, QEL_SHRINK_SIMPLE}, Case{QEL_SPLIT_SL_FAIR, QEL_SHRINK_SIMPLE},
        Case{QEL_SPLIT_SL_FAIR, QEL_SHRINK_NONE}}) {
    std::unique_ptr<QELkd_tree> tree;
    if (c.shrink == QEL_SHRINK_NONE) {
      tree = std::make_unique<QELkd_tree>(pts.pa(), n, dim, 1, c.split);
    } else {
      tree = std::make_unique<QELbd_tree>(pts.pa(), n, dim, 1, c.split, c.shrink);
    }
    Rng rng(6);
    for (int k : {1, 5}) {
      std::vector<QELindex> idx(k);
      std::vector<QELdistance> dist(k);
      for (int i = 0; i < queries; i++) {
        Query q({rng.uniform(0, 1), rng.uniform(0, 1), rng.uniform(0, 1)});
        SCOPED_TRACE(::testing::Message() << "split " << c.split << " shrink " << c.shrink << " k "
                                          << k << " query " << i);
        std::vector<double> want = bruteDistances(pts, q.pt(), k);
        tree->qelkSearch(q.pt(), k, idx.data(), dist.data(), 0.0);
        EXPECT_EQ(dist, want);
        EXPECT_LE(QELptsVisited, mostVisits);
        tree->qelkPriSearch(q.pt(), k, idx.data(), dist.data(), 0.0);
        EXPECT_EQ(dist, want);
        EXPECT_LE(QELptsVisited, mostVisits);
      }
    }
  }
}

// Coinciding points in a cell that already meets their point on some sides: a
// shrink would have walls along one coordinate only, so the cell is cut down to
// the point instead, the empty side being the shared empty leaf.
TEST_F(BdPruning, CoincidentCellMeetingItsPointIsCut) {
  Points pts(3, std::vector<std::vector<double>>(8, {0, 0, 0}));
  std::vector<QELindex> idx = {0, 1, 2, 3, 4, 5, 6, 7};
  QELorthRect cell(3);
  setBox(cell, {0, 0, 0}, {0, 0, 0.5});
  QELkd_ptr root = rbd_tree(pts.pa(), idx.data(), 8, 3, 1, cell, sl_midpt_split, QEL_SHRINK_SIMPLE);
  auto* cut = dynamic_cast<QELkd_split*>(root);
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(cut->cutDim, 2);
  EXPECT_EQ(cut->cutVal, 0.0);
  EXPECT_EQ(cut->loBound, 0.0);
  EXPECT_EQ(cut->hiBound, 0.5);
  EXPECT_EQ(cut->highChild, KD_TRIVIAL);
  EXPECT_EQ(cell.hi[2], 0.5);  // restored
  qelDeleteNode(root);
}

// With a wall along every coordinate the shrink onto the point measures the
// whole distance, so it stays.
TEST_F(BdPruning, CoincidentCellWithWallsAllRoundIsShrunk) {
  Points pts(3, std::vector<std::vector<double>>(8, {0, 0, 0}));
  std::vector<QELindex> idx = {0, 1, 2, 3, 4, 5, 6, 7};
  QELorthRect cell(3);
  setBox(cell, {0, -1, 0}, {1, 0, 1});
  QELkd_ptr root = rbd_tree(pts.pa(), idx.data(), 8, 3, 1, cell, sl_midpt_split, QEL_SHRINK_SIMPLE);
  auto* shrink = dynamic_cast<QELbd_shrink*>(root);
  ASSERT_NE(shrink, nullptr);
  EXPECT_EQ(shrink->numBounds, 3);
  EXPECT_EQ(shrink->outChild, KD_TRIVIAL);
  qelDeleteNode(root);
}

}  // namespace
