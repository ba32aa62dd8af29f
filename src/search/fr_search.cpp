#include "search/fr_search.h"

#include <cmath>

#include "core/visit.h"
#include "search/leaf_scan.h"
#include "search/results.h"
#include "tree/geometry.h"
#include "tree/kd_tree.h"

namespace {
// The running query's coordinate block (see QELkd_tree::pointBlock); null
// outside a query, so that a node step called on its own reads the entries.
QELpt frBlock = nullptr;
}  // namespace

int QELkdFRDim = 0;
QELpt QELkdFRQ = nullptr;
double QELkdFRSqRad = 0.0;
double QELkdFRMaxErr = 0.0;
QELkBest* QELkdFRPointMK = nullptr;
QELptArray QELkdFRPts = nullptr;
int QELkdFRPtsVisited = 0;
int QELkdFRPtsInRange = 0;

int QELkd_tree::qelkFRSearch(QELpt queryPt, QELdistance radius, int k, QELindexArray indexOut,
                             QELdistanceArray distOut, double eps) {
  QELkdFRPtsVisited = 0;
  QELkdFRPtsInRange = 0;
  QELkdFRSqRad = radius;
  QELkdFRQ = queryPt;
  QELkdFRDim = dim;
  QELkdFRPts = points;
  frBlock = pointBlock;
  QELkdFRMaxErr = std::fabs(1.0 + eps);
  QELkdFRPointMK = new QELkBest(k);
  if (root != nullptr) root->qel_FR_search(qelBoxDistance(queryPt, boxLo, boxHi, dim));
  qelCopyResults(*QELkdFRPointMK, k, indexOut, distOut);
  delete QELkdFRPointMK;
  frBlock = nullptr;
  return QELkdFRPtsInRange;
}

void QELkd_split::qel_FR_search(QELdistance boxDist) {
  if (qelVisitLimitReached(QELkdFRPtsVisited)) return;
  double qc = QELkdFRQ[cutDim];
  double offset = qc - cutVal;
  if (offset < 0) {
    QELdistance farDist =
        qel_scan::farChildDist(offset, qel_scan::excessBelow(loBound, qc), boxDist);
    lowChild->qel_FR_search(boxDist);
    if (farDist * QELkdFRMaxErr <= QELkdFRSqRad) highChild->qel_FR_search(farDist);
  } else {
    QELdistance farDist =
        qel_scan::farChildDist(offset, qel_scan::excessAbove(hiBound, qc), boxDist);
    highChild->qel_FR_search(boxDist);
    if (farDist * QELkdFRMaxErr <= QELkdFRSqRad) lowChild->qel_FR_search(farDist);
  }
}

// Every point within the radius is counted and offered; the list keeps the k
// smallest of them.
void QELkd_leaf::qel_FR_search(QELdistance /*boxDist*/) {
  for (int i = 0; i < count; i++) {
    QELdistance dist;
    if (qel_scan::withinCutoff(QELkdFRQ,
                               qel_scan::pointAt(QELkdFRPts, frBlock, bucket[i], QELkdFRDim),
                               QELkdFRDim, QELkdFRSqRad, dist)) {
      QELkdFRPointMK->add(dist, bucket[i]);
      QELkdFRPtsInRange++;
    }
  }
  QELkdFRPtsVisited += count;
}
