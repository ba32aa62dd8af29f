#include "tree/geometry.h"
#include "tree/side_extremes.h"
#include "tree/split_common.h"
#include "tree/split_rules.h"

using qel_split::balancedCount;
using qel_split::longestSide;
using qel_split::sideLength;

namespace {

// A side at least this fraction of the longest counts as long, so that nearly
// square cells are cut where the points spread most rather than by a hair's width.
const double LENGTH_TOLERANCE = 0.999;

// Long sides are gathered this many at a time, with room on the stack, and
// measured together (a few sides per pass over the points).
const int SIDES_PER_BATCH = 32;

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
    int sides[SIDES_PER_BATCH];
    int numSides = 0;
    for (; d < dim && numSides < SIDES_PER_BATCH; d++) {
      if (sideLength(bnds, d) >= threshold) sides[numSides++] = d;
    }
    double lo[SIDES_PER_BATCH], hi[SIDES_PER_BATCH];
    qel_build::minMaxOfSides(pa, indices, n, sides, numSides, lo, hi);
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
