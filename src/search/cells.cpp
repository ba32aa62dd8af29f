/*
 * Keeps, for each coordinate, how far the query lies outside the current cell, so that a walk can
 * go down and back up without recomputing it. After start, begin must run before the first push.
 * Each push marks the undo log's height, then logs every side it widens; cutTo replays the log
 * backwards. distance tries an extra step by pushing it and undoing it.
 */
#include "search/cells.h"

#include <cmath>

#include "tree/bd_tree.h"
#include "tree/kd_tree.h"

namespace qel_search {

void CellPath::begin(QELpt q) {
  marks_.clear();
  undo_.clear();
  if (lo_ == nullptr) return;
  sides_.resize(dim_ > 0 ? dim_ : 0);
  for (int j = 0; j < dim_; j++) {
    sides_[j] = q[j] < lo_[j]   ? std::fabs(lo_[j] - q[j])
                : q[j] > hi_[j] ? std::fabs(q[j] - hi_[j])
                                : 0.0;
  }
}

// A far side's cut, or an inner box's wall, lies inside the cell it narrows,
// so it only ever moves a side away from q: the larger is kept.
void CellPath::widen(int dim, double side) {
  if (!(side > sides_[dim])) return;
  undo_.push(Undo{dim, sides_[dim]});
  sides_[dim] = side;
}

void CellPath::push(QELpt q, const QELkd_node* step) {
  // Marked even for a cell not known, so that height and cutTo still count steps.
  marks_.push(undo_.size());
  if (lo_ == nullptr) return;
  if (step->kind == QELkd_node::NODE_SPLIT) {
    const QELkd_split& cut = *static_cast<const QELkd_split*>(step);
    widen(cut.cutDim, std::fabs(q[cut.cutDim] - cut.cutVal));
    return;
  }
  const QELbd_shrink& shrink = *static_cast<const QELbd_shrink*>(step);
  for (int i = 0; i < shrink.numBounds; i++) {
    const QELorthHalfSpace& wall = shrink.bounds[i];
    if (wall.excludes(q)) widen(wall.cutDim, wall.distTo(q));
  }
}

void CellPath::cutTo(size_t height) {
  if (height >= marks_.size()) return;
  size_t mark = marks_[height];
  // Newest first: a side widened from 0 to 2 to 5 returns to 2, then to 0.
  while (undo_.size() > mark) {
    Undo u = undo_.pop();
    sides_[u.dim] = u.side;
  }
  marks_.cutTo(height);
}

QELdistance CellPath::distance(QELpt q, const QELkd_node* extra) {
  if (lo_ == nullptr) return 0.0;
  size_t height = marks_.size();
  if (extra != nullptr) push(q, extra);
  QELdistance sum = 0.0;
  for (int j = 0; j < dim_; j++) sum += sides_[j];
  cutTo(height);
  return sum;
}

}  // namespace qel_search
