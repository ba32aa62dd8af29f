// The cells a query reaches, as the far sides it took on the way: what a box
// whose distance lies within rounding of the bound is decided on (internal to
// the search folder).
#ifndef VORN_SEARCH_CELLS_H
#define VORN_SEARCH_CELLS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/types.h"
#include "search/box_queue.h"
#include "search/inline_stack.h"

namespace qel_search {

// The root's cell, the tree's bounding box.
const int32_t ROOT_CELL = -1;
// A cell whose way down is not known: a box another step queued.
const int32_t UNKNOWN_CELL = QELboxQueue::UNKNOWN_CELL;

// A cell: the one recorded as `before` (or the root's), narrowed by `step`
// when not null, a cut whose far side or a shrink whose inner box it is.
struct CellRef {
  int32_t before;
  const QELkd_node* step;
};

// The cells of one query, each recorded as a step from the cell it lies in.
// The storage outlives a query when a workspace holds it.
class CellSteps {
 public:
  // Forgets the cells of the last query; the next lie in the box [lo, hi],
  // or, with lo null, in a cell not known.
  void start(QELpt lo, QELpt hi, int dim) {
    steps_.clear();
    lo_ = lo;
    hi_ = hi;
    dim_ = dim;
  }

  // Records the cell and returns its number.
  int32_t add(CellRef cell) {
    steps_.push(cell);
    return static_cast<int32_t>(steps_.size() - 1);
  }

  // The sum, in coordinate order and rounded as qelDist rounds it, of how far q
  // lies beyond the cell's sides, coordinate by coordinate (the doubles
  // |q_j - side_j|). Rounding is monotone, so no point of the cell has a
  // smaller distance as qelDist computes it: a box whose incremental distance
  // lies within rounding of the bound is entered exactly when this one could
  // hold a point within it. 0 for a cell not known. Throws std::bad_alloc.
  QELdistance distance(QELpt q, CellRef cell);

  size_t bytesHeld() const { return steps_.bytesHeld() + sides_.capacity() * sizeof(double); }

 private:
  void narrow(QELpt q, const QELkd_node* step);

  // A query of its own takes a few hundred steps without allocating.
  InlineStack<CellRef, 256> steps_;
  std::vector<double> sides_;  // scratch: how far q lies beyond each coordinate's side
  QELpt lo_ = nullptr;
  QELpt hi_ = nullptr;
  int dim_ = 0;
};

}  // namespace qel_search

#endif
