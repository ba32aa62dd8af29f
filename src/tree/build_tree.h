// Building a tree that a caller can watch and stop, from any thread.
#ifndef VORN_TREE_BUILD_TREE_H
#define VORN_TREE_BUILD_TREE_H

#include "core/control.h"
#include "tree/bd_tree.h"
#include "tree/kd_tree.h"

struct QELtreeOptions {
  bool bdTree = false;  // a QELbd_tree; otherwise a QELkd_tree, and shrink is not looked at
  int bucketSize = 1;
  QELsplitRule split = QEL_SPLIT_SUGGEST;
  QELshrinkRule shrink = QEL_SHRINK_SUGGEST;
};

// Builds a kd-tree or bd-tree over the caller's points exactly as the constructors do.
// Bad options are reported through qelError before anything is allocated (same messages
// as the constructors). Returns null, leaving nothing behind, when control asked to stop.
// An allocation that fails throws std::bad_alloc, as in the constructors, and also
// leaves nothing behind. Builds on several threads at once need no lock.
QELkd_tree* qelBuildTree(QELptArray pa, int n, int dim, const QELtreeOptions& opts,
                         QELcontrol* control = nullptr);

// The same tree over n points lying one after the other in block (point i at
// coordinate i x dim, as qelAllocPts lays them out), made without an array of
// entries: the tree's points stay null, which saves a pointer per point. The
// searches read the block (or, after qelStoreInLeafOrder, the leaf order);
// whatever reads a point through its entry (a dump, or a printout with the
// points) needs an array of entries into the block set in the tree's points
// first, by the block's owner, who frees it. index, when not null, is room for
// n indices that becomes the tree's pointIndex: the caller's, which must
// outlive the tree (the tree never frees it), so that a caller who keeps the
// leaf order anyway holds it once.
QELkd_tree* qelBuildTreeOnBlock(QELpt block, QELindexArray index, int n, int dim,
                                const QELtreeOptions& opts, QELcontrol* control = nullptr);

// The same tree as qelBuildTreeOnBlock, for an owner who wants the block in
// leaf order anyway: its rows move with the indices as the build orders them,
// so that the passes over a cell's points read them one after the other, and
// the tree comes out as qelStoreInLeafOrder would leave it (leafOrderedCoords()
// is block, coordinateBlock() null) without a pass of its own. When the build
// stops or fails, the rows lie in the order index then holds; with index null,
// in an order lost with the tree.
QELkd_tree* qelBuildTreeInLeafOrder(QELpt block, QELindexArray index, int n, int dim,
                                    const QELtreeOptions& opts, QELcontrol* control = nullptr);

#endif
