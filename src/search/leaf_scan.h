// The leaf scan shared by the searches (internal to the search folder).
#ifndef VORN_SEARCH_LEAF_SCAN_H
#define VORN_SEARCH_LEAF_SCAN_H

#include <algorithm>
#include <cmath>

#include "core/point_address.h"
#include "core/types.h"

namespace qel_search {

// Coordinates summed between two tests against the cutoff. Adding a term that
// is not negative never lowers a rounded sum, so once a partial sum exceeds the
// cutoff every later one does: testing every few terms abandons exactly the
// points that testing after every term abandons, with fewer branches.
const int TERMS_PER_TEST = 4;

// The same decision term by term: needed once a NaN has entered the sum, as
// every comparison with it fails and the sums stop growing.
inline bool withinCutoffTermByTerm(QELpt q, QELpt p, int dim, QELdistance cutoff) {
  QELdistance sum = 0.0;
  for (int d = 0; d < dim; d++) {
    sum += std::fabs(q[d] - p[d]);
    if (sum > cutoff) return false;
  }
  return true;
}

// L1 distance from q to p, summed in coordinate order; gives up as soon as a
// partial sum exceeds cutoff. Returns whether the point is within cutoff; dist
// then holds the same value qelDist would.
inline bool withinCutoff(QELpt q, QELpt p, int dim, QELdistance cutoff, QELdistance& dist) {
  QELdistance sum = 0.0;
  int d = 0;
  for (; d + TERMS_PER_TEST <= dim; d += TERMS_PER_TEST) {
    sum += std::fabs(q[d] - p[d]);
    sum += std::fabs(q[d + 1] - p[d + 1]);
    sum += std::fabs(q[d + 2] - p[d + 2]);
    sum += std::fabs(q[d + 3] - p[d + 3]);
    if (sum > cutoff) return false;
  }
  if (d < dim) {
    for (; d < dim; d++) sum += std::fabs(q[d] - p[d]);
    if (sum > cutoff) return false;
  }
  if (std::isnan(sum) && !withinCutoffTermByTerm(q, p, dim, cutoff)) return false;
  dist = sum;
  return true;
}

// Coordinates a count sums between two tests against the cutoff: at 8
// dimensions a whole sum without a test is faster than the test every 4 terms
// of withinCutoff, whose outcome the branch predictor misses; wider points
// still stop early.
const int COUNT_TERMS_PER_TEST = 8;

// How many of the n points of a run (point i at run + i dim) lie within
// cutoff of q, each decided as withinCutoff decides it: a whole sum exceeds
// the cutoff exactly when a partial one does, as the terms are not negative,
// but where a NaN entered the sum.
inline int countInRun(QELpt q, QELpt run, int n, int dim, QELdistance cutoff) {
  int count = 0;
  for (int i = 0; i < n; i++, run += dim) {
    QELdistance sum = 0.0;
    int head = std::min(dim, COUNT_TERMS_PER_TEST);
    for (int d = 0; d < head; d++) sum += std::fabs(q[d] - run[d]);
    for (int first = head; first < dim && !(sum > cutoff); first += COUNT_TERMS_PER_TEST) {
      int end = std::min(dim, first + COUNT_TERMS_PER_TEST);
      for (int d = first; d < end; d++) sum += std::fabs(q[d] - run[d]);
    }
    if (std::isnan(sum)) {
      count += withinCutoff(q, run, dim, cutoff, sum) ? 1 : 0;
    } else {
      count += sum <= cutoff ? 1 : 0;
    }
  }
  return count;
}

using qel_core::pointAt;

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

}  // namespace qel_search

#endif
