// The brute-force point set: exact answers, the reference the trees are held to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "test_host.h"
#include "vorn.h"

namespace {

// A point array filled from rows, released at the end of the test.
struct PointArray {
  // Members are initialised in the order they are declared, and pa is allocated from the member n,
  // so n has to stand before pa.
  int n, dim;
  QELptArray pa;
  PointArray(const std::vector<std::vector<double>>& rows, int d)
      : n(static_cast<int>(rows.size())), dim(d), pa(qelAllocPts(n, d)) {
    // Copies row by row through the array's own pointers. Each row must hold at least dim values,
    // since nothing here checks its length.
    for (int i = 0; i < n; i++) {
      for (int j = 0; j < dim; j++) pa[i][j] = rows[i][j];
    }
  }
  ~PointArray() { qelDeallocPts(pa); }
  // A copy would hold the same pa, and both destructors would then release it.
  PointArray(const PointArray&) = delete;
  PointArray& operator=(const PointArray&) = delete;
};

// Places the search must not write hold these, so a stray write shows.
const QELindex UNTOUCHED_INDEX = -777;
// Distances here are sums of absolute differences, so none is negative, and an empty place holds
// QEL_DIST_MAX. This value therefore cannot be mistaken for a result, and it is exact in binary,
// so it can be compared with ==.
const QELdistance UNTOUCHED_DIST = -777.5;

// Result buffers for one search. Most tests ask for one place more than k, so that the extra last
// place shows a write past the end.
struct Outputs {
  std::vector<QELindex> idx;
  std::vector<QELdistance> dist;
  explicit Outputs(int places) : idx(places, UNTOUCHED_INDEX), dist(places, UNTOUCHED_DIST) {}
};

// The three points of the worked examples: (0, 0), (1, 1), (0, 2), queried at (0, 0).
class BruteForceSmall : public ::testing::Test {
 protected:
  BruteForceSmall() : pts({{0, 0}, {1, 1}, {0, 2}}, 2), set(pts.pa, 3, 2) {}
  // The recorded errors are shared by all tests, so they are emptied on both sides of each one.
  // Otherwise a count of errors would include those of an earlier test.
  void SetUp() override { test_host::clear(); }
  void TearDown() override { test_host::clear(); }
  // Declared before set, which is built from pts.pa. Destruction runs in reverse, so the array
  // outlives the set that points to it.
  PointArray pts;
  QELbruteForce set;
  // From here the distances are 0, |1| + |1| = 2 and |0| + |2| = 2, so points 1 and 2 tie.
  double q[2] = {0, 0};
};

TEST_F(BruteForceSmall, AccessorsReturnTheConstructorArguments) {
  EXPECT_EQ(set.theDim(), 2);
  EXPECT_EQ(set.nPoints(), 3);
  // The very same pointer comes back: the set refers to the caller's array and does not copy the
  // points.
  EXPECT_EQ(set.thePoints(), pts.pa);
  QELpointSet& asInterface = set;
  EXPECT_EQ(asInterface.nPoints(), 3);
}

TEST_F(BruteForceSmall, KSearchBreaksTiesByLowerIndex) {
  struct Case {
    int k;
    std::vector<QELindex> idx;
    std::vector<QELdistance> dist;
  };
  const std::vector<Case> cases = {
      {1, {0}, {0}}, {2, {0, 1}, {0, 2}}, {3, {0, 1, 2}, {0, 2, 2}},  // k = n
  };
  for (const Case& c : cases) {
    Outputs out(c.k + 1);
    set.qelkSearch(q, c.k, out.idx.data(), out.dist.data(), 0.0);
    for (int i = 0; i < c.k; i++) {
      EXPECT_EQ(out.idx[i], c.idx[i]) << "k " << c.k << " place " << i;
      EXPECT_EQ(out.dist[i], c.dist[i]) << "k " << c.k << " place " << i;
    }
    EXPECT_EQ(out.idx[c.k], UNTOUCHED_INDEX) << "k " << c.k << ": wrote past k places";
    EXPECT_EQ(out.dist[c.k], UNTOUCHED_DIST) << "k " << c.k << ": wrote past k places";
  }
  EXPECT_TRUE(test_host::errors.empty());
}

TEST_F(BruteForceSmall, MoreNeighboursThanPointsIsFatalAndWritesNothing) {
  Outputs out(4);
  // The k check has to come before the first write, because the loop below expects all four places
  // unchanged after the throw.
  EXPECT_THROW(set.qelkSearch(q, 4, out.idx.data(), out.dist.data(), 0.0), QELtestFatal);
  // ASSERT rather than EXPECT, because errors[0] is read next and must exist.
  ASSERT_EQ(test_host::errors.size(), 1u);
  EXPECT_EQ(test_host::errors[0],
            "VORN: Requesting more near neighbors than data points. k is 4 and there are 3 data "
            "points.");
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(out.idx[i], UNTOUCHED_INDEX) << i;
    EXPECT_EQ(out.dist[i], UNTOUCHED_DIST) << i;
  }
}

TEST_F(BruteForceSmall, KZeroWritesNothing) {
  Outputs out(2);
  set.qelkSearch(q, 0, out.idx.data(), out.dist.data(), 0.0);
  EXPECT_EQ(out.idx[0], UNTOUCHED_INDEX);
  EXPECT_EQ(out.dist[0], UNTOUCHED_DIST);
}

// The return value counts every point within the radius, whatever k is. At most k of them are
// reported, nearest first, and places left over get index -1 and distance QEL_DIST_MAX.
TEST_F(BruteForceSmall, FixedRadiusCountsAndReports) {
  const QELdistance M = QEL_DIST_MAX;
  struct Case {
    QELdistance radius;
    int k;
    int count;
    std::vector<QELindex> idx;
    std::vector<QELdistance> dist;
  };
  // With the radius one step below 2, both points at distance 2 drop out: the count is 1 and two
  // of the three places are filled as empty. A radius of -1 lies below every distance, so even the
  // equal point is out.
  const std::vector<Case> cases = {
      {2, 1, 3, {0}, {0}},  // count goes beyond the k reported
      {1.5, 1, 1, {0}, {0}},
      {2, 3, 3, {0, 1, 2}, {0, 2, 2}},  // radius inclusive, ties by index
      {std::nextafter(2.0, 0.0), 3, 1, {0, -1, -1}, {0, M, M}},
      {2, 5, 3, {0, 1, 2, -1, -1}, {0, 2, 2, M, M}},  // k > n is no error
      {0, 2, 1, {0, -1}, {0, M}},                     // radius 0 still holds the equal point
      {-1, 2, 0, {-1, -1}, {M, M}},
  };
  for (const Case& c : cases) {
    Outputs out(c.k + 1);
    int count = set.qelkFRSearch(q, c.radius, c.k, out.idx.data(), out.dist.data(), 0.0);
    EXPECT_EQ(count, c.count) << "radius " << c.radius << " k " << c.k;
    for (int i = 0; i < c.k; i++) {
      EXPECT_EQ(out.idx[i], c.idx[i]) << "radius " << c.radius << " k " << c.k << " place " << i;
      EXPECT_EQ(out.dist[i], c.dist[i]) << "radius " << c.radius << " k " << c.k << " place " << i;
    }
    EXPECT_EQ(out.idx[c.k], UNTOUCHED_INDEX);
    EXPECT_EQ(out.dist[c.k], UNTOUCHED_DIST);
  }
  EXPECT_TRUE(test_host::errors.empty());
}

TEST_F(BruteForceSmall, FixedRadiusNullOutputsAreIndependent) {
  Outputs out(2);
  EXPECT_EQ(set.qelkFRSearch(q, 2, 2, nullptr, out.dist.data(), 0.0), 3);
  EXPECT_EQ(out.dist[0], 0.0);
  EXPECT_EQ(out.dist[1], 2.0);
  EXPECT_EQ(out.idx[0], UNTOUCHED_INDEX);

  Outputs out2(2);
  EXPECT_EQ(set.qelkFRSearch(q, 2, 2, out2.idx.data(), nullptr, 0.0), 3);
  EXPECT_EQ(out2.idx[0], 0);
  EXPECT_EQ(out2.idx[1], 1);
  EXPECT_EQ(out2.dist[0], UNTOUCHED_DIST);

  EXPECT_EQ(set.qelkFRSearch(q, 2, 2, nullptr, nullptr, 0.0), 3);
  // Radius 1.5 holds only the point at distance 0.
  EXPECT_EQ(set.qelkFRSearch(q, 1.5), 1);  // the interface's defaults: k 0, no outputs
}

TEST_F(BruteForceSmall, FixedRadiusKZeroOnlyCounts) {
  Outputs out(1);
  EXPECT_EQ(set.qelkFRSearch(q, 10, 0, out.idx.data(), out.dist.data(), 0.0), 3);
  EXPECT_EQ(out.idx[0], UNTOUCHED_INDEX);
  EXPECT_EQ(out.dist[0], UNTOUCHED_DIST);
}

TEST_F(BruteForceSmall, NegativeKWritesNothing) {
  Outputs out(1);
  // A negative k acts like 0: all three points are still counted and no place is filled.
  EXPECT_EQ(set.qelkFRSearch(q, 10, -2, out.idx.data(), out.dist.data(), 0.0), 3);
  EXPECT_EQ(out.idx[0], UNTOUCHED_INDEX);
  // -2 is not more than the three points, so this is no fatal error either.
  set.qelkSearch(q, -2, out.idx.data(), out.dist.data(), 0.0);
  EXPECT_EQ(out.idx[0], UNTOUCHED_INDEX);
  EXPECT_EQ(out.dist[0], UNTOUCHED_DIST);
}

TEST(BruteForce, NaNDistanceIsNeverWithinTheRadius) {
  PointArray pts({{0, 0}, {2, 0}, {1, 0}}, 2);
  QELbruteForce set(pts.pa, 3, 2);
  // The NaN coordinate makes every distance sum NaN, and a comparison with NaN is false, so even
  // the largest radius holds no point.
  double q[2] = {0, std::nan("")};
  Outputs out(3);
  EXPECT_EQ(set.qelkFRSearch(q, QEL_DIST_MAX, 3, out.idx.data(), out.dist.data(), 0.0), 0);
  EXPECT_EQ(out.idx, (std::vector<QELindex>{-1, -1, -1}));
  EXPECT_EQ(out.dist, (std::vector<QELdistance>{QEL_DIST_MAX, QEL_DIST_MAX, QEL_DIST_MAX}));
}

TEST(BruteForce, ZeroPoints) {
  QELptArray pa = qelAllocPts(0, 2);
  QELbruteForce set(pa, 0, 2);
  double q[2] = {1, 1};
  Outputs out(3);
  EXPECT_EQ(set.qelkFRSearch(q, 100, 2, out.idx.data(), out.dist.data(), 0.0), 0);
  EXPECT_EQ(out.idx[0], QEL_NO_INDEX);
  EXPECT_EQ(out.idx[1], QEL_NO_INDEX);
  EXPECT_EQ(out.dist[0], QEL_DIST_MAX);
  EXPECT_EQ(out.dist[1], QEL_DIST_MAX);
  EXPECT_EQ(out.idx[2], UNTOUCHED_INDEX);

  Outputs none(1);
  set.qelkSearch(q, 0, none.idx.data(), none.dist.data(), 0.0);
  EXPECT_EQ(none.idx[0], UNTOUCHED_INDEX);
  EXPECT_EQ(none.dist[0], UNTOUCHED_DIST);

  // This test has no fixture, so it clears the errors itself, before and after the expected
  // failure.
  test_host::clear();
  // With no points even k = 1 is too many, while k = 0 above was accepted.
  EXPECT_THROW(set.qelkSearch(q, 1, none.idx.data(), none.dist.data(), 0.0), QELtestFatal);
  ASSERT_EQ(test_host::errors.size(), 1u);
  EXPECT_EQ(test_host::errors[0],
            "VORN: Requesting more near neighbors than data points. k is 1 and there are 0 data "
            "points.");
  EXPECT_EQ(none.idx[0], UNTOUCHED_INDEX);
  test_host::clear();
  // The caller releases the array, as the set does not own it.
  qelDeallocPts(pa);
}

// Random data on a coarse grid (many equal distances) against a sort of every
// (distance, index) pair, for both queries, several eps values and the visit
// limit set: the set answers exactly, ignores eps, and neither reads nor
// touches the visit limit or the counters.
TEST(BruteForce, RandomQueriesMatchSortedOracle) {
  // A fixed seed gives the same data on each run with a given standard library.
  std::mt19937 rng(7011);
  std::uniform_int_distribution<int> grid(-3, 3);
  for (int dim : {1, 2, 3, 5}) {
    for (int n : {1, 2, 9, 40}) {
      std::vector<std::vector<double>> rows(n, std::vector<double>(dim));
      for (auto& r : rows) {
        // Coordinates are multiples of 0.5 and query values multiples of 0.25, all small, so every
        // sum is exact and distances can be compared with ==.
        for (double& c : r) c = grid(rng) * 0.5;
      }
      PointArray pts(rows, dim);
      QELbruteForce set(pts.pa, n, dim);
      for (int trial = 0; trial < 5; trial++) {
        std::vector<double> q(dim);
        for (double& c : q) c = grid(rng) * 0.25;
        std::vector<std::pair<double, int>> oracle;
        for (int i = 0; i < n; i++) {
          double d = 0;
          for (int j = 0; j < dim; j++) d += std::fabs(rows[i][j] - q[j]);
          oracle.push_back({d, i});
        }
        // Pairs sort by distance and then by index, which is the tie rule the searches must
        // follow.
        std::sort(oracle.begin(), oracle.end());
        // Taking the middle distance puts at least n / 2 + 1 points in range. For n = 40 that is
        // entry 20, so 21 or more, and ties can add others.
        const QELdistance radius = oracle[oracle.size() / 2].first;
        const int inRange = static_cast<int>(
            std::count_if(oracle.begin(), oracle.end(),
                          [&](const std::pair<double, int>& p) { return p.first <= radius; }));

        // k = n / 2 + 1 is always filled by the radius search, while k = n can leave empty places
        // to check.
        for (int k : {1, n / 2 + 1, n}) {
          for (double eps : {0.0, 0.5, 3.0}) {
            QELptsVisited = 1234;
            QELkdFRPtsVisited = 4321;
            qelMaxPtsVisit(1);
            Outputs out(k), fr(k);
            set.qelkSearch(q.data(), k, out.idx.data(), out.dist.data(), eps);
            const int count =
                set.qelkFRSearch(q.data(), radius, k, fr.idx.data(), fr.dist.data(), eps);
            // The limit is global, so it is put back before the checks: a failing ASSERT leaves
            // the test at once and would pass the limit on to later tests.
            qelMaxPtsVisit(0);
            EXPECT_EQ(QELptsVisited, 1234);
            EXPECT_EQ(QELkdFRPtsVisited, 4321);
            EXPECT_EQ(count, inRange);
            for (int i = 0; i < k; i++) {
              ASSERT_EQ(out.idx[i], oracle[i].second)
                  << "dim " << dim << " n " << n << " k " << k << " eps " << eps << " place " << i;
              ASSERT_EQ(out.dist[i], oracle[i].first);
              // The oracle is sorted, so its first inRange entries are exactly the points within
              // the radius.
              if (i < inRange) {
                ASSERT_EQ(fr.idx[i], oracle[i].second);
                ASSERT_EQ(fr.dist[i], oracle[i].first);
              } else {
                ASSERT_EQ(fr.idx[i], QEL_NO_INDEX);
                ASSERT_EQ(fr.dist[i], QEL_DIST_MAX);
              }
            }
          }
        }
      }
    }
  }
  QELptsVisited = 0;
  QELkdFRPtsVisited = 0;
}

}  // namespace
