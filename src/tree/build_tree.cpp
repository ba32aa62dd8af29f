/*
 * Each entry point checks its input, then runs a kd-tree or bd-tree constructor inside one wrapper
 * that turns a requested stop into a null result.
 */
#include "tree/build_tree.h"

#include "tree/build.h"

namespace {

// A stop unwinds through the constructor, which frees what the build had made.
template <class Make>
QELkd_tree* stoppableBuild(Make make) {
  try {
    // Nothing but a stop becomes null: std::bad_alloc passes through to the caller, so null cannot
    // be mistaken for a lack of memory.
    return make();
  } catch (const qel_tree::BuildStopped&) {
    return nullptr;
  }
}

}  // namespace

// The points and options are checked before the tree object is allocated.
QELkd_tree* qelBuildTree(QELptArray pa, int n, int dim, const QELtreeOptions& opts,
                         QELcontrol* control) {
  qel_tree::checkedOptions(pa, n, dim, opts);
  // The return type is spelled out because the two returns have different pointer types, from
  // which the lambda could deduce none.
  return stoppableBuild([&]() -> QELkd_tree* {
    if (opts.bdTree) return new QELbd_tree(pa, nullptr, nullptr, n, dim, opts, control);
    return new QELkd_tree(pa, nullptr, nullptr, n, dim, opts, control);
  });
}

QELkd_tree* qelBuildTreeOnBlock(QELpt block, QELindexArray index, int n, int dim,
                                const QELtreeOptions& opts, QELcontrol* control) {
  qel_tree::checkedBlockOptions(block, n, dim, opts);
  return stoppableBuild([&]() -> QELkd_tree* {
    if (opts.bdTree) return new QELbd_tree(nullptr, block, index, n, dim, opts, control);
    return new QELkd_tree(nullptr, block, index, n, dim, opts, control);
  });
}

QELkd_tree* qelBuildTreeInLeafOrder(QELpt block, QELindexArray index, int n, int dim,
                                    const QELtreeOptions& opts, QELcontrol* control) {
  qel_tree::checkedBlockOptions(block, n, dim, opts);
  return stoppableBuild([&]() -> QELkd_tree* {
    // The trailing true is all that differs from qelBuildTreeOnBlock: it makes the block's rows
    // move with the indices.
    if (opts.bdTree) return new QELbd_tree(nullptr, block, index, n, dim, opts, control, true);
    return new QELkd_tree(nullptr, block, index, n, dim, opts, control, true);
  });
}
