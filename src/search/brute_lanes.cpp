// A file of its own, so that the compiler sees these loops alone: inlined into
// their caller they lose their vector form.
#include "search/brute_lanes.h"

#include <cmath>
#include <limits>

// GCC and Clang compile single functions for AVX2 and tell at run time whether
// the processor has it; elsewhere only the portable loops exist.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define VORN_LANES_AVX2 1
#include <immintrin.h>
#endif

namespace qel_brute {

namespace {

const double INF = std::numeric_limits<double>::infinity();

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
  for (int l = 0; l < W; l++) lowest[l] = INF;
  for (int p = 0; p < count; p++) {
    for (int l = 0; l < W; l++) {
      double d = out[p * LANES + l];
      if (d < lowest[l]) lowest[l] = d;  // never a NaN
    }
  }
}

#ifdef VORN_LANES_AVX2

// Points measured at once by the AVX2 kernel: eight sums in flight keep both
// adders busy, and the eight sums, the lanes and the mask fit in its sixteen
// registers. Two or three points at once are a few per cent slower.
const int POINTS_AT_ONCE = 4;

// P points at once against the eight lanes, four lanes to a register: the
// lanes' coordinates, loaded once, serve P points, and 2P independent sums
// hide the latency of an addition. The terms are those of the loops above,
// x_j - q_j with its sign bit cleared, added in coordinate order from 0.0.
template <int P>
__attribute__((target("avx2"), always_inline)) inline void measurePoints(
    const double* const* x, int dim, const double* lanes, double* out, __m256d* low) {
  const __m256d sign = _mm256_set1_pd(-0.0);
  __m256d sum[P][2];
#pragma GCC unroll 4
  for (int i = 0; i < P; i++) sum[i][0] = sum[i][1] = _mm256_setzero_pd();
  for (int j = 0; j < dim; j++) {
    const __m256d q0 = _mm256_loadu_pd(lanes + j * LANES);
    const __m256d q1 = _mm256_loadu_pd(lanes + j * LANES + 4);
#pragma GCC unroll 4
    for (int i = 0; i < P; i++) {
      const __m256d xj = _mm256_broadcast_sd(x[i] + j);
      sum[i][0] = _mm256_add_pd(sum[i][0], _mm256_andnot_pd(sign, _mm256_sub_pd(xj, q0)));
      sum[i][1] = _mm256_add_pd(sum[i][1], _mm256_andnot_pd(sign, _mm256_sub_pd(xj, q1)));
    }
  }
#pragma GCC unroll 4
  for (int i = 0; i < P; i++) {
    _mm256_storeu_pd(out + i * LANES, sum[i][0]);
    _mm256_storeu_pd(out + i * LANES + 4, sum[i][1]);
    // min(a, b) is a < b ? a : b, so a NaN sum leaves the least as it is.
    low[0] = _mm256_min_pd(sum[i][0], low[0]);
    low[1] = _mm256_min_pd(sum[i][1], low[1]);
  }
}

__attribute__((target("avx2"))) void measureEightAvx2(QELptArray points, int first, int count,
                                                      int dim, const double* lanes, double* out,
                                                      double* lowest) {
  __m256d low[2] = {_mm256_set1_pd(INF), _mm256_set1_pd(INF)};
  int p = 0;
  for (; p + POINTS_AT_ONCE <= count; p += POINTS_AT_ONCE) {
    measurePoints<POINTS_AT_ONCE>(points + first + p, dim, lanes, out + p * LANES, low);
  }
  for (; p < count; p++) measurePoints<1>(points + first + p, dim, lanes, out + p * LANES, low);
  _mm256_storeu_pd(lowest, low[0]);
  _mm256_storeu_pd(lowest + 4, low[1]);
}

#endif

}  // namespace

void measureLanesPortable(int width, QELptArray points, int first, int count, int dim,
                          const double* lanes, double* out, double* lowest) {
  switch (width) {
    case 8: measure<8>(points, first, count, dim, lanes, out, lowest); break;
    case 4: measure<4>(points, first, count, dim, lanes, out, lowest); break;
    case 2: measure<2>(points, first, count, dim, lanes, out, lowest); break;
    default: measure<1>(points, first, count, dim, lanes, out, lowest); break;
  }
}

bool lanesUseAvx2() {
#ifdef VORN_LANES_AVX2
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return avx2;
#else
  return false;
#endif
}

void measureLanes(int width, QELptArray points, int first, int count, int dim, const double* lanes,
                  double* out, double* lowest) {
#ifdef VORN_LANES_AVX2
  if (width == LANES && lanesUseAvx2()) {
    measureEightAvx2(points, first, count, dim, lanes, out, lowest);
    return;
  }
#endif
  measureLanesPortable(width, points, first, count, dim, lanes, out, lowest);
}

}  // namespace qel_brute
