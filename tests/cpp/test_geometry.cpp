// Geometric utilities: measures, box distance, the in-place partitions and half-spaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "tree/side_extremes.h"
#include "vorn.h"

namespace {

// A point array filled from rows, with an identity index array sized exactly to
// n so that the sanitizers catch any scan that leaves the subset.
struct Subset {
  int n, dim;
  // Owned by the subset and freed in the destructor. Its rows stay in input order, so pa[i] is
  // point i whatever has been done to idx.
  QELptArray pa;
  std::vector<QELindex> idx;
  // Each row needs at least d entries, since the loop reads rows[i][j] for j up to d - 1
  // unchecked. No rows at all is allowed and gives an empty idx.
  Subset(const std::vector<std::vector<double>>& rows, int d)
      : n(static_cast<int>(rows.size())), dim(d), pa(qelAllocPts(n, d)), idx(rows.size()) {
    for (int i = 0; i < n; i++) {
      for (int j = 0; j < dim; j++) pa[i][j] = rows[i][j];
    }
    std::iota(idx.begin(), idx.end(), 0);
  }
  // One-dimensional points from a list of coordinates.
  explicit Subset(const std::vector<double>& coords) : Subset(column(coords), 1) {}
  ~Subset() { qelDeallocPts(pa); }
  // A copy would hold the same pa, and both destructors would then free it.
  Subset(const Subset&) = delete;
  Subset& operator=(const Subset&) = delete;

  // Looks up by position in the current permutation. With idx = {5, 1, ...}, c(0, d) reads point
  // 5, whereas pa[0][d] reads point 0.
  double c(int pos, int d) const { return pa[idx[pos]][d]; }

 private:
  // Turns {5, 1} into {{5}, {1}}, so that the list constructor can delegate to the one taking
  // rows.
  static std::vector<std::vector<double>> column(const std::vector<double>& coords) {
    std::vector<std::vector<double>> rows;
    for (double v : coords) rows.push_back({v});
    return rows;
  }
};

// A box from its two corners; the rectangle copies them.
struct Box {
  // Declared before rect because rect's initialiser uses it, and members are initialised in order
  // of declaration. It comes from lo alone, so hi must be as long.
  int dim;
  QELorthRect rect;
  Box(std::vector<double> lo, std::vector<double> hi)
      : dim(static_cast<int>(lo.size())), rect(dim, lo.data(), hi.data()) {}
  // A copy of the corner as a vector, so that tests compare coordinates rather than the addresses
  // held in rect.
  std::vector<double> lo() const { return std::vector<double>(rect.lo, rect.lo + dim); }
  std::vector<double> hi() const { return std::vector<double>(rect.hi, rect.hi + dim); }
};

const std::vector<double> SIX = {5, 1, 3, 3, 7, 2};  // the six one-dimensional points

// ---------------------------------------------------------------- qelPlaneSplit

TEST(QelPlaneSplit, SixPointExampleExactPermutation) {
  // The first pass swaps point 0 (5) with point 5 (2), giving coordinates 2, 1, 3, 3, 7, 5. The
  // scans then cross after position 1, so two points lie below 3. The second pass finds both 3s in
  // place and stops at 7, which makes four points not above.
  Subset s(SIX);
  // Starting at -1, which no count can be, shows up an output that was left unset.
  int numBelow = -1, numNotAbove = -1;
  qelPlaneSplit(s.pa, s.idx.data(), s.n, 0, 3.0, numBelow, numNotAbove);
  EXPECT_EQ(s.idx, (std::vector<QELindex>{5, 1, 2, 3, 4, 0}));
  EXPECT_EQ(numBelow, 2);
  EXPECT_EQ(numNotAbove, 4);
}

TEST(QelPlaneSplit, AllOnOneSideOfTheCutLeaveOrderUnchanged) {
  // Points on the cut count towards numNotAbove but not numBelow, so five points on the cut give 0
  // and 5. With nothing on the wrong side there is nothing to swap, hence the unchanged order.
  struct Case {
    const char* name;
    std::vector<double> coords;
    double cut;
    int numBelow, numNotAbove;
  };
  const std::vector<Case> cases = {
      {"all on the cut", {4, 4, 4, 4, 4}, 4, 0, 5},
      {"all below", {1, 3, 2, 0}, 5, 4, 4},
      {"all above", {6, 9, 7}, 5, 0, 0},
      {"single point on the cut", {2}, 2, 0, 1},
  };
  for (const Case& c : cases) {
    Subset s(c.coords);
    std::vector<QELindex> before = s.idx;
    int numBelow = -1, numNotAbove = -1;
    qelPlaneSplit(s.pa, s.idx.data(), s.n, 0, c.cut, numBelow, numNotAbove);
    EXPECT_EQ(numBelow, c.numBelow) << c.name;
    EXPECT_EQ(numNotAbove, c.numNotAbove) << c.name;
    EXPECT_EQ(s.idx, before) << c.name;
  }
}

TEST(QelPlaneSplit, UsesTheChosenCoordinate) {
  // Coordinate 1 reads 9, 1, 5, 5: one value below the cut and two on it. Splitting on coordinate
  // 0 by mistake would put all four below 5. The order of the two points on the cut is left
  // unchecked.
  Subset s({{0, 9}, {1, 1}, {2, 5}, {3, 5}}, 2);
  int numBelow, numNotAbove;
  qelPlaneSplit(s.pa, s.idx.data(), s.n, 1, 5.0, numBelow, numNotAbove);
  EXPECT_EQ(numBelow, 1);
  EXPECT_EQ(numNotAbove, 3);
  EXPECT_EQ(s.idx[0], 1);
  EXPECT_EQ(s.idx[3], 0);
}

// The partition as a scan from each end, point by point, swapping the two points
// each stops at: the permutation every tree's order depends on.
void pointByPointPlaneSplit(const std::vector<double>& x, std::vector<QELindex>& idx, double cut,
                            int& numBelow, int& numNotAbove) {
  int n = static_cast<int>(idx.size());
  // First pass: brings what is below the cut to the front. Both scans test their bound before
  // indexing, so n = 0 starts with l = 0 and r = -1 and ends at once with counts of 0.
  int l = 0, r = n - 1;
  for (;;) {
    while (l < n && x[idx[l]] < cut) l++;
    while (r >= 0 && x[idx[r]] >= cut) r--;
    // The scans can meet at l == r on a NaN, which fails both comparisons. The swap below is then
    // with itself, both ends move on, and the NaN is counted in numBelow. Testing l >= r instead
    // would give a different count.
    if (l > r) break;
    std::swap(idx[l++], idx[r--]);
  }
  // The second pass goes on from here with r back at the end. Its r scan is bounded by numBelow
  // instead of 0, so the points already put below the cut are not disturbed.
  numBelow = l;
  r = n - 1;
  for (;;) {
    while (l < n && x[idx[l]] <= cut) l++;
    while (r >= numBelow && x[idx[r]] > cut) r--;
    if (l > r) break;
    std::swap(idx[l++], idx[r--]);
  }
  // With a NaN cut every comparison fails, so the passes just swap from both ends: for n = 3 the
  // first gives {2, 1, 0} with numBelow 2, the second swaps position 2 with itself and numNotAbove
  // is 3.
  numNotAbove = l;
}

TEST(QelPlaneSplit, LargeSubsetsGetThePointByPointPermutation) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::mt19937 rng(11);
  // How a data set is drawn. A positive distinct gives the whole numbers 0 to distinct - 1, so the
  // cuts at 0, 1 and 2 can fall on many points at once.
  struct Data {
    const char* name;
    int distinct;     // 0: continuous values
    double nanShare;  // of the points
  };
  const Data kinds[] = {{"continuous", 0, 0.0},
                        {"three values", 3, 0.0},
                        {"one value", 1, 0.0},
                        {"continuous with NaNs", 0, 0.05},
                        {"ties with NaNs", 4, 0.2}};
  // Besides the empty and tiny subsets, sizes sit just below, on and just above 64, 128 and 256,
  // and 383, 600 and 5000 leave a remainder when divided by 64.
  for (int n : {0, 1, 2, 63, 64, 65, 127, 128, 129, 255, 256, 257, 383, 600, 5000}) {
    for (const Data& kind : kinds) {
      std::vector<double> x(n);
      std::uniform_real_distribution<double> unit(0.0, 1.0);
      for (double& v : x) {
        // unit(rng) is below 1, so the floor stays below distinct: with 3, a draw of 0.7 gives 2.
        // One distinct value means zeros throughout.
        v = kind.distinct > 0 ? std::floor(unit(rng) * kind.distinct) : unit(rng);
        if (unit(rng) < kind.nanShare) v = nan;
      }
      // -1 lies below all the data and 9 above it, so apart from NaNs these give one-sided splits.
      // The NaN cut tests the case where no comparison holds.
      for (double cut : {0.5, 1.0, 0.0, -1.0, 2.0, 9.0, nan}) {
        Subset s(x);
        std::vector<QELindex> expected = s.idx;
        int numBelow, numNotAbove, wantBelow, wantNotAbove;
        // The reference works on its own copy of the identity order, so both partitions start from
        // the same permutation.
        pointByPointPlaneSplit(x, expected, cut, wantBelow, wantNotAbove);
        qelPlaneSplit(s.pa, s.idx.data(), n, 0, cut, numBelow, numNotAbove);
        // Compares the whole permutation, not merely which side a point is on: a valid partition
        // in another order fails here.
        ASSERT_EQ(s.idx, expected) << kind.name << ", n = " << n << ", cut " << cut;
        ASSERT_EQ(numBelow, wantBelow) << kind.name << ", n = " << n << ", cut " << cut;
        ASSERT_EQ(numNotAbove, wantNotAbove) << kind.name << ", n = " << n << ", cut " << cut;
      }
    }
  }
}

// ---------------------------------------------------------------- qelMedianSplit

TEST(QelMedianSplit, WorkedPermutations) {
  // numLow is the number of points wanted on the low side, order the resulting permutation, and
  // cutVal the mean of the two coordinates next to the division.
  struct Case {
    const char* name;
    std::vector<double> coords;
    int numLow;
    std::vector<QELindex> order;
    double cutVal;
  };
  // For the five points, order {1, 3, 0, 4, 2} reads 0, 2, 4, 6, 9. With numLow 2 the division
  // falls between 2 and 4, so the cut is 3. Coinciding points are still reordered, and that order
  // is pinned too.
  const std::vector<Case> cases = {
      {"six points", SIX, 3, {1, 5, 3, 2, 0, 4}, 3.0},
      {"five points", {4, 0, 9, 2, 6}, 2, {1, 3, 0, 4, 2}, 3.0},
      {"coinciding points", {3, 3, 3, 3}, 2, {1, 2, 0, 3}, 3.0},
  };
  for (const Case& c : cases) {
    Subset s(c.coords);
    double cutVal = -1;
    qelMedianSplit(s.pa, s.idx.data(), s.n, 0, cutVal, c.numLow);
    EXPECT_EQ(s.idx, c.order) << c.name;
    EXPECT_EQ(cutVal, c.cutVal) << c.name;
  }
}

// ---------------------------------------------------------------- partition properties

// Random subsets, half of them on a coarse grid so that ties abound.
std::vector<std::vector<double>> randomRows(std::mt19937& rng, int n, int dim, bool ties) {
  std::uniform_real_distribution<double> real(-10, 10);
  // Four possible values per coordinate, so among five or more points some must share a
  // coordinate.
  std::uniform_int_distribution<int> grid(0, 3);
  std::vector<std::vector<double>> rows(n, std::vector<double>(dim));
  for (auto& r : rows) {
    for (double& v : r) v = ties ? grid(rng) : real(rng);
  }
  return rows;
}

// Takes idx by value because it sorts it; the caller's order is still needed for later checks.
// Once sorted, a lost or repeated index shows as a mismatch: {0, 0, 2} fails at position 1. idx
// must hold at least n entries.
bool isPermutation(std::vector<QELindex> idx, int n) {
  std::sort(idx.begin(), idx.end());
  for (int i = 0; i < n; i++) {
    if (idx[i] != i) return false;
  }
  return true;
}

TEST(QelMedianSplit, ProducesAValidPartitionOnRandomAndTiedData) {
  std::mt19937 rng(91);
  for (int trial = 0; trial < 600; trial++) {
    const bool ties = trial % 2 == 1;
    // At least two points, since numLow must leave one or more on either side. The range 1 to n -
    // 1 below also keeps positions numLow - 1 and numLow valid.
    const int n = 2 + static_cast<int>(rng() % 30);
    const int dim = 1 + static_cast<int>(rng() % 3);
    const int d = static_cast<int>(rng() % dim);
    const int numLow = 1 + static_cast<int>(rng() % (n - 1));
    Subset s(randomRows(rng, n, dim, ties), dim);
    double cutVal;
    qelMedianSplit(s.pa, s.idx.data(), n, d, cutVal, numLow);
    ASSERT_TRUE(isPermutation(s.idx, n)) << "trial " << trial;
    std::vector<double> sorted;
    // Reads pa by point number, not through idx, so the expected order statistics do not depend on
    // the permutation being tested.
    for (int i = 0; i < n; i++) sorted.push_back(s.pa[i][d]);
    std::sort(sorted.begin(), sorted.end());
    // Position numLow - 1 holds the numLow-th smallest, position numLow the next one.
    ASSERT_EQ(s.c(numLow - 1, d), sorted[numLow - 1]) << "trial " << trial;
    ASSERT_EQ(s.c(numLow, d), sorted[numLow]) << "trial " << trial;
    // Together with the next loop this shows that the two positions next to the division hold the
    // largest of the low side and the smallest of the high side, which the cut value relies on.
    for (int i = 0; i < numLow; i++) ASSERT_LE(s.c(i, d), s.c(numLow - 1, d)) << "trial " << trial;
    for (int i = numLow; i < n; i++) ASSERT_GE(s.c(i, d), s.c(numLow, d)) << "trial " << trial;
    // Exact equality holds only if the mean is rounded in the same way, as the sum times 0.5.
    ASSERT_EQ(cutVal, (sorted[numLow - 1] + sorted[numLow]) * 0.5) << "trial " << trial;
  }
}

TEST(QelPlaneSplit, ProducesAValidPartitionOnRandomAndTiedData) {
  std::mt19937 rng(92);
  for (int trial = 0; trial < 600; trial++) {
    // Odd trials use the grid and trial % 4 chooses the cut, so four cases alternate: continuous
    // or gridded data, cut at a point's coordinate or at a constant. The constant 1.5 falls
    // between grid values, so no gridded point lies on it.
    const bool ties = trial % 2 == 1;
    const int n = 1 + static_cast<int>(rng() % 30);
    const int dim = 1 + static_cast<int>(rng() % 3);
    const int d = static_cast<int>(rng() % dim);
    Subset s(randomRows(rng, n, dim, ties), dim);
    // Cut at a point's own coordinate half of the time, so that points lie on it.
    const double cut = trial % 4 < 2 ? s.pa[rng() % n][d] : (ties ? 1.5 : 0.0);
    // Counted directly from the coordinates before the split, as an answer that owes nothing to
    // the partition.
    int below = 0, notAbove = 0;
    for (int i = 0; i < n; i++) {
      below += s.pa[i][d] < cut;
      notAbove += s.pa[i][d] <= cut;
    }
    int numBelow, numNotAbove;
    qelPlaneSplit(s.pa, s.idx.data(), n, d, cut, numBelow, numNotAbove);
    ASSERT_TRUE(isPermutation(s.idx, n)) << "trial " << trial;
    ASSERT_EQ(numBelow, below) << "trial " << trial;
    ASSERT_EQ(numNotAbove, notAbove) << "trial " << trial;
    // The three runs in order: below, on and above the cut. Any of them may be empty, in which
    // case its loop does not run.
    for (int i = 0; i < numBelow; i++) ASSERT_LT(s.c(i, d), cut);
    for (int i = numBelow; i < numNotAbove; i++) ASSERT_EQ(s.c(i, d), cut);
    for (int i = numNotAbove; i < n; i++) ASSERT_GT(s.c(i, d), cut);
  }
}

// ---------------------------------------------------------------- qelBoxSplit

TEST(QelBoxSplit, ClosedBoxPartitionWithExactOrder) {
  // Outside, inside, on the boundary, outside, on the low corner.
  Subset s({{2, 2}, {0.5, 0.5}, {1, 1}, {-1, 0}, {0, 0}}, 2);
  // Point 0 is outside and point 4 inside, so they swap. The scans then pass points 1 and 2 from
  // the left and point 3 from the right and cross, leaving three inside. Points 2 and 4 lie on
  // corners of the box, so they count only if the box is closed.
  Box box({0, 0}, {1, 1});
  int numInside = -1;
  qelBoxSplit(s.pa, s.idx.data(), s.n, 2, box.rect, numInside);
  EXPECT_EQ(numInside, 3);
  EXPECT_EQ(s.idx, (std::vector<QELindex>{4, 1, 2, 3, 0}));
}

TEST(QelBoxSplit, AllInsideOrAllOutside) {
  Box box({0, 0}, {1, 1});
  Subset in({{0, 0}, {1, 1}, {0.5, 1}}, 2);
  int numInside;
  qelBoxSplit(in.pa, in.idx.data(), in.n, 2, box.rect, numInside);
  EXPECT_EQ(numInside, 3);
  EXPECT_EQ(in.idx, (std::vector<QELindex>{0, 1, 2}));
  // Each point misses the box in one coordinate only, the first in coordinate 0 and the second in
  // coordinate 1, so a test that skipped either coordinate would let one in.
  Subset out({{2, 0}, {0, -1}}, 2);
  qelBoxSplit(out.pa, out.idx.data(), out.n, 2, box.rect, numInside);
  EXPECT_EQ(numInside, 0);
  EXPECT_EQ(out.idx, (std::vector<QELindex>{0, 1}));
}

TEST(QelBoxSplit, RandomPartitionsAreValid) {
  std::mt19937 rng(93);
  // The rows take the values 0 to 3, so 1 and 2 are inside and both are faces: every inside point
  // sits on a corner of the box. A strict comparison on either side would be caught.
  Box box({1, 1, 1}, {2, 2, 2});
  for (int trial = 0; trial < 200; trial++) {
    const int n = 1 + static_cast<int>(rng() % 25);
    Subset s(randomRows(rng, n, 3, true), 3);
    int numInside;
    qelBoxSplit(s.pa, s.idx.data(), n, 3, box.rect, numInside);
    ASSERT_TRUE(isPermutation(s.idx, n));
    for (int i = 0; i < n; i++) {
      bool in = true;
      for (int d = 0; d < 3; d++) in = in && s.c(i, d) >= 1 && s.c(i, d) <= 2;
      // One equality checks both directions: the positions before numInside hold inside points and
      // the rest outside ones.
      ASSERT_EQ(in, i < numInside) << "trial " << trial << " position " << i;
    }
  }
}

TEST(QelBoxSplit, LargeSubsetsGetThePointByPointPermutation) {
  std::mt19937 rng(17);
  Box box({1, 1, 1}, {2, 2, 2});
  for (int n : {63, 64, 65, 128, 129, 300, 2000}) {
    Subset s(randomRows(rng, n, 3, true), 3);
    // A point is either inside or not, so unlike the plane split with NaNs the two scans below
    // cannot stop at the same position, and the loop ends with l equal to the number inside.
    auto inside = [&](QELindex i) { return box.rect.inside(3, s.pa[i]) == QELtrue; };
    std::vector<QELindex> expected = s.idx;
    int l = 0, r = n - 1;
    for (;;) {
      while (l < n && inside(expected[l])) l++;
      while (r >= 0 && !inside(expected[r])) r--;
      if (l > r) break;
      std::swap(expected[l++], expected[r--]);
    }
    int numInside;
    qelBoxSplit(s.pa, s.idx.data(), n, 3, box.rect, numInside);
    ASSERT_EQ(s.idx, expected) << "n = " << n;
    ASSERT_EQ(numInside, l) << "n = " << n;
  }
}

// ---------------------------------------------------------------- qelSplitBalance

TEST(QelSplitBalance, CountBelowMinusHalf) {
  Subset s({1, 2, 3, 4, 5});
  struct Case {
    double cut;
    // Half is the integer quotient, 5 / 2 = 2, so five points range from 0 - 2 = -2 with none
    // below to 5 - 2 = 3 with all below.
    int balance;
  };
  const std::vector<Case> cases = {
      {3, 0},   // two strictly below: 2 - 5 / 2
      {2, -1},  // one below; the point on the cut is not counted
      {2.5, 0}, {0, -2}, {100, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qelSplitBalance(s.pa, s.idx.data(), s.n, 0, c.cut), c.balance) << "cut " << c.cut;
  }
  EXPECT_EQ(s.idx, (std::vector<QELindex>{0, 1, 2, 3, 4}));  // counts only
}

// ---------------------------------------------------------------- spreads and boxes

TEST(QelMaxSpread, LargestSpreadLowestCoordinateOnTies) {
  struct Case {
    const char* name;
    std::vector<std::vector<double>> rows;
    int expected;
  };
  // The spreads of the second case are 1, 3, 3, and the first of the equal ones wins. In the
  // negative case they are -1 - (-5) = 4 and 3, so coordinate 0 wins.
  const std::vector<Case> cases = {
      {"coinciding points", {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}}, 0},
      {"equal largest spreads", {{0, 0, 0}, {1, 3, 3}}, 1},
      {"largest last", {{0, 0, 0}, {1, 1, 2}}, 2},
      {"negative coordinates", {{-5, 0}, {-1, 3}}, 0},
      {"only the last spreads", {{7, 7, 7, 0}, {7, 7, 7, 0.5}}, 3},
  };
  for (const Case& c : cases) {
    Subset s(c.rows, static_cast<int>(c.rows[0].size()));
    EXPECT_EQ(qelMaxSpread(s.pa, s.idx.data(), s.n, s.dim), c.expected) << c.name;
  }
  // With a count of 0 there is no point to start from, and coordinate 0 is the expected answer.
  Subset s({{1, 2}}, 2);
  EXPECT_EQ(qelMaxSpread(s.pa, s.idx.data(), 0, 2), 0) << "no points";
}

TEST(QelSpreadAndMinMax, OverTheIndexedSubsetOnly) {
  // Point 3 is extreme on purpose: taking it in would raise the spreads from 6 and 2 to 102 and
  // 105.
  Subset s({{1, 5}, {-2, 3}, {4, 4}, {100, -100}}, 2);
  std::vector<QELindex> sub = {2, 0, 1};  // point 3 is outside the subset
  EXPECT_EQ(qelSpread(s.pa, sub.data(), 3, 0), 6.0);
  EXPECT_EQ(qelSpread(s.pa, sub.data(), 3, 1), 2.0);
  double lo = 0, hi = 0;
  qelMinMax(s.pa, sub.data(), 3, 1, lo, hi);
  EXPECT_EQ(lo, 3.0);
  EXPECT_EQ(hi, 5.0);
  // A count of 1 reads just sub[0], which is point 2 and not point 0, so both extremes are 4.
  qelMinMax(s.pa, sub.data(), 1, 0, lo, hi);
  EXPECT_EQ(lo, 4.0);
  EXPECT_EQ(hi, 4.0);
  EXPECT_EQ(qelSpread(s.pa, sub.data(), 1, 0), 0.0);
}

TEST(QelEnclRectAndCube, SmallestBoxAndCenteredCube) {
  Subset s({{1, 5}, {-2, 3}, {4, 4}, {100, -100}}, 2);
  // The old corners lie beyond the three points used, so a routine that widened the box instead of
  // setting it would leave a 9 in the high corner.
  Box box({9, 9}, {9, 9});
  qelEnclRect(s.pa, s.idx.data(), 3, 2, box.rect);
  EXPECT_EQ(box.lo(), (std::vector<double>{-2, 3}));
  EXPECT_EQ(box.hi(), (std::vector<double>{4, 5}));

  // The bounding box has sides 6 and 2. Coordinate 1 lacks 4, shared equally between its ends: 3 -
  // 2 = 1 and 5 + 2 = 7.
  qelEnclCube(s.pa, s.idx.data(), 3, 2, box.rect);
  EXPECT_EQ(box.lo(), (std::vector<double>{-2, 1}));  // edge 6, same centre (1, 4)
  EXPECT_EQ(box.hi(), (std::vector<double>{4, 7}));

  std::vector<QELindex> sub = {3, 0};
  qelEnclRect(s.pa, sub.data(), 2, 2, box.rect);
  EXPECT_EQ(box.lo(), (std::vector<double>{1, -100}));
  EXPECT_EQ(box.hi(), (std::vector<double>{100, 5}));
}

namespace {

// The extremes as the plain scan finds them: a coordinate replaces the lowest
// when smaller, else the highest when larger.
void referenceMinMax(const Subset& s, const std::vector<QELindex>& sub, int d, double& lo,
                     double& hi) {
  // sub must not be empty. A NaN in first place stays, as no comparison with it holds: {NaN, 1, 2}
  // gives NaN twice, while {1, NaN, 2} gives 1 and 2. Of zeros with different signs the first met
  // is kept, since neither is smaller.
  lo = hi = s.pa[sub[0]][d];
  for (size_t i = 1; i < sub.size(); i++) {
    double c = s.pa[sub[i]][d];
    if (c < lo) {
      lo = c;
    } else if (c > hi) {
      hi = c;
    }
  }
}

// Same value, NaN and the sign of a zero included.
bool sameDouble(double a, double b) {
  // NaN is unequal to itself under ==, and 0.0 equals -0.0, so both need a test of their own. The
  // sign and payload of a NaN are ignored.
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

}  // namespace

// Several coordinates share a pass, in groups of up to four: every count of
// sides (partial groups, repeated sides, any order), subsets of any size and
// NaN, infinite and signed-zero coordinates must give the plain scan's values,
// for the batch itself, qelMinMax and the bounding box alike.
TEST(SideExtremes, MatchThePlainScanForAnySidesAndSubset) {
  std::mt19937 rng(20261222);
  std::uniform_real_distribution<double> coord(-3.0, 3.0);
  const double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), 0.0, -0.0};
  // Shared by all the checks below, which report and carry on; the loop gives up once more than
  // ten have failed.
  int mismatches = 0;
  for (int trial = 0; trial < 3000; trial++) {
    int dim = 1 + static_cast<int>(rng() % 11);
    int n = 1 + static_cast<int>(rng() % 40);
    std::vector<std::vector<double>> rows(n, std::vector<double>(dim));
    for (auto& row : rows) {
      // About one coordinate in twelve is special, often enough that NaNs turn up both first in a
      // subset, where they stick, and later, where they are passed over.
      for (double& c : row) c = rng() % 12 == 0 ? specials[rng() % 5] : coord(rng);
    }
    Subset s(rows, dim);
    std::vector<QELindex> sub(s.idx);
    std::shuffle(sub.begin(), sub.end(), rng);
    // Shuffling and then cutting to between 1 and n entries gives a subset in random order. It is
    // not empty, as the reference scan reads sub[0].
    sub.resize(1 + rng() % n);
    int numSides = static_cast<int>(rng() % 11);
    std::vector<int> sides(numSides);
    // Sides are drawn independently, so they may repeat and come in any order. There may also be
    // more sides than coordinates, or none.
    for (int& d : sides) d = static_cast<int>(rng() % dim);
    // Through the entries, and through the block that qelAllocPts lays out.
    std::vector<double> lo(numSides), hi(numSides), blockLo(numSides), blockHi(numSides);
    // Results are stored by place in sides, not by coordinate: lo[j] belongs to coordinate
    // sides[j].
    qel_tree::minMaxOfSides(qel_tree::PointBlock(s.pa), sub.data(), static_cast<int>(sub.size()),
                            sides.data(), numSides, lo.data(), hi.data());
    qel_tree::minMaxOfSides(qel_tree::PointBlock(s.pa, s.pa[0], dim), sub.data(),
                            static_cast<int>(sub.size()), sides.data(), numSides, blockLo.data(),
                            blockHi.data());
    for (int j = 0; j < numSides; j++) {
      if (!(sameDouble(lo[j], blockLo[j]) && sameDouble(hi[j], blockHi[j]))) {
        ADD_FAILURE() << "trial " << trial << ": the block differs at place " << j;
        mismatches++;
      }
    }
    // Regular coordinates stay within -3 to 3, so a 9 left in the box would show.
    Box box(std::vector<double>(dim, 9), std::vector<double>(dim, 9));
    qelEnclRect(s.pa, sub.data(), static_cast<int>(sub.size()), dim, box.rect);
    for (int d = 0; d < dim; d++) {
      double refLo, refHi, gotLo, gotHi;
      referenceMinMax(s, sub, d, refLo, refHi);
      qelMinMax(s.pa, sub.data(), static_cast<int>(sub.size()), d, gotLo, gotHi);
      for (int j = 0; j < numSides; j++) {
        // A side that was drawn twice is checked at both places; coordinates that were not drawn
        // are covered by the two single-pass checks further down.
        if (sides[j] == d && !(sameDouble(lo[j], refLo) && sameDouble(hi[j], refHi))) {
          ADD_FAILURE() << "trial " << trial << ": side " << d << " at place " << j << " of "
                        << numSides;
          mismatches++;
        }
      }
      if (!(sameDouble(gotLo, refLo) && sameDouble(gotHi, refHi))) {
        ADD_FAILURE() << "trial " << trial << ": qelMinMax on coordinate " << d;
        mismatches++;
      }
      if (!(sameDouble(box.lo()[d], refLo) && sameDouble(box.hi()[d], refHi))) {
        ADD_FAILURE() << "trial " << trial << ": bounding box on coordinate " << d;
        mismatches++;
      }
      // Tested after each coordinate, so that a systematic fault does not flood the log over 3000
      // trials.
      if (mismatches > 10) return;
    }
  }
}

TEST(QelEnclCube, SinglePointGivesADegenerateCube) {
  // The longest side is 0, so there is nothing to widen and both corners are the point itself.
  Subset s({{3, -1, 2}}, 3);
  Box box({0, 0, 0}, {0, 0, 0});
  qelEnclCube(s.pa, s.idx.data(), 1, 3, box.rect);
  EXPECT_EQ(box.lo(), (std::vector<double>{3, -1, 2}));
  EXPECT_EQ(box.hi(), (std::vector<double>{3, -1, 2}));
}

TEST(QelBoxDistance, L1DistanceToTheClosedBox) {
  Box box({0, 0}, {2, 2});
  struct Case {
    std::vector<double> q;
    double expected;
  };
  // The gaps per coordinate are added up: (-1, 5) is 1 below and 3 above, giving 4, and (-3, -4)
  // gives 3 + 4 = 7. Points inside or on a face have distance 0.
  const std::vector<Case> cases = {
      {{-1, 5}, 4}, {{1, 1}, 0},      {{0, 2}, 0},   {{2, 1}, 0},
      {{3, -1}, 2}, {{1, -0.5}, 0.5}, {{-3, -4}, 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qelBoxDistance(const_cast<double*>(c.q.data()), box.rect.lo, box.rect.hi, 2),
              c.expected)
        << c.q[0] << ", " << c.q[1];
  }
}

TEST(QelAspectRatio, LongestOverShortest) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::vector<double> lo, hi;
    double expected;
  };
  // In the second case the sides are 2, 4 and 1, so the ratio is 4 / 1. Coordinate 0 is neither
  // extreme there, which catches code that lets its starting value stand. A single zero side gives
  // 3 / 0, infinity in floating point.
  const std::vector<Case> cases = {
      {"4 by 2", {0, 0}, {4, 2}, 2},
      {"coordinate 0 neither longest nor shortest", {0, 0, 0}, {2, 4, 1}, 4},
      {"cube", {1, 1, 1}, {3, 3, 3}, 1},
      {"one dimension", {-1}, {5}, 1},
      {"one side of length 0", {0, 0}, {3, 0}, inf},
  };
  for (const Case& c : cases) {
    Box box(c.lo, c.hi);
    EXPECT_EQ(qelAspectRatio(box.dim, box.rect), c.expected) << c.name;
  }
  // Kept out of the table because 0 / 0 is NaN, and EXPECT_EQ would fail even against an expected
  // NaN.
  Box point({1, 2}, {1, 2});
  EXPECT_TRUE(std::isnan(qelAspectRatio(2, point.rect))) << "all sides 0";
}

// ---------------------------------------------------------------- half-spaces

TEST(QELorthHalfSpace, FreshRecordIsZeroAndExcludesNothing) {
  QELorthHalfSpace h;
  EXPECT_EQ(h.cutDim, 0);
  EXPECT_EQ(h.cutVal, 0.0);
  EXPECT_EQ(h.side, 0);
  for (double x : {-1e300, 0.0, 5.0}) {
    double p[1] = {x};
    EXPECT_FALSE(h.excludes(p));
  }
  // new[] runs the default constructor for each element, so records in an array must start with
  // side 0 as well.
  QELorthHalfSpace* arr = new QELorthHalfSpace[3];
  for (int i = 0; i < 3; i++) EXPECT_EQ(arr[i].side, 0);
  delete[] arr;
}

TEST(QELorthHalfSpace, ExcludesStrictlyAndDistToIsTheGap) {
  // Side +1 keeps x >= 2 and side -1 keeps x <= 2. The distance is |x - 2| whether or not the
  // point is excluded: x = 5 gives 3 for either side. The last case is the closest double below 2,
  // so a comparison with any tolerance would miss it.
  struct Case {
    int side;
    double x;
    bool excluded;
    double dist;
  };
  // Half-spaces on coordinate 1 at 2.
  const std::vector<Case> cases = {
      {+1, 2, false, 0},
      {-1, 2, false, 0},  // on the hyperplane: never excluded
      {+1, 5, false, 3},
      {+1, -1, true, 3},
      {-1, 5, true, 3},
      {-1, -1, false, 3},
      {+1, std::nextafter(2.0, 0.0), true, 2 - std::nextafter(2.0, 0.0)},
  };
  for (const Case& c : cases) {
    QELorthHalfSpace h(1, 2.0, c.side);
    double p[2] = {1000, c.x};  // coordinate 0 is not looked at
    EXPECT_EQ(h.excludes(p), c.excluded) << "side " << c.side << " x " << c.x;
    EXPECT_EQ(h.distTo(p), c.dist) << "side " << c.side << " x " << c.x;
  }
}

// ---------------------------------------------------------------- qelBox2Bnds / qelBnds2Box

TEST(QelBox2Bnds, WorkedExampleAndRoundTrip) {
  Box bound({0, 0}, {10, 10});
  Box inner({2, 0}, {5, 10});
  int numBounds = -1;
  // qelBox2Bnds sets this to a new array that the caller owns and must release with delete[].
  QELorthHalfSpace* bounds = nullptr;
  qelBox2Bnds(inner.rect, bound.rect, 2, numBounds, bounds);
  // An assertion that ends the test, because the lines below index two entries.
  ASSERT_EQ(numBounds, 2);
  EXPECT_EQ(bounds[0].cutDim, 0);
  EXPECT_EQ(bounds[0].cutVal, 2.0);
  EXPECT_EQ(bounds[0].side, +1);
  EXPECT_EQ(bounds[1].cutDim, 0);
  EXPECT_EQ(bounds[1].cutVal, 5.0);
  EXPECT_EQ(bounds[1].side, -1);

  // Starts with values found in neither box, so the corners must come from the enclosing box,
  // narrowed by the half-spaces: +1 at 2 raises the low corner and -1 at 5 lowers the high one.
  Box back({-1, -1}, {-1, -1});
  qelBnds2Box(bound.rect, 2, numBounds, bounds, back.rect);
  EXPECT_EQ(back.lo(), (std::vector<double>{2, 0}));
  EXPECT_EQ(back.hi(), (std::vector<double>{5, 10}));
  delete[] bounds;
}

TEST(QelBox2Bnds, CoordinateOrderLowSideFirst) {
  Box bound({0, 0, 0}, {10, 10, 10});
  // Two faces touch the enclosing box, the low one of coordinate 0 and the high one of coordinate
  // 2, and yield no half-space. Six faces less these two leave four.
  Box inner({0, 3, 1}, {4, 7, 10});
  int numBounds;
  QELorthHalfSpace* bounds = nullptr;
  qelBox2Bnds(inner.rect, bound.rect, 3, numBounds, bounds);
  ASSERT_EQ(numBounds, 4);
  const int dims[] = {0, 1, 1, 2};
  const double vals[] = {4, 3, 7, 1};
  const int sides[] = {-1, +1, -1, +1};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(bounds[i].cutDim, dims[i]) << i;
    EXPECT_EQ(bounds[i].cutVal, vals[i]) << i;
    EXPECT_EQ(bounds[i].side, sides[i]) << i;
  }
  delete[] bounds;
}

TEST(QelBox2Bnds, EqualBoxesGiveAnAllocatedEmptyArray) {
  Box bound({0, 0}, {10, 10});
  Box same({0, 0}, {10, 10});
  int numBounds = -1;
  QELorthHalfSpace* bounds = nullptr;
  qelBox2Bnds(same.rect, bound.rect, 2, numBounds, bounds);
  EXPECT_EQ(numBounds, 0);
  EXPECT_NE(bounds, nullptr);
  delete[] bounds;

  numBounds = -1;
  // Reset because the pointer just freed is still non-null and would satisfy the check below even
  // if nothing were allocated.
  bounds = nullptr;
  qelBox2Bnds(same.rect, bound.rect, 0, numBounds, bounds);
  EXPECT_EQ(numBounds, 0);
  EXPECT_NE(bounds, nullptr);
  delete[] bounds;
}

TEST(QelBnds2Box, NoHalfSpacesCopiesTheEnclosingBox) {
  Box bound({-1, 2}, {3, 4});
  Box inner({0, 0}, {0, 0});
  // Kept to show that the rectangle still uses its own arrays afterwards. Had it taken over those
  // of bound, the two would share storage.
  QELpt lo = inner.rect.lo;
  qelBnds2Box(bound.rect, 2, 0, nullptr, inner.rect);
  EXPECT_EQ(inner.lo(), bound.lo());
  EXPECT_EQ(inner.hi(), bound.hi());
  EXPECT_EQ(inner.rect.lo, lo);  // coordinates copied, corner points kept
}

TEST(QelBox2Bnds, RandomInnerBoxesRoundTrip) {
  std::mt19937 rng(94);
  std::uniform_int_distribution<int> coin(0, 2);
  for (int trial = 0; trial < 200; trial++) {
    const int dim = 1 + static_cast<int>(rng() % 4);
    std::vector<double> blo(dim), bhi(dim), ilo(dim), ihi(dim);
    int faces = 0;
    for (int d = 0; d < dim; d++) {
      // The low corner is at most 0 and the high one at least 1, so insets of 0.25 leave an inner
      // side of at least 0.5. Whole numbers and quarters are exact in binary, which lets the round
      // trip be compared with ==.
      blo[d] = -static_cast<double>(rng() % 10);
      bhi[d] = static_cast<double>(rng() % 10) + 1;
      // Each inner face touches the enclosing one a third of the time.
      ilo[d] = coin(rng) == 0 ? blo[d] : blo[d] + 0.25;
      ihi[d] = coin(rng) == 0 ? bhi[d] : bhi[d] - 0.25;
      // Counts the faces strictly inside the enclosing box, since those are the ones that need a
      // half-space.
      faces += (ilo[d] > blo[d]) + (ihi[d] < bhi[d]);
    }
    Box bound(blo, bhi), inner(ilo, ihi);
    int numBounds;
    QELorthHalfSpace* bounds = nullptr;
    qelBox2Bnds(inner.rect, bound.rect, dim, numBounds, bounds);
    ASSERT_EQ(numBounds, faces) << "trial " << trial;
    for (int i = 1; i < numBounds; i++) {
      // Neighbours either move on to a higher coordinate or go from low side to high side of the
      // same one, so a coordinate can appear twice at most.
      ASSERT_TRUE(bounds[i - 1].cutDim < bounds[i].cutDim ||
                  (bounds[i - 1].cutDim == bounds[i].cutDim && bounds[i - 1].side == +1 &&
                   bounds[i].side == -1))
          << "trial " << trial;
    }
    // An inverted box: narrowing it in place, without first copying the enclosing corners, would
    // leave 99 in the low corner.
    Box back(std::vector<double>(dim, 99), std::vector<double>(dim, -99));
    qelBnds2Box(bound.rect, dim, numBounds, bounds, back.rect);
    ASSERT_EQ(back.lo(), ilo) << "trial " << trial;
    ASSERT_EQ(back.hi(), ihi) << "trial " << trial;
    delete[] bounds;
  }
}

}  // namespace
