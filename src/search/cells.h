// The cell a depth-first query stands in, as the cuts and shrinks that made it
// on the way down from the root: what a box whose distance lies within
// rounding of the bound is decided on (internal to the search folder).
#ifndef VORN_SEARCH_CELLS_H
#define VORN_SEARCH_CELLS_H

#include <cstddef>
#include <vector>

#include "core/types.h"
#include "search/inline_stack.h"

class QELkd_node;

namespace qel_search {

// The steps of the current path that narrowed the root's box towards the
// query's far side: cuts whose far side was taken and shrinks whose inner box
// was entered. Near sides leave the sides nearest the query as they were.
// The storage outlives a query when a workspace holds it.
class CellPath {
 public:
  // Starts a query in the box [lo, hi], or, with lo null, in a cell not known
  // (a node step called on its own).
  void start(QELpt lo, QELpt hi, int dim) {
    steps_.clear();
    lo_ = lo;
    hi_ = hi;
    dim_ = dim;
  }

  size_t height() const { return steps_.size(); }
  void push(const QELkd_node* step) { steps_.push(step); }
  // Back to the cell the path had at that height.
  void cutTo(size_t height) { steps_.cutTo(height); }

  // For the cell of the first `height` steps, narrowed by `extra` when not
  // null: the sum, in coordinate order and rounded as qelDist rounds it, of
  // how far q lies beyond the cell's sides (the doubles |q_j - side_j|).
  // Rounding is monotone, so no point of the cell has a smaller distance as
  // qelDist computes it. 0 for a cell not known. Throws std::bad_alloc.
  QELdistance distance(QELpt q, size_t height, const QELkd_node* extra);

  size_t bytesHeld() const { return steps_.bytesHeld() + sides_.capacity() * sizeof(double); }

 private:
  void narrow(QELpt q, const QELkd_node* step);

  // A query of its own takes a path of a few hundred steps without allocating.
  InlineStack<const QELkd_node*, 256> steps_;
  std::vector<double> sides_;  // scratch: how far q lies beyond each coordinate's side
  QELpt lo_ = nullptr;
  QELpt hi_ = nullptr;
  int dim_ = 0;
};

}  // namespace qel_search

#endif
