#include "tree/kd_tree.h"

#include <mutex>
#include <utility>

#include "core/domain.h"
#include "core/error.h"
#include "tree/block_geometry.h"
#include "tree/build.h"
#include "tree/build_tree.h"
#include "tree/shrink_rules.h"

namespace {

QELindex trivialBucket[1] = {0};  // never read: the shared leaf holds no point

// Guards the creation and release of the shared empty leaf, which the first
// builds on several threads may attempt at once.
std::mutex trivialLeafLock;

QELtreeOptions kdOptions(int bs, QELsplitRule split) {
  QELtreeOptions opts;
  opts.bucketSize = bs;
  opts.split = split;
  return opts;
}

}  // namespace

QELkd_leaf* KD_TRIVIAL = nullptr;

namespace {

// The rules and bucket size when there are points, the shrinking rule of a
// bd-tree when a cell is to be divided.
QELtreeOptions checkedRules(int n, const QELtreeOptions& opts) {
  if (n == 0) return opts;
  if (qelSplitProcOf(opts.split) == nullptr) qelError("Illegal splitting method", QELerrFatal);
  if (opts.bucketSize < 1) qelError("Bucket size must be at least 1", QELerrFatal);
  if (opts.bdTree && n > opts.bucketSize && !qel_tree::isShrinkRule(opts.shrink)) {
    qelError("Illegal shrinking rule", QELerrFatal);
  }
  return opts;
}

}  // namespace

QELtreeOptions qel_tree::checkedOptions(QELptArray pa, int n, int dim, const QELtreeOptions& opts) {
  qelCheckPointSet(pa, n, dim);
  return checkedRules(n, opts);
}

QELtreeOptions qel_tree::checkedBlockOptions(QELpt block, int n, int dim,
                                             const QELtreeOptions& opts) {
  qelCheckShape(n, dim);
  if (n > 0 && block == nullptr) {
    qelError("The coordinate block is null, but it should hold points", QELerrFatal);
  }
  for (int i = 0; i < n; i++) {
    QELpt point = block + static_cast<size_t>(i) * dim;
    int d = qelFirstOutsideDomain(point, dim);
    if (d >= 0) qelReportOutsideDomain(i, d, point[d]);
  }
  return checkedRules(n, opts);
}

void qel_tree::ensureTrivialLeaf() {
  std::lock_guard<std::mutex> hold(trivialLeafLock);
  if (KD_TRIVIAL == nullptr) KD_TRIVIAL = qelOwnNode(new QELkd_leaf(0, trivialBucket));
}

// The shared leaf comes first, so that a failed allocation leaves no index array.
void QELkd_tree::SkeletonTree(int n, int dd, int bs, QELptArray pa, QELindexArray pi) {
  qel_tree::ensureTrivialLeaf();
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

QELkd_tree::QELkd_tree(int n, int dd, int bs) {
  qelCheckShape(n, dd);
  SkeletonTree(n, dd, bs);
}

QELkd_tree::QELkd_tree(int n, int dd, int bs, QELindexArray index) {
  qelCheckShape(n, dd);
  if (index == nullptr) {
    SkeletonTree(n, dd, bs);
    return;
  }
  ownsIndex = false;
  SkeletonTree(n, dd, bs, nullptr, index);
  for (int i = 0; i < n; i++) pointIndex[i] = i;
}

// The points and options are checked before the skeleton allocates anything.
QELkd_tree::QELkd_tree(QELptArray pa, int n, int dd, int bs, QELsplitRule split)
    : QELkd_tree(pa, nullptr, nullptr, n, dd,
                 qel_tree::checkedOptions(pa, n, dd, kdOptions(bs, split)), nullptr) {}

// A failure while building destroys the skeleton, since the delegated
// constructor has finished.
QELkd_tree::QELkd_tree(QELptArray pa, QELpt block, QELindexArray index, int n, int dd,
                       const QELtreeOptions& opts, QELcontrol* control, bool rowsFollow)
    : QELkd_tree(n, dd, opts.bucketSize, index) {
  points = pa;
  if (n == 0) return;
  if (pa != nullptr) {
    findPointBlock();
  } else {
    pointBlock = block;
  }
  makeNodeArena();
  qel_tree::PointBlock pts(pa, pointBlock, dd);
  if (rowsFollow) pts.rowsOf = pointIndex;
  QELorthRect box(dd);
  measureBoundingBox(pts, box);
  qel_tree::BuildJob job{pts,
                         dd,
                         bucketSize,
                         qel_tree::Splitter(qelSplitProcOf(opts.split)),
                         opts.bdTree ? opts.shrink : QEL_SHRINK_NONE,
                         nodeArena,
                         control};
  root = qel_tree::buildSubtree(job, pointIndex, n, box);
  if (rowsFollow) std::swap(pointBlock, leafCoords);
}

QELkd_tree::~QELkd_tree() { release(); }

void QELkd_tree::measureBoundingBox(qel_tree::PointBlock pts, QELorthRect& box) {
  qel_tree::enclRect(pts, pointIndex, numPoints, dim, box);
  boxLo = qelCopyPt(dim, box.lo);
  boxHi = qelCopyPt(dim, box.hi);
}

// A tree of bucket size 1 has one leaf per point and one split fewer; larger
// buckets need proportionally fewer, and a bd-tree's extra nodes get more chunks.
void QELkd_tree::makeNodeArena() {
  size_t perPoint = sizeof(QELkd_leaf) + sizeof(QELkd_split);
  nodeArena = new qel_tree::NodeArena(static_cast<size_t>(numPoints / bucketSize + 1) * perPoint);
}

void QELkd_tree::findPointBlock() {
  pointBlock = nullptr;
  if (points == nullptr || numPoints <= 0 || dim <= 0) return;
  for (int i = 0; i < numPoints; i++) {
    if (points[i] != points[0] + static_cast<size_t>(i) * dim) return;
  }
  pointBlock = points[0];
}

// The nodes go first: those in the arena need it until their destructors ran.
void QELkd_tree::release() {
  qelDeleteNode(root);
  root = nullptr;
  delete nodeArena;
  nodeArena = nullptr;
  if (ownsIndex) delete[] pointIndex;
  pointIndex = nullptr;
  qelDeallocPt(boxLo);
  qelDeallocPt(boxHi);
}

QELkd_ptr rkd_tree(QELptArray pa, QELindexArray indices, int n, int dim, int bsp,
                   QELorthRect& bnd_box, QELsplitProc splitter) {
  qel_tree::BuildJob job{qel_tree::PointBlock(pa), dim,     bsp,    qel_tree::Splitter(splitter),
                         QEL_SHRINK_NONE,          nullptr, nullptr};
  return qel_tree::buildSubtree(job, indices, n, bnd_box);
}

void qelClose() {
  std::lock_guard<std::mutex> hold(trivialLeafLock);
  delete KD_TRIVIAL;
  KD_TRIVIAL = nullptr;
}
