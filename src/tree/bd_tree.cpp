#include "tree/bd_tree.h"

#include "core/error.h"
#include "tree/build.h"
#include "tree/geometry.h"
#include "tree/node_arena.h"
#include "tree/point_block.h"

namespace {

bool containsBox(int dim, const QELorthRect& outer, const QELorthRect& inner) {
  for (int d = 0; d < dim; d++) {
    if (outer.lo[d] > inner.lo[d] || outer.hi[d] < inner.hi[d]) return false;
  }
  return true;
}

// A shrink whose inner box takes in the whole cell (coincident points, or a
// centroid walk that found no cut or cut beyond the cell) and holds every point
// has no wall and divides nothing: its inner child would face the same points
// again. So would a shrink whose inner box holds no point.
bool shrinkMakesProgress(int dim, const QELorthRect& cell, const QELorthRect& inner, int n,
                         int numInside) {
  if (numInside == 0) return false;
  return numInside < n || !containsBox(dim, inner, cell);
}

QELkd_ptr splitNode(QELptArray pa, QELindexArray pidx, int n, int dim, int bsp, QELorthRect& cell,
                    QELsplitProc splitter, QELshrinkRule shrink) {
  int cd, nLow;
  double cv;
  qel_build::splitCell(splitter, pa, pidx, cell, n, dim, cd, cv, nLow);
  double lv = cell.lo[cd];
  double hv = cell.hi[cd];

  cell.hi[cd] = cv;
  qel_build::NodeHolder low(rbd_tree(pa, pidx, nLow, dim, bsp, cell, splitter, shrink));
  cell.hi[cd] = hv;

  cell.lo[cd] = cv;
  qel_build::NodeHolder high(
      rbd_tree(pa, pidx + nLow, n - nLow, dim, bsp, cell, splitter, shrink));
  cell.lo[cd] = lv;

  QELkd_ptr node = qelOwnNode(new QELkd_split(cd, cv, lv, hv, low.get(), high.get()));
  low.release();
  high.release();
  return node;
}

// The half-spaces are computed only after both children exist, as the dump and
// the searches expect them in qelBox2Bnds order.
QELkd_ptr shrinkNode(QELptArray pa, QELindexArray pidx, int n, int numInside, int dim, int bsp,
                     QELorthRect& cell, QELorthRect& inner, QELsplitProc splitter,
                     QELshrinkRule shrink) {
  qel_build::NodeHolder in(rbd_tree(pa, pidx, numInside, dim, bsp, inner, splitter, shrink));
  qel_build::NodeHolder out(
      rbd_tree(pa, pidx + numInside, n - numInside, dim, bsp, cell, splitter, shrink));
  int numBounds;
  QELorthHSArray bounds;
  qelBox2Bnds(inner, cell, dim, numBounds, bounds);
  QELkd_ptr node;
  try {
    node = qelOwnNode(new QELbd_shrink(numBounds, bounds, in.get(), out.get()));
  } catch (...) {
    delete[] bounds;
    throw;
  }
  in.release();
  out.release();
  return node;
}

}  // namespace

// The rules are checked before the skeleton allocates anything. The root is the
// first cell divided, so an illegal shrinking rule is known before building.
int QELbd_tree::checkedCount(int n, int bs, QELsplitRule split, QELshrinkRule shrink) {
  if (n > 0) qel_build::checkedRule(split, bs);
  if (n > bs && (shrink < QEL_SHRINK_NONE || shrink > QEL_SHRINK_SUGGEST)) {
    qelError("Illegal shrinking rule", QELerrFatal);
  }
  return n;
}

// A failure while building destroys the skeleton through the base destructor.
QELbd_tree::QELbd_tree(QELptArray pa, int n, int dd, int bs, QELsplitRule split,
                       QELshrinkRule shrink)
    : QELkd_tree(checkedCount(n, bs, split, shrink), dd, bs) {
  points = pa;
  if (n == 0) return;
  findPointBlock();
  qel_build::BlockScope scope(pa, pointBlock, dd);
  makeNodeArena();
  qel_build::ArenaScope arenaScope(nodeArena);
  QELorthRect box(dd);
  measureBoundingBox(box);
  root = rbd_tree(pa, pointIndex, n, dd, bs, box, qelSplitProcOf(split), shrink);
}

QELkd_ptr rbd_tree(QELptArray pa, QELindexArray pidx, int n, int dim, int bsp, QELorthRect& bnd_box,
                   QELsplitProc splitter, QELshrinkRule shrink) {
  if (n <= bsp) return qel_build::leafOf(pidx, n);
  QELorthRect inner(dim);
  if (selectDecomp(pa, pidx, n, dim, bnd_box, splitter, shrink, inner) == QEL_CELL_SHRINK) {
    int numInside;
    qelBoxSplit(pa, pidx, n, dim, inner, numInside);
    if (shrinkMakesProgress(dim, bnd_box, inner, n, numInside)) {
      return shrinkNode(pa, pidx, n, numInside, dim, bsp, bnd_box, inner, splitter, shrink);
    }
  }
  return splitNode(pa, pidx, n, dim, bsp, bnd_box, splitter, shrink);
}
