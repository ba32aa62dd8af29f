#include "tree/geometry.h"
#include "tree/point_block.h"
#include "tree/split_common.h"
#include "tree/split_rules.h"

using qel_split::balancedCount;
using qel_split::longestSide;
using qel_split::sideLength;

namespace {

// A side at least this fraction of the longest counts as long, so that nearly
// square cells are cut where the points spread most rather than by a hair's width.
const double LENGTH_TOLERANCE = 0.999;

// Long sides whose spreads are measured together, in one pass over the points
// with room on the stack: a pass per side would read every point's entry again
// for each long side.
const int SIDES_PER_PASS = 32;

// The lowest and highest coordinate of each given side, in one pass over the
// points; per side the same scan as qelMinMax, so the same values.
void minMaxOfSides(QELptArray pa, QELindexArray indices, int n, const int* sides, int numSides,
                   double* lowest, double* highest) {
  QELpt p0 = qel_build::pointOf(pa, indices[0]);
  for (int j = 0; j < numSides; j++) lowest[j] = highest[j] = p0[sides[j]];
  for (int i = 1; i < n; i++) {
    QELpt p = qel_build::pointOf(pa, indices[i]);
    for (int j = 0; j < numSides; j++) {
      double c = p[sides[j]];
      if (c < lowest[j]) {
        lowest[j] = c;
      } else if (c > highest[j]) {
        highest[j] = c;
      }
    }
  }
}

// Among the long sides, the one along which the points spread most; the initial
// best of -1 lets even a spread of 0 win, and ties go to the lowest coordinate.
// Also gives the points' lowest and highest coordinate on that side.
int longSideOfMostSpread(QELptArray pa, QELindexArray indices, const QELorthRect& bnds, int n,
                         int dim, double& lowest, double& highest) {
  double threshold = longestSide(bnds, dim) * LENGTH_TOLERANCE;
  double best = -1.0;
  int cutDim = 0;
  bool measured = false;
  int d = 0;
  while (d < dim) {
    int sides[SIDES_PER_PASS];
    int numSides = 0;
    for (; d < dim && numSides < SIDES_PER_PASS; d++) {
      if (sideLength(bnds, d) >= threshold) sides[numSides++] = d;
    }
    double lo[SIDES_PER_PASS], hi[SIDES_PER_PASS];
    minMaxOfSides(pa, indices, n, sides, numSides, lo, hi);
    for (int j = 0; j < numSides; j++) {
      double s = hi[j] - lo[j];
      if (s > best) {
        best = s;
        cutDim = sides[j];
        lowest = lo[j];
        highest = hi[j];
        measured = true;
      }
    }
  }
  // No long side won (a NaN length or spread): coordinate 0 is cut.
  if (!measured) qelMinMax(pa, indices, n, cutDim, lowest, highest);
  return cutDim;
}

}  // namespace

void midpt_split(QELptArray pa, QELindexArray indices, const QELorthRect& bnds, int n, int dim,
                 int& cutDim, double& cutVal, int& numLow) {
  double lowest, highest;  // not needed here
  cutDim = longSideOfMostSpread(pa, indices, bnds, n, dim, lowest, highest);
  cutVal = (bnds.lo[cutDim] + bnds.hi[cutDim]) * 0.5;
  int numBelow, numNotAbove;
  qelPlaneSplit(pa, indices, n, cutDim, cutVal, numBelow, numNotAbove);
  numLow = balancedCount(n, numBelow, numNotAbove);
}

// Midpoint split that slides the cut onto the nearest point when the midpoint
// misses them all, so that no side is ever empty.
void sl_midpt_split(QELptArray pa, QELindexArray indices, const QELorthRect& bnds, int n, int dim,
                    int& cutDim, double& cutVal, int& numLow) {
  double lowest, highest;
  cutDim = longSideOfMostSpread(pa, indices, bnds, n, dim, lowest, highest);
  double ideal = (bnds.lo[cutDim] + bnds.hi[cutDim]) * 0.5;
  if (lowest > ideal) {
    cutVal = lowest;
  } else if (ideal > highest) {
    cutVal = highest;
  } else {
    cutVal = ideal;
  }
  int numBelow, numNotAbove;
  qelPlaneSplit(pa, indices, n, cutDim, cutVal, numBelow, numNotAbove);
  if (lowest > ideal) {
    numLow = 1;
  } else if (ideal > highest) {
    numLow = n - 1;
  } else {
    numLow = balancedCount(n, numBelow, numNotAbove);
  }
}
