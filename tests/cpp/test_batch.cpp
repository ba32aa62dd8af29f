// The threaded batch and the reentrant search give, query by query, exactly
// what the legacy single-threaded searches give: indices, distances, counts and
// visits, whatever the number of threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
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
  std::vector<QELdistance> dist;
  std::vector<int> inRange;
  std::vector<int> visited;
  bool operator==(const Answers& o) const {
    return idx == o.idx && dist == o.dist && inRange == o.inRange && visited == o.visited;
  }
};

// The legacy member for each query in turn, with the visit limit set globally.
Answers legacy(QELkd_tree& tree, const Points& queries, const QELsearchParams& p) {
  int nq = queries.n();
  Answers a{std::vector<QELindex>(static_cast<size_t>(nq) * p.k),
            std::vector<QELdistance>(static_cast<size_t>(nq) * p.k), std::vector<int>(nq, 0),
            std::vector<int>(nq, 0)};
  qelMaxPtsVisit(p.maxVisit);
  for (int i = 0; i < nq; i++) {
    QELindex* idx = a.idx.data() + static_cast<size_t>(i) * p.k;
    QELdistance* dist = a.dist.data() + static_cast<size_t>(i) * p.k;
    switch (p.kind) {
      case QEL_SEARCH_STANDARD:
        tree.qelkSearch(queries.pa()[i], p.k, idx, dist, p.eps);
        a.visited[i] = QELptsVisited;
        break;
      case QEL_SEARCH_PRIORITY:
        tree.qelkPriSearch(queries.pa()[i], p.k, idx, dist, p.eps);
        a.visited[i] = QELptsVisited;
        break;
      case QEL_SEARCH_RADIUS:
        a.inRange[i] = tree.qelkFRSearch(queries.pa()[i], p.radius, p.k, idx, dist, p.eps);
        a.visited[i] = QELkdFRPtsVisited;
        break;
    }
  }
  qelMaxPtsVisit(0);
  return a;
}

// The queries as one row-major block, the layout qelAllocPts gives them.
QELqueryMatrix matrixOf(const Points& queries, int dim) {
  return QELqueryMatrix::rowMajor(queries.n() > 0 ? queries.pa()[0] : nullptr, queries.n(), dim);
}

Answers batch(const QELkd_tree& tree, const Points& queries, const QELsearchParams& p, int threads,
              QELcontrol* control = nullptr) {
  int nq = queries.n();
  Answers a{std::vector<QELindex>(static_cast<size_t>(nq) * p.k, -7),
            std::vector<QELdistance>(static_cast<size_t>(nq) * p.k, -7.0), std::vector<int>(nq, -7),
            std::vector<int>(nq, -7)};
  QELbatchOutput out;
  out.index = a.idx.data();
  out.dist = a.dist.data();
  out.inRange = a.inRange.data();
  out.visited = a.visited.data();
  EXPECT_TRUE(qelBatchSearch(tree, matrixOf(queries, tree.dim), p, threads, out, control));
  return a;
}

QELsearchParams params(QELsearchKind kind, int k, double eps, QELdistance radius = 0,
                       int maxVisit = 0) {
  QELsearchParams p;
  p.kind = kind;
  p.k = k;
  p.eps = eps;
  p.radius = radius;
  p.maxVisit = maxVisit;
  return p;
}

std::unique_ptr<QELkd_tree> makeTree(const Points& pts, bool bd, QELsplitRule split,
                                     QELshrinkRule shrink, int bucket) {
  if (bd) return std::make_unique<QELbd_tree>(pts.pa(), pts.n(), pts.dim(), bucket, split, shrink);
  return std::make_unique<QELkd_tree>(pts.pa(), pts.n(), pts.dim(), bucket, split);
}

struct TreeCase {
  const char* name;
  bool bd;
  QELsplitRule split;
  QELshrinkRule shrink;
  int bucket;
};

const TreeCase TREES[] = {{"kd sl_midpt", false, QEL_SPLIT_SUGGEST, QEL_SHRINK_NONE, 1},
                          {"kd kd", false, QEL_SPLIT_KD, QEL_SHRINK_NONE, 3},
                          {"kd fair", false, QEL_SPLIT_FAIR, QEL_SHRINK_NONE, 1},
                          {"bd simple", true, QEL_SPLIT_SUGGEST, QEL_SHRINK_SIMPLE, 1},
                          {"bd centroid", true, QEL_SPLIT_MIDPT, QEL_SHRINK_CENTROID, 2},
                          {"bd sl_fair", true, QEL_SPLIT_SL_FAIR, QEL_SHRINK_SIMPLE, 4}};

const QELsearchParams SEARCHES[] = {
    params(QEL_SEARCH_STANDARD, 5, 0.0),        params(QEL_SEARCH_STANDARD, 3, 0.5),
    params(QEL_SEARCH_STANDARD, 4, 0.0, 0, 40), params(QEL_SEARCH_PRIORITY, 5, 0.0),
    params(QEL_SEARCH_PRIORITY, 2, 1.0),        params(QEL_SEARCH_PRIORITY, 6, 0.0, 0, 25),
    params(QEL_SEARCH_RADIUS, 4, 0.0, 3.0),     params(QEL_SEARCH_RADIUS, 30, 0.2, 6.0),
    params(QEL_SEARCH_RADIUS, 2, 0.0, 8.0, 30)};

TEST(Batch, ThreadsGiveTheLegacyAnswersQueryByQuery) {
  for (DataKind kind : {DataKind::Clustered, DataKind::DuplicateHeavy}) {
    Points pts = makePoints(kind, 600, 3, 11);
    Points queries = randomPoints(97, 3, 12);
    for (const TreeCase& t : TREES) {
      std::unique_ptr<QELkd_tree> tree = makeTree(pts, t.bd, t.split, t.shrink, t.bucket);
      for (const QELsearchParams& p : SEARCHES) {
        Answers expected = legacy(*tree, queries, p);
        for (int threads : {1, 2, 3, 8}) {
          SCOPED_TRACE(::testing::Message()
                       << kindName(kind) << ", " << t.name << ", kind " << p.kind << " k " << p.k
                       << " eps " << p.eps << " limit " << p.maxVisit << ", threads " << threads);
          EXPECT_TRUE(batch(*tree, queries, p, threads) == expected);
        }
      }
    }
  }
  EXPECT_TRUE(test_host::errors.empty());
}

TEST(Batch, MoreThreadsThanQueriesAndNoQueries) {
  Points pts = randomPoints(200, 2, 3);
  QELkd_tree tree(pts.pa(), pts.n(), 2);
  for (int nq : {0, 1, 2}) {
    Points queries = randomPoints(nq, 2, 4);
    QELsearchParams p = params(QEL_SEARCH_STANDARD, 3, 0.0);
    EXPECT_TRUE(batch(tree, queries, p, 8) == legacy(tree, queries, p)) << nq << " queries";
  }
}

// A column-major matrix, as R hands one over, gives the same answers as rows.
TEST(Batch, ColumnMajorQueries) {
  Points pts = randomPoints(300, 3, 5);
  Points queries = randomPoints(40, 3, 6);
  QELkd_tree tree(pts.pa(), pts.n(), 3);
  std::vector<double> columns(40 * 3);
  for (int i = 0; i < 40; i++) {
    for (int j = 0; j < 3; j++) columns[j * 40 + i] = queries[i][j];
  }
  QELsearchParams p = params(QEL_SEARCH_RADIUS, 4, 0.0, 4.0);
  Answers expected = legacy(tree, queries, p);
  Answers got{std::vector<QELindex>(160), std::vector<QELdistance>(160), std::vector<int>(40),
              std::vector<int>(40)};
  QELbatchOutput out{got.idx.data(), got.dist.data(), got.inRange.data(), got.visited.data()};
  EXPECT_TRUE(qelBatchSearch(tree, QELqueryMatrix::columnMajor(columns.data(), 40, 3), p, 2, out));
  EXPECT_TRUE(got == expected);
}

// The priority and radius searches take k beyond the number of points, keeping
// only room for the points; places beyond them are empty.
TEST(Batch, KBeyondThePointsNeedsRoomForThePointsOnly) {
  Points pts = randomPoints(50, 2, 7);
  Points queries = randomPoints(3, 2, 8);
  QELkd_tree tree(pts.pa(), pts.n(), 2);
  for (QELsearchKind kind : {QEL_SEARCH_PRIORITY, QEL_SEARCH_RADIUS}) {
    QELsearchParams p = params(kind, 80, 0.0, 1e9);
    Answers got = batch(tree, queries, p, 2);
    EXPECT_TRUE(got == legacy(tree, queries, p));
    EXPECT_EQ(got.idx[79], QEL_NO_INDEX);
    EXPECT_EQ(got.dist[79], QEL_DIST_MAX);
    EXPECT_NE(got.idx[49], QEL_NO_INDEX);
  }
  QELsearchWorkspace ws;
  std::vector<QELindex> idx(1 << 20);
  std::vector<QELdistance> dist(1 << 20);
  qelSearchTree(tree, queries.pa()[0], params(QEL_SEARCH_PRIORITY, 1 << 20, 0.0), ws, idx.data(),
                dist.data());
  EXPECT_LT(ws.bytesHeld(), 64u * 1024u);
  EXPECT_EQ(idx[50], QEL_NO_INDEX);
}

TEST(Batch, RefusalsComeFromTheCallingThreadBeforeAnyWork) {
  Points pts = randomPoints(20, 2, 9);
  Points queries = randomPoints(4, 2, 10);
  QELkd_tree tree(pts.pa(), pts.n(), 2);
  std::vector<QELindex> idx(4 * 30);
  std::vector<QELdistance> dist(4 * 30);
  QELbatchOutput out{idx.data(), dist.data(), nullptr, nullptr};
  QELqueryMatrix m = matrixOf(queries, 2);
  struct Case {
    QELsearchParams p;
    int threads;
    QELqueryMatrix m;
    const char* message;
  } cases[] = {
      {params(QEL_SEARCH_STANDARD, 21, 0.0), 2, m,
       "Requesting more near neighbors than data points. k is 21 and there are 20 data points."},
      {params(QEL_SEARCH_STANDARD, 1, std::nan("")), 2, m, "eps must be a number, not NaN"},
      {params(QEL_SEARCH_RADIUS, 1, 0.0, std::nan("")), 2, m, "radius must be a number, not NaN"},
      {params(QEL_SEARCH_STANDARD, 1, 0.0), 0, m, "threads must be at least 1, not 0"},
      {params(QEL_SEARCH_STANDARD, 1, 0.0), 2, QELqueryMatrix::rowMajor(m.coords, 4, 3),
       "The queries have 3 coordinates but the tree's points have 2"},
  };
  for (const Case& c : cases) {
    expectFatal([&] { qelBatchSearch(tree, c.m, c.p, c.threads, out); }, c.message);
  }
  EXPECT_EQ(idx, std::vector<QELindex>(4 * 30, 0));  // nothing was searched
}

// Memory running out in the search threads is reported once, on the calling
// thread, after every thread has been joined; the tree is left as it was.
TEST(Batch, ThreadFailureIsReportedOnceOnTheCallingThread) {
  Points pts = randomPoints(500, 3, 13);
  Points queries = randomPoints(300, 3, 14);
  QELbd_tree tree(pts.pa(), pts.n(), 3);
  QELsearchParams p = params(QEL_SEARCH_PRIORITY, 4, 0.0);
  Answers expected = legacy(tree, queries, p);
  for (int threads : {2, 3}) {
    test_host::clear();
    std::vector<QELindex> idx(300 * 4);
    std::vector<QELdistance> dist(300 * 4);
    QELbatchOutput out{idx.data(), dist.data(), nullptr, nullptr};
    {
      FailOtherThreadsScope failing;
      EXPECT_THROW(qelBatchSearch(tree, matrixOf(queries, 3), p, threads, out), QELtestFatal);
    }
    ASSERT_EQ(test_host::errors.size(), 1u);
    EXPECT_EQ(test_host::errors[0], "VORN: Out of memory in a search thread");
    EXPECT_TRUE(batch(tree, queries, p, threads) == expected);
  }
}

// A stop asked from the poll, which runs on the calling thread, ends the batch
// between chunks; a stop asked before the batch starts runs no query. Either
// way the tree answers the next batch as before.
TEST(Batch, StopBetweenChunks) {
  Points pts = randomPoints(2000, 4, 15);
  Points queries = randomPoints(3000, 4, 16);
  QELkd_tree tree(pts.pa(), pts.n(), 4);
  QELsearchParams p = params(QEL_SEARCH_STANDARD, 10, 0.0);
  struct Watch {
    std::thread::id caller;
    int calls;
    bool offThread;
  };
  auto pollOnce = [](QELcontrol& c, double done, double total) {
    Watch& w = *static_cast<Watch*>(c.userData);
    w.calls++;
    if (std::this_thread::get_id() != w.caller) w.offThread = true;
    if (done > 0 && done < total) c.stop.store(true);
  };
  for (int threads : {1, 2}) {
    for (bool stopFirst : {false, true}) {
      if (threads > 1 && !stopFirst) continue;  // when it polls depends on the threads' pace
      SCOPED_TRACE(::testing::Message() << threads << " threads, stop first " << stopFirst);
      Watch watch{std::this_thread::get_id(), 0, false};
      QELcontrol control;
      control.userData = &watch;
      control.poll = pollOnce;
      control.stop.store(stopFirst);
      std::vector<QELindex> idx(3000 * 10, -7);
      std::vector<QELdistance> dist(3000 * 10);
      QELbatchOutput out{idx.data(), dist.data(), nullptr, nullptr};
      EXPECT_FALSE(qelBatchSearch(tree, matrixOf(queries, 4), p, threads, out, &control));
      EXPECT_FALSE(watch.offThread);
      EXPECT_EQ(idx.back(), -7);  // the last chunk never ran
      if (stopFirst) {
        EXPECT_EQ(idx.front(), -7);
      } else {
        EXPECT_NE(idx.front(), -7);
      }
      EXPECT_TRUE(batch(tree, queries, p, threads) == legacy(tree, queries, p));
    }
  }
}

// Searches of one tree from threads of the caller's own, each with its own
// workspace, while the tree is shared.
TEST(Batch, ThreadsOfTheCallersOwnShareOneTree) {
  Points pts = clusteredPoints(3000, 5, 17);
  Points queries = randomPoints(200, 5, 18);
  QELbd_tree tree(pts.pa(), pts.n(), 5);
  QELsearchParams p = params(QEL_SEARCH_STANDARD, 7, 0.0);
  Answers expected = legacy(tree, queries, p);
  std::vector<Answers> got(4, expected);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&, t] {
      QELsearchWorkspace ws;
      for (int i = 0; i < queries.n(); i++) {
        QELqueryCounts c = qelSearchTree(tree, queries.pa()[i], p, ws, got[t].idx.data() + i * 7,
                                         got[t].dist.data() + i * 7);
        got[t].visited[i] = c.visited;
      }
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
    std::unique_ptr<QELkd_tree> tree = makeTree(pts, bd, QEL_SPLIT_SUGGEST, QEL_SHRINK_SUGGEST, 2);
    return batch(*tree, queries, p, 2);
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
