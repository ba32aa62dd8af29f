// The extremes of a subset along several coordinates at once (internal to the
// tree folder).
#ifndef VORN_TREE_SIDE_EXTREMES_H
#define VORN_TREE_SIDE_EXTREMES_H

#include "core/types.h"

namespace qel_build {

// The lowest and highest coordinate of the subset (points, indices, n), n >= 1,
// along each of the numSides coordinates in sides. A few coordinates share each
// pass over the points, so a point's entry and cache line are fetched once per
// pass instead of once per coordinate. Per coordinate the values are those of a
// scan that lets a coordinate replace the lowest when smaller, else the highest
// when larger.
void minMaxOfSides(QELptArray points, QELindexArray indices, int n, const int* sides,
                   int numSides, double* lowest, double* highest);

}  // namespace qel_build

#endif
