#include "core/error.h"

#include <R_ext/Error.h>

void qelError(const char* msg, QELerr level) {
  // The message is always an argument, never a format: a '%' in it is text.
  if (level == QELerrFatal) Rf_error("VORN: %s", msg);
  Rf_warning("VORN: %s", msg);
}
