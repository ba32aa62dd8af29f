// The brute-force batch gives, query by query, exactly what the brute-force
// members give: the same indices, distances equal bit for bit, the same counts,
// whatever the sizes, the ties and the number of threads.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "search/brute_lanes.h"
#include "test_host.h"
#include "tree_fixtures.h"
#include "vorn.h"

using namespace tree_fixtures;

namespace {

struct Answers {
  std::vector<QELindex> idx;
  std::vector<uint64_t> distBits;  // bits, so that NaN distances compare too
  std::vector<int> inRange;
  std::vector<int> visited;
  bool operator==(const Answers& o) const {
    return idx == o.idx && distBits == o.distBits && inRange == o.inRange && visited == o.visited;
  }
};

std::vector<uint64_t> bitsOf(const std::vector<QELdistance>& dist) {
  std::vector<uint64_t> bits(dist.size());
  if (!dist.empty()) std::memcpy(bits.data(), dist.data(), dist.size() * sizeof(double));
  return bits;
}

size_t places(int numQueries, int k) { return static_cast<size_t>(numQueries) * (k > 0 ? k : 0); }

QELsearchParams params(QELsearchKind kind, int k, QELdistance radius = 0.0) {
  QELsearchParams p;
  p.kind = kind;
  p.k = k;
  p.radius = radius;
  return p;
}

// The members for each query in turn; every point counts as visited.
Answers members(QELbruteForce& set, const Points& queries, const QELsearchParams& p) {
  int nq = queries.n();
  std::vector<QELindex> idx(places(nq, p.k));
  std::vector<QELdistance> dist(places(nq, p.k));
  std::vector<int> inRange(nq, 0);
  for (int i = 0; i < nq; i++) {
    size_t at = places(i, p.k);
    if (p.kind == QEL_SEARCH_RADIUS) {
      inRange[i] = set.qelkFRSearch(queries[i], p.radius, p.k, idx.data() + at, dist.data() + at);
    } else {
      set.qelkSearch(queries[i], p.k, idx.data() + at, dist.data() + at);
    }
  }
  return Answers{idx, bitsOf(dist), inRange, std::vector<int>(nq, set.numPoints)};
}

// The batch over the queries as rows, or as one column-major matrix.
Answers batch(const QELbruteForce& set, const Points& queries, const QELsearchParams& p,
              int threads, bool columns = false) {
  int nq = queries.n();
  int dim = set.dim;
  std::vector<double> colMajor(static_cast<size_t>(nq) * dim);
  for (int i = 0; i < nq; i++) {
    for (int j = 0; j < dim; j++) colMajor[static_cast<size_t>(j) * nq + i] = queries[i][j];
  }
  QELqueryMatrix m = columns ? QELqueryMatrix::columnMajor(colMajor.data(), nq, dim)
                             : QELqueryMatrix::rowMajor(nq > 0 ? queries[0] : nullptr, nq, dim);
  std::vector<QELindex> idx(places(nq, p.k), -7);
  std::vector<QELdistance> dist(places(nq, p.k), -7.0);
  std::vector<int> inRange(nq, -7);
  std::vector<int> visited(nq, -7);
  QELbatchOutput out{idx.data(), dist.data(), inRange.data(), visited.data()};
  EXPECT_TRUE(qelBruteBatch(set, m, p, threads, out));
  return Answers{idx, bitsOf(dist), inRange, visited};
}

struct Shape {
  int n;
  int dim;
  int numQueries;
};

// Sizes around the places where the batch changes its way: a single point and
// a single coordinate, fewer points than a block, blocks of 16 .. 512 points
// with a short last block, groups of 8 queries with short last groups of 1 to
// 7, and dimensions that are no multiple of anything.
const Shape SHAPES[] = {{1, 1, 3},    {5, 3, 1},    {7, 1, 9},      {100, 2, 2},
                        {513, 1, 5},  {600, 5, 8},  {1100, 16, 13}, {333, 17, 7},
                        {40, 33, 17}, {300, 3, 70}, {20, 1000, 4},  {9, 0, 3}};

TEST(BruteBatch, ThreadsGiveTheMembersAnswersQueryByQuery) {
  for (DataKind kind : {DataKind::Random, DataKind::TieHeavy, DataKind::DuplicateHeavy}) {
    for (const Shape& s : SHAPES) {
      Points pts = makePoints(kind, s.n, s.dim, 21);
      // Tie-heavy queries from the same small grid meet many equal distances.
      Points queries =
          makePoints(kind == DataKind::TieHeavy ? kind : DataKind::Random, s.numQueries, s.dim, 22);
      QELbruteForce set(pts.pa(), pts.n(), pts.dim());
      double reach = 3.0 * s.dim;
      const QELsearchParams searches[] = {
          params(QEL_SEARCH_STANDARD, 1),      params(QEL_SEARCH_STANDARD, std::min(10, s.n)),
          params(QEL_SEARCH_STANDARD, s.n),    params(QEL_SEARCH_PRIORITY, std::min(4, s.n)),
          params(QEL_SEARCH_RADIUS, 4, reach), params(QEL_SEARCH_RADIUS, s.n + 3, 2.0 * reach),
          params(QEL_SEARCH_RADIUS, 0, reach)};
      for (const QELsearchParams& p : searches) {
        Answers expected = members(set, queries, p);
        for (int threads : {1, 2, 3}) {
          SCOPED_TRACE(::testing::Message()
                       << kindName(kind) << ", n " << s.n << " dim " << s.dim << " queries "
                       << s.numQueries << ", kind " << p.kind << " k " << p.k << " radius "
                       << p.radius << ", threads " << threads);
          EXPECT_TRUE(batch(set, queries, p, threads) == expected);
        }
      }
    }
  }
  EXPECT_TRUE(test_host::errors.empty());
}

// Points equal to the queries sit at distance 0 and copies of one point tie
// everywhere: the lower index comes first, as the members offer in index order.
TEST(BruteBatch, DuplicatesAndQueriesOnThePoints) {
  Points pts = duplicateHeavyPoints(700, 4, 31, 3);
  Points queries(10, 4);
  for (int i = 0; i < 10; i++) {
    for (int j = 0; j < 4; j++) queries[i][j] = pts[i * 70][j];
  }
  QELbruteForce set(pts.pa(), pts.n(), 4);
  for (const QELsearchParams& p :
       {params(QEL_SEARCH_STANDARD, 300), params(QEL_SEARCH_RADIUS, 50, 0.0)}) {
    Answers expected = members(set, queries, p);
    EXPECT_TRUE(batch(set, queries, p, 2) == expected);
    EXPECT_EQ(expected.distBits[0], 0u);
    EXPECT_LT(expected.idx[0], expected.idx[1]);  // two copies of one point: index order
  }
}

// Infinite and NaN coordinates give the members' distances bit for bit and the
// members' order, NaN keys included.
TEST(BruteBatch, InfiniteAndNaNCoordinates) {
  Points pts = randomPoints(90, 3, 41);
  Points queries = randomPoints(11, 3, 42);
  double inf = std::numeric_limits<double>::infinity();
  pts[4][1] = inf;
  pts[17][0] = -inf;
  pts[30][2] = std::nan("");
  pts[61][0] = std::nan("");
  queries[3][2] = std::nan("");
  queries[6][0] = inf;
  QELbruteForce set(pts.pa(), pts.n(), 3);
  for (const QELsearchParams& p : {params(QEL_SEARCH_STANDARD, 90), params(QEL_SEARCH_STANDARD, 5),
                                   params(QEL_SEARCH_RADIUS, 95, inf)}) {
    EXPECT_TRUE(batch(set, queries, p, 3) == members(set, queries, p)) << "kind " << p.kind;
  }
}

TEST(BruteBatch, ColumnMajorQueriesAndNoQueries) {
  Points pts = randomPoints(400, 6, 51);
  QELbruteForce set(pts.pa(), pts.n(), 6);
  for (int nq : {0, 1, 29}) {
    Points queries = randomPoints(nq, 6, 52);
    for (const QELsearchParams& p :
         {params(QEL_SEARCH_STANDARD, 7), params(QEL_SEARCH_RADIUS, 3, 20.0)}) {
      Answers expected = members(set, queries, p);
      EXPECT_TRUE(batch(set, queries, p, 2, true) == expected) << nq << " queries";
      EXPECT_TRUE(batch(set, queries, p, 3) == expected) << nq << " queries";
    }
  }
}

// An empty set: the radius kind fills every place as empty and counts 0; the
// standard kind with k = 0 writes no place.
TEST(BruteBatch, NoPoints) {
  Points pts(0, 2);
  Points queries = randomPoints(3, 2, 61);
  QELbruteForce set(pts.pa(), 0, 2);
  Answers radius = batch(set, queries, params(QEL_SEARCH_RADIUS, 2, 5.0), 2);
  EXPECT_EQ(radius.idx, std::vector<QELindex>(6, QEL_NO_INDEX));
  EXPECT_TRUE(radius == members(set, queries, params(QEL_SEARCH_RADIUS, 2, 5.0)));
  Answers none = batch(set, queries, params(QEL_SEARCH_STANDARD, 0), 1);
  EXPECT_TRUE(none.idx.empty());
  EXPECT_EQ(none.inRange, std::vector<int>(3, 0));
}

// Only index and dist are needed, and either may be null.
TEST(BruteBatch, OutputsMayBeLeftOut) {
  Points pts = randomPoints(120, 3, 71);
  Points queries = randomPoints(12, 3, 72);
  QELbruteForce set(pts.pa(), pts.n(), 3);
  QELsearchParams p = params(QEL_SEARCH_RADIUS, 3, 12.0);
  Answers expected = members(set, queries, p);
  std::vector<QELindex> idx(36, -7);
  QELbatchOutput out;
  out.index = idx.data();
  EXPECT_TRUE(qelBruteBatch(set, QELqueryMatrix::rowMajor(queries[0], 12, 3), p, 2, out));
  EXPECT_EQ(idx, expected.idx);
}

TEST(BruteBatch, RefusalsComeFromTheCallingThreadBeforeAnyWork) {
  Points pts = randomPoints(20, 2, 81);
  Points queries = randomPoints(4, 2, 82);
  QELbruteForce set(pts.pa(), pts.n(), 2);
  std::vector<QELindex> idx(4 * 30);
  std::vector<QELdistance> dist(4 * 30);
  QELbatchOutput out{idx.data(), dist.data(), nullptr, nullptr};
  QELqueryMatrix m = QELqueryMatrix::rowMajor(queries[0], 4, 2);
  struct Case {
    QELsearchParams p;
    int threads;
    QELqueryMatrix m;
    const char* message;
  } cases[] = {
      {params(QEL_SEARCH_STANDARD, 21), 2, m,
       "Requesting more near neighbors than data points. k is 21 and there are 20 data points."},
      {params(QEL_SEARCH_PRIORITY, 22), 1, m,
       "Requesting more near neighbors than data points. k is 22 and there are 20 data points."},
      {params(QEL_SEARCH_RADIUS, 1, std::nan("")), 2, m, "radius must be a number, not NaN"},
      {params(QEL_SEARCH_STANDARD, 1), 0, m, "threads must be at least 1, not 0"},
      {params(QEL_SEARCH_STANDARD, 1), 2, QELqueryMatrix::rowMajor(m.coords, -1, 2),
       "The number of queries must not be negative, not -1"},
      {params(QEL_SEARCH_STANDARD, 1), 2, QELqueryMatrix::rowMajor(m.coords, 4, 3),
       "The queries have 3 coordinates but the data points have 2"},
  };
  for (const Case& c : cases) {
    expectFatal([&] { qelBruteBatch(set, c.m, c.p, c.threads, out); }, c.message);
  }
  EXPECT_EQ(idx, std::vector<QELindex>(4 * 30, 0));  // nothing was searched
}

struct Watch {
  std::thread::id caller;
  bool offThread = false;
  bool slowPolls = false;
};

// Stops at the first poll past the middle of the batch, when the first chunk
// has long finished and the last has not. With slowPolls every poll before
// that takes 30 ms, so that a batch of one chunk polls from inside it too.
void pollAndStop(QELcontrol& c, double done, double total) {
  Watch& w = *static_cast<Watch*>(c.userData);
  if (std::this_thread::get_id() != w.caller) w.offThread = true;
  if (done >= total / 2 && done < total) {
    c.stop.store(true);
  } else if (w.slowPolls) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
}

// A stop asked from the poll, which runs on the calling thread only, ends the
// batch between chunks or between blocks of points; a stop asked before the
// batch starts runs no query. Either way the batch says it stopped.
TEST(BruteBatch, StopThroughTheControl) {
  Points pts = randomPoints(3000, 4, 91);
  Points queries = randomPoints(2000, 4, 92);
  QELbruteForce set(pts.pa(), pts.n(), 4);
  QELsearchParams p = params(QEL_SEARCH_STANDARD, 10);
  struct Case {
    int threads;
    int numQueries;  // 8: one group, so one chunk
    bool stopFirst;
  } cases[] = {{1, 2000, false}, {1, 8, false}, {1, 2000, true}, {2, 2000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.threads << " threads, " << c.numQueries
                                      << " queries, stop first " << c.stopFirst);
    Watch watch;
    watch.caller = std::this_thread::get_id();
    watch.slowPolls = c.numQueries == 8;
    QELcontrol control;
    control.userData = &watch;
    control.poll = pollAndStop;
    control.stop.store(c.stopFirst);
    std::vector<QELindex> idx(static_cast<size_t>(c.numQueries) * 10, -7);
    std::vector<QELdistance> dist(idx.size());
    QELbatchOutput out{idx.data(), dist.data(), nullptr, nullptr};
    QELqueryMatrix m = QELqueryMatrix::rowMajor(queries[0], c.numQueries, 4);
    EXPECT_FALSE(qelBruteBatch(set, m, p, c.threads, out, &control));
    EXPECT_FALSE(watch.offThread);
    EXPECT_EQ(idx.back(), -7);  // the last query never finished
    bool firstFinished = !c.stopFirst && c.numQueries > 8;
    EXPECT_EQ(idx.front() != -7, firstFinished);
  }
  EXPECT_TRUE(batch(set, queries, p, 2) == members(set, queries, p));
}

// Coordinates where a sum can go wrong: signed zeros, the extremes of the
// doubles, subnormals, infinities (whose differences overflow or are NaN) and
// values whose sums round.
const double AWKWARD[] = {0.0,
                          -0.0,
                          1.0,
                          -2.25,
                          1.0 / 3.0,
                          1e16,
                          1.0 + std::numeric_limits<double>::epsilon(),
                          1e308,
                          -std::numeric_limits<double>::max(),
                          std::numeric_limits<double>::min(),
                          -std::numeric_limits<double>::denorm_min(),
                          3 * std::numeric_limits<double>::denorm_min(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};

uint64_t bitsOf(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

// Every vector kernel this processor runs, and the one measureLanes chose,
// gives the portable kernel's distances and least distances bit for bit, and
// all give qelDist's, over every width, counts around the points each kernel
// takes at once, and every dimension up to two groups of eight and one more.
TEST(BruteLanes, VectorKernelsGiveThePortableDistancesBitForBit) {
  using qel_search::LaneKernel;
  using qel_search::LANES;
  std::vector<LaneKernel> kernels;
  for (LaneKernel kernel : {LaneKernel::AVX2, LaneKernel::AVX512}) {
    if (qel_search::lanesKernelRuns(kernel)) kernels.push_back(kernel);
  }
  if (kernels.empty()) {
    GTEST_SKIP() << "this processor has no vector kernel: every group runs the portable one";
  }
  EXPECT_EQ(qel_search::lanesKernel(), kernels.back());  // the widest one is chosen
  std::mt19937 random(2024);
  const int numAwkward = sizeof AWKWARD / sizeof AWKWARD[0];
  auto pick = [&] { return AWKWARD[random() % numAwkward]; };
  const int first = 2;  // the block starts inside the array
  for (int dim = 1; dim <= 17; dim++) {
    for (int count : {1, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 31}) {
      for (int width : {8, 4, 2, 1}) {
        Points pts(first + count, dim);
        for (int i = 0; i < pts.n(); i++) {
          for (int j = 0; j < dim; j++) pts[i][j] = pick();
        }
        Points queries(width, dim);
        std::vector<double> lanes(static_cast<size_t>(dim) * width);
        for (int l = 0; l < width; l++) {
          for (int j = 0; j < dim; j++) lanes[j * width + l] = queries[l][j] = pick();
        }
        std::vector<double> portable(static_cast<size_t>(count) * LANES, -7.0);
        double portableLowest[LANES];
        qel_search::measureLanesWith(LaneKernel::PORTABLE, width, pts.pa(), first, count, dim,
                                     lanes.data(), portable.data(), portableLowest);
        for (int l = 0; l < width; l++) {
          for (int p = 0; p < count; p++) {
            EXPECT_EQ(bitsOf(portable[p * LANES + l]),
                      bitsOf(qelDist(dim, pts[first + p], queries[l])))
                << "dim " << dim << " count " << count << " width " << width << " lane " << l
                << " point " << p;
          }
        }
        for (int kernel = 0; kernel <= static_cast<int>(kernels.size()); kernel++) {
          bool dispatched = kernel == static_cast<int>(kernels.size());
          SCOPED_TRACE(
              ::testing::Message()
              << (dispatched ? "measureLanes" : qel_search::laneKernelName(kernels[kernel]))
              << " dim " << dim << " count " << count << " width " << width);
          std::vector<double> out(portable.size(), -7.0);
          double lowest[LANES];
          if (dispatched) {
            qel_search::measureLanes(width, pts.pa(), first, count, dim, lanes.data(), out.data(),
                                     lowest);
          } else {
            qel_search::measureLanesWith(kernels[kernel], width, pts.pa(), first, count, dim,
                                         lanes.data(), out.data(), lowest);
          }
          for (int l = 0; l < width; l++) {
            EXPECT_EQ(bitsOf(lowest[l]), bitsOf(portableLowest[l])) << "lane " << l;
            for (int p = 0; p < count; p++) {
              EXPECT_EQ(bitsOf(out[p * LANES + l]), bitsOf(portable[p * LANES + l]))
                  << "lane " << l << " point " << p;
            }
          }
        }
      }
    }
  }
}

}  // namespace
