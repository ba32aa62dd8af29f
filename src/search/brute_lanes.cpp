// A file of its own, so that the compiler sees these loops alone: inlined into
// their caller they lose their vector form.
#include "search/brute_lanes.h"

#include <cmath>
#include <limits>

// GCC and Clang compile single functions for AVX2 and AVX-512 and tell at run
// time whether the processor has them; elsewhere only the portable loops exist.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define VORN_LANES_X86 1
#include <immintrin.h>
#endif

namespace qel_search {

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

#ifdef VORN_LANES_X86

// Points measured at once by the AVX2 kernel: eight sums in flight keep both
// adders busy, and the eight sums, the lanes and the mask fit in its sixteen
// registers. Two or three points at once are a few per cent slower.
const int AVX2_POINTS_AT_ONCE = 4;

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
  for (; p + AVX2_POINTS_AT_ONCE <= count; p += AVX2_POINTS_AT_ONCE) {
    measurePoints<AVX2_POINTS_AT_ONCE>(points + first + p, dim, lanes, out + p * LANES, low);
  }
  for (; p < count; p++) measurePoints<1>(points + first + p, dim, lanes, out + p * LANES, low);
  _mm256_storeu_pd(lowest, low[0]);
  _mm256_storeu_pd(lowest + 4, low[1]);
}

// Points measured at once by the AVX-512 kernel: the eight lanes fill one
// register, and eight sums in flight hide the latency of an addition; each
// lane load then serves eight points, which matters at large dimensions
// where a block's lanes no longer stay in the first-level cache.
const int AVX512_POINTS_AT_ONCE = 8;

// P points at once against the eight lanes in one register. x_j - q_j is
// taken as x_j * 1 - q_j: the product by 1 is exact, so the one rounding of
// the fused operation gives the difference bit for bit, signed zeros and
// infinities included, and it runs on the multiply-add units, which leaves
// the adders to the sums. Its sign bit is cleared and the terms are added
// in coordinate order from 0.0, as in the loops above.
template <int P>
__attribute__((target("avx512f"), always_inline)) inline void measurePoints512(
    const double* const* x, int dim, const double* lanes, double* out, __m512d& low) {
  const __m512d one = _mm512_set1_pd(1.0);
  __m512d sum[P];
#pragma GCC unroll 16
  for (int i = 0; i < P; i++) sum[i] = _mm512_setzero_pd();
  for (int j = 0; j < dim; j++) {
    const __m512d q = _mm512_loadu_pd(lanes + j * LANES);
#pragma GCC unroll 16
    for (int i = 0; i < P; i++) {
      const __m512d xj = _mm512_set1_pd(x[i][j]);
      sum[i] = _mm512_add_pd(sum[i], _mm512_abs_pd(_mm512_fmsub_pd(xj, one, q)));
    }
  }
#pragma GCC unroll 16
  for (int i = 0; i < P; i++) {
    _mm512_storeu_pd(out + i * LANES, sum[i]);
    // sum < low ? sum : low, so a NaN sum leaves the least as it is (and,
    // unlike _mm512_min_pd, without GCC 12's false uninitialized warning).
    low = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(sum[i], low, _CMP_LT_OQ), low, sum[i]);
  }
}

__attribute__((target("avx512f"))) void measureEightAvx512(QELptArray points, int first, int count,
                                                           int dim, const double* lanes,
                                                           double* out, double* lowest) {
  __m512d low = _mm512_set1_pd(INF);
  int p = 0;
  for (; p + AVX512_POINTS_AT_ONCE <= count; p += AVX512_POINTS_AT_ONCE) {
    measurePoints512<AVX512_POINTS_AT_ONCE>(points + first + p, dim, lanes, out + p * LANES, low);
  }
  for (; p < count; p++) measurePoints512<1>(points + first + p, dim, lanes, out + p * LANES, low);
  _mm512_storeu_pd(lowest, low);
}

#endif

}  // namespace

void measureLanesWith(LaneKernel kernel, int width, QELptArray points, int first, int count,
                      int dim, const double* lanes, double* out, double* lowest) {
#ifdef VORN_LANES_X86
  if (width == LANES && kernel == LaneKernel::AVX512) {
    measureEightAvx512(points, first, count, dim, lanes, out, lowest);
    return;
  }
  if (width == LANES && kernel == LaneKernel::AVX2) {
    measureEightAvx2(points, first, count, dim, lanes, out, lowest);
    return;
  }
#else
  (void)kernel;
#endif
  switch (width) {
    case 8: measure<8>(points, first, count, dim, lanes, out, lowest); break;
    case 4: measure<4>(points, first, count, dim, lanes, out, lowest); break;
    case 2: measure<2>(points, first, count, dim, lanes, out, lowest); break;
    default: measure<1>(points, first, count, dim, lanes, out, lowest); break;
  }
}

bool lanesKernelRuns(LaneKernel kernel) {
#ifdef VORN_LANES_X86
  // The processor is asked once; the answers never change.
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  static const bool avx512 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0;
  }();
  switch (kernel) {
    case LaneKernel::AVX512: return avx512;
    case LaneKernel::AVX2: return avx2;
    default: return true;
  }
#else
  return kernel == LaneKernel::PORTABLE;
#endif
}

LaneKernel lanesKernel() {
  if (lanesKernelRuns(LaneKernel::AVX512)) return LaneKernel::AVX512;
  if (lanesKernelRuns(LaneKernel::AVX2)) return LaneKernel::AVX2;
  return LaneKernel::PORTABLE;
}

const char* laneKernelName(LaneKernel kernel) {
  switch (kernel) {
    case LaneKernel::AVX512: return "AVX-512";
    case LaneKernel::AVX2: return "AVX2";
    default: return "portable";
  }
}

void measureLanes(int width, QELptArray points, int first, int count, int dim, const double* lanes,
                  double* out, double* lowest) {
  static const LaneKernel kernel = lanesKernel();
  measureLanesWith(kernel, width, points, first, count, dim, lanes, out, lowest);
}

}  // namespace qel_search
