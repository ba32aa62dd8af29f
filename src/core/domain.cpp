/*
 * Checks points before other code works on them: the shape first, then the array pointer, then the
 * coordinates in point order, stopping at the first failure. A refusal ends in a fatal qelError,
 * so code after a check may rely on what it tested. Messages are built in stack buffers, because
 * that exit runs no destructors that would free heap storage.
 */
#include "core/domain.h"

#include <cstdio>

#include "core/error.h"
#include "core/number_text.h"

namespace {

// The fixed words, two 32-bit numbers and two numbers' texts of at most 24
// characters each.
const size_t MESSAGE_SIZE = 320;

const char* pointsWord(int n) { return n == 1 ? "point" : "points"; }

}  // namespace

int qelFirstOutsideDomain(const double* p, int dim) {
  for (int d = 0; d < dim; d++) {
    if (!qelCoordInDomain(p[d])) return d;
  }
  return -1;
}

// The texts are made, and gone, before the report, which does not return.
void qelReportOutsideDomain(int point, int coord, double value, const char* what) {
  char msg[MESSAGE_SIZE];
  std::snprintf(msg, sizeof msg,
                "Coordinate %d of %s %d (counting from 0) is %s: coordinates must be numbers "
                "of magnitude at most %s, within which no cell side or L1 distance overflows",
                coord, what, point, qelNumberText(value).c_str(),
                qelNumberText(QEL_COORD_LIMIT).c_str());
  qelError(msg, QELerrFatal);
}

void qelCheckShape(int n, int dim) {
  char msg[MESSAGE_SIZE];
  if (n < 0) {
    std::snprintf(msg, sizeof msg, "The number of points must not be negative, not %d", n);
  } else if (dim < 0) {
    std::snprintf(msg, sizeof msg, "The dimension must not be negative, not %d", dim);
  } else if (n > 0 && dim < 1) {
    // Negative dimensions were caught above, so dim is 0 here; n = 0 with dim 0 passes as an empty
    // set.
    std::snprintf(msg, sizeof msg, "The dimension must be at least 1 for %d %s, not %d", n,
                  pointsWord(n), dim);
  } else {
    return;
  }
  qelError(msg, QELerrFatal);
}

void qelCheckPointSet(QELptArray pa, int n, int dim) {
  qelCheckShape(n, dim);
  // A null array passes when n is 0, since the loop below then reads no entry.
  if (n > 0 && pa == nullptr) {
    char msg[MESSAGE_SIZE];
    std::snprintf(msg, sizeof msg, "The point array is null, but it should hold %d %s", n,
                  pointsWord(n));
    qelError(msg, QELerrFatal);
  }
  for (int i = 0; i < n; i++) {
    int d = qelFirstOutsideDomain(pa[i], dim);
    if (d >= 0) qelReportOutsideDomain(i, d, pa[i][d]);
  }
}
