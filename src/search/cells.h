// The cell a finishing walk stands in, as the cuts and shrinks that made it on
// the way down from the root: what a box whose distance lies within rounding
// of the bound is decided on (internal to the search folder).
#ifndef VORN_SEARCH_CELLS_H
#define VORN_SEARCH_CELLS_H

#include <cstddef>
#include <vector>

#include "core/types.h"
#include "search/inline_stack.h"

class QELkd_node;

namespace qel_search {

// How far the query lies beyond each side of the current cell, kept as the
// path takes steps that narrow the root's box towards the query's far side
// (cuts whose far side is taken, shrinks whose inner box is entered; near
// sides leave the sides nearest the query as they were) and undone as it
// goes back. The storage outlives a query when a workspace holds it.
class CellPath {
 public:
  // A query in the box [lo, hi], or, with lo null, in a cell not known (a node
  // step called on its own).
  void start(QELpt lo, QELpt hi, int dim) {
    lo_ = lo;
    hi_ = hi;
    dim_ = dim;
  }
  // The root's cell, for the query q. Throws std::bad_alloc.
  void begin(QELpt q);

  size_t height() const { return marks_.size(); }
  void push(QELpt q, const QELkd_node* step);
  // Back to the cell the path had at that height.
  void cutTo(size_t height);

  // For the current cell, narrowed by `extra` when not null: the sum, in
  // coordinate order and rounded as qelDist rounds it, of how far q lies
  // beyond its sides (the doubles |q_j - side_j|). Rounding is monotone, so no
  // point of the cell has a smaller distance as qelDist computes it. 0 for a
  // cell not known.
  QELdistance distance(QELpt q, const QELkd_node* extra);

  size_t bytesHeld() const {
    return marks_.bytesHeld() + undo_.bytesHeld() + sides_.capacity() * sizeof(double);
  }

 private:
  struct Undo {
    int dim;
    double side;
  };
  void widen(int dim, double side);

  // A query of its own takes a path of a few hundred steps without allocating.
  InlineStack<size_t, 256> marks_;  // the undo log's height before each step
  InlineStack<Undo, 256> undo_;
  std::vector<double> sides_;
  QELpt lo_ = nullptr;
  QELpt hi_ = nullptr;
  int dim_ = 0;
};

}  // namespace qel_search

#endif
