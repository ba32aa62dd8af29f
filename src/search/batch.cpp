#include "search/batch.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/domain.h"
#include "core/error.h"
#include "core/point_address.h"
#include "search/brute_batch.h"
#include "search/chunk_runner.h"
#include "search/query_order.h"
#include "search/walk.h"
#include "search/within.h"

namespace {

// One thread's share of a batch: its workspace and a query's coordinates,
// gathered from the matrix into one contiguous point.
class BatchRunner {
 public:
  BatchRunner(const QELkd_tree& tree, const QELbatchQueries& queries, const QELsearchParams& params,
              const QELbatchOutput& out)
      : tree_(tree),
        queries_(queries),
        params_(params),
        out_(out),
        point_(tree.dim),
        index_(static_cast<size_t>(params.k > 0 ? params.k : 0)),
        dist_(index_.size()) {}

  void run(int begin, int end) {
    for (int j = begin; j < end; j++) runOne(j, queries_.queryAt(tree_, j));
  }

 private:
  void runOne(int j, int i) {
    QELsearchParams p = params_;
    if (queries_.selfJoin) p.skip = i;
    if (queries_.radii != nullptr) p.radius = queries_.radii[i];
    const double* q = queries_.point(tree_, j, i, point_.data());
    int at = queries_.resultAt(j, i);
    if (countsAlone(p)) {
      int count = countWithin(j, q, p);
      // -1: a node of a class the library did not make, which the radius search counts through
      if (count >= 0) {
        out_.inRange[at] = count;
        return;
      }
    }
    QELqueryCounts counts = qelSearchTree(tree_, q, p, workspace_, index_.data(), dist_.data());
    for (int m = 0; m < p.k; m++) {
      size_t place = out_.place(at, m, p.k, queries_.count());
      if (out_.index != nullptr) out_.index[place] = index_[m];
      if (out_.dist != nullptr) out_.dist[place] = dist_[m];
    }
    if (out_.inRange != nullptr) out_.inRange[at] = counts.inRange;
    if (out_.visited != nullptr) out_.visited[at] = counts.visited;
  }

  // A radius search asked for its count alone, with no visit limit and no
  // visits wanted: the counting job's walk, which takes cells whole, gives the
  // same count.
  bool countsAlone(const QELsearchParams& p) const {
    return p.kind == QEL_SEARCH_RADIUS && p.k == 0 && p.maxVisit == 0 && out_.inRange != nullptr &&
           out_.visited == nullptr;
  }
  int countWithin(int j, const double* q, const QELsearchParams& p) {
    qel_search::WithinQuery w;
    w.q = const_cast<QELpt>(q);
    w.radius = p.radius;
    w.eps = p.eps;
    w.skip = p.skip;
    w.skipAt = queries_.selfJoin ? queries_.leafAt(j) : -1;  // where in pointIndex it is
    return qel_search::treeWithin(tree_, w, nullptr, within_);
  }

  const QELkd_tree& tree_;
  const QELbatchQueries& queries_;
  const QELsearchParams& params_;
  const QELbatchOutput& out_;
  std::vector<double> point_;
  std::vector<QELindex> index_;  // one query's results, before they go to their places
  std::vector<QELdistance> dist_;
  QELsearchWorkspace workspace_;
  qel_search::WithinWorkspace within_;
};

// Everything the batch allocates lives inside this call, so that it is gone
// by the time a failure is reported.
qel_search::Outcome runTreeBatch(const QELkd_tree& tree, const QELbatchQueries& queries,
                                 const QELsearchParams& params, int threads,
                                 const QELbatchOutput& out, QELcontrol* control) {
  auto makeRunner = [&]() -> qel_search::ChunkRunner {
    std::shared_ptr<BatchRunner> runner = std::make_shared<BatchRunner>(tree, queries, params, out);
    return [runner](int begin, int end) { runner->run(begin, end); };
  };
  return qel_search::runChunks(queries.count(), threads, makeRunner, control);
}

// Reports through qelError what no batch can run: a thread count below 1, a
// negative number of queries, queries whose dimension is not the target's.
void checkShape(const QELqueryMatrix& queries, const QELsearchTarget& target, int threads) {
  char msg[160];
  msg[0] = '\0';
  if (threads < 1) {
    std::snprintf(msg, sizeof msg, "threads must be at least 1, not %d", threads);
  } else if (queries.numQueries < 0) {
    std::snprintf(msg, sizeof msg, "The number of queries must not be negative, not %d",
                  queries.numQueries);
  } else if (queries.dim != target.dim()) {
    std::snprintf(msg, sizeof msg, "The queries have %d coordinates but %s have %d", queries.dim,
                  target.tree() != nullptr ? "the tree's points" : "the data points", target.dim());
  }
  if (msg[0] != '\0') qelError(msg, QELerrFatal);
}

// Reports through qelError the first query coordinate that is NaN or beyond
// the domain, where no answer is exact.
void checkCoordinates(const QELqueryMatrix& queries) {
  for (int i = 0; i < queries.numQueries; i++) {
    const double* row = queries.coords + static_cast<size_t>(i) * queries.rowStride;
    for (int j = 0; j < queries.dim; j++) {
      double x = row[j * queries.colStride];
      if (!qelCoordInDomain(x)) qelReportOutsideDomain(i, j, x, "query");
    }
  }
}

}  // namespace

QELbatchQueries QELbatchQueries::selfJoinOf(const QELsearchTarget& target) {
  QELbatchQueries queries(QELqueryMatrix::rowMajor(nullptr, target.numPoints(), target.dim()));
  queries.selfJoin = true;
  return queries;
}

QELbatchQueries QELbatchQueries::selfJoinStretch(const QELkd_tree& tree, int first, int count) {
  QELbatchQueries queries(QELqueryMatrix::rowMajor(nullptr, count, tree.dim));
  queries.selfJoin = true;
  queries.stretchFirst = first;
  return queries;
}

const double* QELbatchQueries::point(const QELsearchTarget& target, int j, int i,
                                     double* scratch) const {
  if (selfJoin) {
    const QELkd_tree* tree = target.tree();
    if (tree == nullptr) return target.bruteForce()->points[i];
    if (tree->leafOrderedCoords() != nullptr) {
      return tree->leafOrderedCoords() + static_cast<size_t>(leafAt(j)) * tree->dim;
    }
    return qel_core::pointAt(tree->points, tree->coordinateBlock(), i, tree->dim);
  }
  const double* first = rows.coords + static_cast<size_t>(i) * rows.rowStride;
  for (int c = 0; c < rows.dim; c++) scratch[c] = first[c * rows.colStride];
  return scratch;
}

namespace {

// Reports through qelError a self-join stretch that a target cannot run.
void checkStretch(const QELsearchTarget& target, const QELbatchQueries& queries) {
  if (queries.stretchFirst < 0) return;
  if (!queries.selfJoin || target.tree() == nullptr) {
    qelError("A stretch of points is a part of a self-join on a tree", QELerrFatal);
  }
  if (queries.stretchFirst + static_cast<long long>(queries.count()) > target.numPoints()) {
    char msg[160];
    std::snprintf(msg, sizeof msg, "Points %d to %lld of the self-join are beyond the tree's %d",
                  queries.stretchFirst + 1,
                  queries.stretchFirst + static_cast<long long>(queries.count()),
                  target.numPoints());
    qelError(msg, QELerrFatal);
  }
}

}  // namespace

void qelCheckBatch(const QELsearchTarget& target, const QELbatchQueries& queries,
                   const QELsearchParams& params, int threads) {
  checkShape(queries.rows, target, threads);
  checkStretch(target, queries);
  qel_search::checkParams(queries.pointsOffered(target), params);
  int radii = queries.stretchFirst >= 0 ? target.numPoints() : queries.count();
  for (int i = 0; queries.radii != nullptr && i < radii; i++) {
    if (std::isnan(queries.radii[i])) qelError("radius must be a number, not NaN", QELerrFatal);
  }
  // A self-join's queries are the target's points, which its build checked.
  if (!queries.selfJoin) checkCoordinates(queries.rows);
}

QELbatchEnd qelRunBatch(const QELsearchTarget& target, const QELbatchQueries& queries,
                        const QELsearchParams& params, int threads, const QELbatchOutput& out,
                        QELcontrol* control, QELbatchFailure& failure) {
  QELbatchQueries taken = queries;
  std::vector<int> order;
  if (!qel_search::takeInSpatialOrder(target, taken, order, failure)) return QEL_BATCH_FAILED;
  qel_search::Outcome outcome =
      target.tree() != nullptr
          ? runTreeBatch(*target.tree(), taken, params, threads, out, control)
          : qel_search::runBruteBatch(*target.bruteForce(), queries, params, threads, out, control);
  if (outcome.failed) {
    std::snprintf(failure.message, sizeof failure.message, "%s", outcome.message);
    return QEL_BATCH_FAILED;
  }
  return outcome.stopped ? QEL_BATCH_STOPPED : QEL_BATCH_DONE;
}

bool qelBatchSearch(const QELsearchTarget& target, const QELbatchQueries& queries,
                    const QELsearchParams& params, int threads, const QELbatchOutput& out,
                    QELcontrol* control) {
  qelCheckBatch(target, queries, params, threads);
  QELbatchFailure failure;
  QELbatchEnd end = qelRunBatch(target, queries, params, threads, out, control, failure);
  if (end == QEL_BATCH_FAILED) qelError(failure.message, QELerrFatal);
  return end == QEL_BATCH_DONE;
}
