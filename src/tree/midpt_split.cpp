#include "tree/geometry.h"
#include "tree/split_common.h"
#include "tree/split_rules.h"

using qel_split::balancedCount;
using qel_split::longestSide;
using qel_split::sideLength;

namespace {

// A side at least this fraction of the longest counts as long, so that nearly
// square cells are cut where the points spread most rather than by a hair's width.
const double LENGTH_TOLERANCE = 0.999;

// Among the long sides, the one along which the points spread most; the initial
// best of -1 lets even a spread of 0 win, and ties go to the lowest coordinate.
int longSideOfMostSpread(QELptArray pa, QELindexArray indices, const QELorthRect& bnds, int n,
                         int dim) {
  double threshold = longestSide(bnds, dim) * LENGTH_TOLERANCE;
  double best = -1.0;
  int cutDim = 0;
  for (int d = 0; d < dim; d++) {
    if (sideLength(bnds, d) >= threshold) {
      double s = qelSpread(pa, indices, n, d);
      if (s > best) {
        best = s;
        cutDim = d;
      }
    }
  }
  return cutDim;
}

}  // namespace

void midpt_split(QELptArray pa, QELindexArray indices, const QELorthRect& bnds, int n, int dim,
                 int& cutDim, double& cutVal, int& numLow) {
  cutDim = longSideOfMostSpread(pa, indices, bnds, n, dim);
  cutVal = (bnds.lo[cutDim] + bnds.hi[cutDim]) * 0.5;
  int numBelow, numNotAbove;
  qelPlaneSplit(pa, indices, n, cutDim, cutVal, numBelow, numNotAbove);
  numLow = balancedCount(n, numBelow, numNotAbove);
}

// Midpoint split that slides the cut onto the nearest point when the midpoint
// misses them all, so that no side is ever empty.
void sl_midpt_split(QELptArray pa, QELindexArray indices, const QELorthRect& bnds, int n, int dim,
                    int& cutDim, double& cutVal, int& numLow) {
  cutDim = longSideOfMostSpread(pa, indices, bnds, n, dim);
  double ideal = (bnds.lo[cutDim] + bnds.hi[cutDim]) * 0.5;
  double lowest, highest;
  qelMinMax(pa, indices, n, cutDim, lowest, highest);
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
