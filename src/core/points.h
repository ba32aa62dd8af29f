// Points, point arrays and the L1 metric.
#ifndef VORN_CORE_POINTS_H
#define VORN_CORE_POINTS_H

#include <ostream>

#include "core/types.h"

// L1 distance, summed in coordinate order with no early exit; 0.0 for dim <= 0.
QELdistance qelDist(int dim, QELpt p, QELpt q);

// Writes the coordinates separated by single blanks, with no line end.
void qelPrintPt(QELpt pt, int dim, std::ostream& out);

QELpt qelAllocPt(int dim, double value = 0.0);
// n points whose coordinates lie in one block, in index order; not initialised.
QELptArray qelAllocPts(int n, int dim);
void qelDeallocPt(QELpt& pt);
void qelDeallocPts(QELptArray& pa);
// Frees an array made by qelAllocPts whose entry 0 may no longer lead to the
// start of its coordinate block (the points were moved, as qelStoreInLeafOrder
// moves them): block is that start, or null when entry 0 still leads to it.
void qelDeallocPtsOfBlock(QELptArray& pa, QELpt& block);
QELpt qelCopyPt(int dim, QELpt source);

#endif
