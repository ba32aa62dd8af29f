#include "search/query.h"

#include <climits>
#include <cmath>
#include <cstdio>

#include "core/error.h"
#include "search/results.h"
#include "tree/geometry.h"

namespace {

// The box queue of a reentrant search grows as it needs: only memory bounds it,
// so that no tree read from any dump can make it report from a worker thread.
const int UNBOUNDED_QUEUE = INT_MAX - 1;

QELdistance rootDistance(const QELkd_tree& tree, QELpt q) {
  return qelBoxDistance(q, tree.boxLo, tree.boxHi, tree.dim);
}

QELqueryCounts standard(const QELkd_tree& tree, QELpt q, const QELsearchParams& p, QELkBest& best,
                        qel_search::PendingStack& stack) {
  QELkdQuery s{q, tree.dim, std::fabs(1.0 + p.eps), &best, qelPointsOf(tree), p.maxVisit,
               0, &stack};
  qelKdWalk(s, tree.root, rootDistance(tree, q), tree.root->kind);
  return QELqueryCounts{s.visited, 0};
}

QELqueryCounts priority(const QELkd_tree& tree, QELpt q, const QELsearchParams& p, QELkBest& best,
                        QELboxQueue& queue) {
  queue.reset(UNBOUNDED_QUEUE);
  QELprQuery s{q,          tree.dim, std::fabs(1.0 + p.eps), &best, qelPointsOf(tree), &queue,
               p.maxVisit, 0};
  queue.push(rootDistance(tree, q), tree.root);
  qelPrDrain(s);
  return QELqueryCounts{s.visited, 0};
}

QELqueryCounts fixedRadius(const QELkd_tree& tree, QELpt q, const QELsearchParams& p,
                           QELkBest& best, qel_search::PendingStack& stack) {
  QELfrQuery s{q, tree.dim, p.radius, std::fabs(1.0 + p.eps), &best, qelPointsOf(tree), p.maxVisit,
               0, 0,        &stack};
  qelFrWalk(s, tree.root, rootDistance(tree, q), tree.root->kind);
  return QELqueryCounts{s.visited, s.inRange};
}

}  // namespace

size_t QELsearchWorkspace::bytesHeld() const {
  return room_.capacity() * sizeof(QELkBest::Slot) + stack_.bytesHeld() + queue_.bytesHeld();
}

void qelCheckSearch(const QELkd_tree& tree, const QELsearchParams& params) {
  if (params.kind == QEL_SEARCH_STANDARD && tree.numPoints < params.k) {
    qelReportTooManyNeighbors(params.k, tree.numPoints);
  }
  if (std::isnan(params.eps)) qelError("eps must be a number, not NaN", QELerrFatal);
  if (params.kind == QEL_SEARCH_RADIUS && std::isnan(params.radius)) {
    qelError("radius must be a number, not NaN", QELerrFatal);
  }
}

QELqueryCounts qelSearchTree(const QELkd_tree& tree, const double* query,
                             const QELsearchParams& params, QELsearchWorkspace& workspace,
                             QELindexArray indexOut, QELdistanceArray distOut) {
  workspace.room_.resize(QELkBest::roomNeeded(params.k, tree.numPoints));
  QELkBest best(params.k, tree.numPoints, workspace.room_.data());
  QELqueryCounts counts;
  // The search reads the query and never writes it.
  QELpt q = const_cast<QELpt>(query);
  if (tree.root != nullptr) {
    switch (params.kind) {
      case QEL_SEARCH_STANDARD: counts = standard(tree, q, params, best, workspace.stack_); break;
      case QEL_SEARCH_PRIORITY: counts = priority(tree, q, params, best, workspace.queue_); break;
      case QEL_SEARCH_RADIUS: counts = fixedRadius(tree, q, params, best, workspace.stack_); break;
    }
  }
  qelCopyResults(best, params.k, indexOut, distOut);
  return counts;
}
