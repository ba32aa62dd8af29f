// State of the running standard (depth-first) search, read by the node steps.
#ifndef VORN_SEARCH_KD_SEARCH_H
#define VORN_SEARCH_KD_SEARCH_H

#include "core/kbest.h"

extern int QELkdDim;
extern QELpt QELkdQ;
extern double QELkdMaxErr;  // |1 + eps|
extern QELkBest* QELkdPointMK;
extern QELptArray QELkdPts;

#endif
