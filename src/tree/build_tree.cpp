#include "tree/build_tree.h"

#include "tree/build.h"

// The options are checked before the tree object is allocated; a stop unwinds
// through the constructor, which frees what the build had made.
QELkd_tree* qelBuildTree(QELptArray pa, int n, int dim, const QELtreeOptions& opts,
                         QELcontrol* control) {
  qel_tree::checkedOptions(pa, n, dim, opts);
  try {
    if (opts.bdTree) return new QELbd_tree(pa, n, dim, opts, control);
    return new QELkd_tree(pa, n, dim, opts, control);
  } catch (const qel_tree::BuildStopped&) {
    return nullptr;
  }
}
