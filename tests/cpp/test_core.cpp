// Points, the L1 metric, point storage, rectangles, error reporting and the visit limit.
#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "test_host.h"
#include "vorn.h"

namespace {

// A point built from a list, released at the end of the test.
struct OwnedPt {
  // The list's length becomes dim, which sizes both the allocation and the copy loop, so p holds
  // exactly dim coordinates and a test can pass p.dim along with p.p.
  int dim;
  QELpt p;
  explicit OwnedPt(const std::vector<double>& c) : dim(static_cast<int>(c.size())), p(nullptr) {
    p = qelAllocPt(dim, 0.0);
    for (int d = 0; d < dim; d++) p[d] = c[d];
  }
  ~OwnedPt() { qelDeallocPt(p); }
  // Copying is ruled out because the copy would hold the same pointer, and both destructors would
  // then release one point.
  OwnedPt(const OwnedPt&) = delete;
  OwnedPt& operator=(const OwnedPt&) = delete;
};

// ---------------------------------------------------------------- sentinels

TEST(CoreTypes, SentinelsAreTheLargestFiniteDoubleAndMinusOne) {
  EXPECT_EQ(QEL_DIST_MAX, std::numeric_limits<double>::max());
  EXPECT_TRUE(std::isfinite(QEL_DIST_MAX));
  EXPECT_EQ(QEL_NO_INDEX, -1);
  EXPECT_EQ(sizeof(QELindex), 4u);
  // The casts let the enumerators be compared with plain integers; the numeric values themselves
  // are what is pinned here, not just that the names differ.
  EXPECT_EQ(static_cast<int>(QELerrWarning), 0);
  EXPECT_EQ(static_cast<int>(QELerrFatal), 1);
  EXPECT_EQ(static_cast<int>(QELfalse), 0);
  EXPECT_EQ(static_cast<int>(QELtrue), 1);
}

// ---------------------------------------------------------------- qelDist

struct DistCase {
  const char* name;
  // Both lists need the same length, since the loop below passes only p's dimension for the two
  // points.
  std::vector<double> p, q;
  double expected;
};

// The first row tells L1 from the Euclidean distance: |3| + |-4| = 7, where a root of squares
// would give 5. In the negative row the terms are 3, 4 and 0. Exact comparison works because these
// finite coordinates and sums are representable as doubles, and infinity equals itself. Only one
// point has an infinite coordinate, as inf - inf would be NaN.
TEST(QelDist, TableOfDistances) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<DistCase> cases = {
      {"origin to (3,-4)", {0, 0}, {3, -4}, 7.0},
      {"itself", {1.5, -2.25, 8}, {1.5, -2.25, 8}, 0.0},
      {"one dimension", {-2}, {5}, 7.0},
      {"no root or square", {1, 1, 1, 1}, {0, 0, 0, 0}, 4.0},
      {"negative coordinates", {-1, -2, -3}, {-4, 2, -3}, 7.0},
      {"infinite coordinate", {inf, 0}, {0, 1}, inf},
  };
  for (const DistCase& c : cases) {
    OwnedPt p(c.p), q(c.q);
    EXPECT_EQ(qelDist(p.dim, p.p, q.p), c.expected) << c.name;
    EXPECT_EQ(qelDist(p.dim, q.p, p.p), c.expected) << c.name << " (swapped)";
  }
}

// The points differ by 4 and 7, so reading even one coordinate would give a non-zero result. The
// negative dimension would also expose a loop that stops only on equality with the dimension.
TEST(QelDist, DimensionZeroOrLessIsZero) {
  OwnedPt p({1, 2}), q({5, 9});
  EXPECT_EQ(qelDist(0, p.p, q.p), 0.0);
  EXPECT_EQ(qelDist(-3, p.p, q.p), 0.0);
}

// 1e16 + 1 rounds back to 1e16 (the spacing of doubles there is 2), so the sum
// depends on the order of the terms: it must run from coordinate 0 upwards.
TEST(QelDist, SumsInCoordinateOrder) {
  OwnedPt zero({0, 0, 0});
  OwnedPt bigFirst({1e16, 1, 1});
  OwnedPt bigLast({1, 1, 1e16});
  // Each 1 is lost as it is added: 1e16 + 1 gives 1e16, twice over.
  EXPECT_EQ(qelDist(3, bigFirst.p, zero.p), 1e16);
  // Here the small terms meet first, 1 + 1 = 2, and 1e16 + 2 is representable, so nothing is lost.
  EXPECT_EQ(qelDist(3, bigLast.p, zero.p), 1e16 + 2);
}

TEST(QelDist, NaNCoordinateGivesNaN) {
  OwnedPt p({0, std::nan("")}), q({1, 1});
  // NaN compares unequal even to itself, so EXPECT_EQ could not check this result.
  EXPECT_TRUE(std::isnan(qelDist(2, p.p, q.p)));
}

// ---------------------------------------------------------------- qelPrintPt

TEST(QelPrintPt, BlanksBetweenCoordinatesOnly) {
  struct Case {
    std::vector<double> c;
    const char* expected;
  };
  // The expected texts rest on a new stream's default format of six significant digits without
  // trailing zeros: -3 prints without a point, and 1e20 in exponent form.
  const std::vector<Case> cases = {
      {{1, 2.5, -3}, "1 2.5 -3"},
      {{42}, "42"},
      {{0.125, 1e20}, "0.125 1e+20"},
  };
  for (const Case& c : cases) {
    OwnedPt p(c.c);
    std::ostringstream out;
    qelPrintPt(p.p, p.dim, out);
    EXPECT_EQ(out.str(), c.expected);
  }
}

TEST(QelPrintPt, DimensionZeroWritesNothing) {
  OwnedPt p({7, 8});
  std::ostringstream out;
  // The point does have two coordinates, so empty output shows that the dimension argument alone
  // decides how much is written.
  qelPrintPt(p.p, 0, out);
  EXPECT_EQ(out.str(), "");
}

TEST(QelPrintPt, UsesTheStreamsFormatting) {
  OwnedPt p({1, 2.5, -3});
  std::ostringstream out;
  // Both settings stay on the stream until changed, so all three numbers must show two decimals; a
  // printer that set its own precision would fail here.
  out << std::fixed << std::setprecision(2);
  qelPrintPt(p.p, 3, out);
  EXPECT_EQ(out.str(), "1.00 2.50 -3.00");
}

// ---------------------------------------------------------------- single points

TEST(QelAllocPt, EveryCoordinateTakesTheValue) {
  for (double value : {0.0, 2.5, -1e300}) {
    QELpt p = qelAllocPt(3, value);
    for (int d = 0; d < 3; d++) EXPECT_EQ(p[d], value) << "coordinate " << d;
    qelDeallocPt(p);
    // The call clears the caller's own variable, not just the memory behind it, which is what
    // makes a repeated release harmless.
    EXPECT_EQ(p, nullptr);
  }
  QELpt byDefault = qelAllocPt(2);
  EXPECT_EQ(byDefault[0], 0.0);
  EXPECT_EQ(byDefault[1], 0.0);
  qelDeallocPt(byDefault);
}

TEST(QelCopyPt, CopyIsIndependentOfTheSource) {
  OwnedPt src({1, -2, 3.5});
  QELpt copy = qelCopyPt(3, src.p);
  EXPECT_NE(copy, src.p);
  // Coordinates 0 and 2 of the source change after the copy; a copy sharing storage would show 100
  // and -100 below.
  src.p[0] = 100;
  src.p[2] = -100;
  EXPECT_EQ(copy[0], 1.0);
  EXPECT_EQ(copy[1], -2.0);
  EXPECT_EQ(copy[2], 3.5);
  qelDeallocPt(copy);
}

TEST(QelDeallocPt, SecondCallIsHarmless) {
  QELpt p = qelAllocPt(4, 1.0);
  qelDeallocPt(p);
  EXPECT_EQ(p, nullptr);
  qelDeallocPt(p);  // already null: frees nothing
  EXPECT_EQ(p, nullptr);
}

// ---------------------------------------------------------------- point arrays

TEST(QelAllocPts, PointsLieOneAfterTheOtherInOneBlock) {
  QELptArray pa = qelAllocPts(4, 2);
  // This compares addresses, not coordinates: with dimension 2, entry 3 must start 6 doubles after
  // entry 0.
  for (int i = 0; i < 4; i++) EXPECT_EQ(pa[i], pa[0] + 2 * i) << "entry " << i;
  EXPECT_EQ(pa[3], &pa[0][6]);
  // Writing through the entries fills coordinates 0 to 7 of the block in order.
  for (int i = 0; i < 4; i++) {
    // The value names its place: entry 2, coordinate 1 holds 21 and must turn up at position 2 * 2
    // + 1 = 5 of the block.
    for (int d = 0; d < 2; d++) pa[i][d] = 10 * i + d;
  }
  const double expected[8] = {0, 1, 10, 11, 20, 21, 30, 31};
  for (int c = 0; c < 8; c++) EXPECT_EQ(pa[0][c], expected[c]) << "coordinate " << c;
  qelDeallocPts(pa);
  EXPECT_EQ(pa, nullptr);
}

TEST(QelAllocPts, LargerArrayLayout) {
  const int n = 1000, dim = 7;
  QELptArray pa = qelAllocPts(n, dim);
  // ASSERT stops at the first misplaced entry, which avoids a thousand messages and keeps the
  // write below from going through a wrong pointer.
  for (int i = 0; i < n; i++) ASSERT_EQ(pa[i], pa[0] + i * dim) << "entry " << i;
  // The whole block is addressable: the last coordinate of the last point is in it.
  pa[n - 1][dim - 1] = 1.0;
  // The same double is reached from the start of the block: 1000 * 7 - 1 = 6999, which is 999 * 7
  // + 6.
  EXPECT_EQ(pa[0][n * dim - 1], 1.0);
  qelDeallocPts(pa);
}

// Under the sanitizers these also show that nothing leaks and no missing entry is read.
TEST(QelDeallocPts, ZeroPointsAndNullAreSafe) {
  QELptArray empty = qelAllocPts(0, 3);
  // An array of no points is still a real, non-null array, so the null seen after the release
  // comes from the release itself.
  ASSERT_NE(empty, nullptr);
  qelDeallocPts(empty);
  EXPECT_EQ(empty, nullptr);
  qelDeallocPts(empty);  // null variable
  EXPECT_EQ(empty, nullptr);

  QELptArray noCoords = qelAllocPts(3, 0);
  qelDeallocPts(noCoords);
  EXPECT_EQ(noCoords, nullptr);
}

// ---------------------------------------------------------------- rectangles

TEST(QELorthRect, FromDimensionAllCornersZero) {
  QELorthRect r(3);
  for (int d = 0; d < 3; d++) {
    EXPECT_EQ(r.lo[d], 0.0);
    EXPECT_EQ(r.hi[d], 0.0);
  }
  // Equal coordinates must not mean one shared point, or moving one corner would move the other.
  EXPECT_NE(r.lo, r.hi);
}

TEST(QELorthRect, FromPointsCopiesThem) {
  OwnedPt l({-1, 2}), h({3, 4});
  QELorthRect r(2, l.p, h.p);
  EXPECT_NE(r.lo, l.p);
  EXPECT_NE(r.hi, h.p);
  l.p[0] = 99;
  h.p[1] = -99;
  EXPECT_EQ(r.lo[0], -1.0);
  EXPECT_EQ(r.lo[1], 2.0);
  EXPECT_EQ(r.hi[0], 3.0);
  EXPECT_EQ(r.hi[1], 4.0);
}

TEST(QelAssignRect, CopiesCoordinatesAndKeepsCornersIndependent) {
  OwnedPt l({1, 2}), h({5, 6});
  QELorthRect src(2, l.p, h.p);
  QELorthRect dest(2);
  // The corner addresses are kept from before the assignment, to tell copying coordinates into
  // them from replacing or sharing the pointers.
  QELpt destLo = dest.lo, destHi = dest.hi;
  qelAssignRect(2, dest, src);
  EXPECT_EQ(dest.lo, destLo);  // the destination keeps its own corner points
  EXPECT_EQ(dest.hi, destHi);
  EXPECT_EQ(dest.lo[0], 1.0);
  EXPECT_EQ(dest.lo[1], 2.0);
  EXPECT_EQ(dest.hi[0], 5.0);
  EXPECT_EQ(dest.hi[1], 6.0);
  src.lo[0] = -7;
  src.hi[1] = 70;
  EXPECT_EQ(dest.lo[0], 1.0);
  EXPECT_EQ(dest.hi[1], 6.0);
}

// The box is closed, with no tolerance: -1e-300 and the next double above 1 are already outside. A
// point is rejected only when a coordinate is below lo or above hi. Both comparisons are false for
// NaN, so NaN passes; testing for lo <= p and p <= hi instead would turn those rows round. In the
// last row the 4 exceeds hi's 3 and still rejects the point.
TEST(QELorthRectInside, ClosedBoxTable) {
  OwnedPt l({0, 0, 0}), h({1, 2, 3});
  QELorthRect box(3, l.p, h.p);
  const double nan = std::nan("");
  struct Case {
    const char* name;
    std::vector<double> p;
    bool inside;
  };
  const std::vector<Case> cases = {
      {"equal to lo", {0, 0, 0}, true},
      {"equal to hi", {1, 2, 3}, true},
      {"interior", {0.5, 1, 1.5}, true},
      {"on one face", {1, 0.3, 0}, true},
      {"below lo in the last coordinate only", {0.5, 1, -1e-300}, false},
      {"above hi in the first coordinate only", {std::nextafter(1.0, 2.0), 1, 1}, false},
      {"above hi in the middle coordinate", {0.5, 2.5, 1}, false},
      {"NaN coordinate fails neither comparison", {nan, 1, 1}, true},
      {"all NaN", {nan, nan, nan}, true},
      {"NaN but another coordinate outside", {nan, 1, 4}, false},
  };
  for (const Case& c : cases) {
    OwnedPt p(c.p);
    EXPECT_EQ(box.inside(3, p.p), c.inside ? QELtrue : QELfalse) << c.name;
  }
}

TEST(QELorthRectInside, DimensionZeroIsAlwaysInside) {
  OwnedPt l({0}), h({1});
  QELorthRect box(1, l.p, h.p);
  // This lies far outside [0, 1], so a result of inside shows that no coordinate was compared.
  OwnedPt far({1e9});
  EXPECT_EQ(box.inside(0, far.p), QELtrue);
  EXPECT_EQ(box.inside(-1, far.p), QELtrue);
  QELorthRect empty(0);
  EXPECT_EQ(empty.inside(0, far.p), QELtrue);
}

// ---------------------------------------------------------------- qelError

class QelErrorTest : public ::testing::Test {
 protected:
  // The host's records are shared by all tests, and the size checks below count entries from one
  // test alone, so they are emptied before and after.
  void SetUp() override { test_host::clear(); }
  void TearDown() override { test_host::clear(); }
};

// The test host answers a fatal error by throwing QELtestFatal, which lets the test go on. The
// flag is set only if qelError comes back to its caller, so it must still be false afterwards.
TEST_F(QelErrorTest, FatalReachesTheHostBehindThePrefixAndNeverReturns) {
  bool returned = false;
  EXPECT_THROW(
      {
        qelError("Illegal splitting method", QELerrFatal);
        returned = true;
      },
      QELtestFatal);
  EXPECT_FALSE(returned);
  // The size is asserted before the element is read, because indexing an empty vector is
  // undefined.
  ASSERT_EQ(test_host::errors.size(), 1u);
  EXPECT_EQ(test_host::errors[0], "VORN: Illegal splitting method");
  ASSERT_EQ(test_host::formats.size(), 1u);
  EXPECT_EQ(test_host::formats[0], "VORN: %s");
  EXPECT_TRUE(test_host::warnings.empty());
}

// A message is never used as a format, so conversion specifiers in it stay text.
TEST_F(QelErrorTest, PercentInMessageIsNotAFormat) {
  const char* msg = "100% of %s and %d";
  EXPECT_THROW(qelError(msg, QELerrFatal), QELtestFatal);
  ASSERT_EQ(test_host::errors.size(), 1u);
  EXPECT_EQ(test_host::errors[0], std::string("VORN: ") + msg);

  // The same message goes through the warning path too, so the loop below checks the format
  // recorded for both severities.
  qelError(msg, QELerrWarning);
  ASSERT_EQ(test_host::warnings.size(), 1u);
  EXPECT_EQ(test_host::warnings[0], std::string("VORN: ") + msg);
  for (const std::string& f : test_host::formats) EXPECT_EQ(f, "VORN: %s");
}

TEST_F(QelErrorTest, WarningReturnsToTheCaller) {
  bool returned = false;
  EXPECT_NO_THROW({
    qelError("Didn't see as many points as expected", QELerrWarning);
    returned = true;
  });
  EXPECT_TRUE(returned);
  // A warning must land in its own record only, just as the fatal case leaves warnings empty.
  EXPECT_TRUE(test_host::errors.empty());
  ASSERT_EQ(test_host::warnings.size(), 1u);
  EXPECT_EQ(test_host::warnings[0], "VORN: Didn't see as many points as expected");
  ASSERT_EQ(test_host::formats.size(), 1u);
  EXPECT_EQ(test_host::formats[0], "VORN: %s");
}

TEST_F(QelErrorTest, TabInMessagePassesUnchanged) {
  EXPECT_THROW(qelError("Illegal dump format.\tExpecting section heading", QELerrFatal),
               QELtestFatal);
  ASSERT_EQ(test_host::errors.size(), 1u);
  EXPECT_EQ(test_host::errors[0], "VORN: Illegal dump format.\tExpecting section heading");
}

// ---------------------------------------------------------------- visit limit

class VisitLimitTest : public ::testing::Test {
 protected:
  void TearDown() override { qelMaxPtsVisit(0); }  // later tests expect no limit
};

// The first check relies on earlier tests having put the global limit back to 0. The setter stores
// what it is given: negative values are not clamped, and the largest 32-bit int is kept.
TEST_F(VisitLimitTest, StartsAtZeroAndSetterStoresTheLimit) {
  EXPECT_EQ(QELmaxPtsVisited, 0);
  for (int limit : {7, 0, -3, 2147483647}) {
    qelMaxPtsVisit(limit);
    EXPECT_EQ(QELmaxPtsVisited, limit);
  }
}

// The rows amount to: the limit is not 0 and visited > limit. With limit 5, a count of 5 is still
// allowed and 6 is not; with limit -1, even 0 visited points exceed it.
TEST_F(VisitLimitTest, ReachedOnlyWhenStrictlyExceeded) {
  struct Case {
    int limit, visited;
    bool reached;
  };
  const std::vector<Case> cases = {
      {0, 0, false}, {0, 1000000, false},  // 0 means no limit
      {5, 4, false}, {5, 5, false},       {5, 6, true},  {1, 0, false},
      {1, 2, true},  {-1, 0, true},       {-7, 0, true},  // a negative limit is reached at once
  };
  for (const Case& c : cases) {
    qelMaxPtsVisit(c.limit);
    EXPECT_EQ(qelVisitLimitReached(c.visited), c.reached)
        << "limit " << c.limit << ", visited " << c.visited;
  }
}

}  // namespace
