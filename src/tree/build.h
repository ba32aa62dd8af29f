// Steps shared by the kd-tree and bd-tree builders (internal to the tree folder).
#ifndef VORN_TREE_BUILD_H
#define VORN_TREE_BUILD_H

#include <memory>

#include "core/error.h"
#include "tree/kd_tree.h"

namespace qel_build {

// Checks what would otherwise fail deep in the recursion, before anything is
// allocated, so that a fatal report leaves nothing behind.
inline QELsplitProc checkedRule(int split, int bucketSize) {
  QELsplitProc rule = qelSplitProcOf(split);
  if (rule == nullptr) qelError("Illegal splitting method", QELerrFatal);
  if (bucketSize < 1) qelError("Bucket size must be at least 1", QELerrFatal);
  return rule;
}

// Owns a subtree while its siblings are still being built.
struct NodeDeleter {
  void operator()(QELkd_node* node) const { qelDeleteNode(node); }
};
typedef std::unique_ptr<QELkd_node, NodeDeleter> NodeHolder;

// Runs the rule on the cell. A rule may hand every point to one side whose cell
// is the cell itself (a fair rule with margin 0, a midpoint that rounds onto a
// bound); building that side would repeat this call for ever, so such a cell is
// cut at the median instead, which gives both sides fewer points.
inline void splitCell(QELsplitProc rule, QELptArray pa, QELindexArray indices,
                      const QELorthRect& cell, int n, int dim, int& cutDim, double& cutVal,
                      int& numLow) {
  rule(pa, indices, cell, n, dim, cutDim, cutVal, numLow);
  bool lowUnchanged = numLow == n && !(cutVal < cell.hi[cutDim]);
  bool highUnchanged = numLow == 0 && !(cutVal > cell.lo[cutDim]);
  if (lowUnchanged || highUnchanged) kd_split(pa, indices, cell, n, dim, cutDim, cutVal, numLow);
}

// Creates the shared empty leaf if no tree has done so yet.
void ensureTrivialLeaf();

// A leaf for 1 .. bucketSize points, the shared empty leaf for none.
inline QELkd_ptr leafOf(QELindexArray indices, int n) {
  if (n == 0) return KD_TRIVIAL;
  return qelOwnNode(new QELkd_leaf(n, indices));
}

}  // namespace qel_build

#endif
