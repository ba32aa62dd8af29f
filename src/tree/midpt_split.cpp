#include "tree/block_geometry.h"
#include "tree/side_extremes.h"
#include "tree/split_common.h"
#include "tree/splitter.h"

using qel_tree::balancedCount;
using qel_tree::longestSide;
using qel_tree::PointBlock;
using qel_tree::sideLength;

namespace {

// A side at least this fraction of the longest counts as long, so that nearly
// square cells are cut where the points spread most rather than by a hair's width.
const double LENGTH_TOLERANCE = 0.999;

// Among the long sides, the one along which the points spread most; a floor
// of -1 lets even a spread of 0 win, and ties go to the lowest coordinate.
// Also gives the points' lowest and highest coordinate on that side.
int longSideOfMostSpread(PointBlock pts, QELindexArray indices, const QELorthRect& bnds, int n,
                         int dim, const QELorthRect* extremes, double& lowest, double& highest) {
  double threshold = longestSide(bnds, dim) * LENGTH_TOLERANCE;
  auto isLong = [&](int d) { return sideLength(bnds, d) >= threshold; };
  int cutDim = qel_tree::widestSide(pts, indices, n, dim, isLong, -1.0, lowest, highest, extremes);
  if (cutDim >= 0) return cutDim;
  // No long side won (a NaN length or spread): coordinate 0 is cut.
  qel_tree::minMax(pts, indices, n, 0, lowest, highest, extremes);
  return 0;
}

}  // namespace

void qel_tree::midptSplit(PointBlock pts, QELindexArray indices, const QELorthRect& bnds, int n,
                          int dim, int& cutDim, double& cutVal, int& numLow,
                          const QELorthRect* extremes) {
  double lowest, highest;  // not needed here
  cutDim = longSideOfMostSpread(pts, indices, bnds, n, dim, extremes, lowest, highest);
  cutVal = (bnds.lo[cutDim] + bnds.hi[cutDim]) * 0.5;
  int numBelow, numNotAbove;
  planeSplit(pts, indices, n, cutDim, cutVal, numBelow, numNotAbove);
  numLow = balancedCount(n, numBelow, numNotAbove);
}

// Midpoint split that slides the cut onto the nearest point when the midpoint
// misses them all, so that no side is ever empty.
void qel_tree::slMidptSplit(PointBlock pts, QELindexArray indices, const QELorthRect& bnds, int n,
                            int dim, int& cutDim, double& cutVal, int& numLow,
                            const QELorthRect* extremes) {
  double lowest, highest;
  cutDim = longSideOfMostSpread(pts, indices, bnds, n, dim, extremes, lowest, highest);
  double ideal = (bnds.lo[cutDim] + bnds.hi[cutDim]) * 0.5;
  if (lowest > ideal) {
    cutVal = lowest;
  } else if (ideal > highest) {
    cutVal = highest;
  } else {
    cutVal = ideal;
  }
  int numBelow, numNotAbove;
  planeSplit(pts, indices, n, cutDim, cutVal, numBelow, numNotAbove);
  if (lowest > ideal) {
    numLow = 1;
  } else if (ideal > highest) {
    numLow = n - 1;
  } else {
    numLow = balancedCount(n, numBelow, numNotAbove);
  }
}

void midpt_split(QELptArray pa, QELindexArray indices, const QELorthRect& bnds, int n, int dim,
                 int& cutDim, double& cutVal, int& numLow) {
  qel_tree::midptSplit(PointBlock(pa), indices, bnds, n, dim, cutDim, cutVal, numLow);
}

void sl_midpt_split(QELptArray pa, QELindexArray indices, const QELorthRect& bnds, int n, int dim,
                    int& cutDim, double& cutVal, int& numLow) {
  qel_tree::slMidptSplit(PointBlock(pa), indices, bnds, n, dim, cutDim, cutVal, numLow);
}
