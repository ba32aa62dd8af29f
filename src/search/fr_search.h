// State of the running fixed-radius search, read by the node steps.
#ifndef VORN_SEARCH_FR_SEARCH_H
#define VORN_SEARCH_FR_SEARCH_H

#include "core/kbest.h"

extern int QELkdFRDim;
extern QELpt QELkdFRQ;
extern double QELkdFRSqRad;   // the L1 radius itself; the name is historical
extern double QELkdFRMaxErr;  // |1 + eps|
extern QELkBest* QELkdFRPointMK;
extern QELptArray QELkdFRPts;
extern int QELkdFRPtsVisited;
extern int QELkdFRPtsInRange;

#endif
