// The process-wide visit limit shared by the tree searches.
#ifndef VORN_CORE_VISIT_H
#define VORN_CORE_VISIT_H

extern int QELmaxPtsVisited;  // 0: no limit
extern int QELptsVisited;     // points examined by the last standard or priority search

void qelMaxPtsVisit(int limit);

// Strictly more than the limit (0: none): a counter equal to it goes on.
inline bool qelVisitLimitReached(int visited, int limit) { return limit != 0 && visited > limit; }
inline bool qelVisitLimitReached(int visited) {
  return qelVisitLimitReached(visited, QELmaxPtsVisited);
}

#endif
