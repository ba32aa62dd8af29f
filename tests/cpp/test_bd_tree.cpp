// bd-tree construction: the shrink decisions, the order of the walls, the
// argument checks, termination on duplicates, and the structural invariants.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "test_host.h"
#include "tree_fixtures.h"
#include "vorn.h"

using namespace tree_fixtures;
using shape::B;
using shape::L;
using shape::S;
using shape::T;

namespace {

class BdTree : public ::testing::Test {
 protected:
  void SetUp() override {
    test_host::clear();
    ensureSharedLeaf_ = std::make_unique<QELkd_tree>(0, 1, 1);  // rbd_tree needs KD_TRIVIAL
  }
  void TearDown() override { test_host::clear(); }
  std::unique_ptr<QELkd_tree> ensureSharedLeaf_;
};

struct NodeDeleter {
  void operator()(QELkd_node* node) const { qelDeleteNode(node); }
};
typedef std::unique_ptr<QELkd_node, NodeDeleter> Subtree;

std::vector<QELindex> identity(int n) {
  std::vector<QELindex> idx(n);
  for (int i = 0; i < n; i++) idx[i] = i;
  return idx;
}

void setBox(QELorthRect& box, const std::vector<double>& lo, const std::vector<double>& hi) {
  for (size_t d = 0; d < lo.size(); d++) {
    box.lo[d] = lo[d];
    box.hi[d] = hi[d];
  }
}

std::vector<double> corner(QELpt p, int dim) { return std::vector<double>(p, p + dim); }

// Test splitters for the centroid walk on points at distinct integer
// coordinates of dimension 0. Each keeps the rule's contract: the low side
// comes first and lies at or below the cut, the high side at or above it.
void peelHighest(QELptArray pa, QELindexArray idx, const QELorthRect&, int n, int, int& cutDim,
                 double& cutVal, int& numLow) {
  int top = 0;
  for (int i = 1; i < n; i++) {
    if (pa[idx[i]][0] > pa[idx[top]][0]) top = i;
  }
  std::swap(idx[top], idx[n - 1]);
  cutDim = 0;
  cutVal = pa[idx[n - 1]][0] - 0.5;
  numLow = n - 1;
}

void peelLowest(QELptArray pa, QELindexArray idx, const QELorthRect&, int n, int, int& cutDim,
                double& cutVal, int& numLow) {
  int bottom = 0;
  for (int i = 1; i < n; i++) {
    if (pa[idx[i]][0] < pa[idx[bottom]][0]) bottom = i;
  }
  std::swap(idx[bottom], idx[0]);
  cutDim = 0;
  cutVal = pa[idx[0]][0] + 0.5;
  numLow = 1;
}

// Cuts at the cell's upper bound and keeps every point: no progress at all.
// Should the walk not stop, it gives up after many calls and peels the lowest
// point, so that a failing walk shows as a wrong count instead of a hang.
int stuckCalls = 0;
void stuckAtTheTop(QELptArray pa, QELindexArray idx, const QELorthRect& cell, int n, int dim,
                   int& cutDim, double& cutVal, int& numLow) {
  if (++stuckCalls > 100) return peelLowest(pa, idx, cell, n, dim, cutDim, cutVal, numLow);
  cutDim = 0;
  cutVal = cell.hi[0];
  numLow = n;
}

}  // namespace

TEST_F(BdTree, WithoutShrinkingItIsTheKdTree) {
  for (DataKind kind :
       {DataKind::Random, DataKind::Clustered, DataKind::TieHeavy, DataKind::DuplicateHeavy}) {
    for (QELsplitRule rule : ALL_SPLIT_RULES) {
      for (int bs : {1, 3}) {
        for (int dim : {1, 3}) {
          SCOPED_TRACE(::testing::Message()
                       << kindName(kind) << " rule " << rule << " bs " << bs << " dim " << dim);
          Points pts = makePoints(kind, 70, dim, 31u + bs + 10 * dim);
          QELkd_tree kd(pts.pa(), 70, dim, bs, rule);
          QELbd_tree bd(pts.pa(), 70, dim, bs, rule, QEL_SHRINK_NONE);
          EXPECT_EQ(shapeOf(bd), shapeOf(kd));
          EXPECT_EQ(std::vector<int>(bd.pointIndex, bd.pointIndex + 70),
                    std::vector<int>(kd.pointIndex, kd.pointIndex + 70));
        }
      }
    }
  }
}

TEST_F(BdTree, SuggestedRulesAreSimpleShrinkAndSlidingMidpoint) {
  int shrinks = 0;
  for (DataKind kind : {DataKind::Random, DataKind::Clustered, DataKind::TieHeavy}) {
    for (int bs : {1, 2}) {
      Points pts = makePoints(kind, 80, 2, 41u + bs);
      QELbd_tree suggest(pts.pa(), 80, 2, bs, QEL_SPLIT_SUGGEST, QEL_SHRINK_SUGGEST);
      QELbd_tree simple(pts.pa(), 80, 2, bs, QEL_SPLIT_SL_MIDPT, QEL_SHRINK_SIMPLE);
      EXPECT_EQ(shapeOf(suggest), shapeOf(simple)) << kindName(kind) << " bs " << bs;
      shrinks += checkTree(simple).shrinks;
    }
  }
  EXPECT_GT(shrinks, 0);  // the comparison covered shrink nodes
}

// Points 0, 30, 31, 100 with buckets of 1. The cells [0, 100] and [0, 50] are
// tight on one side and split; in [25, 50] the points 30 and 31 leave gaps of
// 5 and 19, both at least half their extent, so the cell shrinks to [30, 31]:
// the low wall first, then the high one, and no point is left outside.
TEST_F(BdTree, SimpleShrinkInOneDimension) {
  Points pts = Points::line({0, 30, 31, 100});
  QELbd_tree tree(pts.pa(), 4, 1, 1, QEL_SPLIT_SL_MIDPT, QEL_SHRINK_SIMPLE);
  std::string shrink = B({{0, 30, 1}, {0, 31, -1}}, S(0, 30.5, 30, 31, L({1}), L({2})), T());
  EXPECT_EQ(shapeOf(tree), S(0, 50, 0, 100, S(0, 25, 0, 50, L({0}), shrink), L({3})));
  TreeReport r = checkTree(tree);
  EXPECT_EQ(r.problems, std::vector<std::string>{});
  EXPECT_EQ(r.shrinks, 1);
}

// Four points at the corners of a unit square placed in the cell [0, 10]^2:
// walls only where the gap is at least half the points' extent of 1, in
// ascending dimension, the low side before the high side.
TEST_F(BdTree, SimpleShrinkWallsFollowDimensionThenLowBeforeHigh) {
  struct Case {
    double x, y;  // lower corner of the unit square of points
    std::vector<QELorthHalfSpace> walls;
  } cases[] = {
      {2, 6, {{0, 2, 1}, {0, 3, -1}, {1, 6, 1}, {1, 7, -1}}},
      {0, 4, {{0, 1, -1}, {1, 4, 1}, {1, 5, -1}}},
      {0, 0, {{0, 1, -1}, {1, 1, -1}}},
      {9, 9, {{0, 9, 1}, {1, 9, 1}}},
      {8.75, 0, {{0, 8.75, 1}, {1, 1, -1}}},  // a gap of 0.25 on the high side is pulled in
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "square at " << c.x << ", " << c.y);
    Points pts(2, {{c.x, c.y}, {c.x + 1, c.y}, {c.x, c.y + 1}, {c.x + 1, c.y + 1}});
    std::vector<QELindex> idx = identity(4);
    QELorthRect cell(2);
    setBox(cell, {0, 0}, {10, 10});
    Subtree node(rbd_tree(pts.pa(), idx.data(), 4, 2, 1, cell, sl_midpt_split, QEL_SHRINK_SIMPLE));
    auto* b = dynamic_cast<QELbd_shrink*>(node.get());
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->numBounds, static_cast<int>(c.walls.size()));
    for (int i = 0; i < b->numBounds; i++) {
      EXPECT_EQ(b->bounds[i].cutDim, c.walls[i].cutDim) << i;
      EXPECT_EQ(b->bounds[i].cutVal, c.walls[i].cutVal) << i;
      EXPECT_EQ(b->bounds[i].side, c.walls[i].side) << i;
    }
    EXPECT_EQ(pointsBelow(b->inChild), 4);
    EXPECT_EQ(b->outChild, KD_TRIVIAL);
    EXPECT_EQ(corner(cell.lo, 2), (std::vector<double>{0, 0}));  // restored
    EXPECT_EQ(corner(cell.hi, 2), (std::vector<double>{10, 10}));
  }
}

TEST_F(BdTree, SimpleTestCountsAGapOfExactlyHalfTheExtent) {
  struct Case {
    std::vector<std::vector<double>> pts;
    std::vector<double> lo, hi;
    QELcellChoice choice;
  } cases[] = {
      {{{0}, {2}}, {-1}, {3}, QEL_CELL_SHRINK},   // both gaps equal the threshold 1
      {{{0}, {2}}, {-0.5}, {3}, QEL_CELL_SPLIT},  // one gap below it
      {{{0}, {2}}, {-1}, {2.5}, QEL_CELL_SPLIT},
      {{{0}, {2}}, {0}, {4}, QEL_CELL_SPLIT},  // one side only
      {{{0, 0}, {2, 1}}, {-1, 0}, {3, 1}, QEL_CELL_SHRINK},
      {{{0, 0}, {2, 1}}, {0, 0}, {3, 2}, QEL_CELL_SHRINK},  // high sides of both dimensions
      {{{0, 0}, {2, 1}}, {0, 0}, {3, 1.5}, QEL_CELL_SPLIT},
  };
  for (const Case& c : cases) {
    int dim = static_cast<int>(c.lo.size());
    Points pts(dim, c.pts);
    std::vector<QELindex> idx = identity(pts.n());
    QELorthRect cell(dim), inner(dim);
    setBox(cell, c.lo, c.hi);
    QELcellChoice got = trySimpleShrink(pts.pa(), idx.data(), pts.n(), dim, cell, inner);
    EXPECT_EQ(got, c.choice) << "cell from " << c.lo[0] << " to " << c.hi[0];
    if (c.choice == QEL_CELL_SHRINK) {
      // Sides at least the threshold away are pulled in to the points.
      QELorthRect encl(dim);
      qelEnclRect(pts.pa(), idx.data(), pts.n(), dim, encl);
      for (int d = 0; d < dim; d++) {
        double thr =
            0.5 * std::max(encl.hi[0] - encl.lo[0], dim > 1 ? encl.hi[1] - encl.lo[1] : 0.0);
        EXPECT_EQ(inner.lo[d], encl.lo[d] - cell.lo[d] >= thr ? encl.lo[d] : cell.lo[d]);
        EXPECT_EQ(inner.hi[d], cell.hi[d] - encl.hi[d] >= thr ? encl.hi[d] : cell.hi[d]);
      }
    }
  }
}

// The centroid walk cuts until at most n / 2 points remain and shrinks when
// that took more cuts than half the dimension: one cut suffices in dimension 1,
// two are needed in dimensions 2 and 3, three in dimension 4.
TEST_F(BdTree, CentroidShrinksAfterMoreCutsThanHalfTheDimension) {
  struct Case {
    QELsplitProc splitter;
    int n;
    int dim;
    QELcellChoice choice;
    double innerLo, innerHi;  // the inner box on dimension 0 afterwards
  } cases[] = {
      // Peeling the highest point: n - n / 2 cuts, the last at n / 2 - 0.5.
      {peelHighest, 2, 1, QEL_CELL_SHRINK, 0, 0.5},
      {peelHighest, 2, 2, QEL_CELL_SPLIT, 0, 0.5},
      {peelHighest, 4, 2, QEL_CELL_SHRINK, 0, 1.5},
      {peelHighest, 2, 3, QEL_CELL_SPLIT, 0, 0.5},
      {peelHighest, 4, 3, QEL_CELL_SHRINK, 0, 1.5},
      {peelHighest, 4, 4, QEL_CELL_SPLIT, 0, 1.5},
      {peelHighest, 6, 4, QEL_CELL_SHRINK, 0, 2.5},
      // Peeling the lowest of 5: the walk follows the high side twice, then with 3
      // left keeps the single low point (1 >= 3 / 2): three cuts, box [1.5, 2.5].
      {peelLowest, 5, 4, QEL_CELL_SHRINK, 1.5, 2.5},
      {peelLowest, 5, 6, QEL_CELL_SPLIT, 1.5, 2.5},
      // A cut that keeps everything and moves nothing ends the walk after one cut.
      {stuckAtTheTop, 6, 1, QEL_CELL_SHRINK, 0, 5},
      {stuckAtTheTop, 6, 2, QEL_CELL_SPLIT, 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "n " << c.n << " dim " << c.dim);
    Points pts(c.n, c.dim);
    for (int i = 0; i < c.n; i++) pts[i][0] = i;
    std::vector<QELindex> idx = identity(c.n);
    QELorthRect cell(c.dim), inner(c.dim);
    for (int d = 0; d < c.dim; d++) {
      cell.lo[d] = 0;
      cell.hi[d] = d == 0 ? c.n - 1 : 1;
    }
    stuckCalls = 0;
    EXPECT_EQ(tryCentroidShrink(pts.pa(), idx.data(), c.n, c.dim, cell, c.splitter, inner),
              c.choice);
    if (c.splitter == stuckAtTheTop) {
      EXPECT_EQ(stuckCalls, 1);
    }
    EXPECT_EQ(inner.lo[0], c.innerLo);
    EXPECT_EQ(inner.hi[0], c.innerHi);
    for (int d = 1; d < c.dim; d++) {
      EXPECT_EQ(inner.lo[d], 0.0);
      EXPECT_EQ(inner.hi[d], 1.0);
    }
  }
}

// In one dimension the first cut already exceeds half the dimension, so every
// divided cell of distinct points becomes a shrink node.
TEST_F(BdTree, CentroidInOneDimensionShrinksEveryDividedCell) {
  for (QELsplitRule rule : {QEL_SPLIT_KD, QEL_SPLIT_MIDPT, QEL_SPLIT_SL_MIDPT}) {
    for (int bs : {1, 3}) {
      Points pts = randomPoints(90, 1, 51u + bs);
      QELbd_tree tree(pts.pa(), 90, 1, bs, rule, QEL_SHRINK_CENTROID);
      TreeReport r = checkTree(tree);
      EXPECT_EQ(r.problems, std::vector<std::string>{});
      EXPECT_EQ(r.splits, 0) << "rule " << rule << " bs " << bs;
      EXPECT_GT(r.shrinks, 0);
    }
  }
}

// The shrinking rule is looked at only when a cell is divided.
TEST_F(BdTree, IllegalShrinkingRuleOnlyWhenACellIsDivided) {
  Points pts = randomPoints(5, 2, 61);
  for (int rule : {4, -1}) {
    QELbd_tree leafOnly(pts.pa(), 3, 2, 4, QEL_SPLIT_SUGGEST, static_cast<QELshrinkRule>(rule));
    EXPECT_NE(dynamic_cast<QELkd_leaf*>(leafOnly.root), nullptr);
    QELbd_tree empty(pts.pa(), 0, 2, 1, QEL_SPLIT_SUGGEST, static_cast<QELshrinkRule>(rule));
    EXPECT_EQ(empty.root, nullptr);
    EXPECT_TRUE(test_host::errors.empty());
    expectFatal(
        [&] {
          QELbd_tree tree(pts.pa(), 5, 2, 4, QEL_SPLIT_SUGGEST, static_cast<QELshrinkRule>(rule));
        },
        "Illegal shrinking rule");
  }
}

TEST_F(BdTree, IllegalSplittingRuleAndBucketSizeAreFatal) {
  Points pts = randomPoints(5, 2, 62);
  for (int rule : {6, -1}) {
    expectFatal(
        [&] {
          QELbd_tree tree(pts.pa(), 1, 2, 1, static_cast<QELsplitRule>(rule), QEL_SHRINK_SIMPLE);
        },
        "Illegal splitting method");
  }
  expectFatal([&] { QELbd_tree tree(pts.pa(), 5, 2, 0, QEL_SPLIT_SUGGEST, QEL_SHRINK_SIMPLE); },
              "Bucket size must be at least 1");
  QELbd_tree empty(pts.pa(), 0, 2, 1, static_cast<QELsplitRule>(6), QEL_SHRINK_SIMPLE);
  EXPECT_EQ(empty.root, nullptr);
  EXPECT_EQ(empty.boxLo, nullptr);
  EXPECT_TRUE(test_host::errors.empty());
}

TEST_F(BdTree, SmallTreesAndSkeleton) {
  Points pts = randomPoints(4, 3, 63);
  QELbd_tree leaf(pts.pa(), 4, 3, 4, QEL_SPLIT_SUGGEST, QEL_SHRINK_CENTROID);
  auto* l = dynamic_cast<QELkd_leaf*>(leaf.root);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->count, 4);
  EXPECT_EQ(l->bucket, leaf.pointIndex);
  qelClose();
  QELbd_tree skeleton(5, 3, 2);
  EXPECT_NE(KD_TRIVIAL, nullptr);
  EXPECT_EQ(skeleton.root, nullptr);
  EXPECT_EQ(std::vector<int>(skeleton.pointIndex, skeleton.pointIndex + 5),
            (std::vector<int>{0, 1, 2, 3, 4}));
}

// Coincident points make the simple test's inner box the single point and the
// centroid walk's inner box the cell; either way the construction must end
// with every point in one leaf. Also a few distinct points, each many times.
TEST_F(BdTree, DuplicatesTerminateUnderEveryRule) {
  uint32_t seed = 70;
  for (int dim = 1; dim <= 8; dim++) {
    std::vector<Points> sets;
    sets.push_back(coincidentPoints(64, dim, 3.25));
    sets.push_back(duplicateHeavyPoints(90, dim, ++seed, 3));
    sets.push_back(duplicateHeavyPoints(90, dim, ++seed, 2));
    for (const Points& pts : sets) {
      for (QELsplitRule split : ALL_SPLIT_RULES) {
        for (QELshrinkRule shrink : ALL_SHRINK_RULES) {
          for (int bs : {1, 4}) {
            SCOPED_TRACE(::testing::Message() << "dim " << dim << " n " << pts.n() << " split "
                                              << split << " shrink " << shrink << " bs " << bs);
            QELbd_tree tree(pts.pa(), pts.n(), dim, bs, split, shrink);
            TreeReport r = checkTree(tree);
            EXPECT_EQ(r.problems, std::vector<std::string>{});
            EXPECT_LE(r.maxDepth, 2 * pts.n() + 64 * dim);
          }
        }
      }
    }
  }
}

TEST_F(BdTree, InvariantsHoldForEveryRuleCombination) {
  uint32_t seed = 200;
  int shrinks = 0;
  for (DataKind kind : {DataKind::Random, DataKind::Clustered, DataKind::TieHeavy}) {
    for (QELsplitRule split : ALL_SPLIT_RULES) {
      for (QELshrinkRule shrink : ALL_SHRINK_RULES) {
        for (int bs : {1, 2, 5}) {
          for (int dim : {1, 2, 3, 6}) {
            SCOPED_TRACE(::testing::Message() << kindName(kind) << " split " << split << " shrink "
                                              << shrink << " bs " << bs << " dim " << dim);
            Points pts = makePoints(kind, 100, dim, ++seed);
            QELbd_tree tree(pts.pa(), 100, dim, bs, split, shrink);
            TreeReport r = checkTree(tree);
            EXPECT_EQ(r.problems, std::vector<std::string>{});
            if (shrink == QEL_SHRINK_NONE) {
              EXPECT_EQ(r.shrinks, 0);
            }
            shrinks += r.shrinks;
          }
        }
      }
    }
  }
  EXPECT_GT(shrinks, 100);
}

// A cell [0, 0.3] x [0, 3] whose points all lie at y = 1.5: fair_split finds no
// spread on the long side, cuts x, and its margin of 1 puts the cut at 1,
// beyond the cell. The centroid walk's box thus takes in the whole cell and
// every point: a shrink without walls would divide nothing, so the cell is
// split instead of shrunk.
TEST_F(BdTree, CentroidBoxTakingInTheWholeCellIsSplit) {
  Points pts(2, {{0, 1.5}, {0.1, 1.5}, {0.2, 1.5}, {0.3, 1.5}});
  std::vector<QELindex> idx = identity(4);
  QELorthRect cell(2), walk(2);
  setBox(cell, {0, 0}, {0.3, 3});
  ASSERT_EQ(tryCentroidShrink(pts.pa(), idx.data(), 4, 2, cell, fair_split, walk), QEL_CELL_SHRINK);
  ASSERT_EQ(walk.hi[0], 1.0);  // the walk itself reaches past the cell

  Subtree root(rbd_tree(pts.pa(), idx.data(), 4, 2, 1, cell, fair_split, QEL_SHRINK_CENTROID));
  auto* split = dynamic_cast<QELkd_split*>(root.get());
  ASSERT_NE(split, nullptr);
  EXPECT_EQ(split->cutDim, 0);
  EXPECT_EQ(split->loBound, 0.0);
  EXPECT_EQ(split->hiBound, 0.3);
  std::function<void(const QELkd_node*)> within = [&](const QELkd_node* node) {
    if (auto* s = dynamic_cast<const QELkd_split*>(node)) {
      EXPECT_GE(s->loBound, cell.lo[s->cutDim]);
      EXPECT_LE(s->hiBound, cell.hi[s->cutDim]);
      within(s->lowChild);
      within(s->highChild);
    } else if (auto* b = dynamic_cast<const QELbd_shrink*>(node)) {
      EXPECT_GT(b->numBounds, 0) << "a shrink without walls divides nothing";
      within(b->inChild);
      within(b->outChild);
    }
  };
  within(root.get());
  EXPECT_EQ(pointsBelow(root.get()), 4);
}
