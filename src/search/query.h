// Searches that many threads may run at once on one tree: each is a function of
// the tree, which it does not change, the query and a workspace of the caller's.
#ifndef VORN_SEARCH_QUERY_H
#define VORN_SEARCH_QUERY_H

#include <cstddef>
#include <memory>

#include "tree/kd_tree.h"

enum QELsearchKind {
  QEL_SEARCH_STANDARD = 1,  // depth-first, as qelkSearch
  QEL_SEARCH_PRIORITY = 2,  // best cell first, as qelkPriSearch
  QEL_SEARCH_RADIUS = 3     // fixed radius, as qelkFRSearch
};

struct QELsearchParams {
  QELsearchKind kind = QEL_SEARCH_STANDARD;
  int k = 1;
  double eps = 0.0;
  QELdistance radius = 0.0;  // the fixed-radius search's, inclusive
  int maxVisit = 0;          // a visit limit like qelMaxPtsVisit's, for these queries only; 0: none
  // A point the search passes over as if it were not there, or QEL_NO_INDEX:
  // in a self-join, the query's own row (its copies it finds).
  QELindex skip = QEL_NO_INDEX;
};

struct QELqueryCounts {
  int visited = 0;  // points examined
  int inRange = 0;  // fixed-radius search: points within the radius, even beyond k
};

// What one caller's searches reuse from query to query: room for the k-best
// list, the stack of subtrees still to enter, the priority search's box queue.
// One per thread; it holds nothing between queries that a result depends on.
class QELsearchWorkspace {
 public:
  QELsearchWorkspace();
  ~QELsearchWorkspace();
  QELsearchWorkspace(const QELsearchWorkspace&) = delete;
  QELsearchWorkspace& operator=(const QELsearchWorkspace&) = delete;

  // Bytes of storage the workspace holds now.
  size_t bytesHeld() const;

  struct Parts;  // what it holds, known to the searches only

 private:
  friend QELqueryCounts qelSearchTree(const QELkd_tree&, const double*, const QELsearchParams&,
                                      QELsearchWorkspace&, QELindexArray, QELdistanceArray);
  std::unique_ptr<Parts> parts_;
};

// Reports, through qelError on the calling thread, what the searches below
// would refuse: more neighbours than points for the standard search (as
// qelkSearch), a NaN eps or radius, a negative maxVisit. Call it once before a
// run of searches.
void qelCheckSearch(const QELkd_tree& tree, const QELsearchParams& params);

// One query, with parameters that qelCheckSearch accepted: the same results and
// counts as the legacy member of that search with the same visit limit, written
// to places 0 .. k - 1 of each output that is not null. Never reports through
// qelError, so any thread may call it; a failed allocation throws std::bad_alloc.
// A tree without points gives empty places.
QELqueryCounts qelSearchTree(const QELkd_tree& tree, const double* query,
                             const QELsearchParams& params, QELsearchWorkspace& workspace,
                             QELindexArray indexOut, QELdistanceArray distOut);

#endif
