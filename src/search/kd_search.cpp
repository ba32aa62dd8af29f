#include "search/kd_search.h"

#include <cmath>
#include <utility>

#include "core/error.h"
#include "core/prefetch.h"
#include "core/visit.h"
#include "search/node_steps.h"
#include "search/results.h"
#include "tree/geometry.h"
#include "tree/kd_tree.h"

using qel_search::Pending;

int QELkdDim = 0;
QELpt QELkdQ = nullptr;
double QELkdMaxErr = 0.0;
QELkBest* QELkdPointMK = nullptr;
QELptArray QELkdPts = nullptr;

namespace {

// A node of a class the search does not know takes its own step, which reads
// the globals: they describe this query while it runs, and get their own
// values back afterwards, the query its counter. Swapping both ways does both.
void swapWithGlobals(QELkdQuery& s) {
  std::swap(s.q, QELkdQ);
  std::swap(s.dim, QELkdDim);
  std::swap(s.maxErr, QELkdMaxErr);
  std::swap(s.best, QELkdPointMK);
  std::swap(s.points.pts, QELkdPts);
  std::swap(s.limit, QELmaxPtsVisited);
  std::swap(s.visited, QELptsVisited);
}

void searchOther(QELkdQuery& s, QELkd_node* node, QELdistance boxDist) {
  qelStepForeign<QELkdQuery, swapWithGlobals, &QELkd_node::qel_search>(s, node, boxDist);
}

// Follows the near children down to a leaf, leaving every far child on the
// stack: the far side of a cut is entered only if, once the near side is
// done, it could still hold a closer point; both sides of a shrink are entered.
void descend(QELkdQuery& s, QELkd_node* node, QELdistance boxDist, QELkd_node::Kind kind) {
  for (;;) {
    switch (kind) {
      case QELkd_node::NODE_LEAF: qelScanForNearest(s, *static_cast<QELkd_leaf*>(node)); return;
      case QELkd_node::NODE_SPLIT: {
        if (qelVisitLimitReached(s.visited, s.limit)) return;
        QELchildOrder c = qelCutSides(*static_cast<QELkd_split*>(node), s.q, boxDist);
        if (c.nearChild->kind == QELkd_node::NODE_LEAF) {
          // A leaf is done at once: the far side's test needs no stack.
          qelScanForNearest(s, *static_cast<QELkd_leaf*>(c.nearChild));
          if (!(c.farDist * s.maxErr < s.best->worstKey())) return;
          node = c.farChild;
          boxDist = c.farDist;
        } else {
          // A far side that could still hold a closer point is likely to be
          // entered once the near side is done: its node is fetched meanwhile.
          if (c.farDist * s.maxErr < s.best->worstKey()) qelPrefetch(c.farChild);
          s.stack->push(Pending{c.farChild, c.farDist, true});
          node = c.nearChild;
        }
        kind = node->kind;
        break;
      }
      case QELkd_node::NODE_SHRINK:
        if (qelVisitLimitReached(s.visited, s.limit)) return;
        qelEnterShrink(s, node, boxDist);
        kind = node->kind;
        break;
      default: searchOther(s, node, boxDist); return;
    }
  }
}

}  // namespace

void qelKdStepFromGlobals(QELkd_node* node, QELdistance boxDist, QELkd_node::Kind kind) {
  qel_search::PendingStack stack;
  QELkdQuery s{QELkdQ,           QELkdDim,      QELkdMaxErr, QELkdPointMK, qelEntriesOf(QELkdPts),
               QELmaxPtsVisited, QELptsVisited, &stack};
  qelKdWalk(s, node, boxDist, kind);
  QELptsVisited = s.visited;
}

void qelKdWalk(QELkdQuery& s, QELkd_node* node, QELdistance boxDist, QELkd_node::Kind kind) {
  size_t base = s.stack->size();
  descend(s, node, boxDist, kind);
  while (s.stack->size() > base) {
    Pending p = s.stack->pop();
    if (p.onlyIfCloser && !(p.boxDist * s.maxErr < s.best->worstKey())) continue;
    descend(s, p.node, p.boxDist, p.node->kind);
  }
}

void QELkd_tree::qelkSearch(QELpt queryPt, int k, QELindexArray indexOut, QELdistanceArray distOut,
                            double eps) {
  QELptsVisited = 0;
  QELkdQ = queryPt;
  QELkdDim = dim;
  QELkdPts = points;
  if (numPoints < k) qelReportTooManyNeighbors(k, numPoints);
  QELkdMaxErr = std::fabs(1.0 + eps);
  QELkBest best(k);  // the query's list, shown by the global while the query runs
  QELkdPointMK = &best;
  if (root != nullptr) {
    qel_search::PendingStack stack;
    QELkdQuery s{queryPt, dim, QELkdMaxErr, &best, qelPointsOf(*this), QELmaxPtsVisited, 0, &stack};
    qelKdWalk(s, root, qelBoxDistance(queryPt, boxLo, boxHi, dim), root->kind);
    QELptsVisited = s.visited;
  }
  qelCopyResults(*QELkdPointMK, k, indexOut, distOut);
  QELkdPointMK = nullptr;
}

void QELkd_split::qel_search(QELdistance boxDist) {
  qelKdStepFromGlobals(this, boxDist, QELkd_node::NODE_SPLIT);
}

void QELkd_leaf::qel_search(QELdistance boxDist) {
  qelKdStepFromGlobals(this, boxDist, QELkd_node::NODE_LEAF);
}
