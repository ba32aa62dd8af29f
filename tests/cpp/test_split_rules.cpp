// The five splitting rules: worked examples, their constants, and the common contract.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "vorn.h"

namespace {

struct Rule {
  const char* name;
  QELsplitProc proc;
};
const Rule KD = {"kd_split", kd_split};
const Rule MIDPT = {"midpt_split", midpt_split};
const Rule SL_MIDPT = {"sl_midpt_split", sl_midpt_split};
const Rule FAIR = {"fair_split", fair_split};
const Rule SL_FAIR = {"sl_fair_split", sl_fair_split};
const Rule ALL_RULES[] = {KD, MIDPT, SL_MIDPT, FAIR, SL_FAIR};

typedef std::vector<std::vector<double>> Rows;

// Points from rows with an identity index array of exactly n entries, so that the
// sanitizers catch any scan that leaves the subset.
struct Subset {
  int n, dim;
  QELptArray pa;
  std::vector<QELindex> idx;
  Subset(const Rows& rows, int d)
      : n(static_cast<int>(rows.size())), dim(d), pa(qelAllocPts(n, d)), idx(rows.size()) {
    for (int i = 0; i < n; i++) {
      for (int j = 0; j < dim; j++) pa[i][j] = rows[i][j];
    }
    std::iota(idx.begin(), idx.end(), 0);
  }
  ~Subset() { qelDeallocPts(pa); }
  Subset(const Subset&) = delete;
  Subset& operator=(const Subset&) = delete;
  double c(int pos, int d) const { return pa[idx[pos]][d]; }
};

Rows column(const std::vector<double>& coords) {
  Rows rows;
  for (double v : coords) rows.push_back({v});
  return rows;
}

struct Split {
  int cutDim = -1;
  double cutVal = std::nan("");
  int numLow = -1;
};

Split run(const Rule& rule, Subset& s, const std::vector<double>& lo,
          const std::vector<double>& hi) {
  QELorthRect cell(s.dim, const_cast<double*>(lo.data()), const_cast<double*>(hi.data()));
  Split out;
  rule.proc(s.pa, s.idx.data(), cell, s.n, s.dim, out.cutDim, out.cutVal, out.numLow);
  return out;
}

// ---------------------------------------------------------------- worked examples

struct Example {
  const char* name;
  Rule rule;
  Rows points;
  std::vector<double> lo, hi;
  int cutDim;
  double cutVal;
  int numLow;
  // When the example fixes which point lies on the cut alone on its side: the
  // position that holds it and the point's index; -1 for none.
  int onCutPos, onCutPoint;
};

TEST(SplitRules, WorkedExamples) {
  const Rows fourSpread = {{0, 0}, {1, 1}, {2, 2}, {4, 3}};
  const Rows fourLow = {{0, 0}, {0.2, 0.5}, {0.5, 0.1}, {0.9, 0.3}};
  const Rows threeY = {{10, 10}, {20, 90}, {30, 50}};
  // clang-format off
  const std::vector<Example> cases = {
      // Both midpoint rules cut at the midpoint when it falls among the points.
      {"points 0 1 2 10", MIDPT, column({0, 1, 2, 10}), {0}, {10}, 0, 5, 3, -1, -1},
      {"points 0 1 2 10", SL_MIDPT, column({0, 1, 2, 10}), {0}, {10}, 0, 5, 3, -1, -1},
      // Midpoint below every point: midpt leaves the low side empty, sl_midpt slides up.
      {"points 6 7 8", MIDPT, column({6, 7, 8}), {0}, {10}, 0, 5, 0, -1, -1},
      {"points 6 7 8", SL_MIDPT, column({6, 7, 8}), {0}, {10}, 0, 6, 1, 0, 0},
      // Midpoint above every point: sl_midpt slides down, one point high.
      {"points 1 2 3", MIDPT, column({1, 2, 3}), {0}, {10}, 0, 5, 3, -1, -1},
      {"points 1 2 3", SL_MIDPT, column({1, 2, 3}), {0}, {10}, 0, 3, 2, 2, 2},
      // Both sides are fair candidates and the spread 4 wins; both cuts at the
      // margin are rejected by the balance, so the median decides.
      {"fair median", FAIR, fourSpread, {0, 0}, {4, 3}, 0, 1.5, 2, -1, -1},
      {"fair median", SL_FAIR, fourSpread, {0, 0}, {4, 3}, 0, 1.5, 2, -1, -1},
      // All points below lowCut: fair_split leaves the high side empty,
      // sl_fair_split slides down to the highest point.
      {"fair low", FAIR, fourLow, {0, 0}, {4, 3}, 0, 1, 4, -1, -1},
      {"fair low", SL_FAIR, fourLow, {0, 0}, {4, 3}, 0, 0.9, 3, 3, 3},
      // All points above highCut: fair_split leaves the low side empty,
      // sl_fair_split slides up to the lowest point.
      {"fair high", FAIR, {{2.5, 1}, {3, 1.1}}, {0, 0}, {3, 3}, 0, 2, 0, -1, -1},
      {"fair high", SL_FAIR, {{2.5, 1}, {3, 1.1}}, {0, 0}, {3, 3}, 0, 2.5, 1, 0, 0},
      // lowCut balanced but a point lies above it: no sliding.
      {"fair lowCut", FAIR, {{1.4, 0}, {1.5, 1.9}}, {0, 0}, {3, 2}, 1, 1, 1, -1, -1},
      {"fair lowCut", SL_FAIR, {{1.4, 0}, {1.5, 1.9}}, {0, 0}, {3, 2}, 1, 1, 1, -1, -1},
      // No point above lowCut, two of them on it: sl_fair_split still slides to the
      // highest point and leaves exactly one point high.
      {"highest on lowCut", FAIR, {{0, 0.5}, {0, 0.5}, {1, 0.5}, {1, 0.5}}, {0, 0}, {3, 3}, 0, 1,
       2, -1, -1},
      {"highest on lowCut", SL_FAIR, {{0, 0.5}, {0, 0.5}, {1, 0.5}, {1, 0.5}}, {0, 0}, {3, 3}, 0,
       1, 3, -1, -1},
      // No point below highCut, two of them on it: one point low.
      {"lowest on highCut", FAIR, {{2, 0.5}, {2, 0.5}, {3, 0.5}}, {0, 0}, {3, 3}, 0, 2, 2, -1, -1},
      {"lowest on highCut", SL_FAIR, {{2, 0.5}, {2, 0.5}, {3, 0.5}}, {0, 0}, {3, 3}, 0, 2, 1, -1,
       -1},
      // A side 0.999 as long as the longest counts as long: the larger spread along
      // the shorter side decides...
      {"sides 100, 99.95", MIDPT, threeY, {0, 0}, {100, 99.95}, 1, 49.975, 1, -1, -1},
      {"sides 100, 99.95", SL_MIDPT, threeY, {0, 0}, {100, 99.95}, 1, 49.975, 1, -1, -1},
      // ...a shorter one does not, whatever the spreads.
      {"sides 100, 99.85", MIDPT, threeY, {0, 0}, {100, 99.85}, 0, 50, 3, -1, -1},
      {"sides 100, 99.85", SL_MIDPT, threeY, {0, 0}, {100, 99.85}, 0, 30, 2, 2, 2},
      // Equal spreads along long sides: the lowest coordinate.
      {"equal spreads", MIDPT, {{1, 1}, {3, 3}}, {0, 0}, {10, 10}, 0, 5, 2, -1, -1},
      {"equal spreads", SL_MIDPT, {{1, 1}, {3, 3}}, {0, 0}, {10, 10}, 0, 3, 1, 1, 1},
      {"equal spreads", FAIR, {{1, 1}, {3, 3}}, {0, 0}, {4, 4}, 0, 4.0 / 3.0, 1, -1, -1},
      {"equal spreads", SL_FAIR, {{1, 1}, {3, 3}}, {0, 0}, {4, 4}, 0, 4.0 / 3.0, 1, -1, -1},
      // The midpoint rules start from a best spread of -1: a long side whose points
      // do not spread still beats a short side.
      {"coinciding, long side 1", MIDPT, {{0.5, 2}, {0.5, 2}}, {0, 0}, {1, 10}, 1, 5, 2, -1, -1},
      {"coinciding, long side 1", SL_MIDPT, {{0.5, 2}, {0.5, 2}}, {0, 0}, {1, 10}, 1, 2, 1, 1, 1},
      // The fair rules start from 0: with no spreading candidate the coordinate
      // stays 0 even though side 0 is too short to be a candidate.
      {"no spreading candidate", FAIR, {{0.2, 5}, {0.8, 5}}, {0, 0}, {1, 10}, 0, 10.0 / 3.0, 2,
       -1, -1},
      {"no spreading candidate", SL_FAIR, {{0.2, 5}, {0.8, 5}}, {0, 0}, {1, 10}, 0, 0.8, 1, 1, 1},
      // Points coinciding in every coordinate: still n / 2 low, cut at that value.
      {"coinciding", KD, {{2, 7}, {2, 7}, {2, 7}, {2, 7}, {2, 7}}, {0, 0}, {9, 9}, 0, 2, 2, -1, -1},
  };
  // clang-format on
  for (const Example& e : cases) {
    Subset s(e.points, static_cast<int>(e.lo.size()));
    Split r = run(e.rule, s, e.lo, e.hi);
    const std::string what = std::string(e.rule.name) + ", " + e.name;
    EXPECT_EQ(r.cutDim, e.cutDim) << what;
    EXPECT_EQ(r.cutVal, e.cutVal) << what;
    EXPECT_EQ(r.numLow, e.numLow) << what;
    if (e.onCutPos >= 0) {
      EXPECT_EQ(s.idx[e.onCutPos], e.onCutPoint) << what;
      EXPECT_EQ(s.c(e.onCutPos, r.cutDim), r.cutVal) << what;
    }
  }
}

// kd_split is the median split on the coordinate of largest spread, and does not
// read the cell at all: a cell of NaNs changes nothing.
TEST(KdSplit, SixPointsExactPermutation) {
  const double nan = std::nan("");
  Subset s(column({5, 1, 3, 3, 7, 2}), 1);
  Split r = run(KD, s, {nan}, {nan});
  EXPECT_EQ(r.cutDim, 0);
  EXPECT_EQ(r.numLow, 3);
  EXPECT_EQ(r.cutVal, 3.0);
  EXPECT_EQ(s.idx, (std::vector<QELindex>{1, 5, 3, 2, 0, 4}));
}

TEST(KdSplit, CutsTheCoordinateOfLargestSpread) {
  Subset s({{0, 5, 1}, {1, 0, 1}, {2, 9, 1}, {3, 4, 1}}, 3);
  Split r = run(KD, s, {0, 0, 0}, {1, 1, 1});  // the cell's shape is irrelevant
  EXPECT_EQ(r.cutDim, 1);
  EXPECT_EQ(r.numLow, 2);
  EXPECT_EQ(r.cutVal, 4.5);
}

// The balanced count after a plane split at the midpoint 5 of the cell from 0 to
// 10: points on the cut bring the low side as close to n / 2 as they allow.
TEST(MidpointRules, BalancedCountOfPointsOnTheCut) {
  struct Case {
    std::vector<double> coords;
    int numLow;
  };
  const std::vector<Case> cases = {
      {{5, 5, 5, 5}, 2},     // numBelow 0, numNotAbove 4: n / 2
      {{1, 2, 3, 5}, 3},     // numBelow 3 > n / 2
      {{1, 2, 3, 5, 9}, 3},  // numBelow 3 > n / 2
      {{5, 7, 8, 9}, 1},     // numNotAbove 1 < n / 2
      {{5, 9, 9, 9, 9}, 1}, {{1, 5, 5, 5, 5}, 2},
      {{1, 2, 5, 5, 9}, 2}, {{1, 5, 9, 9, 9}, 2},  // numNotAbove 2 is not below n / 2
  };
  for (const Rule& rule : {MIDPT, SL_MIDPT}) {
    for (const Case& c : cases) {
      Subset s(column(c.coords), 1);
      Split r = run(rule, s, {0}, {10});
      EXPECT_EQ(r.cutVal, 5.0) << rule.name;
      EXPECT_EQ(r.numLow, c.numLow) << rule.name << " on " << ::testing::PrintToString(c.coords);
      // The first points on the cut go low, the rest high.
      for (int i = 0; i < r.numLow; i++) EXPECT_LE(s.c(i, 0), 5.0);
      for (int i = r.numLow; i < s.n; i++) EXPECT_GE(s.c(i, 0), 5.0);
    }
  }
}

// A side is long when its length is at least 0.999 (the double nearest to it) of
// the longest; one just below that is not.
TEST(MidpointRules, LengthToleranceBoundary) {
  const double atThreshold = 100 * 0.999;
  const double below = std::nextafter(atThreshold, 0.0);
  const Rows pts = {{0, 0}, {1, 90}};  // spread 1 along side 0, 90 along side 1
  for (const Rule& rule : {MIDPT, SL_MIDPT}) {
    Subset at(pts, 2);
    EXPECT_EQ(run(rule, at, {0, 0}, {100, atThreshold}).cutDim, 1) << rule.name;
    Subset under(pts, 2);
    EXPECT_EQ(run(rule, under, {0, 0}, {100, below}).cutDim, 0) << rule.name;
  }
}

// A side is a fair candidate when twice the longest over its length is at most 3.
TEST(FairRules, FairnessBoundBoundary) {
  const Rows pts = {{1.4, 0}, {1.5, 1.9}};  // spread 0.1 along side 0, 1.9 along side 1
  for (const Rule& rule : {FAIR, SL_FAIR}) {
    Subset at(pts, 2);
    Split r = run(rule, at, {0, 0}, {3, 2});  // 2 * 3 / 2 = 3: candidate
    EXPECT_EQ(r.cutDim, 1) << rule.name;
    Subset under(pts, 2);
    r = run(rule, under, {0, 0}, {3, std::nextafter(2.0, 0.0)});  // ratio just above 3
    EXPECT_EQ(r.cutDim, 0) << rule.name;
    EXPECT_EQ(r.numLow, 1) << rule.name;  // both margin cuts rejected: the median
    EXPECT_EQ(r.cutVal, (1.4 + 1.5) * 0.5) << rule.name;
  }
}

// With margin 0 (one dimension, or every other side of length 0) the cuts lie on
// the cell's own bounds.
TEST(FairRules, MarginZero) {
  struct Case {
    const char* name;
    Rule rule;
    Rows points;
    std::vector<double> lo, hi;
    double cutVal;
    int numLow;
  };
  // clang-format off
  const std::vector<Case> cases = {
      // At least half of the points on the upper bound: everything goes low.
      {"0 1 in [0, 1]", FAIR, column({0, 1}), {0}, {1}, 1, 2},
      {"0 1 in [0, 1]", SL_FAIR, column({0, 1}), {0}, {1}, 1, 2},
      {"0 1 1 in [0, 1]", FAIR, column({0, 1, 1}), {0}, {1}, 1, 3},
      {"0 1 1 in [0, 1]", SL_FAIR, column({0, 1, 1}), {0}, {1}, 1, 3},
      {"flat second side", FAIR, {{0, 5}, {1, 5}}, {0, 5}, {1, 5}, 1, 2},
      {"flat second side", SL_FAIR, {{0, 5}, {1, 5}}, {0, 5}, {1, 5}, 1, 2},
      // Every point on the upper bound: sl_fair_split slides to the lowest point.
      {"1 1 in [0, 1]", FAIR, column({1, 1}), {0}, {1}, 1, 2},
      {"1 1 in [0, 1]", SL_FAIR, column({1, 1}), {0}, {1}, 1, 1},
      // Points on the lower bound: the median.
      {"0 0 1 in [0, 1]", FAIR, column({0, 0, 1}), {0}, {1}, 0, 1},
      {"0 0 1 in [0, 1]", SL_FAIR, column({0, 0, 1}), {0}, {1}, 0, 1},
      {"0 0 in [0, 1]", FAIR, column({0, 0}), {0}, {1}, 0, 1},
      {"0 0 in [0, 1]", SL_FAIR, column({0, 0}), {0}, {1}, 0, 1},
  };
  // clang-format on
  for (const Case& c : cases) {
    Subset s(c.points, static_cast<int>(c.lo.size()));
    Split r = run(c.rule, s, c.lo, c.hi);
    EXPECT_EQ(r.cutDim, 0) << c.rule.name << ", " << c.name;
    EXPECT_EQ(r.cutVal, c.cutVal) << c.rule.name << ", " << c.name;
    EXPECT_EQ(r.numLow, c.numLow) << c.rule.name << ", " << c.name;
  }
}

// ---------------------------------------------------------------- the rule table

TEST(SplitRules, EnumerationNamesTheRules) {
  EXPECT_EQ(QEL_SPLIT_KD, 0);
  EXPECT_EQ(QEL_SPLIT_MIDPT, 1);
  EXPECT_EQ(QEL_SPLIT_FAIR, 2);
  EXPECT_EQ(QEL_SPLIT_SL_MIDPT, 3);
  EXPECT_EQ(QEL_SPLIT_SL_FAIR, 4);
  EXPECT_EQ(QEL_SPLIT_SUGGEST, 5);
  EXPECT_EQ(qelSplitProcOf(QEL_SPLIT_KD), &kd_split);
  EXPECT_EQ(qelSplitProcOf(QEL_SPLIT_MIDPT), &midpt_split);
  EXPECT_EQ(qelSplitProcOf(QEL_SPLIT_FAIR), &fair_split);
  EXPECT_EQ(qelSplitProcOf(QEL_SPLIT_SL_MIDPT), &sl_midpt_split);
  EXPECT_EQ(qelSplitProcOf(QEL_SPLIT_SL_FAIR), &sl_fair_split);
  EXPECT_EQ(qelSplitProcOf(QEL_SPLIT_SUGGEST), &sl_midpt_split);
  EXPECT_EQ(qelSplitProcOf(-1), nullptr);
  EXPECT_EQ(qelSplitProcOf(6), nullptr);
}

// ---------------------------------------------------------------- contract on random data

double spreadOf(const Rows& rows, int d) {
  double lo = rows[0][d], hi = rows[0][d];
  for (const auto& r : rows) {
    lo = std::min(lo, r[d]);
    hi = std::max(hi, r[d]);
  }
  return hi - lo;
}

// Random points in a cell that holds them: real coordinates in a cell a little
// larger than their enclosing box, or few integer values in a cell with integer
// bounds (ties, points on the cell's faces and on the midpoints). Some cells are
// flat along a side.
struct RandomCase {
  Rows rows;
  std::vector<double> lo, hi;
};

RandomCase randomCase(std::mt19937& rng, int n, int dim, bool ties) {
  std::uniform_real_distribution<double> real(-5, 5);
  std::uniform_int_distribution<int> grid(0, 2);
  RandomCase rc;
  rc.rows.assign(n, std::vector<double>(dim));
  const int flat = static_cast<int>(rng() % (2 * dim));  // dims below dim are flat
  for (auto& r : rc.rows) {
    for (int d = 0; d < dim; d++) r[d] = d == flat ? 1.0 : (ties ? grid(rng) : real(rng));
  }
  rc.lo.resize(dim);
  rc.hi.resize(dim);
  for (int d = 0; d < dim; d++) {
    double mn = rc.rows[0][d], mx = mn;
    for (const auto& r : rc.rows) {
      mn = std::min(mn, r[d]);
      mx = std::max(mx, r[d]);
    }
    if (ties) {
      rc.lo[d] = mn - static_cast<double>(rng() % 3);
      rc.hi[d] = mx + static_cast<double>(rng() % 3);
    } else {
      rc.lo[d] = mn - (rng() % 2 ? 0.0 : real(rng) * real(rng) * 0.1 + 2.5);
      rc.hi[d] = mx + (rng() % 2 ? 0.0 : real(rng) * real(rng) * 0.1 + 2.5);
    }
  }
  return rc;
}

TEST(SplitRules, ContractOnRandomAndTiedData) {
  std::mt19937 rng(2718);
  for (int trial = 0; trial < 1500; trial++) {
    const bool ties = trial % 2 == 1;
    const int n = 2 + static_cast<int>(rng() % 30);
    const int dim = 1 + static_cast<int>(rng() % 4);
    const RandomCase rc = randomCase(rng, n, dim, ties);
    for (const Rule& rule : ALL_RULES) {
      Subset s(rc.rows, dim);
      QELorthRect cell(dim, const_cast<double*>(rc.lo.data()), const_cast<double*>(rc.hi.data()));
      Split r;
      rule.proc(s.pa, s.idx.data(), cell, n, dim, r.cutDim, r.cutVal, r.numLow);
      const std::string what = std::string(rule.name) + " trial " + std::to_string(trial);

      // Only the index entries move: the cell and the points stay as they were.
      ASSERT_EQ(std::vector<double>(cell.lo, cell.lo + dim), rc.lo) << what;
      ASSERT_EQ(std::vector<double>(cell.hi, cell.hi + dim), rc.hi) << what;
      for (int i = 0; i < n; i++) {
        ASSERT_EQ(rc.rows[i], std::vector<double>(s.pa[i], s.pa[i] + dim)) << what;
      }
      std::vector<QELindex> sorted = s.idx;
      std::sort(sorted.begin(), sorted.end());
      std::vector<QELindex> identity(n);
      std::iota(identity.begin(), identity.end(), 0);
      ASSERT_EQ(sorted, identity) << what << ": not a permutation";

      ASSERT_GE(r.cutDim, 0) << what;
      ASSERT_LT(r.cutDim, dim) << what;
      // Which counts each rule may return.
      const bool neverEmpty = rule.proc == kd_split || rule.proc == sl_midpt_split;
      const int minLow = neverEmpty || rule.proc == sl_fair_split ? 1 : 0;
      const int maxLow = neverEmpty ? n - 1 : n;
      ASSERT_GE(r.numLow, minLow) << what;
      ASSERT_LE(r.numLow, maxLow) << what;
      for (int i = 0; i < r.numLow; i++) ASSERT_LE(s.c(i, r.cutDim), r.cutVal) << what;
      for (int i = r.numLow; i < n; i++) ASSERT_GE(s.c(i, r.cutDim), r.cutVal) << what;

      double lowest = s.c(0, r.cutDim), highest = lowest;
      for (int i = 0; i < n; i++) {
        lowest = std::min(lowest, s.c(i, r.cutDim));
        highest = std::max(highest, s.c(i, r.cutDim));
      }
      // The median and the sliding rules always cut among the points.
      if (rule.proc == kd_split || rule.proc == sl_midpt_split || rule.proc == sl_fair_split) {
        ASSERT_GE(r.cutVal, lowest) << what;
        ASSERT_LE(r.cutVal, highest) << what;
      }
      if (rule.proc == kd_split) {
        ASSERT_EQ(r.numLow, n / 2) << what;
        for (int d = 0; d < dim; d++) {
          // Largest spread; only a strictly larger one displaces a lower coordinate.
          if (d < r.cutDim) {
            ASSERT_LT(spreadOf(rc.rows, d), spreadOf(rc.rows, r.cutDim)) << what;
          } else {
            ASSERT_LE(spreadOf(rc.rows, d), spreadOf(rc.rows, r.cutDim)) << what;
          }
        }
      }
      if (rule.proc == midpt_split || rule.proc == sl_midpt_split) {
        double longest = 0;
        for (int d = 0; d < dim; d++) longest = std::max(longest, rc.hi[d] - rc.lo[d]);
        ASSERT_GE(rc.hi[r.cutDim] - rc.lo[r.cutDim], longest * 0.999) << what;
        // Among the long sides, the largest spread, the lowest coordinate on ties.
        for (int d = 0; d < dim; d++) {
          if (rc.hi[d] - rc.lo[d] < longest * 0.999) continue;
          if (d < r.cutDim) {
            ASSERT_LT(spreadOf(rc.rows, d), spreadOf(rc.rows, r.cutDim)) << what;
          } else {
            ASSERT_LE(spreadOf(rc.rows, d), spreadOf(rc.rows, r.cutDim)) << what;
          }
        }
        const double mid = (rc.lo[r.cutDim] + rc.hi[r.cutDim]) * 0.5;
        if (rule.proc == midpt_split) {
          ASSERT_EQ(r.cutVal, mid) << what;
        } else {
          ASSERT_EQ(r.cutVal, std::min(std::max(mid, lowest), highest)) << what;
        }
      }
    }
  }
}

// The fair rules choose the same coordinate and, away from the sliding cases, the
// same cut; the cut keeps the margin from both ends of the cut side.
TEST(FairRules, CutKeepsTheMarginOnRandomData) {
  std::mt19937 rng(3141);
  for (int trial = 0; trial < 800; trial++) {
    const bool ties = trial % 2 == 1;
    const int n = 2 + static_cast<int>(rng() % 20);
    const int dim = 2 + static_cast<int>(rng() % 3);
    const RandomCase rc = randomCase(rng, n, dim, ties);
    Subset a(rc.rows, dim), b(rc.rows, dim);
    Split f = run(FAIR, a, rc.lo, rc.hi);
    Split sl = run(SL_FAIR, b, rc.lo, rc.hi);
    const std::string what = "trial " + std::to_string(trial);
    ASSERT_EQ(f.cutDim, sl.cutDim) << what;
    double otherLongest = 0;
    for (int d = 0; d < dim; d++) {
      if (d != f.cutDim) otherLongest = std::max(otherLongest, rc.hi[d] - rc.lo[d]);
    }
    const double lowCut = rc.lo[f.cutDim] + otherLongest / 3.0;
    const double highCut = rc.hi[f.cutDim] - otherLongest / 3.0;
    ASSERT_GE(f.cutVal, std::min(lowCut, highCut)) << what;
    ASSERT_LE(f.cutVal, std::max(lowCut, highCut)) << what;
    double lowest = a.c(0, f.cutDim), highest = lowest;
    for (int i = 0; i < n; i++) {
      lowest = std::min(lowest, a.c(i, f.cutDim));
      highest = std::max(highest, a.c(i, f.cutDim));
    }
    if (f.cutVal > lowest && f.cutVal < highest) {
      // fair_split cut among the points, so sl_fair_split had nothing to slide.
      ASSERT_EQ(sl.cutVal, f.cutVal) << what;
      ASSERT_EQ(sl.numLow, f.numLow) << what;
      ASSERT_EQ(b.idx, a.idx) << what;
    }
  }
}

}  // namespace
