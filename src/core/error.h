// The one way the library reports: through the host's error and warning functions.
#ifndef VORN_CORE_ERROR_H
#define VORN_CORE_ERROR_H

#include "core/types.h"

// QELerrFatal never returns: the host abandons the whole call.
void qelError(const char* msg, QELerr level);

// The fatal "Requesting more near neighbors than data points", followed by the
// values of k and of the number of points.
void qelReportTooManyNeighbors(int k, int numPoints);

#endif
