// Tree construction (internal to the library): the one builder behind the
// constructors, rkd_tree, rbd_tree and qelBuildTree, and the pieces that the
// dump reader shares with it.
#ifndef VORN_TREE_BUILD_H
#define VORN_TREE_BUILD_H

#include <memory>

#include "core/control.h"
#include "tree/bd_tree.h"
#include "tree/node_arena.h"
#include "tree/point_block.h"
#include "tree/splitter.h"

struct QELtreeOptions;

namespace qel_tree {

// Reports what would otherwise fail deep in the construction, before anything
// is allocated, so that a fatal report leaves nothing behind: the points
// (qelCheckPointSet), then the splitting rule and the bucket size when there
// are points, the shrinking rule of a bd-tree when a cell is to be divided.
// Gives back opts.
QELtreeOptions checkedOptions(QELptArray pa, int n, int dim, const QELtreeOptions& opts);
// The same for n points lying one after the other in block (qelBuildTreeOnBlock).
QELtreeOptions checkedBlockOptions(QELpt block, int n, int dim, const QELtreeOptions& opts);

// Owns a subtree while its siblings are still being built.
struct NodeDeleter {
  void operator()(QELkd_node* node) const { qelDeleteNode(node); }
};
typedef std::unique_ptr<QELkd_node, NodeDeleter> NodeHolder;

// Creates the shared empty leaf if no tree has done so yet; safe to call from
// several threads at once.
void ensureTrivialLeaf();

// What stays the same throughout one construction.
struct BuildJob {
  PointBlock pts;
  int dim;
  int bucketSize;
  Splitter splitter;
  QELshrinkRule shrink;  // QEL_SHRINK_NONE for a kd-tree; checked by the caller
  NodeArena* arena;      // where the nodes go; null: on the heap
  QELcontrol* control;   // null: the build is never stopped and polls nothing
};

// Thrown when the job's control asks the build to stop.
struct BuildStopped {};

// Builds the subtree of indices[0 .. n - 1], which lie in cell, in the order of
// a recursion that builds a node's low (inner) child, then its high (outer)
// child, then the node; cell is narrowed for the children and restored on
// return. The room it takes on the C stack does not depend on the depth. When
// it throws, nothing it made is left behind and cell may not be restored.
QELkd_ptr buildSubtree(const BuildJob& job, QELindexArray indices, int n, QELorthRect& cell);

}  // namespace qel_tree

#endif
