#include "search/pr_search.h"

#include <cmath>

#include "core/error.h"
#include "core/visit.h"
#include "search/leaf_scan.h"
#include "search/results.h"
#include "tree/geometry.h"
#include "tree/kd_tree.h"

namespace {
// The running query's coordinate block (see QELkd_tree::pointBlock); null
// outside a query, so that a node step called on its own reads the entries.
QELpt prBlock = nullptr;
}  // namespace

int QELprDim = 0;
QELpt QELprQ = nullptr;
double QELprMaxErr = 0.0;
QELkBest* QELprPointMK = nullptr;
QELptArray QELprPts = nullptr;
QELboxQueue* QELprBoxPQ = nullptr;
double QELprEps = 0.0;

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
  QELprPointMK = new QELkBest(k);
  QELprBoxPQ = new QELboxQueue(numPoints);
  if (root != nullptr) {
    QELprBoxPQ->push(qelBoxDistance(queryPt, boxLo, boxHi, dim), root);
  }
  while (!QELprBoxPQ->isEmpty() && !qelVisitLimitReached(QELptsVisited)) {
    QELdistance d;
    QELkd_node* node;
    QELprBoxPQ->popMin(d, node);
    if (!(d * QELprMaxErr < QELprPointMK->worstKey())) break;
    node->qel_pri_search(d);
  }
  qelCopyResults(*QELprPointMK, k, indexOut, distOut);
  delete QELprPointMK;
  prBlock = nullptr;
  delete QELprBoxPQ;
}

void QELkd_split::qel_pri_search(QELdistance boxDist) {
  double qc = QELprQ[cutDim];
  double offset = qc - cutVal;
  if (offset < 0) {
    QELdistance farDist =
        qel_scan::farChildDist(offset, qel_scan::excessBelow(loBound, qc), boxDist);
    if (highChild != KD_TRIVIAL) QELprBoxPQ->push(farDist, highChild);
    lowChild->qel_pri_search(boxDist);
  } else {
    QELdistance farDist =
        qel_scan::farChildDist(offset, qel_scan::excessAbove(hiBound, qc), boxDist);
    if (lowChild != KD_TRIVIAL) QELprBoxPQ->push(farDist, lowChild);
    highChild->qel_pri_search(boxDist);
  }
}

void QELkd_leaf::qel_pri_search(QELdistance /*boxDist*/) {
  QELdistance cutoff = QELprPointMK->worstKey();
  for (int i = 0; i < count; i++) {
    QELdistance dist;
    if (qel_scan::withinCutoff(QELprQ, qel_scan::pointAt(QELprPts, prBlock, bucket[i], QELprDim),
                               QELprDim, cutoff, dist)) {
      QELprPointMK->add(dist, bucket[i]);
      cutoff = QELprPointMK->worstKey();
    }
  }
  QELptsVisited += count;
}
