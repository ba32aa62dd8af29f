/*
 * Takes one query from its parameters to its results. qelSearchTree readies the workspace's parts,
 * searchTree runs the walk that the kind selects, and the finished list is then copied to the
 * outputs. Parameters are checked apart, in checkParams, because its reports go through qelError;
 * the search itself tests none of them and relies on that earlier call.
 */
#include "search/query.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/error.h"
#include "search/results.h"
#include "search/walk.h"
#include "tree/geometry.h"

struct QELsearchWorkspace::Parts {
  std::vector<QELkBest::Slot> room;
  qel_search::PendingStack stack;
  QELboxQueue queue{0};
  qel_search::CellPath path;
};

namespace {

// The box queue of a reentrant search grows as it needs: only memory bounds it,
// so that no tree read from any dump can make it report from a worker thread.
const int UNBOUNDED_QUEUE = INT_MAX - 1;

}  // namespace

QELqueryCounts qel_search::searchTree(const QELkd_tree& tree, QELpt q, const QELsearchParams& p,
                                      QELkBest& best, PendingStack* stack, QELboxQueue* queue,
                                      CellPath& path) {
  // The values are positional and must follow Query's field order. An eps of 0.5 gives the factor
  // 1.5, and -3 gives 2, since the sign is dropped.
  Query s{q,     tree.dim,       std::fabs(1.0 + p.eps),
          &best, pointsOf(tree), p.maxVisit,
          0,     p.radius,       0,
          stack, queue,          Reach{},
          &path};
  s.skip = p.skip;
  if (tree.root == nullptr) return QELqueryCounts{};
  startReach(s);
  path.start(tree.boxLo, tree.boxHi, tree.dim);
  QELdistance rootDist = qelBoxDistance(q, tree.boxLo, tree.boxHi, tree.dim);
  switch (p.kind) {
    case QEL_SEARCH_STANDARD: walkNearest(s, tree.root, rootDist, tree.root->kind); break;
    case QEL_SEARCH_PRIORITY:
      // drainPriority only takes boxes from the queue, so without this push it would end at once.
      queue->push(rootDist, tree.root);
      drainPriority(s, tree.root, rootDist);
      break;
    case QEL_SEARCH_RADIUS: walkWithinRadius(s, tree.root, rootDist, tree.root->kind); break;
  }
  return QELqueryCounts{s.visited, s.inRange};
}

QELsearchWorkspace::QELsearchWorkspace() : parts_(new Parts) {}
// Defined here, where Parts is complete, because unique_ptr needs the full type to delete it.
QELsearchWorkspace::~QELsearchWorkspace() = default;

size_t QELsearchWorkspace::bytesHeld() const {
  // Capacity, not size: a smaller k shrinks the list but keeps its memory.
  return parts_->room.capacity() * sizeof(QELkBest::Slot) + parts_->stack.bytesHeld() +
         parts_->queue.bytesHeld() + parts_->path.bytesHeld();
}

void qelCheckSearch(const QELkd_tree& tree, const QELsearchParams& params) {
  qel_search::checkParams(tree.numPoints, params);
}

void qel_search::checkParams(int numPoints, const QELsearchParams& params) {
  if (params.kind == QEL_SEARCH_STANDARD && numPoints < params.k) {
    qelReportTooManyNeighbors(params.k, numPoints);
  }
  if (std::isnan(params.eps)) qelError("eps must be a number, not NaN", QELerrFatal);
  if (params.maxVisit < 0) {
    // The longest message, with -2147483648, takes 59 bytes including its terminator.
    char msg[80];
    std::snprintf(msg, sizeof msg, "maxVisit must be at least 0 (0: no limit), not %d",
                  params.maxVisit);
    qelError(msg, QELerrFatal);
  }
  if (params.kind == QEL_SEARCH_RADIUS && std::isnan(params.radius)) {
    qelError("radius must be a number, not NaN", QELerrFatal);
  }
}

QELqueryCounts qelSearchTree(const QELkd_tree& tree, const double* query,
                             const QELsearchParams& params, QELsearchWorkspace& workspace,
                             QELindexArray indexOut, QELdistanceArray distOut) {
  QELsearchWorkspace::Parts& parts = *workspace.parts_;
  // Must precede best, which is given the pointer to this storage; a later resize could move it.
  parts.room.resize(QELkBest::roomNeeded(params.k, tree.numPoints));
  QELkBest best(params.k, tree.numPoints, parts.room.data());
  // A priority query can stop with boxes still queued, as at its visit limit, so each query resets
  // the queue first.
  parts.queue.reset(UNBOUNDED_QUEUE);
  // The search reads the query and never writes it.
  QELqueryCounts counts = qel_search::searchTree(tree, const_cast<QELpt>(query), params, best,
                                                 &parts.stack, &parts.queue, parts.path);
  qelCopyResults(best, params.k, indexOut, distOut);
  return counts;
}
