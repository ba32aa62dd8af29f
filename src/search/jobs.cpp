#include "search/jobs.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "core/error.h"
#include "search/chunk_runner.h"
#include "search/leaf_scan.h"
#include "search/query_order.h"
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
    // The radius is inclusive: with radius 2, a point at offsets (1, 1) sums to exactly 2 and is
    // kept.
    if (qel_search::withinCutoff(w.q, set.points[i], set.dim, w.radius, dist) && w.keeps(i)) {
      if (lists != nullptr) lists->add(dist, i);
      count++;
    }
  }
  return count;
}

qel_search::FoundOrder orderOf(const QELjobParams& params) {
  // Pairs come by index whatever params.sort says.
  if (params.kind == QEL_JOB_PAIRS) return qel_search::FOUND_BY_INDEX;
  return params.sort ? qel_search::FOUND_BY_DISTANCE : qel_search::FOUND_AS_OFFERED;
}

// One thread's share of a job: its lists, its workspace and a query's
// coordinates, gathered into one contiguous point.
class JobRunner {
 public:
  JobRunner(const QELsearchTarget& target, const QELbatchQueries& queries,
            const QELjobParams& params, FoundJob* found, int* counts)
      : target_(target),
        queries_(queries),
        params_(params),
        found_(found),
        counts_(counts),
        lists_(found != nullptr ? &found->newThread() : nullptr),
        point_(static_cast<size_t>(target.dim())) {}

  void run(int begin, int end) {
    for (int j = begin; j < end; j++) runOne(j, queries_.queryAt(target_, j));
  }

 private:
  void runOne(int j, int i) {
    // Once the bound is passed, the remaining queries fall through unrecorded; that is not
    // reported as a failure, so the caller has to ask found.exceeded().
    if (found_ != nullptr && found_->exceeded()) return;
    WithinQuery w;
    w.q = const_cast<QELpt>(queries_.point(target_, j, i, point_.data()));
    w.radius = queries_.radii != nullptr ? queries_.radii[i] : params_.radius;
    w.eps = params_.eps;
    w.skip = queries_.selfJoin ? i : QEL_NO_INDEX;
    w.skipAt = queries_.selfJoin ? j : -1;  // a self-join on a tree takes point j of its pointIndex
    // Each pair is found once, from its lower index: query 3 starts at point 4 and finds 7, while
    // query 7 starts at 8.
    w.from = params_.kind == QEL_JOB_PAIRS ? i + 1 : 0;
    int count = target_.tree() != nullptr
                    ? qel_search::treeWithin(*target_.tree(), w, lists_, workspace_)
                    : bruteWithin(*target_.bruteForce(), w, lists_);
    if (lists_ != nullptr) {
      found_->record(i, lists_->finish(i, orderOf(params_)));
    } else {
      // bruteWithin counts up from 0, so only the tree search can give a negative count, which is
      // no number of points.
      if (count < 0) qel_search::refuseForeignNode();
      counts_[i] = count;
    }
  }

  const QELsearchTarget& target_;
  const QELbatchQueries& queries_;
  const QELjobParams& params_;
  FoundJob* found_;
  int* counts_;
  FoundLists* lists_;
  std::vector<double> point_;
  qel_search::WithinWorkspace workspace_;
};

}  // namespace

void qelCheckJob(const QELsearchTarget& target, const QELbatchQueries& queries,
                 const QELjobParams& params, int threads) {
  QELsearchParams radius;
  radius.kind = QEL_SEARCH_RADIUS;
  radius.radius = params.radius;
  radius.eps = params.eps;
  qelCheckBatch(target, queries, radius, threads);
  if (queries.stretchFirst >= 0) {
    qelError("A job runs over all of its queries, not over a stretch of a self-join", QELerrFatal);
  }
  if (params.kind == QEL_JOB_PAIRS && !queries.selfJoin) {
    qelError("A pairs job searches the target's own points: its queries must be the self-join",
             QELerrFatal);
  }
}

QELbatchEnd qelRunJob(const QELsearchTarget& target, const QELbatchQueries& queries,
                      const QELjobParams& params, int threads, FoundJob* found, int* counts,
                      QELcontrol* control, QELbatchFailure& failure) {
  QELbatchQueries taken = queries;
  std::vector<int> order;
  if (!qel_search::takeInSpatialOrder(target, taken, order, failure)) return QEL_BATCH_FAILED;
  auto makeRunner = [&]() -> qel_search::ChunkRunner {
    std::shared_ptr<JobRunner> runner =
        std::make_shared<JobRunner>(target, taken, params, found, counts);
    // Copies of the returned function share one runner, and so its lists and workspace; the runner
    // refers to taken, which must outlive it.
    return [runner](int begin, int end) { runner->run(begin, end); };
  };
  qel_search::Outcome outcome =
      qel_search::runChunks(queries.count(), threads, makeRunner, control);
  // Failure is tested before a stop, so a run that had both reports the failure.
  if (outcome.failed) {
    std::snprintf(failure.message, sizeof failure.message, "%s", outcome.message);
    return QEL_BATCH_FAILED;
  }
  return outcome.stopped ? QEL_BATCH_STOPPED : QEL_BATCH_DONE;
}
