#include "tree/bd_tree.h"

#include <memory>
#include <vector>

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

// The inner boxes of the cells being divided, one per level of the recursion.
// A level's box lives while its cell's subtrees are built, and is then reused
// by the next cell at that level instead of being allocated for every node.
class InnerBoxes {
 public:
  explicit InnerBoxes(int dim) : dim_(dim) {}
  QELorthRect& at(size_t level) {
    while (boxes_.size() <= level) boxes_.push_back(std::make_unique<QELorthRect>(dim_));
    return *boxes_[level];
  }

 private:
  int dim_;
  std::vector<std::unique_ptr<QELorthRect>> boxes_;
};

// What stays the same throughout one bd-tree's construction.
struct BdBuild {
  QELptArray pa;
  int dim;
  int bsp;
  QELsplitProc splitter;
  QELshrinkRule shrink;
  InnerBoxes boxes;
};

QELkd_ptr buildCell(BdBuild& b, QELindexArray pidx, int n, QELorthRect& cell, size_t level);

QELkd_ptr splitNode(BdBuild& b, QELindexArray pidx, int n, QELorthRect& cell, size_t level) {
  int cd, nLow;
  double cv;
  qel_build::splitCell(b.splitter, b.pa, pidx, cell, n, b.dim, cd, cv, nLow);
  double lv = cell.lo[cd];
  double hv = cell.hi[cd];

  cell.hi[cd] = cv;
  qel_build::NodeHolder low(buildCell(b, pidx, nLow, cell, level + 1));
  cell.hi[cd] = hv;

  cell.lo[cd] = cv;
  qel_build::NodeHolder high(buildCell(b, pidx + nLow, n - nLow, cell, level + 1));
  cell.lo[cd] = lv;

  QELkd_ptr node = qelOwnNode(new QELkd_split(cd, cv, lv, hv, low.get(), high.get()));
  low.release();
  high.release();
  return node;
}

// The half-spaces are computed only after both children exist, as the dump and
// the searches expect them in qelBox2Bnds order.
QELkd_ptr shrinkNode(BdBuild& b, QELindexArray pidx, int n, int numInside, QELorthRect& cell,
                     QELorthRect& inner, size_t level) {
  qel_build::NodeHolder in(buildCell(b, pidx, numInside, inner, level + 1));
  qel_build::NodeHolder out(buildCell(b, pidx + numInside, n - numInside, cell, level + 1));
  int numBounds;
  QELorthHSArray bounds;
  qelBox2Bnds(inner, cell, b.dim, numBounds, bounds);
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

QELkd_ptr buildCell(BdBuild& b, QELindexArray pidx, int n, QELorthRect& cell, size_t level) {
  if (n <= b.bsp) return qel_build::leafOf(pidx, n);
  QELorthRect& inner = b.boxes.at(level);
  if (selectDecomp(b.pa, pidx, n, b.dim, cell, b.splitter, b.shrink, inner) == QEL_CELL_SHRINK) {
    int numInside;
    qelBoxSplit(b.pa, pidx, n, b.dim, inner, numInside);
    if (shrinkMakesProgress(b.dim, cell, inner, n, numInside)) {
      return shrinkNode(b, pidx, n, numInside, cell, inner, level);
    }
  }
  return splitNode(b, pidx, n, cell, level);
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
  BdBuild build{pa, dim, bsp, splitter, shrink, InnerBoxes(dim)};
  return buildCell(build, pidx, n, bnd_box, 0);
}
