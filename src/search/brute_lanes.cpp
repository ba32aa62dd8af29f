// A file of its own, so that the compiler sees these loops alone: inlined into
// their caller they lose their vector form.
#include "search/brute_lanes.h"

#include <cmath>
#include <limits>

namespace qel_brute {

namespace {

template <int W>
void measure(QELptArray points, int first, int count, int dim, const double* lanes, double* out,
             double* lowest) {
  for (int p = 0; p < count; p++) {
    const double* x = points[first + p];
    double sum[W] = {};
    for (int j = 0; j < dim; j++) {
      const double xj = x[j];
      const double* qj = lanes + j * W;
      // Unrolled, the sums live in registers instead of memory.
#pragma GCC unroll 8
      for (int l = 0; l < W; l++) sum[l] += std::fabs(xj - qj[l]);
    }
    for (int l = 0; l < W; l++) out[p * LANES + l] = sum[l];
  }
  // A pass of its own keeps the sums above in vector registers.
  for (int l = 0; l < W; l++) lowest[l] = std::numeric_limits<double>::infinity();
  for (int p = 0; p < count; p++) {
    for (int l = 0; l < W; l++) {
      double d = out[p * LANES + l];
      if (d < lowest[l]) lowest[l] = d;  // never a NaN
    }
  }
}

}  // namespace

void measureLanes(int width, QELptArray points, int first, int count, int dim, const double* lanes,
                  double* out, double* lowest) {
  switch (width) {
    case 8: measure<8>(points, first, count, dim, lanes, out, lowest); break;
    case 4: measure<4>(points, first, count, dim, lanes, out, lowest); break;
    case 2: measure<2>(points, first, count, dim, lanes, out, lowest); break;
    default: measure<1>(points, first, count, dim, lanes, out, lowest); break;
  }
}

}  // namespace qel_brute
