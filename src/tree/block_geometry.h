// The geometric utilities over a subset whose points are read through a
// PointBlock (internal to the tree folder). The exported functions of
// geometry.h are these, reading every point through its entry.
#ifndef VORN_TREE_BLOCK_GEOMETRY_H
#define VORN_TREE_BLOCK_GEOMETRY_H

#include "core/rect.h"
#include "tree/point_block.h"

namespace qel_tree {

void enclRect(PointBlock pts, QELindexArray indices, int n, int dim, QELorthRect& box);
// known: the subset's extremes along every coordinate, when measured already.
void minMax(PointBlock pts, QELindexArray indices, int n, int d, double& lowest, double& highest,
            const QELorthRect* known = nullptr);
// known: the subset's extremes along every coordinate, when measured already.
int maxSpread(PointBlock pts, QELindexArray indices, int n, int dim,
              const QELorthRect* known = nullptr);
void medianSplit(PointBlock pts, QELindexArray indices, int n, int d, double& cutVal, int numLow);
void planeSplit(PointBlock pts, QELindexArray indices, int n, int d, double cutVal, int& numBelow,
                int& numNotAbove);
void boxSplit(PointBlock pts, QELindexArray indices, int n, int dim, QELorthRect& box,
              int& numInside);
int splitBalance(PointBlock pts, QELindexArray indices, int n, int d, double cutVal);

// Whether the n >= 1 points of the subset all have the same coordinates (a NaN
// coordinate never equals anything, so such points are never said to coincide).
bool allCoincide(PointBlock pts, QELindexArray indices, int n, int dim);

}  // namespace qel_tree

#endif
