// The legacy layer over the reentrant searches (internal to the search
// folder): the tree members and the nodes' virtual steps run the walks once
// and fill their search's globals.
#ifndef VORN_SEARCH_LEGACY_H
#define VORN_SEARCH_LEGACY_H

#include <mutex>

#include "search/walk.h"

namespace qel_search {

// A node of a class the library did not make takes its search's virtual step,
// which reads the search's globals: a query sets them for the step while it
// holds this lock, so that queries on other threads wait meanwhile. Recursive,
// since such a step may reach another such node below it.
inline std::recursive_mutex& foreignStepLock() {
  static std::recursive_mutex lock;
  return lock;
}

// The step of such a node in one search: the query's state goes into the
// search's globals and comes back out, with the counters, by Swap (which
// exchanges the two, so that the same call does both).
template <void (*Swap)(Query&), void (QELkd_node::*Step)(QELdistance)>
inline void stepForeign(Query& s, QELkd_node* node, QELdistance boxDist) {
  std::lock_guard<std::recursive_mutex> hold(foreignStepLock());
  Swap(s);
  (node->*Step)(boxDist);
  Swap(s);
}

}  // namespace qel_search

#endif
