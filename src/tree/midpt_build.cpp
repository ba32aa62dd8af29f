// The kd-tree build of the midpoint rules. A cell's rule first measures its
// points' spreads, a pass that misses the cache on most points; the points were
// all touched a moment before, when the parent's split sorted them to this
// cell, so the spreads are measured then and handed down.
#include <cmath>

#include "tree/build.h"
#include "tree/midpt_rule.h"
#include "tree/plane_split.h"

using qel_midpt::CutSide;

namespace {

// The most long sides of a child that its parent's split measures; a child with
// more measures itself. Cells of uniform data have only a few long sides.
const int MEASURED_SIDES = 32;

// A cell's cut side as its parent measured it, when it did.
struct Measured {
  bool known = false;
  CutSide side;
};

// The extent of a child's points on the child's long sides, gathered while the
// parent's split sorts the points to that child.
class ChildSpreads {
 public:
  void start(const QELorthRect& childCell, int dim) {
    int d = 0;
    double threshold = qel_midpt::longThreshold(childCell, dim);
    numSides_ = qel_midpt::longSides(childCell, dim, threshold, d, sides_, MEASURED_SIDES);
    // Some long sides may not have fit: measuring none, the child measures itself.
    if (d < dim) numSides_ = 0;
    for (int j = 0; j < numSides_; j++) {
      lowest_[j] = HUGE_VAL;
      highest_[j] = -HUGE_VAL;
    }
    sawNaN_ = false;
  }

  void add(QELpt p) {
    for (int j = 0; j < numSides_; j++) {
      double c = p[sides_[j]];
      if (c < lowest_[j]) lowest_[j] = c;
      if (c > highest_[j]) highest_[j] = c;
      sawNaN_ |= std::isnan(c);
    }
  }

  // The side the child's rule would choose, if any. Its own scan keeps the first of
  // equal values and a NaN that comes first, so the order of the points shows
  // only through a NaN or an extreme of zero (+0 and -0 are equal, yet the cut
  // and the dump tell them apart): then the child measures itself.
  Measured result() const {
    Measured m;
    if (sawNaN_) return m;
    qel_midpt::MostSpread most;
    for (int j = 0; j < numSides_; j++) most.offer(sides_[j], lowest_[j], highest_[j]);
    if (!most.measured() || most.side().lowest == 0 || most.side().highest == 0) return m;
    m.known = true;
    m.side = most.side();
    return m;
  }

 private:
  int sides_[MEASURED_SIDES];
  double lowest_[MEASURED_SIDES];
  double highest_[MEASURED_SIDES];
  int numSides_ = 0;
  bool sawNaN_ = false;
};

// Shown by the plane split where each point goes.
struct ChildSorter {
  ChildSpreads low;
  ChildSpreads high;
  void toLow(QELpt p) { low.add(p); }
  void toHigh(QELpt p) { high.add(p); }
};

class MeasuredBuild {
 public:
  MeasuredBuild(QELptArray pa, int dim, int bsp, bool sliding)
      : pa_(pa), dim_(dim), bsp_(bsp), sliding_(sliding) {}

  // As rkd_tree, but each child gets the cut side measured here.
  QELkd_ptr subtree(QELindexArray indices, int n, QELorthRect& cell, const Measured& given) {
    if (n <= bsp_) return qel_build::leafOf(indices, n);
    int cd, nLow;
    double cv;
    Measured low, high;
    split(indices, n, cell, given, cd, cv, nLow, low, high);
    double lv = cell.lo[cd];
    double hv = cell.hi[cd];

    cell.hi[cd] = cv;
    qel_build::NodeHolder lowNode(subtree(indices, nLow, cell, low));
    cell.hi[cd] = hv;

    cell.lo[cd] = cv;
    qel_build::NodeHolder highNode(subtree(indices + nLow, n - nLow, cell, high));
    cell.lo[cd] = lv;

    QELkd_ptr node = qelOwnNode(new QELkd_split(cd, cv, lv, hv, lowNode.get(), highNode.get()));
    lowNode.release();
    highNode.release();
    return node;
  }

 private:
  // Splits as qel_build::splitCell does with the rule. The children's spreads
  // are kept only when each point stayed on the side the split's first pass
  // sorted it to: no point on the cut, and no median cut for want of progress.
  void split(QELindexArray indices, int n, QELorthRect& cell, const Measured& given, int& cd,
             double& cv, int& nLow, Measured& low, Measured& high) {
    CutSide side =
        given.known ? given.side : qel_midpt::longSideOfMostSpread(pa_, indices, cell, n, dim_);
    cd = side.cutDim;
    cv = qel_midpt::cutValue(sliding_, cell, side);
    startChildren(cell, cd, cv);
    int numBelow, numNotAbove;
    bool sidesKept = qel_build::planeSplit(pa_, indices, n, cd, cv, numBelow, numNotAbove, sorter_);
    nLow = qel_midpt::lowCount(sliding_, cell, side, n, numBelow, numNotAbove);
    if (qel_build::madeNoProgress(cell, n, cd, cv, nLow)) {
      kd_split(pa_, indices, cell, n, dim_, cd, cv, nLow);
    } else if (sidesKept && nLow == numBelow) {
      low = sorter_.low.result();
      high = sorter_.high.result();
    }
  }

  // The children's cells, narrowed as subtree narrows them, give their long sides.
  void startChildren(QELorthRect& cell, int cd, double cv) {
    double hv = cell.hi[cd];
    cell.hi[cd] = cv;
    sorter_.low.start(cell, dim_);
    cell.hi[cd] = hv;
    double lv = cell.lo[cd];
    cell.lo[cd] = cv;
    sorter_.high.start(cell, dim_);
    cell.lo[cd] = lv;
  }

  QELptArray pa_;
  int dim_;
  int bsp_;
  bool sliding_;
  ChildSorter sorter_;  // the workspace of one split at a time
};

}  // namespace

QELkd_ptr qel_midpt::measuredTree(QELptArray pa, QELindexArray indices, int n, int dim, int bsp,
                                  QELorthRect& box, bool sliding) {
  MeasuredBuild build(pa, dim, bsp, sliding);
  return build.subtree(indices, n, box, Measured());
}
