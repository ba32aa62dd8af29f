#include "search/pr_search.h"

#include <cmath>

#include "core/error.h"
#include "core/visit.h"
#include "search/node_steps.h"
#include "search/results.h"
#include "tree/geometry.h"
#include "tree/kd_tree.h"

namespace {
// The running query's coordinate block (see QELkd_tree::pointBlock); null
// outside a query, so that a node step called on its own reads the entries.
QELpt prBlock = nullptr;

inline void step(QELprQuery& s, QELkd_node* node, QELdistance boxDist);

// The far side waits in the queue; the query's side is entered at once.
void searchSplit(QELprQuery& s, const QELkd_split& cut, QELdistance boxDist) {
  QELcutSides c = qelCutSides(cut, s.q, boxDist);
  if (c.farChild != KD_TRIVIAL) s.queue->push(c.farDist, c.farChild);
  step(s, c.nearChild, boxDist);
}

// A node of a class the search does not know takes its own step, which reads
// the globals.
void searchOther(QELprQuery& s, QELkd_node* node, QELdistance boxDist) {
  QELptsVisited = s.visited;
  node->qel_pri_search(boxDist);
  s.visited = QELptsVisited;
}

// Inline, so that a cut reaches its children in one call.
inline void step(QELprQuery& s, QELkd_node* node, QELdistance boxDist) {
  qelStepInto<QELprQuery, qelScanForNearest<QELprQuery>, searchSplit, qelPrShrinkStep, searchOther>(
      s, node, boxDist);
}

}  // namespace

int QELprDim = 0;
QELpt QELprQ = nullptr;
double QELprMaxErr = 0.0;
QELkBest* QELprPointMK = nullptr;
QELptArray QELprPts = nullptr;
QELboxQueue* QELprBoxPQ = nullptr;
double QELprEps = 0.0;

QELprQuery qelPrQueryOfGlobals() {
  return QELprQuery{QELprQ, QELprDim, QELprPointMK, QELprPts, prBlock, QELprBoxPQ, QELptsVisited};
}

void qelPrStep(QELprQuery& s, QELkd_node* node, QELdistance boxDist) { step(s, node, boxDist); }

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
  prBlock = pointBlock;
  QELkBest best(k);  // the query's list, shown by the global while the query runs
  QELprPointMK = &best;
  QELprBoxPQ = new QELboxQueue(numPoints);
  QELprQuery s = qelPrQueryOfGlobals();
  if (root != nullptr) s.queue->push(qelBoxDistance(queryPt, boxLo, boxHi, dim), root);
  int limit = QELmaxPtsVisited;
  double maxErr = QELprMaxErr;
  while (!s.queue->isEmpty() && !qelVisitLimitReached(s.visited, limit)) {
    QELdistance d;
    QELkd_node* node;
    s.queue->popMin(d, node);
    if (!(d * maxErr < s.best->worstKey())) break;
    qelPrStep(s, node, d);
  }
  QELptsVisited = s.visited;
  qelCopyResults(*QELprPointMK, k, indexOut, distOut);
  QELprPointMK = nullptr;
  prBlock = nullptr;
  delete QELprBoxPQ;
}

void QELkd_split::qel_pri_search(QELdistance boxDist) {
  QELprQuery s = qelPrQueryOfGlobals();
  searchSplit(s, *this, boxDist);
  QELptsVisited = s.visited;
}

void QELkd_leaf::qel_pri_search(QELdistance /*boxDist*/) {
  QELprQuery s = qelPrQueryOfGlobals();
  qelScanForNearest(s, *this);
  QELptsVisited = s.visited;
}
