// The leaf scan shared by the searches (internal to the search folder).
#ifndef VORN_SEARCH_LEAF_SCAN_H
#define VORN_SEARCH_LEAF_SCAN_H

#include <cmath>

#include "core/types.h"

namespace qel_scan {

// L1 distance from q to p, summed in coordinate order; gives up as soon as the
// partial sum exceeds cutoff. Returns whether the point is within cutoff; dist
// then holds the same value qelDist would.
inline bool withinCutoff(QELpt q, QELpt p, int dim, QELdistance cutoff, QELdistance& dist) {
  QELdistance sum = 0.0;
  for (int d = 0; d < dim; d++) {
    sum += std::fabs(q[d] - p[d]);
    if (sum > cutoff) return false;
  }
  dist = sum;
  return true;
}

// The box distance of the far child of a cut: the cutting coordinate's share of
// the parent's distance, its excess, is replaced by the distance to the plane.
inline QELdistance farChildDist(QELdistance offset, QELdistance excess, QELdistance boxDist) {
  return (std::fabs(offset) - std::fabs(excess)) + boxDist;
}

// How far qc lies outside [lo, hi] on the side of the near child.
inline QELdistance excessBelow(double loBound, double qc) {
  double e = loBound - qc;
  return e > 0 ? e : 0.0;
}
inline QELdistance excessAbove(double hiBound, double qc) {
  double e = qc - hiBound;
  return e > 0 ? e : 0.0;
}

}  // namespace qel_scan

#endif
