// State of the running priority (best-cell-first) search, read by the node steps.
#ifndef VORN_SEARCH_PR_SEARCH_H
#define VORN_SEARCH_PR_SEARCH_H

#include "core/kbest.h"
#include "search/box_queue.h"

extern int QELprDim;
extern QELpt QELprQ;
extern double QELprMaxErr;  // |1 + eps|
extern QELkBest* QELprPointMK;
extern QELptArray QELprPts;
extern QELboxQueue* QELprBoxPQ;
extern double QELprEps;  // exported for callers; no operation sets or reads it

#endif
