#include "tree/geometry.h"
#include "tree/midpt_rule.h"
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

void midpointSplit(bool sliding, QELptArray pa, QELindexArray indices, const QELorthRect& bnds,
                   int n, int dim, int& cutDim, double& cutVal, int& numLow) {
  qel_midpt::CutSide side = qel_midpt::longSideOfMostSpread(pa, indices, bnds, n, dim);
  cutDim = side.cutDim;
  cutVal = qel_midpt::cutValue(sliding, bnds, side);
  int numBelow, numNotAbove;
  qelPlaneSplit(pa, indices, n, cutDim, cutVal, numBelow, numNotAbove);
  numLow = qel_midpt::lowCount(sliding, bnds, side, n, numBelow, numNotAbove);
}

}  // namespace

double qel_midpt::longThreshold(const QELorthRect& cell, int dim) {
  return longestSide(cell, dim) * LENGTH_TOLERANCE;
}

int qel_midpt::longSides(const QELorthRect& cell, int dim, double threshold, int& d, int* sides,
                         int maxSides) {
  int numSides = 0;
  for (; d < dim && numSides < maxSides; d++) {
    if (sideLength(cell, d) >= threshold) sides[numSides++] = d;
  }
  return numSides;
}

qel_midpt::CutSide qel_midpt::longSideOfMostSpread(QELptArray pa, QELindexArray indices,
                                                   const QELorthRect& cell, int n, int dim) {
  double threshold = longThreshold(cell, dim);
  MostSpread most;
  int d = 0;
  while (d < dim) {
    int sides[SIDES_PER_PASS];
    int numSides = longSides(cell, dim, threshold, d, sides, SIDES_PER_PASS);
    double lo[SIDES_PER_PASS], hi[SIDES_PER_PASS];
    minMaxOfSides(pa, indices, n, sides, numSides, lo, hi);
    for (int j = 0; j < numSides; j++) most.offer(sides[j], lo[j], hi[j]);
  }
  if (most.measured()) return most.side();
  // No long side won (a NaN length or spread): coordinate 0 is cut.
  CutSide side;
  qelMinMax(pa, indices, n, 0, side.lowest, side.highest);
  return side;
}

double qel_midpt::cutValue(bool sliding, const QELorthRect& cell, const CutSide& side) {
  double ideal = (cell.lo[side.cutDim] + cell.hi[side.cutDim]) * 0.5;
  if (!sliding) return ideal;
  if (side.lowest > ideal) return side.lowest;
  if (ideal > side.highest) return side.highest;
  return ideal;
}

// A slid cut lies on the nearest point, which alone goes to the side facing the
// midpoint, so that no side is ever empty.
int qel_midpt::lowCount(bool sliding, const QELorthRect& cell, const CutSide& side, int n,
                        int numBelow, int numNotAbove) {
  if (sliding) {
    double ideal = (cell.lo[side.cutDim] + cell.hi[side.cutDim]) * 0.5;
    if (side.lowest > ideal) return 1;
    if (ideal > side.highest) return n - 1;
  }
  return balancedCount(n, numBelow, numNotAbove);
}

void midpt_split(QELptArray pa, QELindexArray indices, const QELorthRect& bnds, int n, int dim,
                 int& cutDim, double& cutVal, int& numLow) {
  midpointSplit(false, pa, indices, bnds, n, dim, cutDim, cutVal, numLow);
}

// Midpoint split that slides the cut onto the nearest point when the midpoint
// misses them all, so that no side is ever empty.
void sl_midpt_split(QELptArray pa, QELindexArray indices, const QELorthRect& bnds, int n, int dim,
                    int& cutDim, double& cutVal, int& numLow) {
  midpointSplit(true, pa, indices, bnds, n, dim, cutDim, cutVal, numLow);
}
