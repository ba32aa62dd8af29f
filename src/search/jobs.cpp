#include "search/jobs.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/error.h"
#include "search/chunk_runner.h"
#include "search/leaf_scan.h"
#include "search/within.h"

namespace {

using qel_search::FoundJob;
using qel_search::FoundLists;
using qel_search::WithinQuery;

// Every point of a brute-force set within the query's radius, in index order.
int bruteWithin(const QELbruteForce& set, const WithinQuery& w, FoundLists* lists) {
  int count = 0;
  for (QELindex i = 0; i < set.numPoints; i++) {
    QELdistance dist;
    if (qel_scan::withinCutoff(w.q, set.points[i], set.dim, w.radius, dist) && w.keeps(i)) {
      if (lists != nullptr) lists->add(dist, i);
      count++;
    }
  }
  return count;
}

qel_search::FoundOrder orderOf(const QELjobParams& params) {
  if (params.kind == QEL_JOB_PAIRS) return qel_search::FOUND_BY_INDEX;
  return params.sort ? qel_search::FOUND_BY_DISTANCE : qel_search::FOUND_AS_OFFERED;
}

// One thread's share of a job: its lists, its workspace and a query's
// coordinates, gathered into one contiguous point.
class JobRunner {
 public:
  JobRunner(const QELjobTarget& target, const QELjobQueries& queries, const QELjobParams& params,
            FoundJob* found, int* counts)
      : target_(target),
        queries_(queries),
        params_(params),
        found_(found),
        counts_(counts),
        lists_(found != nullptr ? &found->newThread() : nullptr),
        point_(static_cast<size_t>(target.dim())) {}

  void run(int begin, int end) {
    for (int j = begin; j < end; j++) runOne(queryAt(j));
  }

 private:
  // A self-join on a tree takes its points in the order of the tree's leaves,
  // so that neighbouring queries walk the same cells while they are in cache.
  int queryAt(int j) const {
    return queries_.self && target_.tree != nullptr ? target_.tree->pointIndex[j] : j;
  }

  QELpt pointOf(int i) {
    if (queries_.self) {
      return target_.tree != nullptr ? target_.tree->points[i] : target_.brute->points[i];
    }
    const QELqueryMatrix& m = queries_.rows;
    const double* first = m.coords + static_cast<size_t>(i) * m.rowStride;
    for (int c = 0; c < m.dim; c++) point_[c] = first[c * m.colStride];
    return point_.data();
  }

  void runOne(int i) {
    if (found_ != nullptr && found_->exceeded()) return;
    WithinQuery w;
    w.q = pointOf(i);
    w.radius = params_.radii != nullptr ? params_.radii[i] : params_.radius;
    w.eps = params_.eps;
    w.skip = queries_.self ? i : QEL_NO_INDEX;
    w.from = params_.kind == QEL_JOB_PAIRS ? i + 1 : 0;
    int count = target_.tree != nullptr
                    ? qel_search::treeWithin(*target_.tree, w, lists_, workspace_)
                    : bruteWithin(*target_.brute, w, lists_);
    if (lists_ != nullptr) {
      found_->record(i, lists_->finish(i, orderOf(params_)));
    } else {
      counts_[i] = count;
    }
  }

  const QELjobTarget& target_;
  const QELjobQueries& queries_;
  const QELjobParams& params_;
  FoundJob* found_;
  int* counts_;
  FoundLists* lists_;
  std::vector<double> point_;
  qel_search::WithinWorkspace workspace_;
};

int numQueries(const QELjobTarget& target, const QELjobQueries& queries) {
  return queries.self ? target.numPoints() : queries.rows.numQueries;
}

void checkRadius(QELdistance radius) {
  if (std::isnan(radius)) qelError("radius must be a number, not NaN", QELerrFatal);
}

}  // namespace

void qelCheckJob(const QELjobTarget& target, const QELjobQueries& queries,
                 const QELjobParams& params, int threads) {
  if (!queries.self) {
    qel_batch::checkShape(queries.rows, target.dim(), "the searched points", threads);
  } else if (threads < 1) {
    qel_batch::checkShape(QELqueryMatrix{nullptr, 0, target.dim(), 0, 0}, target.dim(),
                          "the searched points", threads);
  }
  if (params.kind == QEL_JOB_PAIRS && !queries.self) {
    qelError("A pairs job searches the target's own points: its queries must be the self-join",
             QELerrFatal);
  }
  if (std::isnan(params.eps)) qelError("eps must be a number, not NaN", QELerrFatal);
  if (params.radii == nullptr) checkRadius(params.radius);
  for (int i = 0; params.radii != nullptr && i < numQueries(target, queries); i++) {
    checkRadius(params.radii[i]);
  }
}

QELbatchEnd qelRunJob(const QELjobTarget& target, const QELjobQueries& queries,
                      const QELjobParams& params, int threads, FoundJob* found, int* counts,
                      QELcontrol* control, QELbatchFailure& failure) {
  auto makeRunner = [&]() -> qel_batch::ChunkRunner {
    std::shared_ptr<JobRunner> runner =
        std::make_shared<JobRunner>(target, queries, params, found, counts);
    return [runner](int begin, int end) { runner->run(begin, end); };
  };
  qel_batch::Outcome outcome =
      qel_batch::runChunks(numQueries(target, queries), threads, makeRunner, control);
  if (outcome.failed) {
    std::snprintf(failure.message, sizeof failure.message, "%s", outcome.message);
    return QEL_BATCH_FAILED;
  }
  return outcome.stopped ? QEL_BATCH_STOPPED : QEL_BATCH_DONE;
}
