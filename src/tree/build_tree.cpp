#include "tree/build_tree.h"

#include "tree/build.h"

namespace {

// The options are checked before the tree object is allocated; a stop unwinds
// through the constructor, which frees what the build had made.
template <class Make>
QELkd_tree* stoppableBuild(int n, const QELtreeOptions& opts, Make make) {
  qel_build::checkOptions(n, opts);
  try {
    return make();
  } catch (const qel_build::BuildStopped&) {
    return nullptr;
  }
}

}  // namespace

QELkd_tree* qelBuildTree(QELptArray pa, int n, int dim, const QELtreeOptions& opts,
                         QELcontrol* control) {
  return stoppableBuild(n, opts, [&]() -> QELkd_tree* {
    if (opts.bdTree) return new QELbd_tree(pa, nullptr, nullptr, n, dim, opts, control);
    return new QELkd_tree(pa, nullptr, nullptr, n, dim, opts, control);
  });
}

QELkd_tree* qelBuildTreeOnBlock(QELpt block, QELindexArray index, int n, int dim,
                                const QELtreeOptions& opts, QELcontrol* control) {
  return stoppableBuild(n, opts, [&]() -> QELkd_tree* {
    if (opts.bdTree) return new QELbd_tree(nullptr, block, index, n, dim, opts, control);
    return new QELkd_tree(nullptr, block, index, n, dim, opts, control);
  });
}
