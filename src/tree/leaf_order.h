// Coordinates laid out in the order of a tree's leaves.
#ifndef VORN_TREE_LEAF_ORDER_H
#define VORN_TREE_LEAF_ORDER_H

#include "tree/kd_tree.h"

// For a tree whose points lie in one block in index order, as qelAllocPts lays
// them out (tree.coordinateBlock() not null): moves the coordinate rows, in
// place, into the order of tree.pointIndex, which is the order the leaves hold
// them in, and points every entry of the tree's point array (if it has one, see
// qelBuildTreeOnBlock) at its point's new place, so that entry i still leads to
// point i. The searches then read each
// bucket from one contiguous run of coordinates; every result, visit count,
// dump, printout and statistic stays as it was.
//
// Only the owner of the point array may call it: the array is rewritten, and
// its entry 0 no longer leads to the start of the block. Returns that start,
// which the owner frees with qelDeallocPtsOfBlock; for a tree already in leaf
// order the same start again. Any other tree is left alone, and null returned.
// Throws std::bad_alloc, with nothing changed, when its scratch (a bit per
// point and one point) cannot be had.
QELpt qelStoreInLeafOrder(QELkd_tree& tree);

// The inverse, for a copy of such coordinates kept apart from any tree: moves
// the n rows of block, which lie in the order a tree's pointIndex gave (row j
// holds point order[j]), back to index order, in place. order must be a
// permutation of 0 to n - 1. Throws std::bad_alloc, with nothing changed, when
// its scratch (a bit per point and one point) cannot be had.
void qelRestoreIndexOrder(QELpt block, const QELindex* order, int n, int dim);

#endif
