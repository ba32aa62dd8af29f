// Points that all coincide: no cut can part them, so every rule must halve
// them (a median cut) instead of peeling one per level, and builds over a
// million copies of one point must stay shallow and answer correctly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "test_host.h"
#include "tree_fixtures.h"
#include "vorn.h"

using namespace tree_fixtures;

namespace {

// ceil(log2 n): the depth of a tree whose every cut halves its points.
int halvingDepth(int n) {
  int depth = 0;
  while ((1 << depth) < n) depth++;
  return depth;
}

// The kd-tree (null), then the bd-tree under each shrinking rule.
std::vector<const QELshrinkRule*> treeKinds() {
  std::vector<const QELshrinkRule*> kinds{nullptr};
  for (const QELshrinkRule& shrink : ALL_SHRINK_RULES) kinds.push_back(&shrink);
  return kinds;
}

std::string kindText(const QELshrinkRule* shrink) {
  return shrink ? "bd-tree, shrink " + std::to_string(*shrink) : "kd-tree";
}

QELkd_tree* build(const Points& pts, int bs, QELsplitRule split, const QELshrinkRule* shrink) {
  if (shrink == nullptr) return new QELkd_tree(pts.pa(), pts.n(), pts.dim(), bs, split);
  return new QELbd_tree(pts.pa(), pts.n(), pts.dim(), bs, split, *shrink);
}

// The depth of a tree and its splits that do not give their low side n / 2 of
// their n points, found in one walk without recursion: a million-point tree is
// walked once, not once per level.
struct Halving {
  int depth = 0;
  int unhalvedSplits = 0;
};

Halving halvingOf(const QELkd_node* root) {
  struct Visit {
    const QELkd_node* node;
    int depth;
    bool childrenDone;
  };
  Halving h;
  std::vector<Visit> open{{root, 0, false}};
  std::vector<int> counts;  // points below each subtree finished, in order
  while (!open.empty()) {
    Visit v = open.back();
    open.pop_back();
    h.depth = std::max(h.depth, v.depth);
    auto* split = dynamic_cast<const QELkd_split*>(v.node);
    if (split == nullptr) {
      counts.push_back(pointsBelow(v.node));
    } else if (!v.childrenDone) {
      open.push_back({v.node, v.depth, true});
      open.push_back({split->highChild, v.depth + 1, false});
      open.push_back({split->lowChild, v.depth + 1, false});
    } else {
      int high = counts.back();
      counts.pop_back();
      int low = counts.back();
      counts.pop_back();
      if (low != (low + high) / 2) h.unhalvedSplits++;
      counts.push_back(low + high);
    }
  }
  return h;
}

// The three searches from a query at L1 distance dist of the common point p:
// every place filled at that distance, each point at most once; the radius
// search counts every point within dist and none within less.
void expectSearchesSeeEveryCopy(QELkd_tree& tree, int n, QELpt p, int dim) {
  std::vector<double> q(p, p + dim);
  q[0] += 1.0;
  if (dim > 1) q[1] -= 2.0;
  double dist = dim > 1 ? 3.0 : 1.0;
  const int k = 4;
  for (int search = 0; search < 3; search++) {
    SCOPED_TRACE(::testing::Message() << "search " << search);
    std::vector<QELindex> idx(k, QEL_NO_INDEX);
    std::vector<QELdistance> dst(k, QEL_DIST_MAX);
    if (search == 0) tree.qelkSearch(q.data(), k, idx.data(), dst.data());
    if (search == 1) tree.qelkPriSearch(q.data(), k, idx.data(), dst.data());
    if (search == 2) {
      EXPECT_EQ(tree.qelkFRSearch(q.data(), dist, k, idx.data(), dst.data()), n);
    }
    std::set<QELindex> seen(idx.begin(), idx.end());
    EXPECT_EQ(seen.size(), static_cast<size_t>(k));
    for (int j = 0; j < k; j++) {
      EXPECT_EQ(dst[j], dist);
      EXPECT_TRUE(idx[j] >= 0 && idx[j] < n) << idx[j];
    }
  }
  EXPECT_EQ(tree.qelkFRSearch(q.data(), std::nextafter(dist, 0.0)), 0);
}

}  // namespace

// A million copies of one point under every splitting and shrinking rule: the
// root cell is that point, and every cell below it is too, so each cut halves
// its points and the tree is 20 levels deep (it used to be a million deep under
// the sliding fair rule, built in quadratic time). One test per splitting rule,
// so that they run side by side.
class MillionCopies : public ::testing::TestWithParam<QELsplitRule> {};

TEST_P(MillionCopies, BuildShallowTreesThatAnswerCorrectly) {
  const int n = 1000000;
  const int dim = 2;
  Points pts = coincidentPoints(n, dim, 0.75);
  for (const QELshrinkRule* shrink : treeKinds()) {
    SCOPED_TRACE(kindText(shrink));
    QELkd_tree* tree = build(pts, 1, GetParam(), shrink);
    Halving h = halvingOf(tree->root);
    EXPECT_EQ(h.depth, halvingDepth(n));
    EXPECT_EQ(h.unhalvedSplits, 0);
    expectSearchesSeeEveryCopy(*tree, n, pts[0], dim);
    delete tree;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryRule, MillionCopies, ::testing::ValuesIn(ALL_SPLIT_RULES));

// Smaller sets, bucket sizes above 1 and one to four dimensions: every split
// halves, the cells are the single point, and the tree is valid.
TEST(CoincidentPoints, EveryRuleHalvesCopiesOfOnePoint) {
  for (int dim = 1; dim <= 4; dim++) {
    for (int n : {3, 5, 64, 1001}) {
      Points pts = coincidentPoints(n, dim, -1.25);
      for (QELsplitRule split : ALL_SPLIT_RULES) {
        for (int bs : {1, 4}) {
          for (const QELshrinkRule* shrink : treeKinds()) {
            SCOPED_TRACE(::testing::Message() << "dim " << dim << " n " << n << " split " << split
                                              << " bs " << bs << ", " << kindText(shrink));
            QELkd_tree* tree = build(pts, bs, split, shrink);
            TreeReport r = checkTree(*tree);
            EXPECT_EQ(r.problems, std::vector<std::string>{});
            EXPECT_EQ(halvingOf(tree->root).unhalvedSplits, 0);
            EXPECT_EQ(r.shrinks, 0);
            EXPECT_EQ(r.trivialRefs, 0);
            EXPECT_LE(r.maxDepth, halvingDepth(n));
            delete tree;
          }
        }
      }
    }
  }
}

// Two points, each copied 3,000 times, and a few copies of a third: the cells
// that hold copies of one point only are no longer peeled one copy per level.
TEST(CoincidentPoints, ClustersOfCopiesStayShallowUnderTheSlidingFairRule) {
  for (int dim : {1, 2, 5}) {
    Points pts = duplicateHeavyPoints(6000, dim, 90u + dim, 2);
    for (int bs : {1, 3}) {
      for (const QELshrinkRule* shrink : treeKinds()) {
        SCOPED_TRACE(::testing::Message()
                     << "dim " << dim << " bs " << bs << ", " << kindText(shrink));
        QELkd_tree* tree = build(pts, bs, QEL_SPLIT_SL_FAIR, shrink);
        TreeReport r = checkTree(*tree);
        EXPECT_EQ(r.problems, std::vector<std::string>{});
        EXPECT_LE(r.maxDepth, 2 * halvingDepth(pts.n()) + 4 * dim);
        delete tree;
      }
    }
  }
}

namespace {
int ruleCalls = 0;
void countedSlidingFair(QELptArray pa, QELindexArray idx, const QELorthRect& cell, int n, int dim,
                        int& cutDim, double& cutVal, int& numLow) {
  ruleCalls++;
  sl_fair_split(pa, idx, cell, n, dim, cutDim, cutVal, numLow);
}

void countedMidpoint(QELptArray pa, QELindexArray idx, const QELorthRect& cell, int n, int dim,
                     int& cutDim, double& cutVal, int& numLow) {
  ruleCalls++;
  midpt_split(pa, idx, cell, n, dim, cutDim, cutVal, numLow);
}
}  // namespace

// The centroid walk over copies of one point stops at the first cut that keeps
// them all. In a cell of no extent the sliding fair rule peels one copy and
// leaves the box as it was, instead of peeling half of the copies one by one;
// in a wider cell a midpoint keeps every copy and would halve the box towards
// them down to the smallest double. In one dimension one cut is more than half
// the dimension: a shrink.
TEST(CoincidentPoints, TheCentroidWalkStopsWhenCopiesKeepTheBox) {
  struct Walk {
    QELsplitProc rule;
    double cellSide;  // the cell reaches this far above the copies on every coordinate
  };
  for (Walk walk : {Walk{countedSlidingFair, 0.0}, Walk{countedMidpoint, 1.0}}) {
    for (int dim : {1, 2}) {
      const int n = 1000;
      Points pts = coincidentPoints(n, dim, 2.0);
      std::vector<QELindex> idx(n);
      for (int i = 0; i < n; i++) idx[i] = i;
      QELorthRect cell(dim, pts[0], pts[0]), inner(dim);
      for (int d = 0; d < dim; d++) cell.hi[d] += walk.cellSide;
      ruleCalls = 0;
      QELcellChoice choice =
          tryCentroidShrink(pts.pa(), idx.data(), n, dim, cell, walk.rule, inner);
      SCOPED_TRACE(::testing::Message() << "side " << walk.cellSide << " dim " << dim);
      EXPECT_EQ(ruleCalls, 1);
      EXPECT_EQ(choice, dim == 1 ? QEL_CELL_SHRINK : QEL_CELL_SPLIT);
    }
  }
}

// Binary and small-integer data: every point has many copies, off the middle
// of the cells that reach them. A cell of copies is cut to their point in at
// most 2 x dim cuts and then halved, so that every rule builds a few nodes per
// point (midpoint cuts used to halve such a cell towards the copies down to the
// smallest double: over 500 nodes per point, thousands of levels deep).
TEST(CoincidentPoints, LatticeDataBuildsAFewNodesPerPoint) {
  struct Lattice {
    int levels, dim;
  };
  const int n = 10000;
  uint32_t seed = 300;
  for (Lattice lattice : {Lattice{2, 8}, Lattice{2, 1}, Lattice{5, 3}}) {
    Points pts = tieHeavyPoints(n, lattice.dim, ++seed, lattice.levels);
    for (QELsplitRule split : ALL_SPLIT_RULES) {
      for (int bs : {1, 3}) {
        for (const QELshrinkRule* shrink : treeKinds()) {
          SCOPED_TRACE(::testing::Message()
                       << lattice.levels << " levels, dim " << lattice.dim << " split " << split
                       << " bs " << bs << ", " << kindText(shrink));
          QELkd_tree* tree = build(pts, bs, split, shrink);
          TreeReport r = checkTree(*tree);
          EXPECT_EQ(r.problems, std::vector<std::string>{});
          int nodes = r.leaves + r.splits + r.shrinks + r.trivialRefs;
          EXPECT_LE(nodes, 3 * n);
          EXPECT_LE(r.maxDepth, 2 * halvingDepth(n));
          delete tree;
        }
      }
    }
  }
}
