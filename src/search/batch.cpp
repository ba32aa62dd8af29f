#include "search/batch.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "core/domain.h"
#include "core/error.h"
#include "search/brute_batch.h"
#include "search/chunk_runner.h"
#include "search/walk.h"

namespace {

// One thread's share of a batch: its workspace and a query's coordinates,
// gathered from the matrix into one contiguous point.
class BatchRunner {
 public:
  BatchRunner(const QELkd_tree& tree, const QELqueryMatrix& queries, const QELsearchParams& params,
              const QELbatchOutput& out)
      : tree_(tree), queries_(queries), params_(params), out_(out), point_(queries.dim) {}

  void run(int begin, int end) {
    for (int i = begin; i < end; i++) runOne(i);
  }

 private:
  void runOne(int i) {
    const double* first = queries_.coords + static_cast<size_t>(i) * queries_.rowStride;
    for (int j = 0; j < queries_.dim; j++) point_[j] = first[j * queries_.colStride];
    size_t place = static_cast<size_t>(i) * (params_.k > 0 ? params_.k : 0);
    QELqueryCounts counts = qelSearchTree(tree_, point_.data(), params_, workspace_,
                                          out_.index != nullptr ? out_.index + place : nullptr,
                                          out_.dist != nullptr ? out_.dist + place : nullptr);
    if (out_.inRange != nullptr) out_.inRange[i] = counts.inRange;
    if (out_.visited != nullptr) out_.visited[i] = counts.visited;
  }

  const QELkd_tree& tree_;
  const QELqueryMatrix& queries_;
  const QELsearchParams& params_;
  const QELbatchOutput& out_;
  std::vector<double> point_;
  QELsearchWorkspace workspace_;
};

// Everything the batch allocates lives inside this call, so that it is gone
// by the time a failure is reported.
qel_search::Outcome runTreeBatch(const QELkd_tree& tree, const QELqueryMatrix& queries,
                                 const QELsearchParams& params, int threads,
                                 const QELbatchOutput& out, QELcontrol* control) {
  auto makeRunner = [&]() -> qel_search::ChunkRunner {
    std::shared_ptr<BatchRunner> runner = std::make_shared<BatchRunner>(tree, queries, params, out);
    return [runner](int begin, int end) { runner->run(begin, end); };
  };
  return qel_search::runChunks(queries.numQueries, threads, makeRunner, control);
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

void qelCheckBatch(const QELsearchTarget& target, const QELqueryMatrix& queries,
                   const QELsearchParams& params, int threads) {
  checkShape(queries, target, threads);
  qel_search::checkParams(target.numPoints(), params);
  checkCoordinates(queries);
}

QELbatchEnd qelRunBatch(const QELsearchTarget& target, const QELqueryMatrix& queries,
                        const QELsearchParams& params, int threads, const QELbatchOutput& out,
                        QELcontrol* control, QELbatchFailure& failure) {
  qel_search::Outcome outcome =
      target.tree() != nullptr
          ? runTreeBatch(*target.tree(), queries, params, threads, out, control)
          : qel_search::runBruteBatch(*target.bruteForce(), queries, params, threads, out, control);
  if (outcome.failed) {
    std::snprintf(failure.message, sizeof failure.message, "%s", outcome.message);
    return QEL_BATCH_FAILED;
  }
  return outcome.stopped ? QEL_BATCH_STOPPED : QEL_BATCH_DONE;
}

bool qelBatchSearch(const QELsearchTarget& target, const QELqueryMatrix& queries,
                    const QELsearchParams& params, int threads, const QELbatchOutput& out,
                    QELcontrol* control) {
  qelCheckBatch(target, queries, params, threads);
  QELbatchFailure failure;
  QELbatchEnd end = qelRunBatch(target, queries, params, threads, out, control, failure);
  if (end == QEL_BATCH_FAILED) qelError(failure.message, QELerrFatal);
  return end == QEL_BATCH_DONE;
}
