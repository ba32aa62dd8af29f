#include "search/pr_search.h"

#include <cmath>
#include <utility>

#include "core/error.h"
#include "core/prefetch.h"
#include "core/visit.h"
#include "search/node_steps.h"
#include "search/results.h"
#include "tree/geometry.h"
#include "tree/kd_tree.h"

int QELprDim = 0;
QELpt QELprQ = nullptr;
double QELprMaxErr = 0.0;
QELkBest* QELprPointMK = nullptr;
QELptArray QELprPts = nullptr;
QELboxQueue* QELprBoxPQ = nullptr;
double QELprEps = 0.0;

namespace {

// A node of a class the search does not know takes its own step, which reads
// the globals: they describe this query while it runs, and get their own
// values back afterwards, the query its counter. Swapping both ways does both.
void swapWithGlobals(QELprQuery& s) {
  std::swap(s.q, QELprQ);
  std::swap(s.dim, QELprDim);
  std::swap(s.maxErr, QELprMaxErr);
  std::swap(s.best, QELprPointMK);
  std::swap(s.points.pts, QELprPts);
  std::swap(s.queue, QELprBoxPQ);
  std::swap(s.limit, QELmaxPtsVisited);
  std::swap(s.visited, QELptsVisited);
}

void searchOther(QELprQuery& s, QELkd_node* node, QELdistance boxDist) {
  qelStepForeign<QELprQuery, swapWithGlobals, &QELkd_node::qel_pri_search>(s, node, boxDist);
}

}  // namespace

void qelPrStepFromGlobals(QELkd_node* node, QELdistance boxDist, QELkd_node::Kind kind) {
  QELprQuery s{QELprQ,     QELprDim,         QELprMaxErr,  QELprPointMK, qelEntriesOf(QELprPts),
               QELprBoxPQ, QELmaxPtsVisited, QELptsVisited};
  qelPrWalk(s, node, boxDist, kind);
  QELptsVisited = s.visited;
}

// The far side of every cut or shrink waits in the queue; the near side is
// entered at once, down to a leaf.
void qelPrWalk(QELprQuery& s, QELkd_node* node, QELdistance boxDist, QELkd_node::Kind kind) {
  for (;;) {
    QELchildOrder c;
    switch (kind) {
      case QELkd_node::NODE_LEAF: qelScanForNearest(s, *static_cast<QELkd_leaf*>(node)); return;
      case QELkd_node::NODE_SPLIT:
        c = qelCutSides(*static_cast<QELkd_split*>(node), s.q, boxDist);
        break;
      case QELkd_node::NODE_SHRINK:
        c = qelShrinkSides(*static_cast<QELbd_shrink*>(node), s.q, boxDist);
        break;
      default: searchOther(s, node, boxDist); return;
    }
    if (c.farChild != KD_TRIVIAL) {
      // A box that could still hold a closer point will likely be entered
      // soon, from anywhere in the tree: its node is fetched meanwhile.
      if (c.farDist * s.maxErr < s.best->worstKey()) qelPrefetch(c.farChild);
      s.queue->push(c.farDist, c.farChild);
    }
    node = c.nearChild;
    kind = node->kind;
    boxDist = c.nearDist;
  }
}

void qelPrDrain(QELprQuery& s) {
  while (!s.queue->isEmpty() && !qelVisitLimitReached(s.visited, s.limit)) {
    QELdistance d;
    QELkd_node* node;
    s.queue->popMin(d, node);
    if (!(d * s.maxErr < s.best->worstKey())) break;
    qelPrWalk(s, node, d, node->kind);
  }
}

void QELkd_tree::qelkPriSearch(QELpt queryPt, int k, QELindexArray indexOut,
                               QELdistanceArray distOut, double eps) {
  QELptsVisited = 0;
  // The root's push would overflow a queue of capacity 0; said before anything
  // is allocated, so that the fatal report leaves nothing behind.
  if (numPoints <= 0) qelError("Priority queue overflow.", QELerrFatal);
  QELprMaxErr = std::fabs(1.0 + eps);
  QELprQ = queryPt;
  QELprDim = dim;
  QELprPts = points;
  QELkBest best(k, numPoints, nullptr);  // shown by the global while the query runs
  QELprPointMK = &best;
  QELboxQueue queue(numPoints);
  QELprBoxPQ = &queue;
  QELprQuery s{queryPt, dim, QELprMaxErr, &best, qelPointsOf(*this), &queue, QELmaxPtsVisited, 0};
  if (root != nullptr) queue.push(qelBoxDistance(queryPt, boxLo, boxHi, dim), root);
  qelPrDrain(s);
  QELptsVisited = s.visited;
  qelCopyResults(best, k, indexOut, distOut);
  QELprPointMK = nullptr;
  QELprBoxPQ = nullptr;
}

void QELkd_split::qel_pri_search(QELdistance boxDist) {
  qelPrStepFromGlobals(this, boxDist, QELkd_node::NODE_SPLIT);
}

void QELkd_leaf::qel_pri_search(QELdistance boxDist) {
  qelPrStepFromGlobals(this, boxDist, QELkd_node::NODE_LEAF);
}
