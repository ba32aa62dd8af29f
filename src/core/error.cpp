#include "core/error.h"

#include <R_ext/Error.h>

#include <cstdio>

void qelError(const char* msg, QELerr level) {
  // The message is always an argument, never a format: a '%' in it is text.
  if (level == QELerrFatal) Rf_error("VORN: %s", msg);
  Rf_warning("VORN: %s", msg);
}

void qelReportTooManyNeighbors(int k, int numPoints) {
  // The fixed text and two 32-bit numbers.
  char msg[128];
  std::snprintf(msg, sizeof msg,
                "Requesting more near neighbors than data points. k is %d and there %s %d data "
                "point%s.",
                k, numPoints == 1 ? "is" : "are", numPoints, numPoints == 1 ? "" : "s");
  qelError(msg, QELerrFatal);
}
