/*
 * Both searches measure the query against every point in index order, keep the nearest in a k-best
 * list and copy that out last.
 */
#include "search/brute_force.h"

#include "core/domain.h"
#include "core/error.h"
#include "core/kbest.h"
#include "core/points.h"
#include "search/results.h"

QELbruteForce::QELbruteForce(QELptArray pa, int n, int dd) : dim(dd), numPoints(n), points(pa) {
  qelCheckPointSet(pa, n, dd);
}

void QELbruteForce::qelkSearch(QELpt queryPt, int k, QELindexArray indexOut,
                               QELdistanceArray distOut, double /*eps: always exact*/) {
  if (numPoints < k) qelReportTooManyNeighbors(k, numPoints);
  QELkBest best(k);
  // The batch engine offers points in this same index order, which its bit-for-bit agreement
  // relies on.
  for (QELindex i = 0; i < numPoints; i++) best.add(qelDist(dim, points[i], queryPt), i);
  qelCopyResults(best, k, indexOut, distOut);
}

int QELbruteForce::qelkFRSearch(QELpt queryPt, QELdistance radius, int k, QELindexArray indexOut,
                                QELdistanceArray distOut, double /*eps: always exact*/) {
  QELkBest best(k, numPoints, nullptr);
  int count = 0;
  for (QELindex i = 0; i < numPoints; i++) {
    QELdistance d = qelDist(dim, points[i], queryPt);
    if (d <= radius) {  // a NaN distance is never within
      best.add(d, i);
      // Counts past k: with k = 2 and five points within the radius, it returns 5.
      count++;
    }
  }
  qelCopyResults(best, k, indexOut, distOut);
  return count;
}
