/*
 * Holds the searches' process-wide counters as plain ints, without locking.
 */
#include "core/visit.h"

int QELmaxPtsVisited = 0;
int QELptsVisited = 0;

void qelMaxPtsVisit(int limit) { QELmaxPtsVisited = limit; }
