// The threaded batch over any search target gives, query by query, exactly what
// the target's own single-threaded searches give: a tree's legacy members, a
// brute-force set's members; indices, distances bit for bit, counts and visits,
// whatever the number of threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "test_host.h"
#include "tree_fixtures.h"
#include "vorn.h"

using namespace tree_fixtures;

// An allocation that fails on demand: once armed, every allocation made by a
// thread other than the one that armed it throws, as memory running out in a
// search thread would.
namespace {
std::atomic<bool> failOtherThreads{false};
std::thread::id armingThread;

struct FailOtherThreadsScope {
  FailOtherThreadsScope() {
    armingThread = std::this_thread::get_id();
    failOtherThreads.store(true, std::memory_order_release);
  }
  ~FailOtherThreadsScope() { failOtherThreads.store(false, std::memory_order_release); }
};

bool allocationFails() {
  return failOtherThreads.load(std::memory_order_acquire) &&
         std::this_thread::get_id() != armingThread;
}
}  // namespace

void* operator new(size_t size) {
  if (allocationFails()) throw std::bad_alloc();
  void* p = std::malloc(size > 0 ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  if (allocationFails()) return nullptr;
  return std::malloc(size > 0 ? size : 1);
}
// GCC takes the free below for one of a block from new, not seeing that this
// new is malloc: the pairing is right.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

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

QELsearchParams params(QELsearchKind kind, int k, double eps = 0.0, QELdistance radius = 0,
                       int maxVisit = 0) {
  QELsearchParams p;
  p.kind = kind;
  p.k = k;
  p.eps = eps;
  p.radius = radius;
  p.maxVisit = maxVisit;
  return p;
}

// What a batch runs on, and the reference its answers are held to.
struct TargetCase {
  const char* name;
  bool brute;
  bool bd;
  QELsplitRule split;
  QELshrinkRule shrink;
  int bucket;
};

const TargetCase BRUTE = {"brute force", true, false, QEL_SPLIT_SUGGEST, QEL_SHRINK_NONE, 1};
const TargetCase KD = {"kd sl_midpt", false, false, QEL_SPLIT_SUGGEST, QEL_SHRINK_NONE, 1};
const TargetCase BD = {"bd simple", false, true, QEL_SPLIT_SUGGEST, QEL_SHRINK_SIMPLE, 1};
const TargetCase TREES[] = {KD,
                            {"kd kd", false, false, QEL_SPLIT_KD, QEL_SHRINK_NONE, 3},
                            {"kd fair", false, false, QEL_SPLIT_FAIR, QEL_SHRINK_NONE, 1},
                            BD,
                            {"bd centroid", false, true, QEL_SPLIT_MIDPT, QEL_SHRINK_CENTROID, 2},
                            {"bd sl_fair", false, true, QEL_SPLIT_SL_FAIR, QEL_SHRINK_SIMPLE, 4}};
// The targets every shared behaviour is checked on.
const TargetCase TARGETS[] = {BRUTE, KD, BD};

class Subject {
 public:
  Subject(const TargetCase& t, const Points& pts) {
    if (t.brute) {
      set_ = std::make_unique<QELbruteForce>(pts.pa(), pts.n(), pts.dim());
    } else if (t.bd) {
      tree_ =
          std::make_unique<QELbd_tree>(pts.pa(), pts.n(), pts.dim(), t.bucket, t.split, t.shrink);
    } else {
      tree_ = std::make_unique<QELkd_tree>(pts.pa(), pts.n(), pts.dim(), t.bucket, t.split);
    }
  }

  QELsearchTarget target() const {
    return set_ != nullptr ? QELsearchTarget(*set_) : QELsearchTarget(*tree_);
  }
  QELkd_tree* tree() const { return tree_.get(); }

  // The target's own members for each query in turn, a tree's with the visit
  // limit set globally; a brute-force set measures every point.
  Answers reference(const Points& queries, const QELsearchParams& p) const {
    int nq = queries.n();
    std::vector<QELindex> idx(places(nq, p.k));
    std::vector<QELdistance> dist(places(nq, p.k));
    std::vector<int> inRange(nq, 0), visited(nq, 0);
    qelMaxPtsVisit(set_ != nullptr ? 0 : p.maxVisit);
    QELpointSet& members = set_ != nullptr ? static_cast<QELpointSet&>(*set_) : *tree_;
    for (int i = 0; i < nq; i++) {
      QELindex* ii = idx.data() + places(i, p.k);
      QELdistance* di = dist.data() + places(i, p.k);
      if (p.kind == QEL_SEARCH_RADIUS) {
        inRange[i] = members.qelkFRSearch(queries.pa()[i], p.radius, p.k, ii, di, p.eps);
        visited[i] = QELkdFRPtsVisited;
      } else if (p.kind == QEL_SEARCH_PRIORITY && set_ == nullptr) {
        tree_->qelkPriSearch(queries.pa()[i], p.k, ii, di, p.eps);
        visited[i] = QELptsVisited;
      } else {
        members.qelkSearch(queries.pa()[i], p.k, ii, di, p.eps);
        visited[i] = QELptsVisited;
      }
      if (set_ != nullptr) visited[i] = set_->numPoints;
    }
    qelMaxPtsVisit(0);
    return Answers{idx, bitsOf(dist), inRange, visited};
  }

 private:
  std::unique_ptr<QELkd_tree> tree_;
  std::unique_ptr<QELbruteForce> set_;
};

// The queries as one row-major block, the layout qelAllocPts gives them, or
// as one column-major matrix, as R hands one over.
struct QueryBlock {
  std::vector<double> columns;
  QELqueryMatrix m;
  QueryBlock(const Points& queries, int dim, bool byColumn) {
    int nq = queries.n();
    if (!byColumn) {
      m = QELqueryMatrix::rowMajor(nq > 0 ? queries.pa()[0] : nullptr, nq, dim);
      return;
    }
    columns.resize(static_cast<size_t>(nq) * dim);
    for (int i = 0; i < nq; i++) {
      for (int j = 0; j < dim; j++) columns[static_cast<size_t>(j) * nq + i] = queries[i][j];
    }
    m = QELqueryMatrix::columnMajor(columns.data(), nq, dim);
  }
};

Answers batch(const QELsearchTarget& target, const Points& queries, const QELsearchParams& p,
              int threads, bool byColumn = false, QELcontrol* control = nullptr) {
  int nq = queries.n();
  std::vector<QELindex> idx(places(nq, p.k), -7);
  std::vector<QELdistance> dist(places(nq, p.k), -7.0);
  std::vector<int> inRange(nq, -7), visited(nq, -7);
  QELbatchOutput out{idx.data(), dist.data(), inRange.data(), visited.data()};
  QueryBlock block(queries, target.dim(), byColumn);
  EXPECT_TRUE(qelBatchSearch(target, block.m, p, threads, out, control));
  return Answers{idx, bitsOf(dist), inRange, visited};
}

struct Shape {
  int n;
  int dim;
  int numQueries;
};

// One grid of data, searches and thread counts against the reference.
void expectAgreement(const TargetCase& t, DataKind kind, const Shape& s,
                     const std::vector<QELsearchParams>& searches, std::vector<int> threadCounts) {
  Points pts = makePoints(kind, s.n, s.dim, t.brute ? 21 : 11);
  // Tie-heavy queries from the same small grid meet many equal distances.
  Points queries = makePoints(kind == DataKind::TieHeavy ? kind : DataKind::Random, s.numQueries,
                              s.dim, t.brute ? 22 : 12);
  Subject subject(t, pts);
  for (const QELsearchParams& p : searches) {
    Answers expected = subject.reference(queries, p);
    for (int threads : threadCounts) {
      SCOPED_TRACE(::testing::Message()
                   << t.name << ", " << kindName(kind) << ", n " << s.n << " dim " << s.dim
                   << " queries " << s.numQueries << ", kind " << p.kind << " k " << p.k << " eps "
                   << p.eps << " radius " << p.radius << " limit " << p.maxVisit << ", threads "
                   << threads);
      EXPECT_TRUE(batch(subject.target(), queries, p, threads) == expected);
    }
  }
}

// The trees' searches with and without eps and visit limits.
const std::vector<QELsearchParams> TREE_SEARCHES = {
    params(QEL_SEARCH_STANDARD, 5),           params(QEL_SEARCH_STANDARD, 3, 0.5),
    params(QEL_SEARCH_STANDARD, 4, 0, 0, 40), params(QEL_SEARCH_PRIORITY, 5),
    params(QEL_SEARCH_PRIORITY, 2, 1.0),      params(QEL_SEARCH_PRIORITY, 6, 0, 0, 25),
    params(QEL_SEARCH_RADIUS, 4, 0, 3.0),     params(QEL_SEARCH_RADIUS, 30, 0.2, 6.0),
    params(QEL_SEARCH_RADIUS, 2, 0, 8.0, 30)};

TEST(Batch, TreesGiveTheLegacyAnswersQueryByQuery) {
  for (DataKind kind : {DataKind::Clustered, DataKind::DuplicateHeavy}) {
    for (const TargetCase& t : TREES)
      expectAgreement(t, kind, {600, 3, 97}, TREE_SEARCHES, {1, 2, 3, 8});
  }
  EXPECT_TRUE(test_host::errors.empty());
}

// Sizes around the places where the brute-force batch changes its way: a
// single point and a single coordinate, fewer points than a block, blocks of
// 16 .. 512 points with a short last block, groups of 8 queries with short
// last groups of 1 to 7, and dimensions that are no multiple of anything.
const Shape SHAPES[] = {{1, 1, 3},    {5, 3, 1},    {7, 1, 9},      {100, 2, 2},
                        {513, 1, 5},  {600, 5, 8},  {1100, 16, 13}, {333, 17, 7},
                        {40, 33, 17}, {300, 3, 70}, {20, 1000, 4}};

TEST(Batch, BruteForceGivesTheMembersAnswersQueryByQuery) {
  for (DataKind kind : {DataKind::Random, DataKind::TieHeavy, DataKind::DuplicateHeavy}) {
    for (const Shape& s : SHAPES) {
      double reach = 3.0 * s.dim;
      expectAgreement(
          BRUTE, kind, s,
          {params(QEL_SEARCH_STANDARD, 1), params(QEL_SEARCH_STANDARD, std::min(10, s.n)),
           params(QEL_SEARCH_STANDARD, s.n), params(QEL_SEARCH_PRIORITY, std::min(4, s.n)),
           params(QEL_SEARCH_RADIUS, 4, 0, reach),
           params(QEL_SEARCH_RADIUS, s.n + 3, 0, 2.0 * reach),
           params(QEL_SEARCH_RADIUS, 0, 0, reach),
           params(QEL_SEARCH_STANDARD, std::min(3, s.n), 0.5, 0, 2)},
          {1, 2, 3});
    }
  }
  EXPECT_TRUE(test_host::errors.empty());
}

// Points equal to the queries sit at distance 0 and copies of one point tie
// everywhere: the lower index comes first, as the brute-force members offer in
// index order; the trees give their legacy answers.
TEST(Batch, DuplicatesAndQueriesOnThePoints) {
  Points pts = duplicateHeavyPoints(700, 4, 31, 3);
  Points queries(10, 4);
  for (int i = 0; i < 10; i++) {
    for (int j = 0; j < 4; j++) queries[i][j] = pts[i * 70][j];
  }
  for (const TargetCase& t : TARGETS) {
    Subject subject(t, pts);
    for (const QELsearchParams& p :
         {params(QEL_SEARCH_STANDARD, 300), params(QEL_SEARCH_RADIUS, 50, 0, 0.0)}) {
      SCOPED_TRACE(::testing::Message() << t.name << ", kind " << p.kind);
      Answers expected = subject.reference(queries, p);
      EXPECT_TRUE(batch(subject.target(), queries, p, 2) == expected);
      EXPECT_EQ(expected.distBits[0], 0u);
      if (t.brute) {
        EXPECT_LT(expected.idx[0], expected.idx[1]);  // two copies: index order
      }
    }
  }
}

// A self-join run in stretches of the tree's leaf order: each point's results
// and counts are, bit for bit, those the whole self-join gives it, for every
// search, one radius per point, counting alone and any thread count; a
// stretch that leaves the tree, or one asked of a brute-force set or a job, is
// refused.
Answers selfJoin(const QELsearchTarget& target, const QELbatchQueries& queries,
                 const QELsearchParams& p, int threads) {
  int nq = queries.count();
  std::vector<QELindex> idx(places(nq, p.k), -7);
  std::vector<QELdistance> dist(places(nq, p.k), -7.0);
  std::vector<int> inRange(nq, -7), visited(nq, -7);
  // Counting alone leaves visits out, as the R entries do.
  QELbatchOutput out{idx.data(), dist.data(), inRange.data(), p.k > 0 ? visited.data() : nullptr};
  EXPECT_TRUE(qelBatchSearch(target, queries, p, threads, out));
  return Answers{idx, bitsOf(dist), inRange, p.k > 0 ? visited : std::vector<int>()};
}

TEST(Batch, SelfJoinStretchesGiveTheWholeSelfJoinsAnswers) {
  Points pts = duplicateHeavyPoints(300, 3, 41, 30);
  std::vector<QELdistance> radii(300);
  for (int i = 0; i < 300; i++) radii[i] = 0.5 + (i % 7) * 0.4;
  std::vector<QELsearchParams> searches = TREE_SEARCHES;
  searches.push_back(params(QEL_SEARCH_RADIUS, 0, 0, 2.0));
  for (const TargetCase& t : TREES) {
    Subject subject(t, pts);
    const QELkd_tree& tree = *subject.tree();
    for (QELsearchParams p : searches) {
      for (bool perPoint : {false, true}) {
        if (perPoint && p.kind != QEL_SEARCH_RADIUS) continue;
        QELbatchQueries whole = QELbatchQueries::selfJoinOf(subject.target());
        if (perPoint) whole.radii = radii.data();
        Answers expected = selfJoin(subject.target(), whole, p, 1);
        int first = 0;
        for (int count : {0, 1, 97, 202}) {
          SCOPED_TRACE(::testing::Message()
                       << t.name << ", kind " << p.kind << " k " << p.k << " radii " << perPoint
                       << ", stretch of " << count << " from " << first);
          QELbatchQueries stretch = QELbatchQueries::selfJoinStretch(tree, first, count);
          if (perPoint) stretch.radii = radii.data();
          Answers part = selfJoin(subject.target(), stretch, p, count % 2 == 0 ? 3 : 1);
          for (int j = 0; j < count; j++) {
            size_t i = static_cast<size_t>(tree.pointIndex[first + j]);
            for (int m = 0; m < p.k; m++) {
              EXPECT_EQ(part.idx[places(j, p.k) + m], expected.idx[i * p.k + m]);
              EXPECT_EQ(part.distBits[places(j, p.k) + m], expected.distBits[i * p.k + m]);
            }
            EXPECT_EQ(part.inRange[j], expected.inRange[i]);
            if (p.k > 0) {
              EXPECT_EQ(part.visited[j], expected.visited[i]);
            }
          }
          first += count;
        }
      }
    }
  }
  std::vector<QELindex> idx(4);
  std::vector<QELdistance> dist(4);
  QELbatchOutput out{idx.data(), dist.data(), nullptr, nullptr};
  Subject kd(KD, pts), brute(BRUTE, pts);
  QELbatchQueries beyond = QELbatchQueries::selfJoinStretch(*kd.tree(), 298, 3);
  expectFatal([&] { qelBatchSearch(kd.target(), beyond, params(QEL_SEARCH_STANDARD, 1), 1, out); },
              "Points 299 to 301 of the self-join are beyond the tree's 300");
  QELbatchQueries onBrute = QELbatchQueries::selfJoinStretch(*kd.tree(), 0, 4);
  expectFatal(
      [&] { qelBatchSearch(brute.target(), onBrute, params(QEL_SEARCH_STANDARD, 1), 1, out); },
      "A stretch of points is a part of a self-join on a tree");
  QELjobParams job;
  job.radius = 1.0;
  expectFatal([&] { qelCheckJob(kd.target(), onBrute, job, 1); },
              "A job runs over all of its queries, not over a stretch of a self-join");
}

// Column-major queries give the same answers as rows; no queries, one query,
// and more threads than queries.
TEST(Batch, ColumnMajorQueriesAndFewQueries) {
  Points pts = randomPoints(400, 6, 51);
  for (const TargetCase& t : TARGETS) {
    Subject subject(t, pts);
    for (int nq : {0, 1, 2, 29}) {
      Points queries = randomPoints(nq, 6, 52);
      for (const QELsearchParams& p :
           {params(QEL_SEARCH_STANDARD, 7), params(QEL_SEARCH_RADIUS, 3, 0, 20.0)}) {
        SCOPED_TRACE(::testing::Message() << t.name << ", " << nq << " queries, kind " << p.kind);
        Answers expected = subject.reference(queries, p);
        EXPECT_TRUE(batch(subject.target(), queries, p, 2, true) == expected);
        EXPECT_TRUE(batch(subject.target(), queries, p, 8) == expected);
      }
    }
  }
}

// The priority and radius searches take k beyond the number of points, keeping
// only room for the points; places beyond them are empty, the others hold every
// point, nearest first.
TEST(Batch, KBeyondThePointsNeedsRoomForThePointsOnly) {
  Points pts = randomPoints(50, 2, 7);
  Points queries = randomPoints(3, 2, 8);
  Subject kd(KD, pts);
  for (const TargetCase& t : TARGETS) {
    Subject subject(t, pts);
    for (QELsearchKind kind : {QEL_SEARCH_PRIORITY, QEL_SEARCH_RADIUS}) {
      SCOPED_TRACE(::testing::Message() << t.name << ", kind " << kind);
      QELsearchParams p = params(kind, 80, 0.0, 1e9);
      Answers got = batch(subject.target(), queries, p, 2);
      if (kind == QEL_SEARCH_RADIUS || !t.brute) {
        EXPECT_TRUE(got == subject.reference(queries, p));
      }
      EXPECT_EQ(got.idx, kd.reference(queries, p).idx);
      EXPECT_EQ(got.distBits, kd.reference(queries, p).distBits);
      EXPECT_EQ(got.idx[79], QEL_NO_INDEX);
      EXPECT_EQ(got.distBits[79], bitsOf({QEL_DIST_MAX})[0]);
      EXPECT_NE(got.idx[49], QEL_NO_INDEX);
    }
  }
  QELsearchWorkspace ws;
  std::vector<QELindex> idx(1 << 20);
  std::vector<QELdistance> dist(1 << 20);
  qelSearchTree(*kd.tree(), queries.pa()[0], params(QEL_SEARCH_PRIORITY, 1 << 20), ws, idx.data(),
                dist.data());
  EXPECT_LT(ws.bytesHeld(), 64u * 1024u);
  EXPECT_EQ(idx[50], QEL_NO_INDEX);
}

// An empty brute-force set: the radius kind fills every place as empty and
// counts 0; the standard kind with k = 0 writes no place.
TEST(Batch, BruteForceWithoutPoints) {
  Points pts(0, 2);
  Points queries = randomPoints(3, 2, 61);
  Subject subject(BRUTE, pts);
  Answers radius = batch(subject.target(), queries, params(QEL_SEARCH_RADIUS, 2, 0, 5.0), 2);
  EXPECT_EQ(radius.idx, std::vector<QELindex>(6, QEL_NO_INDEX));
  EXPECT_TRUE(radius == subject.reference(queries, params(QEL_SEARCH_RADIUS, 2, 0, 5.0)));
  Answers none = batch(subject.target(), queries, params(QEL_SEARCH_STANDARD, 0), 1);
  EXPECT_TRUE(none.idx.empty());
  EXPECT_EQ(none.inRange, std::vector<int>(3, 0));
}

// Only index and dist are needed, and either may be null.
TEST(Batch, OutputsMayBeLeftOut) {
  Points pts = randomPoints(120, 3, 71);
  Points queries = randomPoints(12, 3, 72);
  for (const TargetCase& t : TARGETS) {
    Subject subject(t, pts);
    QELsearchParams p = params(QEL_SEARCH_RADIUS, 3, 0, 12.0);
    Answers expected = subject.reference(queries, p);
    std::vector<QELindex> idx(36, -7);
    QELbatchOutput out;
    out.index = idx.data();
    EXPECT_TRUE(
        qelBatchSearch(subject.target(), QELqueryMatrix::rowMajor(queries[0], 12, 3), p, 2, out));
    EXPECT_EQ(idx, expected.idx) << t.name;
  }
}

TEST(Batch, RefusalsComeFromTheCallingThreadBeforeAnyWork) {
  Points pts = randomPoints(20, 2, 9);
  Points queries = randomPoints(4, 2, 10);
  // Column-major copies of the queries with one bad coordinate each.
  auto withCoordinate = [&](int i, int j, double x) {
    std::vector<double> columns(8);
    for (int r = 0; r < 4; r++) {
      for (int c = 0; c < 2; c++) columns[c * 4 + r] = r == i && c == j ? x : queries[r][c];
    }
    return columns;
  };
  std::vector<double> nanQuery = withCoordinate(2, 1, std::nan(""));
  std::vector<double> infQuery = withCoordinate(3, 0, -std::numeric_limits<double>::infinity());
  std::vector<double> hugeQuery = withCoordinate(0, 1, 1.5e300);
  std::vector<QELindex> idx(4 * 30);
  std::vector<QELdistance> dist(4 * 30);
  QELbatchOutput out{idx.data(), dist.data(), nullptr, nullptr};
  QELqueryMatrix m = QELqueryMatrix::rowMajor(queries[0], 4, 2);
  struct Case {
    QELsearchParams p;
    int threads;
    QELqueryMatrix m;
    const char* message;  // the points' name, "%s", is the target's
  } cases[] = {
      {params(QEL_SEARCH_STANDARD, 21), 2, m,
       "Requesting more near neighbors than data points. k is 21 and there are 20 data points."},
      {params(QEL_SEARCH_STANDARD, 1, std::nan("")), 2, m, "eps must be a number, not NaN"},
      {params(QEL_SEARCH_RADIUS, 1, 0, std::nan("")), 2, m, "radius must be a number, not NaN"},
      {params(QEL_SEARCH_STANDARD, 1), 0, m, "threads must be at least 1, not 0"},
      {params(QEL_SEARCH_STANDARD, 1), 2, QELqueryMatrix::rowMajor(m.coords, -1, 2),
       "The number of queries must not be negative, not -1"},
      {params(QEL_SEARCH_STANDARD, 1), 2, QELqueryMatrix::rowMajor(m.coords, 4, 3),
       "The queries have 3 coordinates but %s have 2"},
      {params(QEL_SEARCH_STANDARD, 1, 0, 0, -1), 2, m,
       "maxVisit must be at least 0 (0: no limit), not -1"},
      {params(QEL_SEARCH_PRIORITY, 1), 2, QELqueryMatrix::columnMajor(nanQuery.data(), 4, 2),
       "Coordinate 1 of query 2 (counting from 0) is nan: coordinates must be numbers of "
       "magnitude at most 1e+300, within which no cell side or L1 distance overflows"},
      {params(QEL_SEARCH_RADIUS, 1), 1, QELqueryMatrix::columnMajor(infQuery.data(), 4, 2),
       "Coordinate 0 of query 3 (counting from 0) is -inf: coordinates must be numbers of "
       "magnitude at most 1e+300, within which no cell side or L1 distance overflows"},
      {params(QEL_SEARCH_STANDARD, 1), 2, QELqueryMatrix::columnMajor(hugeQuery.data(), 4, 2),
       "Coordinate 1 of query 0 (counting from 0) is 1.5e+300: coordinates must be numbers of "
       "magnitude at most 1e+300, within which no cell side or L1 distance overflows"},
  };
  for (const TargetCase& t : TARGETS) {
    Subject subject(t, pts);
    for (const Case& c : cases) {
      std::string message = c.message;
      size_t at = message.find("%s");
      if (at != std::string::npos) {
        message.replace(at, 2, t.brute ? "the data points" : "the tree's points");
      }
      expectFatal([&] { qelBatchSearch(subject.target(), c.m, c.p, c.threads, out); }, message);
    }
  }
  EXPECT_EQ(idx, std::vector<QELindex>(4 * 30, 0));  // nothing was searched
}

// A thread count far beyond any machine runs as the most the batch takes,
// with the answers of one thread.
TEST(Batch, AnyThreadCountGivesTheOneThreadAnswers) {
  Points pts = randomPoints(300, 3, 15);
  Points queries = randomPoints(5, 3, 16);
  for (const TargetCase& t : TARGETS) {
    Subject subject(t, pts);
    for (const QELsearchParams& p :
         {params(QEL_SEARCH_STANDARD, 4), params(QEL_SEARCH_RADIUS, 3, 0, 9.0)}) {
      EXPECT_TRUE(batch(subject.target(), queries, p, std::numeric_limits<int>::max()) ==
                  subject.reference(queries, p))
          << t.name << ", kind " << p.kind;
    }
  }
}

// Memory running out in the search threads is reported once, on the calling
// thread, after every thread has been joined; the target is left as it was.
TEST(Batch, ThreadFailureIsReportedOnceOnTheCallingThread) {
  Points pts = randomPoints(500, 3, 13);
  Points queries = randomPoints(300, 3, 14);
  for (const TargetCase& t : TARGETS) {
    Subject subject(t, pts);
    QELsearchParams p = params(QEL_SEARCH_PRIORITY, 4);
    Answers expected = subject.reference(queries, p);
    for (int threads : {2, 3}) {
      SCOPED_TRACE(::testing::Message() << t.name << ", " << threads << " threads");
      test_host::clear();
      std::vector<QELindex> idx(300 * 4);
      std::vector<QELdistance> dist(300 * 4);
      QELbatchOutput out{idx.data(), dist.data(), nullptr, nullptr};
      QueryBlock block(queries, 3, false);
      {
        FailOtherThreadsScope failing;
        EXPECT_THROW(qelBatchSearch(subject.target(), block.m, p, threads, out), QELtestFatal);
      }
      ASSERT_EQ(test_host::errors.size(), 1u);
      EXPECT_EQ(test_host::errors[0], "VORN: Out of memory in a search thread");
      EXPECT_TRUE(batch(subject.target(), queries, p, threads) == expected);
    }
  }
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
// batch between chunks (or, for a brute-force set, between blocks of points);
// a stop asked before the batch starts runs no query. Either way the batch
// says it stopped, and the target answers the next batch as before.
TEST(Batch, StopThroughTheControl) {
  Points pts = randomPoints(3000, 4, 91);
  Points queries = randomPoints(2000, 4, 92);
  QELsearchParams p = params(QEL_SEARCH_STANDARD, 10);
  struct Case {
    int threads;
    int numQueries;  // 8: one group of the brute-force batch, so one chunk
    bool stopFirst;
  } cases[] = {{1, 2000, false}, {1, 8, false}, {1, 2000, true}, {2, 2000, true}};
  for (const TargetCase& t : TARGETS) {
    Subject subject(t, pts);
    for (const Case& c : cases) {
      if (!t.brute && c.numQueries == 8) continue;  // a tree's chunk of 8 never polls inside
      SCOPED_TRACE(::testing::Message() << t.name << ", " << c.threads << " threads, "
                                        << c.numQueries << " queries, stop first " << c.stopFirst);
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
      EXPECT_FALSE(qelBatchSearch(subject.target(), m, p, c.threads, out, &control));
      EXPECT_FALSE(watch.offThread);
      // A tree takes its queries in an order of its own: count the finished ones.
      int finished = 0;
      for (int i = 0; i < c.numQueries; i++) finished += idx[static_cast<size_t>(i) * 10] != -7;
      EXPECT_LT(finished, c.numQueries);  // the last query taken never finished
      bool someFinished = !c.stopFirst && c.numQueries > 8;
      EXPECT_EQ(finished > 0, someFinished);
    }
    EXPECT_TRUE(batch(subject.target(), queries, p, 2) == subject.reference(queries, p)) << t.name;
  }
}

// Searches of one tree from threads of the caller's own, each with its own
// workspace, while the tree is shared.
TEST(Batch, ThreadsOfTheCallersOwnShareOneTree) {
  Points pts = clusteredPoints(3000, 5, 17);
  Points queries = randomPoints(200, 5, 18);
  Subject subject(BD, pts);
  QELkd_tree& tree = *subject.tree();
  QELsearchParams p = params(QEL_SEARCH_STANDARD, 7, 0.0);
  Answers expected = subject.reference(queries, p);
  std::vector<Answers> got(4, expected);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&, t] {
      QELsearchWorkspace ws;
      std::vector<QELdistance> dist(got[t].idx.size());
      for (int i = 0; i < queries.n(); i++) {
        QELqueryCounts c = qelSearchTree(tree, queries.pa()[i], p, ws, got[t].idx.data() + i * 7,
                                         dist.data() + i * 7);
        got[t].visited[i] = c.visited;
      }
      got[t].distBits = bitsOf(dist);
    });
  }
  for (std::thread& t : threads) t.join();
  for (const Answers& a : got) EXPECT_TRUE(a == expected);
}

// Two threads, each building its own tree and running its own batch on two
// threads more, at the same time: each gets what it gets alone.
TEST(Batch, TwoTreesBuiltAndSearchedOnTwoThreadsAtOnce) {
  Points kdPts = clusteredPoints(4000, 4, 19);
  Points bdPts = duplicateHeavyPoints(4000, 3, 20, 50);
  Points kdQueries = randomPoints(300, 4, 21);
  Points bdQueries = randomPoints(300, 3, 22);
  QELsearchParams p = params(QEL_SEARCH_RADIUS, 6, 0.0, 2.5);
  auto answers = [&](const Points& pts, const Points& queries, bool bd) {
    TargetCase t = {"", false, bd, QEL_SPLIT_SUGGEST, QEL_SHRINK_SUGGEST, 2};
    Subject subject(t, pts);
    return batch(subject.target(), queries, p, 2);
  };
  Answers kdAlone = answers(kdPts, kdQueries, false);
  Answers bdAlone = answers(bdPts, bdQueries, true);
  Answers kdTogether, bdTogether;
  std::thread kdThread([&] { kdTogether = answers(kdPts, kdQueries, false); });
  std::thread bdThread([&] { bdTogether = answers(bdPts, bdQueries, true); });
  kdThread.join();
  bdThread.join();
  EXPECT_TRUE(kdTogether == kdAlone);
  EXPECT_TRUE(bdTogether == bdAlone);
}

}  // namespace
