#include "search/cells.h"

#include <cmath>

#include "tree/bd_tree.h"
#include "tree/kd_tree.h"

namespace qel_search {

// How far q lies beyond the sides a step puts nearer to it. A far side's cut,
// or an inner box's wall, lies inside the cell it narrows, so each only ever
// moves a side away from q: taking the larger leaves the order of the steps
// free.
void CellSteps::narrow(QELpt q, const QELkd_node* step) {
  if (step->kind == QELkd_node::NODE_SPLIT) {
    const QELkd_split& cut = *static_cast<const QELkd_split*>(step);
    sides_[cut.cutDim] = std::fmax(sides_[cut.cutDim], std::fabs(q[cut.cutDim] - cut.cutVal));
    return;
  }
  const QELbd_shrink& shrink = *static_cast<const QELbd_shrink*>(step);
  for (int i = 0; i < shrink.numBounds; i++) {
    const QELorthHalfSpace& wall = shrink.bounds[i];
    if (wall.excludes(q)) sides_[wall.cutDim] = std::fmax(sides_[wall.cutDim], wall.distTo(q));
  }
}

QELdistance CellSteps::distance(QELpt q, CellRef cell) {
  if (cell.before == UNKNOWN_CELL || lo_ == nullptr) return 0.0;
  sides_.resize(dim_ > 0 ? dim_ : 0);
  for (int j = 0; j < dim_; j++) {
    sides_[j] = q[j] < lo_[j]   ? std::fabs(lo_[j] - q[j])
                : q[j] > hi_[j] ? std::fabs(q[j] - hi_[j])
                                : 0.0;
  }
  if (cell.step != nullptr) narrow(q, cell.step);
  for (int32_t i = cell.before; i != ROOT_CELL; i = steps_[i].before) narrow(q, steps_[i].step);
  QELdistance sum = 0.0;
  for (int j = 0; j < dim_; j++) sum += sides_[j];
  return sum;
}

}  // namespace qel_search
