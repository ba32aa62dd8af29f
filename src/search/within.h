// Every point of a tree within a radius of one query, collected or only
// counted (internal to the search folder).
#ifndef VORN_SEARCH_WITHIN_H
#define VORN_SEARCH_WITHIN_H

#include "core/types.h"
#include "search/found_lists.h"
#include "search/walk.h"
#include "search/whole_cells.h"
#include "tree/kd_tree.h"

namespace qel_search {

// One query of a job: its point, its radius (inclusive) and which points it
// keeps: all but skip (a self-join's own row), from index `from` on (a pairs
// job's later rows).
struct WithinQuery {
  QELpt q = nullptr;
  QELdistance radius = 0.0;
  double eps = 0.0;
  QELindex skip = QEL_NO_INDEX;
  QELindex skipAt = -1;  // where skip lies in the tree's pointIndex, if known (a self-join's)
  QELindex from = 0;
  bool keeps(QELindex idx) const { return idx != skip && idx >= from; }
};

// What one thread's queries reuse: the stacks of subtrees still to enter
// (the counting walk's with their far bounds) and the finishing walk's path.
struct WithinWorkspace {
  PendingStack stack;
  CountingStack counting;
  CellPath path;
};

// The points of the tree within the query's radius that it keeps: added to
// lists when that is not null, and counted (cells that lie within the radius
// then counted whole, see WholeCells). Never reports. A node of a class the
// library did not make, whose own steps keep k points at most, throws
// std::logic_error when collecting, and makes a count -1.
int treeWithin(const QELkd_tree& tree, const WithinQuery& w, FoundLists* lists,
               WithinWorkspace& workspace);

}  // namespace qel_search

#endif
