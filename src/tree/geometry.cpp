#include "tree/geometry.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "tree/block_geometry.h"
#include "tree/side_extremes.h"

using qel_tree::PointBlock;

namespace {

using qel_tree::withPoints;

// Coordinate d of the point at position i of the subset.
template <class Points>
inline double coord(Points pts, QELindexArray indices, int i, int d) {
  return pts.at(indices + i)[d];
}

template <class Points>
inline void swapPositions(Points pts, QELindexArray indices, int i, int j) {
  pts.exchange(indices + i, indices + j);
}

// Positions a block scan looks at before it swaps what it found.
const int SCAN_BLOCK = 64;

// Hoare's partition of positions first .. last: a scan from the left stops at
// each point that stopsLeft, one from the right at each point that stopsRight,
// and the two swap while the left stop lies before the right one. Returns
// where the left scan ends: the points before it did not stop it, those from
// it on did not stop the right scan.
//
// The i-th left stop is swapped with the i-th right stop, so the stops can be
// gathered a block at a time with no branch per point (which way a point goes
// is what a predictor cannot guess) and swapped in pairs, in the same order:
// the same permutation as the scans point by point. Those finish the last
// stretch, from the first unpaired stop on each side.
template <class Points, class StopsLeft, class StopsRight>
int hoarePartition(Points pts, QELindexArray indices, int first, int last, StopsLeft stopsLeft,
                   StopsRight stopsRight) {
  int leftStops[SCAN_BLOCK], rightStops[SCAN_BLOCK];
  int numLeft = 0, numRight = 0;      // stops found and not yet paired
  int takenLeft = 0, takenRight = 0;  // stops of the buffers already paired
  int l = first, r = last;            // the positions not scanned yet
  for (;;) {
    if (numLeft == 0) {
      if (r - l + 1 < SCAN_BLOCK) break;
      takenLeft = 0;
      for (int i = 0; i < SCAN_BLOCK; i++) {
        leftStops[numLeft] = l + i;
        numLeft += stopsLeft(pts.at(indices + l + i));
      }
      l += SCAN_BLOCK;
    }
    if (numRight == 0) {
      if (r - l + 1 < SCAN_BLOCK) break;
      takenRight = 0;
      for (int i = 0; i < SCAN_BLOCK; i++) {
        rightStops[numRight] = r - i;
        numRight += stopsRight(pts.at(indices + r - i));
      }
      r -= SCAN_BLOCK;
    }
    int pairs = std::min(numLeft, numRight);
    for (int j = 0; j < pairs; j++) {
      swapPositions(pts, indices, leftStops[takenLeft + j], rightStops[takenRight + j]);
    }
    numLeft -= pairs;
    numRight -= pairs;
    takenLeft += pairs;
    takenRight += pairs;
  }
  if (numLeft > 0) l = leftStops[takenLeft];
  if (numRight > 0) r = rightStops[takenRight];
  for (;;) {
    while (l <= last && !stopsLeft(pts.at(indices + l))) l++;
    while (r >= first && !stopsRight(pts.at(indices + r))) r--;
    if (l > r) break;
    swapPositions(pts, indices, l, r);
    l++;
    r--;
  }
  return l;
}

// Hoare-style selection that brings the numLow smallest coordinates to the front,
// then puts the largest of them last on the low side and cuts halfway between.
template <class Points>
void selectLowest(Points pts, QELindexArray indices, int n, int d, double& cutVal, int numLow) {
  int l = 0;
  int r = n - 1;
  while (l < r) {
    int m = (l + r) / 2;
    if (coord(pts, indices, m, d) > coord(pts, indices, r, d)) swapPositions(pts, indices, m, r);
    swapPositions(pts, indices, l, m);
    double v = coord(pts, indices, l, d);
    int i = l;
    int k = r;
    for (;;) {
      while (coord(pts, indices, ++i, d) < v) {
      }
      while (coord(pts, indices, --k, d) > v) {
      }
      if (i < k) {
        swapPositions(pts, indices, i, k);
      } else {
        break;
      }
    }
    swapPositions(pts, indices, l, k);
    if (k > numLow) {
      r = k - 1;
    } else if (k < numLow) {
      l = k + 1;
    } else {
      break;
    }
  }
  int j = 0;
  for (int i = 1; i < numLow; i++) {
    if (coord(pts, indices, i, d) > coord(pts, indices, j, d)) j = i;
  }
  swapPositions(pts, indices, j, numLow - 1);
  cutVal = (coord(pts, indices, numLow - 1, d) + coord(pts, indices, numLow, d)) * 0.5;
}

}  // namespace

// Each side is the extent of the points on that coordinate.
void qel_tree::enclRect(PointBlock pts, QELindexArray indices, int n, int dim, QELorthRect& box) {
  const int batch = 32;  // sides handed over at once, with room on the stack
  for (int d = 0; d < dim; d += batch) {
    int count = dim - d < batch ? dim - d : batch;
    int sides[batch];
    for (int j = 0; j < count; j++) sides[j] = d + j;
    minMaxOfSides(pts, indices, n, sides, count, box.lo + d, box.hi + d);
  }
}

void qel_tree::minMax(PointBlock pts, QELindexArray indices, int n, int d, double& lowest,
                      double& highest, const QELorthRect* known) {
  if (known != nullptr) {
    lowest = known->lo[d];
    highest = known->hi[d];
    return;
  }
  minMaxOfSides(pts, indices, n, &d, 1, &lowest, &highest);
}

int qel_tree::maxSpread(PointBlock pts, QELindexArray indices, int n, int dim,
                        const QELorthRect* known) {
  if (n == 0 || dim <= 0) return 0;
  auto any = [](int) { return true; };
  double lowest, highest;  // not needed here
  int widest = widestSide(pts, indices, n, dim, any, 0.0, lowest, highest, known);
  return widest >= 0 ? widest : 0;
}

void qel_tree::medianSplit(PointBlock pts, QELindexArray indices, int n, int d, double& cutVal,
                           int numLow) {
  withPoints(pts, [&](auto points) { selectLowest(points, indices, n, d, cutVal, numLow); });
}

// The second partition parts the points on the cut from those above it. Each
// point's coordinate is looked at at least once by the first (a point moves
// only once a scan has stopped at it, and every position is passed by one of
// the scans), so when none lay on the cut (nor was NaN, which the second
// partition would move too) the second would stop its left scan at every
// point and its right scan at none: it would move nothing, and is skipped.
void qel_tree::planeSplit(PointBlock pts, QELindexArray indices, int n, int d, double cutVal,
                          int& numBelow, int& numNotAbove) {
  bool onCut = false;
  withPoints(pts, [&](auto points) {
    numBelow = hoarePartition(
        points, indices, 0, n - 1,
        [&](QELpt p) {
          onCut |= !(p[d] < cutVal) && !(p[d] > cutVal);
          return !(p[d] < cutVal);
        },
        [&](QELpt p) {
          onCut |= !(p[d] < cutVal) && !(p[d] > cutVal);
          return !(p[d] >= cutVal);
        });
    if (!onCut) {
      numNotAbove = numBelow;
      return;
    }
    numNotAbove = hoarePartition(
        points, indices, numBelow, n - 1, [=](QELpt p) { return !(p[d] <= cutVal); },
        [=](QELpt p) { return !(p[d] > cutVal); });
  });
}

void qel_tree::boxSplit(PointBlock pts, QELindexArray indices, int n, int dim, QELorthRect& box,
                        int& numInside) {
  withPoints(pts, [&](auto points) {
    numInside = hoarePartition(
        points, indices, 0, n - 1, [&](QELpt p) { return !box.inside(dim, p); },
        [&](QELpt p) { return static_cast<bool>(box.inside(dim, p)); });
  });
}

int qel_tree::splitBalance(PointBlock pts, QELindexArray indices, int n, int d, double cutVal) {
  int numBelow = 0;
  for (int i = 0; i < n; i++) {
    if (pts.at(indices + i)[d] < cutVal) numBelow++;
  }
  return numBelow - n / 2;
}

bool qel_tree::allCoincide(PointBlock pts, QELindexArray indices, int n, int dim) {
  QELpt first = pts.at(indices);
  for (int i = 1; i < n; i++) {
    QELpt p = pts.at(indices + i);
    for (int d = 0; d < dim; d++) {
      if (!(p[d] == first[d])) return false;
    }
  }
  return true;
}

double qelAspectRatio(int dim, const QELorthRect& box) {
  double longest = box.hi[0] - box.lo[0];
  double shortest = longest;
  for (int d = 0; d < dim; d++) {
    double len = box.hi[d] - box.lo[d];
    if (len < shortest) shortest = len;
    if (len > longest) longest = len;
  }
  return longest / shortest;
}

void qelEnclRect(QELptArray points, QELindexArray indices, int n, int dim, QELorthRect& box) {
  qel_tree::enclRect(PointBlock(points), indices, n, dim, box);
}

void qelEnclCube(QELptArray points, QELindexArray indices, int n, int dim, QELorthRect& box) {
  qelEnclRect(points, indices, n, dim, box);
  double side = 0.0;
  for (int d = 0; d < dim; d++) side = std::max(side, box.hi[d] - box.lo[d]);
  for (int d = 0; d < dim; d++) {
    double half = (side - (box.hi[d] - box.lo[d])) * 0.5;
    box.lo[d] -= half;
    box.hi[d] += half;
  }
}

QELdistance qelBoxDistance(QELpt q, QELpt lo, QELpt hi, int dim) {
  QELdistance dist = 0.0;
  for (int d = 0; d < dim; d++) {
    if (q[d] < lo[d]) {
      dist += std::fabs(lo[d] - q[d]);
    } else if (q[d] > hi[d]) {
      dist += std::fabs(q[d] - hi[d]);
    }
  }
  return dist;
}

void qelMinMax(QELptArray points, QELindexArray indices, int n, int d, double& lowest,
               double& highest) {
  qel_tree::minMax(PointBlock(points), indices, n, d, lowest, highest);
}

double qelSpread(QELptArray points, QELindexArray indices, int n, int d) {
  double lo, hi;
  qelMinMax(points, indices, n, d, lo, hi);
  return hi - lo;
}

int qelMaxSpread(QELptArray points, QELindexArray indices, int n, int dim) {
  return qel_tree::maxSpread(PointBlock(points), indices, n, dim);
}

void qelMedianSplit(QELptArray points, QELindexArray indices, int n, int d, double& cutVal,
                    int numLow) {
  qel_tree::medianSplit(PointBlock(points), indices, n, d, cutVal, numLow);
}

void qelPlaneSplit(QELptArray points, QELindexArray indices, int n, int d, double cutVal,
                   int& numBelow, int& numNotAbove) {
  qel_tree::planeSplit(PointBlock(points), indices, n, d, cutVal, numBelow, numNotAbove);
}

void qelBoxSplit(QELptArray points, QELindexArray indices, int n, int dim, QELorthRect& box,
                 int& numInside) {
  qel_tree::boxSplit(PointBlock(points), indices, n, dim, box, numInside);
}

int qelSplitBalance(QELptArray points, QELindexArray indices, int n, int d, double cutVal) {
  return qel_tree::splitBalance(PointBlock(points), indices, n, d, cutVal);
}

namespace qel_tree {

int countBounds(const QELorthRect& innerBox, const QELorthRect& boundBox, int dim) {
  int numBounds = 0;
  for (int d = 0; d < dim; d++) {
    if (innerBox.lo[d] > boundBox.lo[d]) numBounds++;
    if (boundBox.hi[d] > innerBox.hi[d]) numBounds++;
  }
  return numBounds;
}

void fillBounds(const QELorthRect& innerBox, const QELorthRect& boundBox, int dim,
                QELorthHalfSpace* bounds) {
  int j = 0;
  for (int d = 0; d < dim; d++) {
    if (innerBox.lo[d] > boundBox.lo[d]) bounds[j++] = QELorthHalfSpace(d, innerBox.lo[d], +1);
    if (innerBox.hi[d] < boundBox.hi[d]) bounds[j++] = QELorthHalfSpace(d, innerBox.hi[d], -1);
  }
}

}  // namespace qel_tree

void qelBox2Bnds(const QELorthRect& innerBox, const QELorthRect& boundBox, int dim, int& numBounds,
                 QELorthHSArray& bounds) {
  numBounds = qel_tree::countBounds(innerBox, boundBox, dim);
  bounds = new QELorthHalfSpace[numBounds];
  qel_tree::fillBounds(innerBox, boundBox, dim, bounds);
}

void qelBnds2Box(const QELorthRect& boundBox, int dim, int numBounds, QELorthHSArray bounds,
                 QELorthRect& innerBox) {
  qelAssignRect(dim, innerBox, boundBox);
  for (int i = 0; i < numBounds; i++) {
    const QELorthHalfSpace& h = bounds[i];
    if (h.excludes(innerBox.lo)) innerBox.lo[h.cutDim] = h.cutVal;
    if (h.excludes(innerBox.hi)) innerBox.hi[h.cutDim] = h.cutVal;
  }
}
