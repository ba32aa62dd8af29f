// The extremes of a subset along several coordinates at once (internal to the
// tree folder).
#ifndef VORN_TREE_SIDE_EXTREMES_H
#define VORN_TREE_SIDE_EXTREMES_H

#include "core/rect.h"
#include "core/types.h"
#include "tree/point_block.h"

namespace qel_tree {

// The lowest and highest coordinate of the subset (pts, indices, n), n >= 1,
// along each of the numSides coordinates in sides, in increasing order. A few coordinates share
// each pass over the points, so a point's entry and cache line are fetched once per pass instead of
// once per coordinate. Per coordinate the values are those of a scan that lets a coordinate replace
// the lowest when smaller, else the highest when larger.
void minMaxOfSides(PointBlock pts, QELindexArray indices, int n, const int* sides, int numSides,
                   double* lowest, double* highest);

// Among the coordinates d < dim for which take(d) holds, the one along which the
// subset spreads most, if that spread exceeds floor (ties: the lowest such d),
// with its lowest and highest coordinate; -1 when there is none. Candidates
// are gathered a batch at a time with room on the stack. known, when given,
// holds the subset's extremes along every coordinate, measured already.
template <class Take>
int widestSide(PointBlock pts, QELindexArray indices, int n, int dim, Take take, double floor,
               double& lowest, double& highest, const QELorthRect* known = nullptr) {
  const int batch = 32;
  int widest = -1;
  double best = floor;
  for (int d = 0; d < dim;) {
    int sides[batch];
    int count = 0;
    for (; d < dim && count < batch; d++) {
      if (take(d)) sides[count++] = d;
    }
    double lo[batch], hi[batch];
    if (known != nullptr) {
      for (int j = 0; j < count; j++) {
        lo[j] = known->lo[sides[j]];
        hi[j] = known->hi[sides[j]];
      }
    } else {
      minMaxOfSides(pts, indices, n, sides, count, lo, hi);
    }
    for (int j = 0; j < count; j++) {
      double spread = hi[j] - lo[j];
      if (spread > best) {
        best = spread;
        widest = sides[j];
        lowest = lo[j];
        highest = hi[j];
      }
    }
  }
  return widest;
}

}  // namespace qel_tree

#endif
