// The box-decomposition tree: kd-tree cells may also be shrunk to an inner box.
#ifndef VORN_TREE_BD_TREE_H
#define VORN_TREE_BD_TREE_H

#include "tree/halfspace.h"
#include "tree/kd_tree.h"

// A fixed 32-bit type, like QELsplitRule.
enum QELshrinkRule : int {
  QEL_SHRINK_NONE = 0,      // always split: the kd-tree
  QEL_SHRINK_SIMPLE = 1,    // trySimpleShrink
  QEL_SHRINK_CENTROID = 2,  // tryCentroidShrink
  QEL_SHRINK_SUGGEST = 3    // the recommended rule: simple
};

enum QELcellChoice { QEL_CELL_SPLIT = 0, QEL_CELL_SHRINK = 1 };

// Divides its cell into the inner box (the cell cut by bounds) and the rest.
class QELbd_shrink : public QELkd_node {
 public:
  int numBounds;
  QELorthHSArray bounds;  // owned; in the arena with the node when the node is there
  QELkd_ptr inChild;
  QELkd_ptr outChild;

  static const Kind OWN_KIND = NODE_SHRINK;

  QELbd_shrink(int nb, QELorthHSArray bds, QELkd_ptr ic, QELkd_ptr oc)
      : numBounds(nb), bounds(bds), inChild(ic), outChild(oc) {}
  ~QELbd_shrink() override {
    qelDeleteNode(inChild);
    qelDeleteNode(outChild);
    if (!inArena) delete[] bounds;  // an arena's node has its walls in the arena too
  }

  void qel_search(QELdistance boxDist) override;
  void qel_pri_search(QELdistance boxDist) override;
  void qel_FR_search(QELdistance boxDist) override;
  void getStats(int dim, QELkdStats& stats, QELorthRect& bnd_box) override;
  void print(int level, std::ostream& out) override;
  void dump(std::ostream& out) override;
};

class QELbd_tree : public QELkd_tree {
 public:
  QELbd_tree(int n, int dd, int bs = 1) : QELkd_tree(n, dd, bs) {}
  QELbd_tree(QELptArray pa, int n, int dd, int bs = 1, QELsplitRule split = QEL_SPLIT_SUGGEST,
             QELshrinkRule shrink = QEL_SHRINK_SUGGEST);
  explicit QELbd_tree(std::istream& in) : QELkd_tree(in, true) {}
  ~QELbd_tree() override {}

 protected:
  // See QELkd_tree's; opts.bdTree is true.
  QELbd_tree(QELptArray pa, QELpt block, QELindexArray index, int n, int dd,
             const QELtreeOptions& opts, QELcontrol* control, bool rowsFollow = false);
  friend QELkd_tree* qelBuildTree(QELptArray pa, int n, int dim, const QELtreeOptions& opts,
                                  QELcontrol* control);
  friend QELkd_tree* qelBuildTreeOnBlock(QELpt block, QELindexArray index, int n, int dim,
                                         const QELtreeOptions& opts, QELcontrol* control);
  friend QELkd_tree* qelBuildTreeInLeafOrder(QELpt block, QELindexArray index, int n, int dim,
                                             const QELtreeOptions& opts, QELcontrol* control);
};

QELkd_ptr rbd_tree(QELptArray pa, QELindexArray pidx, int n, int dim, int bsp, QELorthRect& bnd_box,
                   QELsplitProc splitter, QELshrinkRule shrink);

QELcellChoice selectDecomp(QELptArray pa, QELindexArray pidx, int n, int dim,
                           const QELorthRect& bnd_box, QELsplitProc splitter, QELshrinkRule shrink,
                           QELorthRect& inner_box);

QELcellChoice trySimpleShrink(QELptArray pa, QELindexArray pidx, int n, int dim,
                              const QELorthRect& bnd_box, QELorthRect& inner_box);

QELcellChoice tryCentroidShrink(QELptArray pa, QELindexArray pidx, int n, int dim,
                                const QELorthRect& bnd_box, QELsplitProc splitter,
                                QELorthRect& inner_box);

#endif
