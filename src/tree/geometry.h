// Measures of boxes and point subsets, box distance, and the in-place partitions
// of index arrays on which the trees are built. A subset is (points, indices, n).
#ifndef VORN_TREE_GEOMETRY_H
#define VORN_TREE_GEOMETRY_H

#include "core/rect.h"
#include "tree/halfspace.h"

double qelAspectRatio(int dim, const QELorthRect& box);
void qelEnclRect(QELptArray points, QELindexArray indices, int n, int dim, QELorthRect& box);
void qelEnclCube(QELptArray points, QELindexArray indices, int n, int dim, QELorthRect& box);
QELdistance qelBoxDistance(QELpt q, QELpt lo, QELpt hi, int dim);
double qelSpread(QELptArray points, QELindexArray indices, int n, int d);
void qelMinMax(QELptArray points, QELindexArray indices, int n, int d, double& lowest,
               double& highest);
int qelMaxSpread(QELptArray points, QELindexArray indices, int n, int dim);
void qelMedianSplit(QELptArray points, QELindexArray indices, int n, int d, double& cutVal,
                    int numLow);
void qelPlaneSplit(QELptArray points, QELindexArray indices, int n, int d, double cutVal,
                   int& numBelow, int& numNotAbove);
void qelBoxSplit(QELptArray points, QELindexArray indices, int n, int dim, QELorthRect& box,
                 int& numInside);
int qelSplitBalance(QELptArray points, QELindexArray indices, int n, int d, double cutVal);
void qelBox2Bnds(const QELorthRect& innerBox, const QELorthRect& boundBox, int dim, int& numBounds,
                 QELorthHSArray& bounds);
void qelBnds2Box(const QELorthRect& boundBox, int dim, int numBounds, QELorthHSArray bounds,
                 QELorthRect& innerBox);

namespace qel_tree {
// The two halves of qelBox2Bnds, for a builder that keeps the walls in room of
// its own: how many there are, and writing them there in qelBox2Bnds order.
int countBounds(const QELorthRect& innerBox, const QELorthRect& boundBox, int dim);
void fillBounds(const QELorthRect& innerBox, const QELorthRect& boundBox, int dim,
                QELorthHalfSpace* bounds);
}  // namespace qel_tree

#endif
