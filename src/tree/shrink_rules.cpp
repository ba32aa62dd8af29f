#include <algorithm>

#include "core/error.h"
#include "tree/bd_tree.h"
#include "tree/geometry.h"

namespace {

// Shrinking pays off once the points leave a gap of at least half their
// longest extent on a side.
const double SHRINK_GAP_FRACTION = 0.5;
// A shrink needs at least this many sides pulled in; one alone is just a split.
const int MIN_SHRINKING_SIDES = 2;

}  // namespace

QELcellChoice trySimpleShrink(QELptArray pa, QELindexArray pidx, int n, int dim,
                              const QELorthRect& bnd_box, QELorthRect& inner_box) {
  qelEnclRect(pa, pidx, n, dim, inner_box);
  double maxLength = 0.0;
  for (int d = 0; d < dim; d++) maxLength = std::max(maxLength, inner_box.hi[d] - inner_box.lo[d]);
  double threshold = maxLength * SHRINK_GAP_FRACTION;
  int shrinkingSides = 0;
  for (int d = 0; d < dim; d++) {
    if (bnd_box.hi[d] - inner_box.hi[d] < threshold) {
      inner_box.hi[d] = bnd_box.hi[d];
    } else {
      shrinkingSides++;
    }
    if (inner_box.lo[d] - bnd_box.lo[d] < threshold) {
      inner_box.lo[d] = bnd_box.lo[d];
    } else {
      shrinkingSides++;
    }
  }
  return shrinkingSides >= MIN_SHRINKING_SIDES ? QEL_CELL_SHRINK : QEL_CELL_SPLIT;
}

// Follows the larger side of each cut until at most half of the points remain,
// and shrinks when that took more cuts than half the dimension.
QELcellChoice tryCentroidShrink(QELptArray pa, QELindexArray pidx, int n, int dim,
                                const QELorthRect& bnd_box, QELsplitProc splitter,
                                QELorthRect& inner_box) {
  int goal = static_cast<int>(static_cast<float>(n) * 0.5f);
  qelAssignRect(dim, inner_box, bnd_box);
  int splits = 0;
  int remaining = n;
  QELindexArray start = pidx;
  while (remaining > goal) {
    int cd, numLow;
    double cv;
    splitter(pa, start, inner_box, remaining, dim, cd, cv, numLow);
    splits++;
    bool keepLow = numLow >= remaining / 2;
    double& movedBound = keepLow ? inner_box.hi[cd] : inner_box.lo[cd];
    double before = movedBound;
    int wasRemaining = remaining;
    movedBound = cv;
    if (keepLow) {
      remaining = numLow;
    } else {
      remaining -= numLow;
      start += numLow;
    }
    // A cut that kept every point and left the box as it was would be made again
    // and again: the box cannot shrink any further this way.
    if (remaining == wasRemaining && movedBound == before) break;
  }
  return static_cast<float>(splits) > static_cast<float>(dim) * 0.5f ? QEL_CELL_SHRINK
                                                                      : QEL_CELL_SPLIT;
}

QELcellChoice selectDecomp(QELptArray pa, QELindexArray pidx, int n, int dim,
                           const QELorthRect& bnd_box, QELsplitProc splitter, QELshrinkRule shrink,
                           QELorthRect& inner_box) {
  switch (shrink) {
    case QEL_SHRINK_NONE: return QEL_CELL_SPLIT;
    case QEL_SHRINK_SIMPLE:
    case QEL_SHRINK_SUGGEST: return trySimpleShrink(pa, pidx, n, dim, bnd_box, inner_box);
    case QEL_SHRINK_CENTROID:
      return tryCentroidShrink(pa, pidx, n, dim, bnd_box, splitter, inner_box);
    default: qelError("Illegal shrinking rule", QELerrFatal); return QEL_CELL_SPLIT;
  }
}
