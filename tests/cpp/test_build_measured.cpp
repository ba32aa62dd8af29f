// The kd-tree constructor builds midpoint-rule trees with each cell's spreads
// measured while its parent is split, and skips the plane split's second pass
// when no point lies on the cut. Both must leave every tree exactly as the plain
// recursion (rkd_tree with the rule) and the plain two-pass split make it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "test_host.h"
#include "tree_fixtures.h"
#include "vorn.h"

using namespace tree_fixtures;

namespace {

// Distinct function pointers, so that nothing can recognise the rules in them.
void plainMidpoint(QELptArray pa, QELindexArray indices, const QELorthRect& bnds, int n, int dim,
                   int& cutDim, double& cutVal, int& numLow) {
  midpt_split(pa, indices, bnds, n, dim, cutDim, cutVal, numLow);
}
void plainSlidingMidpoint(QELptArray pa, QELindexArray indices, const QELorthRect& bnds, int n,
                          int dim, int& cutDim, double& cutVal, int& numLow) {
  sl_midpt_split(pa, indices, bnds, n, dim, cutDim, cutVal, numLow);
}

QELsplitProc plainRule(QELsplitRule rule) {
  return rule == QEL_SPLIT_MIDPT ? plainMidpoint : plainSlidingMidpoint;
}

// The tree the public recursion builds over a skeleton, as the constructor
// would but for the way it measures.
std::unique_ptr<QELkd_tree> plainTree(const Points& p, int bs, QELsplitRule rule) {
  auto tree = std::make_unique<QELkd_tree>(p.n(), p.dim(), bs);
  tree->points = p.pa();
  QELorthRect box(p.dim());
  qelEnclRect(p.pa(), tree->pointIndex, p.n(), p.dim(), box);
  tree->boxLo = qelCopyPt(p.dim(), box.lo);
  tree->boxHi = qelCopyPt(p.dim(), box.hi);
  tree->root = rkd_tree(p.pa(), tree->pointIndex, p.n(), p.dim(), bs, box, plainRule(rule));
  return tree;
}

std::string dumpOf(QELkd_tree& tree) {
  std::ostringstream out;
  tree.Dump(QELtrue, out);
  return out.str();
}

// Empty when the dumps agree, else their first differing lines.
std::string firstDifference(const std::string& a, const std::string& b) {
  std::istringstream ia(a), ib(b);
  std::string la, lb;
  for (int line = 1;; line++) {
    bool moreA = static_cast<bool>(std::getline(ia, la));
    bool moreB = static_cast<bool>(std::getline(ib, lb));
    if (!moreA && !moreB) return "";
    if (moreA != moreB || la != lb) {
      return "line " + std::to_string(line) + ": \"" + la + "\" vs \"" + lb + "\"";
    }
  }
}

uint64_t bitsOf(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// The dump rounds to 15 digits, so the nodes are compared too, bit for bit;
// without recursion, as a tree over infinite cells can be a chain of n nodes.
void expectSameNodes(const QELkd_node* rootA, const QELkd_node* rootB) {
  std::vector<std::pair<const QELkd_node*, const QELkd_node*>> pending{{rootA, rootB}};
  int visited = 0;
  while (!pending.empty()) {
    const QELkd_node* a = pending.back().first;
    const QELkd_node* b = pending.back().second;
    pending.pop_back();
    SCOPED_TRACE("node " + std::to_string(visited++) + " in preorder");
    auto* sa = dynamic_cast<const QELkd_split*>(a);
    auto* sb = dynamic_cast<const QELkd_split*>(b);
    ASSERT_EQ(sa == nullptr, sb == nullptr);
    if (sa != nullptr) {
      ASSERT_EQ(sa->cutDim, sb->cutDim);
      ASSERT_EQ(bitsOf(sa->cutVal), bitsOf(sb->cutVal));
      ASSERT_EQ(bitsOf(sa->loBound), bitsOf(sb->loBound));
      ASSERT_EQ(bitsOf(sa->hiBound), bitsOf(sb->hiBound));
      pending.emplace_back(sa->highChild, sb->highChild);
      pending.emplace_back(sa->lowChild, sb->lowChild);
      continue;
    }
    auto* la = dynamic_cast<const QELkd_leaf*>(a);
    auto* lb = dynamic_cast<const QELkd_leaf*>(b);
    ASSERT_NE(la, nullptr);
    ASSERT_NE(lb, nullptr);
    ASSERT_EQ(la->count, lb->count);
    for (int j = 0; j < la->count; j++) ASSERT_EQ(la->bucket[j], lb->bucket[j]);
  }
}

// Coordinates from a handful of values that include +0, -0 and (when withNaN)
// NaN: extremes of zero of either sign, cuts on points, and NaNs met first or
// later in a cell's scan.
Points signedZeroPoints(int n, int dim, uint32_t seed, bool withNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double values[] = {-2.0, -1.0, -0.0, 0.0, 0.0, -0.0, 1.0, 3.0, 0.5, -0.25};
  const int numValues = sizeof values / sizeof values[0];
  Rng rng(seed);
  Points p(n, dim);
  for (int i = 0; i < n; i++) {
    for (int d = 0; d < dim; d++) {
      p[i][d] = withNaN && rng.below(40) == 0 ? nan : values[rng.below(numValues)];
    }
  }
  return p;
}

// Uniform data shifted so that a cut at the midpoint of the bounding box falls
// on 0: children with an extreme of +0 or -0, and many without.
Points straddlingZeroPoints(int n, int dim, uint32_t seed) {
  Points p = randomPoints(n, dim, seed);
  Rng rng(seed + 1);
  for (int i = 0; i < n; i++) {
    for (int d = 0; d < dim; d++) {
      if (rng.below(20) == 0) p[i][d] = rng.below(2) == 0 ? 0.0 : -0.0;
    }
  }
  for (int d = 0; d < dim; d++) {
    p[0][d] = -10.0;
    p[1][d] = 10.0;
  }
  return p;
}

// Coordinates from pairs of neighbouring doubles: cells one unit in the last
// place wide, whose midpoint rounds onto a bound, so that a rule can make no
// progress and the cell is cut at the median instead.
Points neighbourPoints(int n, int dim, uint32_t seed) {
  const double bases[] = {1.0, 3.0, -2.5};
  Rng rng(seed);
  Points p(n, dim);
  for (int i = 0; i < n; i++) {
    for (int d = 0; d < dim; d++) {
      double v = bases[rng.below(3)];
      for (int up = rng.below(3); up > 0; up--) v = std::nextafter(v, HUGE_VAL);
      p[i][d] = v;
    }
  }
  return p;
}

// Coordinates that include both infinities: cells with an infinite side, whose
// midpoint is infinite or NaN.
Points infinitePoints(int n, int dim, uint32_t seed) {
  const double values[] = {-HUGE_VAL, -1.0, 0.5, 2.0, 7.0, HUGE_VAL};
  Rng rng(seed);
  Points p(n, dim);
  for (int i = 0; i < n; i++) {
    for (int d = 0; d < dim; d++) p[i][d] = rng.below(8) == 0 ? values[rng.below(6)] : rng.uniform(-5, 5);
  }
  return p;
}

enum class Data {
  Uniform,
  Clustered,
  Grid,
  Neighbours,
  Infinities,
  SignedZeros,
  SignedZerosNaN,
  StraddlingZero,
  Equal
};

const char* dataName(Data data) {
  switch (data) {
    case Data::Uniform: return "uniform";
    case Data::Clustered: return "clustered";
    case Data::Grid: return "grid";
    case Data::Neighbours: return "neighbouring doubles";
    case Data::Infinities: return "infinities";
    case Data::SignedZeros: return "signed zeros";
    case Data::SignedZerosNaN: return "signed zeros and NaN";
    case Data::StraddlingZero: return "straddling zero";
    case Data::Equal: return "all equal";
  }
  return "?";
}

Points makeData(Data data, int n, int dim, uint32_t seed) {
  switch (data) {
    case Data::Uniform: return randomPoints(n, dim, seed);
    case Data::Clustered: return clusteredPoints(n, dim, seed);
    case Data::Grid: return tieHeavyPoints(n, dim, seed, 5);
    case Data::Neighbours: return neighbourPoints(n, dim, seed);
    case Data::Infinities: return infinitePoints(n, dim, seed);
    case Data::SignedZeros: return signedZeroPoints(n, dim, seed, false);
    case Data::SignedZerosNaN: return signedZeroPoints(n, dim, seed, true);
    case Data::StraddlingZero: return straddlingZeroPoints(n, dim, seed);
    case Data::Equal: return coincidentPoints(n, dim, 0.0);
  }
  return randomPoints(n, dim, seed);
}

class BuildMeasured : public ::testing::Test {
 protected:
  void SetUp() override { test_host::clear(); }
  void TearDown() override { test_host::clear(); }
};

TEST_F(BuildMeasured, MidpointTreesAreThoseOfThePlainRecursion) {
  const Data datas[] = {Data::Uniform,     Data::Clustered,      Data::Grid,
                        Data::Neighbours,  Data::Infinities, Data::SignedZeros,    Data::SignedZerosNaN,
                        Data::StraddlingZero, Data::Equal};
  const int dims[] = {1, 2, 3, 4, 6, 8, 13, 20};
  const int buckets[] = {1, 2, 5};
  const QELsplitRule rules[] = {QEL_SPLIT_SUGGEST, QEL_SPLIT_MIDPT, QEL_SPLIT_SL_MIDPT};
  uint32_t seed = 7001;
  for (Data data : datas) {
    for (int dim : dims) {
      // Sizes that leave odd remainders at every depth.
      const int n = 200 + static_cast<int>(seed % 500);
      Points p = makeData(data, n, dim, seed++);
      for (int bs : buckets) {
        for (QELsplitRule rule : rules) {
          SCOPED_TRACE(std::string(dataName(data)) + " n=" + std::to_string(n) +
                       " dim=" + std::to_string(dim) + " bs=" + std::to_string(bs) +
                       " rule=" + std::to_string(rule));
          QELkd_tree built(p.pa(), n, dim, bs, rule);
          std::unique_ptr<QELkd_tree> plain = plainTree(p, bs, rule);
          ASSERT_EQ(firstDifference(dumpOf(built), dumpOf(*plain)), "");
          expectSameNodes(built.root, plain->root);
          if (HasFatalFailure()) return;
        }
      }
    }
  }
  EXPECT_TRUE(test_host::errors.empty());
}

// More long sides than one split measures for a child: every side of a 0/1 grid
// is as long as the longest, and so is every side of uniform data stretched a
// little more on each higher side, where the most spread side comes late.
TEST_F(BuildMeasured, CellsWithManyLongSidesAreThoseOfThePlainRecursion) {
  for (int dim : {31, 32, 33, 40}) {
    for (bool grid : {true, false}) {
      SCOPED_TRACE("dim=" + std::to_string(dim) + (grid ? " grid" : " stretched"));
      Points p = grid ? tieHeavyPoints(400, dim, 900 + dim, 2) : randomPoints(400, dim, 950 + dim);
      for (int i = 0; !grid && i < p.n(); i++) {
        for (int d = 0; d < dim; d++) {
          double corner = i == 0 ? -10.0 : 10.0;  // two opposite corners fix every side
          if (i < 2) p[i][d] = corner;
          p[i][d] *= 1.0 + 1e-5 * d;
        }
      }
      for (QELsplitRule rule : {QEL_SPLIT_SUGGEST, QEL_SPLIT_MIDPT}) {
        QELkd_tree built(p.pa(), p.n(), dim, 1, rule);
        std::unique_ptr<QELkd_tree> plain = plainTree(p, 1, rule);
        ASSERT_EQ(firstDifference(dumpOf(built), dumpOf(*plain)), "");
        expectSameNodes(built.root, plain->root);
      }
    }
  }
}

// The plain partition: every point below the cut to the front, then a pass over
// the rest that brings the points on the cut forward.
void twoPassSplit(const Points& p, std::vector<QELindex>& idx, int d, double cut, int& numBelow,
                  int& numNotAbove) {
  const int n = static_cast<int>(idx.size());
  auto c = [&](int i) { return p[idx[i]][d]; };
  int l = 0, r = n - 1;
  for (;;) {
    while (l < n && c(l) < cut) l++;
    while (r >= 0 && c(r) >= cut) r--;
    if (l > r) break;
    std::swap(idx[l++], idx[r--]);
  }
  numBelow = l;
  r = n - 1;
  for (;;) {
    while (l < n && c(l) <= cut) l++;
    while (r >= numBelow && c(r) > cut) r--;
    if (l > r) break;
    std::swap(idx[l++], idx[r--]);
  }
  numNotAbove = l;
}

TEST(PlaneSplitSkip, SamePermutationAndCountsAsTheTwoPasses) {
  Rng rng(4242);
  for (int trial = 0; trial < 3000; trial++) {
    const int n = 1 + rng.below(40);
    const int kind = trial % 4;
    Points p = kind == 0   ? randomPoints(n, 1, 50 + trial)
               : kind == 1 ? tieHeavyPoints(n, 1, 50 + trial, 4)
                           : signedZeroPoints(n, 1, 50 + trial, kind == 3);
    // Cuts on a point, between points, and beyond them all.
    const double cuts[] = {p[rng.below(n)][0], 0.0, -0.0, 0.75, 1e9, -1e9};
    const double cut = cuts[rng.below(6)];
    std::vector<QELindex> expected(n), actual(n);
    for (int i = 0; i < n; i++) expected[i] = actual[i] = i;
    int expBelow, expNotAbove, numBelow, numNotAbove;
    twoPassSplit(p, expected, 0, cut, expBelow, expNotAbove);
    qelPlaneSplit(p.pa(), actual.data(), n, 0, cut, numBelow, numNotAbove);
    ASSERT_EQ(actual, expected) << "trial " << trial << " cut " << cut;
    ASSERT_EQ(numBelow, expBelow) << "trial " << trial;
    ASSERT_EQ(numNotAbove, expNotAbove) << "trial " << trial;
  }
}

}  // namespace
