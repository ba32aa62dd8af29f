/*
 * Packs a bucket size and the two rules into options for the kd-tree base, and separately builds a
 * bare subtree over a caller's index array.
 */
#include "tree/bd_tree.h"

#include "core/error.h"
#include "tree/build.h"
#include "tree/build_tree.h"
#include "tree/shrink_rules.h"

namespace {

QELtreeOptions bdOptions(int bs, QELsplitRule split, QELshrinkRule shrink) {
  QELtreeOptions opts;
  opts.bdTree = true;
  opts.bucketSize = bs;
  opts.split = split;
  opts.shrink = shrink;
  return opts;
}

}  // namespace

// The options are checked while the base's arguments are evaluated, so before any part of the tree
// is constructed.
QELbd_tree::QELbd_tree(QELptArray pa, int n, int dd, int bs, QELsplitRule split,
                       QELshrinkRule shrink)
    : QELkd_tree(pa, nullptr, nullptr, n, dd,
                 qel_tree::checkedOptions(pa, n, dd, bdOptions(bs, split, shrink)), nullptr) {}

// Hands opts on as given, so the caller must have set bdTree.
QELbd_tree::QELbd_tree(QELptArray pa, QELpt block, QELindexArray index, int n, int dd,
                       const QELtreeOptions& opts, QELcontrol* control, bool rowsFollow)
    : QELkd_tree(pa, block, index, n, dd, opts, control, rowsFollow) {}

// The shrinking rule is checked before anything is made; like the trees, only
// when a cell is to be divided.
QELkd_ptr rbd_tree(QELptArray pa, QELindexArray pidx, int n, int dim, int bsp, QELorthRect& bnd_box,
                   QELsplitProc splitter, QELshrinkRule shrink) {
  // With 5 points and a bucket size of 8, even an unknown rule passes.
  if (n > bsp && !qel_tree::isShrinkRule(shrink)) qelError("Illegal shrinking rule", QELerrFatal);
  qel_tree::BuildJob job{
      qel_tree::PointBlock(pa), dim, bsp, qel_tree::Splitter(splitter), shrink, nullptr, nullptr};
  return qel_tree::buildSubtree(job, pidx, n, bnd_box);
}
