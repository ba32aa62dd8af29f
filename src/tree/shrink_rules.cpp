#include "tree/shrink_rules.h"

#include <algorithm>

#include "core/error.h"
#include "tree/block_geometry.h"

using qel_tree::PointBlock;
using qel_tree::Splitter;

namespace {

// Shrinking pays off once the points leave a gap of at least half their
// longest extent on a side.
const double SHRINK_GAP_FRACTION = 0.5;
// A shrink needs at least this many sides pulled in; one alone is just a split.
const int MIN_SHRINKING_SIDES = 2;

}  // namespace

QELcellChoice qel_tree::simpleShrink(PointBlock pts, QELindexArray indices, int n, int dim,
                                     const QELorthRect& cell, QELorthRect& innerBox) {
  enclRect(pts, indices, n, dim, innerBox);
  return simpleShrinkOf(innerBox, dim, cell, innerBox);
}

// extremes may be innerBox itself.
QELcellChoice qel_tree::simpleShrinkOf(const QELorthRect& extremes, int dim,
                                       const QELorthRect& cell, QELorthRect& innerBox) {
  if (&extremes != &innerBox) qelAssignRect(dim, innerBox, extremes);
  double maxLength = 0.0;
  for (int d = 0; d < dim; d++) maxLength = std::max(maxLength, innerBox.hi[d] - innerBox.lo[d]);
  double threshold = maxLength * SHRINK_GAP_FRACTION;
  int shrinkingSides = 0;
  for (int d = 0; d < dim; d++) {
    if (cell.hi[d] - innerBox.hi[d] < threshold) {
      innerBox.hi[d] = cell.hi[d];
    } else {
      shrinkingSides++;
    }
    if (innerBox.lo[d] - cell.lo[d] < threshold) {
      innerBox.lo[d] = cell.lo[d];
    } else {
      shrinkingSides++;
    }
  }
  return shrinkingSides >= MIN_SHRINKING_SIDES ? QEL_CELL_SHRINK : QEL_CELL_SPLIT;
}

// Follows the larger side of each cut until at most half of the points remain,
// and shrinks when that took more cuts than half the dimension.
QELcellChoice qel_tree::centroidShrink(PointBlock pts, QELindexArray indices, int n, int dim,
                                       const QELorthRect& cell, const Splitter& splitter,
                                       QELorthRect& innerBox) {
  int goal = static_cast<int>(static_cast<float>(n) * 0.5f);
  qelAssignRect(dim, innerBox, cell);
  int splits = 0;
  int remaining = n;
  QELindexArray start = indices;
  while (remaining > goal) {
    int cd, numLow;
    double cv;
    splitter(pts, start, innerBox, remaining, dim, cd, cv, numLow);
    splits++;
    bool keepLow = numLow >= remaining / 2;
    double& movedBound = keepLow ? innerBox.hi[cd] : innerBox.lo[cd];
    double before = movedBound;
    int wasRemaining = remaining;
    movedBound = cv;
    if (keepLow) {
      remaining = numLow;
    } else {
      remaining -= numLow;
      start += numLow;
    }
    // A cut that left the box as it was would be made again and again when it
    // kept every point, and once per point when it kept more than half of
    // points that all coincide: the box cannot shrink any further this way.
    // A cut that kept every point of a set of copies only chases their point
    // (a midpoint halves the box towards it down to the smallest double).
    bool boxKept = movedBound == before;
    bool keptAll = remaining == wasRemaining;
    if ((boxKept && keptAll) || ((keptAll || (boxKept && remaining > wasRemaining / 2)) &&
                                 allCoincide(pts, start, remaining, dim))) {
      break;
    }
  }
  return static_cast<float>(splits) > static_cast<float>(dim) * 0.5f ? QEL_CELL_SHRINK
                                                                     : QEL_CELL_SPLIT;
}

QELcellChoice qel_tree::decideCell(PointBlock pts, QELindexArray indices, int n, int dim,
                                   const QELorthRect& cell, const Splitter& splitter,
                                   QELshrinkRule rule, QELorthRect& innerBox) {
  switch (rule) {
    case QEL_SHRINK_NONE: return QEL_CELL_SPLIT;
    case QEL_SHRINK_CENTROID: return centroidShrink(pts, indices, n, dim, cell, splitter, innerBox);
    default: return simpleShrink(pts, indices, n, dim, cell, innerBox);  // simple, suggest
  }
}

QELcellChoice trySimpleShrink(QELptArray pa, QELindexArray pidx, int n, int dim,
                              const QELorthRect& bnd_box, QELorthRect& inner_box) {
  return qel_tree::simpleShrink(PointBlock(pa), pidx, n, dim, bnd_box, inner_box);
}

QELcellChoice tryCentroidShrink(QELptArray pa, QELindexArray pidx, int n, int dim,
                                const QELorthRect& bnd_box, QELsplitProc splitter,
                                QELorthRect& inner_box) {
  return qel_tree::centroidShrink(PointBlock(pa), pidx, n, dim, bnd_box, Splitter(splitter),
                                  inner_box);
}

QELcellChoice selectDecomp(QELptArray pa, QELindexArray pidx, int n, int dim,
                           const QELorthRect& bnd_box, QELsplitProc splitter, QELshrinkRule shrink,
                           QELorthRect& inner_box) {
  if (!qel_tree::isShrinkRule(shrink)) {
    qelError("Illegal shrinking rule", QELerrFatal);
    return QEL_CELL_SPLIT;
  }
  return qel_tree::decideCell(PointBlock(pa), pidx, n, dim, bnd_box, Splitter(splitter), shrink,
                              inner_box);
}
