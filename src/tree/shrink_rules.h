// The shrink decisions as a construction calls them (internal to the tree
// folder): trySimpleShrink, tryCentroidShrink and selectDecomp of bd_tree.h,
// reading the points through a block.
#ifndef VORN_TREE_SHRINK_RULES_H
#define VORN_TREE_SHRINK_RULES_H

#include "tree/bd_tree.h"
#include "tree/splitter.h"

namespace qel_tree {

QELcellChoice simpleShrink(PointBlock pts, QELindexArray indices, int n, int dim,
                           const QELorthRect& cell, QELorthRect& innerBox);
// The simple rule's decision from the points' extremes along every coordinate
// (their enclosing box), measured already.
QELcellChoice simpleShrinkOf(const QELorthRect& extremes, int dim, const QELorthRect& cell,
                             QELorthRect& innerBox);
QELcellChoice centroidShrink(PointBlock pts, QELindexArray indices, int n, int dim,
                             const QELorthRect& cell, const Splitter& splitter,
                             QELorthRect& innerBox);
// For a rule the caller has checked to be one of QEL_SHRINK_NONE .. QEL_SHRINK_SUGGEST.
QELcellChoice decideCell(PointBlock pts, QELindexArray indices, int n, int dim,
                         const QELorthRect& cell, const Splitter& splitter, QELshrinkRule rule,
                         QELorthRect& innerBox);

// Whether the rule decides from the points' extremes along every coordinate
// alone (the simple rule does: simpleShrinkOf).
inline bool measuresExtremes(QELshrinkRule rule) {
  return rule == QEL_SHRINK_SIMPLE || rule == QEL_SHRINK_SUGGEST;
}

// Whether a shrinking rule value is one of the four.
inline bool isShrinkRule(int rule) { return rule >= QEL_SHRINK_NONE && rule <= QEL_SHRINK_SUGGEST; }

}  // namespace qel_tree

#endif
