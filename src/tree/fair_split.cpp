#include <algorithm>

#include "tree/block_geometry.h"
#include "tree/side_extremes.h"
#include "tree/split_common.h"
#include "tree/splitter.h"

using qel_tree::longestSide;
using qel_tree::PointBlock;
using qel_tree::sideLength;

namespace {

// Largest allowed ratio of twice the longest side to a candidate side, and the
// divisor of the margin: keeps every child within a bounded aspect ratio.
const double FAIRNESS_BOUND = 3.0;

// Among the sides short enough to keep the children fair, the one of largest
// positive spread; coordinate 0 when none spreads.
int fairCutDim(PointBlock pts, QELindexArray indices, const QELorthRect& bnds, int n, int dim,
               const QELorthRect* extremes) {
  double longest = longestSide(bnds, dim);
  auto isFair = [&](int d) { return (2.0 * longest) / sideLength(bnds, d) <= FAIRNESS_BOUND; };
  double lowest, highest;  // not needed here
  int cutDim = qel_tree::widestSide(pts, indices, n, dim, isFair, 0.0, lowest, highest, extremes);
  return cutDim >= 0 ? cutDim : 0;
}

// How close the cut may come to either end of the cut side.
double fairMargin(const QELorthRect& bnds, int dim, int cutDim) {
  double otherLongest = 0.0;
  for (int d = 0; d < dim; d++) {
    if (d != cutDim) otherLongest = std::max(otherLongest, sideLength(bnds, d));
  }
  return otherLongest / FAIRNESS_BOUND;
}

}  // namespace

void qel_tree::fairSplit(PointBlock pts, QELindexArray indices, const QELorthRect& bnds, int n,
                         int dim, int& cutDim, double& cutVal, int& numLow,
                         const QELorthRect* extremes) {
  cutDim = fairCutDim(pts, indices, bnds, n, dim, extremes);
  double margin = fairMargin(bnds, dim, cutDim);
  int numBelow, numNotAbove;
  double lowCut = bnds.lo[cutDim] + margin;
  if (splitBalance(pts, indices, n, cutDim, lowCut) >= 0) {
    cutVal = lowCut;
    planeSplit(pts, indices, n, cutDim, cutVal, numBelow, numNotAbove);
    numLow = numBelow;
    return;
  }
  double highCut = bnds.hi[cutDim] - margin;
  if (splitBalance(pts, indices, n, cutDim, highCut) <= 0) {
    cutVal = highCut;
    planeSplit(pts, indices, n, cutDim, cutVal, numBelow, numNotAbove);
    numLow = numNotAbove;
    return;
  }
  numLow = n / 2;
  medianSplit(pts, indices, n, cutDim, cutVal, n / 2);
}

// Fair split that slides a cut lying beyond all points onto the nearest point.
void qel_tree::slFairSplit(PointBlock pts, QELindexArray indices, const QELorthRect& bnds, int n,
                           int dim, int& cutDim, double& cutVal, int& numLow,
                           const QELorthRect* extremes) {
  cutDim = fairCutDim(pts, indices, bnds, n, dim, extremes);
  double margin = fairMargin(bnds, dim, cutDim);
  double lowest, highest;
  minMax(pts, indices, n, cutDim, lowest, highest, extremes);
  int numBelow, numNotAbove;
  double lowCut = bnds.lo[cutDim] + margin;
  if (splitBalance(pts, indices, n, cutDim, lowCut) >= 0) {
    if (highest > lowCut) {
      cutVal = lowCut;
      planeSplit(pts, indices, n, cutDim, cutVal, numBelow, numNotAbove);
      numLow = numBelow;
    } else {
      cutVal = highest;
      planeSplit(pts, indices, n, cutDim, cutVal, numBelow, numNotAbove);
      numLow = n - 1;
    }
    return;
  }
  double highCut = bnds.hi[cutDim] - margin;
  if (splitBalance(pts, indices, n, cutDim, highCut) <= 0) {
    if (highCut > lowest) {
      cutVal = highCut;
      planeSplit(pts, indices, n, cutDim, cutVal, numBelow, numNotAbove);
      numLow = numNotAbove;
    } else {
      cutVal = lowest;
      planeSplit(pts, indices, n, cutDim, cutVal, numBelow, numNotAbove);
      numLow = 1;
    }
    return;
  }
  numLow = n / 2;
  medianSplit(pts, indices, n, cutDim, cutVal, n / 2);
}

void fair_split(QELptArray pa, QELindexArray indices, const QELorthRect& bnds, int n, int dim,
                int& cutDim, double& cutVal, int& numLow) {
  qel_tree::fairSplit(PointBlock(pa), indices, bnds, n, dim, cutDim, cutVal, numLow);
}

void sl_fair_split(QELptArray pa, QELindexArray indices, const QELorthRect& bnds, int n, int dim,
                   int& cutDim, double& cutVal, int& numLow) {
  qel_tree::slFairSplit(PointBlock(pa), indices, bnds, n, dim, cutDim, cutVal, numLow);
}
