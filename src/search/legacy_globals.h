// The state of the running legacy query of each search, read by the node
// steps: set by the tree members qelkSearch, qelkPriSearch and qelkFRSearch.
#ifndef VORN_SEARCH_LEGACY_GLOBALS_H
#define VORN_SEARCH_LEGACY_GLOBALS_H

#include "core/kbest.h"
#include "search/box_queue.h"

// Standard (depth-first) search.
extern int QELkdDim;
extern QELpt QELkdQ;
extern double QELkdMaxErr;  // |1 + eps|
extern QELkBest* QELkdPointMK;
extern QELptArray QELkdPts;

// Priority (best-cell-first) search.
extern int QELprDim;
extern QELpt QELprQ;
extern double QELprMaxErr;  // |1 + eps|
extern QELkBest* QELprPointMK;
extern QELptArray QELprPts;
extern QELboxQueue* QELprBoxPQ;
extern double QELprEps;  // exported for callers; no operation sets or reads it

// Fixed-radius search.
extern int QELkdFRDim;
extern QELpt QELkdFRQ;
extern double QELkdFRSqRad;   // the L1 radius itself; the name is historical
extern double QELkdFRMaxErr;  // |1 + eps|
extern QELkBest* QELkdFRPointMK;
extern QELptArray QELkdFRPts;
extern int QELkdFRPtsVisited;
extern int QELkdFRPtsInRange;

#endif
