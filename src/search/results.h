// Copying a finished query's k results out of its list.
#ifndef VORN_SEARCH_RESULTS_H
#define VORN_SEARCH_RESULTS_H

#include "core/kbest.h"

// Writes places 0 .. k - 1 of each output that is not null; unfilled places get
// QEL_NO_INDEX and QEL_DIST_MAX. Nothing is written for k <= 0.
inline void qelCopyResults(const QELkBest& best, int k, QELindexArray indexOut,
                           QELdistanceArray distOut) {
  for (int i = 0; i < k; i++) {
    if (distOut != nullptr) distOut[i] = best.keyAt(i);
    if (indexOut != nullptr) indexOut[i] = best.infoAt(i);
  }
}

#endif
