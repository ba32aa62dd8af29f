#include "tree/kd_tree.h"

#include "tree/build.h"
#include "tree/geometry.h"
#include "tree/node_arena.h"
#include "tree/point_block.h"

namespace {
QELindex trivialBucket[1] = {0};  // never read: the shared leaf holds no point

int checkedCount(int n, int bs, QELsplitRule split) {
  if (n > 0) qel_build::checkedRule(split, bs);
  return n;
}
}  // namespace

QELkd_leaf* KD_TRIVIAL = nullptr;

qel_build::PointBlock qel_build::activeBlock;

void qel_build::ensureTrivialLeaf() {
  if (KD_TRIVIAL == nullptr) KD_TRIVIAL = qelOwnNode(new QELkd_leaf(0, trivialBucket));
}

// The shared leaf comes first, so that a failed allocation leaves no index array.
void QELkd_tree::SkeletonTree(int n, int dd, int bs, QELptArray pa, QELindexArray pi) {
  qel_build::ensureTrivialLeaf();
  dim = dd;
  numPoints = n;
  bucketSize = bs;
  root = nullptr;
  points = pa;
  if (pi != nullptr) {
    pointIndex = pi;
  } else {
    pointIndex = new QELindex[n > 0 ? n : 0];
    for (int i = 0; i < n; i++) pointIndex[i] = i;
  }
  boxLo = boxHi = nullptr;
}

QELkd_tree::QELkd_tree(int n, int dd, int bs) { SkeletonTree(n, dd, bs); }

// The rule is checked before the skeleton allocates anything; a failure while
// building destroys the skeleton, since the delegated constructor has finished.
QELkd_tree::QELkd_tree(QELptArray pa, int n, int dd, int bs, QELsplitRule split)
    : QELkd_tree(checkedCount(n, bs, split), dd, bs) {
  points = pa;
  if (n == 0) return;
  findPointBlock();
  qel_build::BlockScope scope(pa, pointBlock, dd);
  makeNodeArena();
  qel_build::ArenaScope arenaScope(nodeArena);
  QELorthRect box(dd);
  measureBoundingBox(box);
  root = rkd_tree(pa, pointIndex, n, dd, bs, box, qelSplitProcOf(split));
}

QELkd_tree::~QELkd_tree() { release(); }

void QELkd_tree::measureBoundingBox(QELorthRect& box) {
  qelEnclRect(points, pointIndex, numPoints, dim, box);
  boxLo = qelCopyPt(dim, box.lo);
  boxHi = qelCopyPt(dim, box.hi);
}

// A tree of bucket size 1 has one leaf per point and one split fewer; larger
// buckets need proportionally fewer, and a bd-tree's extra nodes get more chunks.
void QELkd_tree::makeNodeArena() {
  size_t perPoint = sizeof(QELkd_leaf) + sizeof(QELkd_split);
  nodeArena = new qel_build::NodeArena(static_cast<size_t>(numPoints / bucketSize + 1) * perPoint);
}

void QELkd_tree::findPointBlock() {
  pointBlock = nullptr;
  if (points == nullptr || numPoints <= 0 || dim <= 0) return;
  for (int i = 0; i < numPoints; i++) {
    if (points[i] != points[0] + static_cast<size_t>(i) * dim) return;
  }
  pointBlock = points[0];
}

void QELkd_tree::release() {
  qelDeleteNode(root);
  root = nullptr;
  delete nodeArena;
  nodeArena = nullptr;
  delete[] pointIndex;
  pointIndex = nullptr;
  qelDeallocPt(boxLo);
  qelDeallocPt(boxHi);
}

QELkd_ptr rkd_tree(QELptArray pa, QELindexArray indices, int n, int dim, int bsp,
                   QELorthRect& bnd_box, QELsplitProc splitter) {
  if (n <= bsp) return qel_build::leafOf(indices, n);
  int cd, nLow;
  double cv;
  qel_build::splitCell(splitter, pa, indices, bnd_box, n, dim, cd, cv, nLow);
  double lv = bnd_box.lo[cd];
  double hv = bnd_box.hi[cd];

  bnd_box.hi[cd] = cv;
  qel_build::NodeHolder low(rkd_tree(pa, indices, nLow, dim, bsp, bnd_box, splitter));
  bnd_box.hi[cd] = hv;

  bnd_box.lo[cd] = cv;
  qel_build::NodeHolder high(
      rkd_tree(pa, indices + nLow, n - nLow, dim, bsp, bnd_box, splitter));
  bnd_box.lo[cd] = lv;

  QELkd_ptr node = qelOwnNode(new QELkd_split(cd, cv, lv, hv, low.get(), high.get()));
  low.release();
  high.release();
  return node;
}

void qelClose() {
  delete KD_TRIVIAL;
  KD_TRIVIAL = nullptr;
}
