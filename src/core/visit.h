// The process-wide visit limit shared by the tree searches.
#ifndef VORN_CORE_VISIT_H
#define VORN_CORE_VISIT_H

extern int QELmaxPtsVisited;  // 0: no limit
extern int QELptsVisited;     // points examined by the last standard or priority search

void qelMaxPtsVisit(int limit);

// Strictly more than the limit: a counter equal to it goes on.
inline bool qelVisitLimitReached(int visited) {
  return QELmaxPtsVisited != 0 && visited > QELmaxPtsVisited;
}

#endif
