#include "search/batch.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "core/error.h"
#include "search/chunk_runner.h"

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
qel_batch::Outcome runBatch(const QELkd_tree& tree, const QELqueryMatrix& queries,
                            const QELsearchParams& params, int threads, const QELbatchOutput& out,
                            QELcontrol* control) {
  auto makeRunner = [&]() -> qel_batch::ChunkRunner {
    std::shared_ptr<BatchRunner> runner = std::make_shared<BatchRunner>(tree, queries, params, out);
    return [runner](int begin, int end) { runner->run(begin, end); };
  };
  return qel_batch::runChunks(queries.numQueries, threads, makeRunner, control);
}

}  // namespace

void qel_batch::checkShape(const QELqueryMatrix& queries, int pointDim, const char* points,
                           int threads) {
  char msg[160];
  msg[0] = '\0';
  if (threads < 1) {
    std::snprintf(msg, sizeof msg, "threads must be at least 1, not %d", threads);
  } else if (queries.numQueries < 0) {
    std::snprintf(msg, sizeof msg, "The number of queries must not be negative, not %d",
                  queries.numQueries);
  } else if (queries.dim != pointDim) {
    std::snprintf(msg, sizeof msg, "The queries have %d coordinates but %s have %d", queries.dim,
                  points, pointDim);
  }
  if (msg[0] != '\0') qelError(msg, QELerrFatal);
}

void qelCheckBatch(const QELkd_tree& tree, const QELqueryMatrix& queries,
                   const QELsearchParams& params, int threads) {
  qel_batch::checkShape(queries, tree.dim, "the tree's points", threads);
  qelCheckSearch(tree, params);
}

QELbatchEnd qelRunBatch(const QELkd_tree& tree, const QELqueryMatrix& queries,
                        const QELsearchParams& params, int threads, const QELbatchOutput& out,
                        QELcontrol* control, QELbatchFailure& failure) {
  qel_batch::Outcome outcome = runBatch(tree, queries, params, threads, out, control);
  if (outcome.failed) {
    std::snprintf(failure.message, sizeof failure.message, "%s", outcome.message);
    return QEL_BATCH_FAILED;
  }
  return outcome.stopped ? QEL_BATCH_STOPPED : QEL_BATCH_DONE;
}

bool qelBatchSearch(const QELkd_tree& tree, const QELqueryMatrix& queries,
                    const QELsearchParams& params, int threads, const QELbatchOutput& out,
                    QELcontrol* control) {
  qelCheckBatch(tree, queries, params, threads);
  QELbatchFailure failure;
  QELbatchEnd end = qelRunBatch(tree, queries, params, threads, out, control, failure);
  if (end == QEL_BATCH_FAILED) qelError(failure.message, QELerrFatal);
  return end == QEL_BATCH_DONE;
}
