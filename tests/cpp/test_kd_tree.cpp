// kd-tree construction: exact shapes of small trees, the shared empty leaf,
// argument checks, and the structural invariants under every splitting rule.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "test_host.h"
#include "tree_fixtures.h"
#include "vorn.h"

using namespace tree_fixtures;
using shape::L;
using shape::S;
using shape::T;

namespace {

class KdTree : public ::testing::Test {
 protected:
  void SetUp() override { test_host::clear(); }
  void TearDown() override { test_host::clear(); }
};

void expectValid(const QELkd_tree& tree) {
  TreeReport r = checkTree(tree);
  EXPECT_EQ(r.problems, std::vector<std::string>{});
}

// Every split of the subtree divides its points in halves and its cell is the
// single point p.
void expectHalvedPointCells(const QELkd_node* node, QELpt p, int& splits) {
  auto* s = dynamic_cast<const QELkd_split*>(node);
  if (s == nullptr) return;
  splits++;
  int n = pointsBelow(s);
  EXPECT_EQ(pointsBelow(s->lowChild), n / 2);
  EXPECT_NE(s->lowChild, KD_TRIVIAL);
  EXPECT_NE(s->highChild, KD_TRIVIAL);
  EXPECT_EQ(s->loBound, p[s->cutDim]);
  EXPECT_EQ(s->hiBound, p[s->cutDim]);
  EXPECT_EQ(s->cutVal, p[s->cutDim]);
  expectHalvedPointCells(s->lowChild, p, splits);
  expectHalvedPointCells(s->highChild, p, splits);
}

}  // namespace

// Coordinates 5, 1, 3, 3, 7, 2 with kd_split and buckets of 1. Every cut is the
// median: the root at 3 (low side 1, 2, 3), then 1.5 and 2.5 below it, 4 and 6
// above it.
TEST_F(KdTree, SixPointTreeHasTheMedianCuts) {
  Points pts = Points::line({5, 1, 3, 3, 7, 2});
  QELkd_tree tree(pts.pa(), 6, 1, 1, QEL_SPLIT_KD);
  auto* root = dynamic_cast<QELkd_split*>(tree.root);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->cutDim, 0);
  EXPECT_EQ(root->cutVal, 3.0);
  EXPECT_EQ(root->loBound, 1.0);
  EXPECT_EQ(root->hiBound, 7.0);
  std::string low = S(0, 1.5, 1, 3, L({1}), S(0, 2.5, 1.5, 3, L({5}), L({3})));
  std::string high = S(0, 4, 3, 7, L({2}), S(0, 6, 4, 7, L({0}), L({4})));
  EXPECT_EQ(shapeOf(tree), S(0, 3, 1, 7, low, high));
  EXPECT_EQ(std::vector<int>(tree.pointIndex, tree.pointIndex + 6),
            (std::vector<int>{1, 5, 3, 2, 0, 4}));
  EXPECT_EQ(tree.boxLo[0], 1.0);
  EXPECT_EQ(tree.boxHi[0], 7.0);
  EXPECT_EQ(tree.theDim(), 1);
  EXPECT_EQ(tree.nPoints(), 6);
  EXPECT_EQ(tree.thePoints(), pts.pa());
  expectValid(tree);
}

// Without points nothing is built and the rule is never looked at, but the
// shared empty leaf exists afterwards.
TEST_F(KdTree, TreeWithoutPointsHasNoRootAndNoBox) {
  qelClose();
  ASSERT_EQ(KD_TRIVIAL, nullptr);
  Points pts(0, 2);
  for (int rule : {5, 99, -1}) {
    for (int bs : {1, 0}) {
      QELkd_tree tree(pts.pa(), 0, 2, bs, static_cast<QELsplitRule>(rule));
      EXPECT_EQ(tree.root, nullptr);
      EXPECT_EQ(tree.boxLo, nullptr);
      EXPECT_EQ(tree.boxHi, nullptr);
      EXPECT_NE(tree.pointIndex, nullptr);
      EXPECT_EQ(tree.nPoints(), 0);
      ASSERT_NE(KD_TRIVIAL, nullptr);
      EXPECT_EQ(KD_TRIVIAL->count, 0);
    }
  }
  EXPECT_TRUE(test_host::errors.empty());
}

// At most bucket size points: one leaf whose bucket is all of pointIndex in
// index order, whatever the rule.
TEST_F(KdTree, AtMostBucketSizePointsMakeOneLeaf) {
  struct Case {
    int n, bs;
  } cases[] = {{1, 1}, {3, 5}, {5, 5}, {8, 8}};
  for (const Case& c : cases) {
    for (QELsplitRule rule : ALL_SPLIT_RULES) {
      SCOPED_TRACE(::testing::Message() << "n " << c.n << " bs " << c.bs << " rule " << rule);
      Points pts = randomPoints(c.n, 3, 7u + c.n);
      QELkd_tree tree(pts.pa(), c.n, 3, c.bs, rule);
      auto* leaf = dynamic_cast<QELkd_leaf*>(tree.root);
      ASSERT_NE(leaf, nullptr);
      ASSERT_NE(tree.root, KD_TRIVIAL);
      EXPECT_EQ(leaf->count, c.n);
      EXPECT_EQ(leaf->bucket, tree.pointIndex);
      for (int i = 0; i < c.n; i++) EXPECT_EQ(tree.pointIndex[i], i);
      expectValid(tree);
    }
  }
}

TEST_F(KdTree, SuggestBuildsTheSlidingMidpointTree) {
  for (DataKind kind : {DataKind::Random, DataKind::Clustered, DataKind::TieHeavy}) {
    for (int bs : {1, 3}) {
      Points pts = makePoints(kind, 60, 3, 11u + bs);
      QELkd_tree suggest(pts.pa(), 60, 3, bs, QEL_SPLIT_SUGGEST);
      QELkd_tree sliding(pts.pa(), 60, 3, bs, QEL_SPLIT_SL_MIDPT);
      EXPECT_EQ(shapeOf(suggest), shapeOf(sliding)) << kindName(kind) << " bs " << bs;
      EXPECT_EQ(std::vector<int>(suggest.pointIndex, suggest.pointIndex + 60),
                std::vector<int>(sliding.pointIndex, sliding.pointIndex + 60));
    }
  }
}

// Checked before anything is allocated, so the sanitizer build sees no leak.
TEST_F(KdTree, IllegalSplittingRuleIsFatal) {
  Points pts = randomPoints(5, 2, 3);
  for (int rule : {6, -1, 1000}) {
    for (int n : {1, 5}) {
      SCOPED_TRACE(::testing::Message() << "rule " << rule << " n " << n);
      expectFatal([&] { QELkd_tree tree(pts.pa(), n, 2, 1, static_cast<QELsplitRule>(rule)); },
                  "Illegal splitting method");
    }
  }
}

TEST_F(KdTree, BucketSizeBelowOneIsFatal) {
  Points pts = randomPoints(5, 2, 4);
  for (int bs : {0, -3}) {
    for (int n : {1, 5}) {
      SCOPED_TRACE(::testing::Message() << "bs " << bs << " n " << n);
      expectFatal([&] { QELkd_tree tree(pts.pa(), n, 2, bs, QEL_SPLIT_SUGGEST); },
                  "Bucket size must be at least 1");
    }
  }
}

// Every constructor over points: the kd-tree's, the bd-tree's, qelBuildTree's
// two kinds and the brute-force set's.
const std::vector<std::function<void(QELptArray, int, int)>>& pointSetConstructors() {
  static const std::vector<std::function<void(QELptArray, int, int)>> makers = {
      [](QELptArray pa, int n, int dim) { QELkd_tree t(pa, n, dim, 1, QEL_SPLIT_SUGGEST); },
      [](QELptArray pa, int n, int dim) {
        QELbd_tree t(pa, n, dim, 1, QEL_SPLIT_MIDPT, QEL_SHRINK_CENTROID);
      },
      [](QELptArray pa, int n, int dim) { delete qelBuildTree(pa, n, dim, QELtreeOptions()); },
      [](QELptArray pa, int n, int dim) {
        QELtreeOptions opts;
        opts.bdTree = true;
        delete qelBuildTree(pa, n, dim, opts);
      },
      [](QELptArray pa, int n, int dim) { QELbruteForce set(pa, n, dim); }};
  return makers;
}

// A negative count, a dimension below 1 for points and a null array are
// refused before anything is read or allocated (they used to be read beyond
// the arrays' ends); so is an empty set of negative dimension, also by the
// skeleton constructors.
TEST_F(KdTree, ConstructorsRefuseCountsAndDimensionsNoSetHas) {
  struct Shape {
    int n, dim;
    bool nullArray;
    std::string message;
  };
  Points pts = randomPoints(5, 2, 6);
  const Shape shapes[] = {
      {-1, 2, false, "The number of points must not be negative, not -1"},
      {5, 0, false, "The dimension must be at least 1 for 5 points, not 0"},
      {1, -1, false, "The dimension must not be negative, not -1"},
      {0, -3, false, "The dimension must not be negative, not -3"},
      {1, 2, true, "The point array is null, but it should hold 1 point"},
  };
  for (const Shape& s : shapes) {
    QELptArray pa = s.nullArray ? nullptr : pts.pa();
    for (size_t c = 0; c < pointSetConstructors().size(); c++) {
      SCOPED_TRACE(::testing::Message() << "n " << s.n << " dim " << s.dim << " constructor " << c);
      expectFatal([&] { pointSetConstructors()[c](pa, s.n, s.dim); }, s.message);
    }
    if (s.nullArray) continue;
    expectFatal([&] { QELkd_tree t(s.n, s.dim, 1); }, s.message);
    expectFatal([&] { QELbd_tree t(s.n, s.dim, 1); }, s.message);
  }
}

// Beyond the coordinate limit a cell's side or an L1 distance could overflow,
// and answers go wrong: every constructor names the first point and coordinate
// outside it, counting from 0. Up to the limit, answers are exact.
TEST_F(KdTree, ConstructorsRefuseCoordinatesBeyondTheLimit) {
  struct Outside {
    double value;
    std::string text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Outside outside[] = {{-1.5e308, "-1.5e+308"},
                             {std::nextafter(1e300, inf), "1.0000000000000002e+300"},
                             {inf, "inf"},
                             {-inf, "-inf"},
                             {std::nan(""), "nan"}};
  for (const Outside& o : outside) {
    Points pts = randomPoints(4, 3, 7);
    pts[2][1] = o.value;
    pts[3][0] = o.value;  // a later point is not the one named
    for (size_t c = 0; c < pointSetConstructors().size(); c++) {
      SCOPED_TRACE(::testing::Message() << o.text << ", constructor " << c);
      expectFatal([&] { pointSetConstructors()[c](pts.pa(), 4, 3); },
                  "Coordinate 1 of point 2 (counting from 0) is " + o.text +
                      ": coordinates must be numbers of magnitude at most 1e+300, within which "
                      "no cell side or L1 distance overflows");
    }
  }
  Points line = Points::line({-1e300, -0.5e300, 1e300});
  for (QELsplitRule rule : ALL_SPLIT_RULES) {
    QELkd_tree tree(line.pa(), 3, 1, 1, rule);
    for (double q : {-1e300, 1e300}) {
      std::vector<QELindex> idx(3);
      std::vector<QELdistance> dist(3);
      tree.qelkSearch(&q, 3, idx.data(), dist.data());
      EXPECT_EQ(idx[0], q < 0 ? 0 : 2) << "rule " << rule;
      EXPECT_EQ(dist, (std::vector<QELdistance>{0.0, q < 0 ? 0.5e300 : 1.5e300, 2e300}));
    }
  }
}

// All points equal, buckets of 1, any rule: every split halves its points
// (n / 2 low), every cell is the single point, no side is empty. (The sliding
// fair rule on its own would peel one point per level.)
TEST_F(KdTree, CoincidentPointsAreHalved) {
  for (QELsplitRule rule : {QEL_SPLIT_KD, QEL_SPLIT_MIDPT, QEL_SPLIT_FAIR, QEL_SPLIT_SL_MIDPT,
                            QEL_SPLIT_SL_FAIR, QEL_SPLIT_SUGGEST}) {
    for (int dim : {1, 2, 3}) {
      for (int n : {2, 3, 7, 8, 13}) {
        SCOPED_TRACE(::testing::Message() << "rule " << rule << " dim " << dim << " n " << n);
        Points pts = coincidentPoints(n, dim, 4.5);
        QELkd_tree tree(pts.pa(), n, dim, 1, rule);
        int splits = 0;
        expectHalvedPointCells(tree.root, pts[0], splits);
        EXPECT_EQ(splits, n - 1);
        TreeReport r = checkTree(tree);
        EXPECT_EQ(r.problems, std::vector<std::string>{});
        EXPECT_EQ(r.leaves, n);
        EXPECT_EQ(r.trivialRefs, 0);
      }
    }
  }
}

// Points 0, 0.1, 0.2, 0.3, 10 with midpt_split: the midpoint of each cell on the
// way down to the four close points leaves the high side empty four times.
TEST_F(KdTree, MidpointGivesEmptySidesThatShareTheTrivialLeaf) {
  Points pts = Points::line({0, 0.1, 0.2, 0.3, 10});
  QELkd_leaf* trivialBefore;
  {
    QELkd_tree tree(pts.pa(), 5, 1, 1, QEL_SPLIT_MIDPT);
    trivialBefore = KD_TRIVIAL;
    std::string w = S(0, 0.15625, 0, 0.3125, S(0, 0.078125, 0, 0.15625, L({0}), L({1})),
                      S(0, 0.234375, 0.15625, 0.3125, L({2}), L({3})));
    std::string z = S(0, 0.3125, 0, 0.625, w, T());
    std::string y = S(0, 0.625, 0, 1.25, z, T());
    std::string x = S(0, 1.25, 0, 2.5, y, T());
    std::string low = S(0, 2.5, 0, 5, x, T());
    EXPECT_EQ(shapeOf(tree), S(0, 5, 0, 10, low, L({4})));
    TreeReport r = checkTree(tree);
    EXPECT_EQ(r.problems, std::vector<std::string>{});
    EXPECT_EQ(r.trivialRefs, 4);
  }
  // The tree deleted its nodes but not the shared leaf (the sanitizer build
  // would report a second delete or a read of freed memory here).
  ASSERT_EQ(KD_TRIVIAL, trivialBefore);
  EXPECT_EQ(KD_TRIVIAL->count, 0);
  QELkd_tree again(pts.pa(), 5, 1, 1, QEL_SPLIT_MIDPT);
  EXPECT_EQ(KD_TRIVIAL, trivialBefore);
  EXPECT_EQ(checkTree(again).trivialRefs, 4);
}

TEST_F(KdTree, CloseReleasesTheSharedLeafAndTheNextTreeMakesOne) {
  Points pts = Points::line({0, 0.1, 0.2, 0.3, 10});
  {
    QELkd_tree first(pts.pa(), 5, 1, 1, QEL_SPLIT_MIDPT);
    QELkd_tree second(pts.pa(), 5, 1, 1, QEL_SPLIT_MIDPT);
    EXPECT_EQ(checkTree(first).trivialRefs, 4);
    EXPECT_EQ(checkTree(second).trivialRefs, 4);
  }
  qelClose();
  EXPECT_EQ(KD_TRIVIAL, nullptr);
  qelClose();  // harmless without a shared leaf
  EXPECT_EQ(KD_TRIVIAL, nullptr);
  QELkd_tree tree(pts.pa(), 5, 1, 1, QEL_SPLIT_MIDPT);
  ASSERT_NE(KD_TRIVIAL, nullptr);
  EXPECT_EQ(KD_TRIVIAL->count, 0);
  TreeReport r = checkTree(tree);
  EXPECT_EQ(r.problems, std::vector<std::string>{});
  EXPECT_EQ(r.trivialRefs, 4);
}

TEST_F(KdTree, SkeletonTreeHasIdentityIndexAndMakesTheSharedLeaf) {
  qelClose();
  QELkd_tree skeleton(4, 2, 3);
  ASSERT_NE(KD_TRIVIAL, nullptr);
  EXPECT_EQ(skeleton.root, nullptr);
  EXPECT_EQ(skeleton.points, nullptr);
  EXPECT_EQ(skeleton.boxLo, nullptr);
  EXPECT_EQ(skeleton.bucketSize, 3);
  EXPECT_EQ(std::vector<int>(skeleton.pointIndex, skeleton.pointIndex + 4),
            (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(KdTree, InvariantsHoldForEveryRuleAndBucketSize) {
  const DataKind kinds[] = {DataKind::Random, DataKind::Clustered, DataKind::TieHeavy,
                            DataKind::DuplicateHeavy};
  uint32_t seed = 100;
  for (DataKind kind : kinds) {
    for (QELsplitRule rule : ALL_SPLIT_RULES) {
      for (int bs : {1, 2, 3, 5, 8}) {
        for (int dim : {1, 2, 4}) {
          for (int n : {2, 9, 120}) {
            SCOPED_TRACE(::testing::Message() << kindName(kind) << " rule " << rule << " bs " << bs
                                              << " dim " << dim << " n " << n);
            Points pts = makePoints(kind, n, dim, ++seed);
            QELkd_tree tree(pts.pa(), n, dim, bs, rule);
            TreeReport r = checkTree(tree);
            EXPECT_EQ(r.problems, std::vector<std::string>{});
            EXPECT_GE(r.leaves * bs, n);
            if (rule == QEL_SPLIT_KD || rule == QEL_SPLIT_SL_MIDPT) {
              EXPECT_EQ(r.trivialRefs, 0);
            }
          }
        }
      }
    }
  }
}

// Two points at 0 and 1: both fair rules cut at 1 and hand both points to the
// low side, whose cell is the old one; the builder then takes the median cut.
TEST_F(KdTree, FairRuleWithoutProgressFallsBackToTheMedian) {
  Points line = Points::line({0, 1});
  Points flat(2, {{0, 5}, {1, 5}});  // the other side has length 0: margin 0
  for (QELsplitRule rule : {QEL_SPLIT_FAIR, QEL_SPLIT_SL_FAIR}) {
    QELkd_tree a(line.pa(), 2, 1, 1, rule);
    EXPECT_EQ(shapeOf(a), S(0, 0.5, 0, 1, L({0}), L({1}))) << rule;
    QELkd_tree b(flat.pa(), 2, 2, 1, rule);
    EXPECT_EQ(shapeOf(b), S(0, 0.5, 0, 1, L({0}), L({1}))) << rule;
  }
}

// Cells in which a rule keeps finding no progress: half of the points on the
// upper bound (fair rules), a midpoint that rounds onto the lower bound while
// every point lies on the upper one (midpt_split), and points that coincide.
TEST_F(KdTree, CellsWithoutProgressTerminate) {
  const double up = std::nextafter(1.0, 2.0);
  std::vector<Points> sets;
  sets.push_back(Points::line({0, 1, 1, 1}));
  sets.push_back(Points::line({1, 1, up, up, up, up}));
  sets.push_back(Points(2, {{0, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}}));
  sets.push_back(coincidentPoints(40, 1, -2.0));
  sets.push_back(coincidentPoints(40, 3, 7.0));
  sets.push_back(duplicateHeavyPoints(200, 2, 5, 2));
  for (const Points& pts : sets) {
    for (QELsplitRule rule : ALL_SPLIT_RULES) {
      for (int bs : {1, 2, 3}) {
        SCOPED_TRACE(::testing::Message() << "n " << pts.n() << " dim " << pts.dim() << " rule "
                                          << rule << " bs " << bs);
        QELkd_tree tree(pts.pa(), pts.n(), pts.dim(), bs, rule);
        TreeReport r = checkTree(tree);
        EXPECT_EQ(r.problems, std::vector<std::string>{});
        // Midpoint halving towards a crowded bound may take about as many steps
        // as a double has mantissa bits per coordinate before the cell stops
        // shrinking; beyond that every level must remove points.
        EXPECT_LE(r.maxDepth, 2 * pts.n() + 64 * pts.dim());
      }
    }
  }
}

// The midpoint of [1, 1 + ulp] rounds to 1: the root gives the two points at 1
// to the low side, and the four at 1 + ulp face a midpoint on their cell's low
// bound, which would hand them all to a high side equal to the cell.
TEST_F(KdTree, MidpointRoundingOntoABoundFallsBackToTheMedian) {
  const double up = std::nextafter(1.0, 2.0);
  Points pts = Points::line({1, 1, up, up, up, up});
  QELkd_tree tree(pts.pa(), 6, 1, 1, QEL_SPLIT_MIDPT);
  auto* root = dynamic_cast<QELkd_split*>(tree.root);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->cutVal, 1.0);
  EXPECT_EQ(pointsBelow(root->lowChild), 2);
  auto* high = dynamic_cast<QELkd_split*>(root->highChild);
  ASSERT_NE(high, nullptr);
  EXPECT_EQ(high->cutVal, up);
  EXPECT_EQ(pointsBelow(high->lowChild), 2);
  EXPECT_EQ(pointsBelow(high->highChild), 2);
  TreeReport r = checkTree(tree);
  EXPECT_EQ(r.problems, std::vector<std::string>{});
  EXPECT_EQ(r.leaves, 6);
  EXPECT_EQ(r.trivialRefs, 0);
}
