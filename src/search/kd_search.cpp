#include "search/kd_search.h"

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
QELpt kdBlock = nullptr;
}  // namespace

int QELkdDim = 0;
QELpt QELkdQ = nullptr;
double QELkdMaxErr = 0.0;
QELkBest* QELkdPointMK = nullptr;
QELptArray QELkdPts = nullptr;

void QELkd_tree::qelkSearch(QELpt queryPt, int k, QELindexArray indexOut, QELdistanceArray distOut,
                            double eps) {
  QELptsVisited = 0;
  QELkdQ = queryPt;
  QELkdDim = dim;
  QELkdPts = points;
  if (numPoints < k) qelError("Requesting more near neighbors than data points", QELerrFatal);
  kdBlock = pointBlock;
  QELkdMaxErr = std::fabs(1.0 + eps);
  QELkdPointMK = new QELkBest(k);
  if (root != nullptr) root->qel_search(qelBoxDistance(queryPt, boxLo, boxHi, dim));
  qelCopyResults(*QELkdPointMK, k, indexOut, distOut);
  delete QELkdPointMK;
  kdBlock = nullptr;
}

void QELkd_split::qel_search(QELdistance boxDist) {
  if (qelVisitLimitReached(QELptsVisited)) return;
  double qc = QELkdQ[cutDim];
  double offset = qc - cutVal;
  if (offset < 0) {
    QELdistance farDist =
        qel_scan::farChildDist(offset, qel_scan::excessBelow(loBound, qc), boxDist);
    lowChild->qel_search(boxDist);
    if (farDist * QELkdMaxErr < QELkdPointMK->worstKey()) highChild->qel_search(farDist);
  } else {
    QELdistance farDist =
        qel_scan::farChildDist(offset, qel_scan::excessAbove(hiBound, qc), boxDist);
    highChild->qel_search(boxDist);
    if (farDist * QELkdMaxErr < QELkdPointMK->worstKey()) lowChild->qel_search(farDist);
  }
}

void QELkd_leaf::qel_search(QELdistance /*boxDist*/) {
  QELdistance cutoff = QELkdPointMK->worstKey();
  for (int i = 0; i < count; i++) {
    QELdistance dist;
    if (qel_scan::withinCutoff(QELkdQ, qel_scan::pointAt(QELkdPts, kdBlock, bucket[i], QELkdDim),
                               QELkdDim, cutoff, dist)) {
      QELkdPointMK->add(dist, bucket[i]);
      cutoff = QELkdPointMK->worstKey();
    }
  }
  QELptsVisited += count;
}
