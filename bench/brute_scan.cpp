// The brute-force batch against a plain scan: one run over the same uniform
// data and queries, every row checked to give the plain scan's indices and
// distances bit for bit, and a checksum of them to compare runs.
//
//   vorn_brute_scan [--n N] [--d D] [--queries Q] [--k K] [--threads LIST]
//                   [--plain-queries P] [--member]
//
// The plain scan is a double loop over the points and their coordinates with
// the library's k-best list, compiled here with the library's flags. With
// --plain-queries it times only the first P queries and is scaled to Q (the
// row is then marked); --member adds the brute-force set's qelkSearch, query by
// query, on the same queries as the plain scan.
//
// A second table times each lane kernel this processor runs alone, on one core,
// over the points in the batch's blocks against eight groups of queries, and
// sets each rate (terms |x_j - q_j| added per second) beside the machine's own:
// a loop of the kernel's shape whose operands never leave the registers. The
// one-thread batch's rate (its fastest row, when --threads lists 1 more than
// once) is set beside the widest kernel's machine rate.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "datagen/generated_points.h"
#include "rows.h"
#include "search/brute_lanes.h"
#include "vorn.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define VORN_BENCH_X86 1
#include <immintrin.h>
#endif

namespace {

struct Options {
  int n = 1000000;
  int d = 16;
  int queries = 10000;
  int k = 10;
  std::vector<int> threads{1};
  int plainQueries = 0;  // 0: all
  bool member = false;
};

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "vorn_brute_scan: %s\n(see the comment at the top of bench/brute_scan.cpp)\n", why);
  std::exit(2);
}

Options parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(("missing value after " + a).c_str());
      return argv[++i];
    };
    if (a == "--n") {
      o.n = static_cast<int>(std::atof(value().c_str()));
    } else if (a == "--d") {
      o.d = std::atoi(value().c_str());
    } else if (a == "--queries") {
      o.queries = std::atoi(value().c_str());
    } else if (a == "--k") {
      o.k = std::atoi(value().c_str());
    } else if (a == "--threads") {
      o.threads.clear();
      std::stringstream in(value());
      std::string item;
      while (std::getline(in, item, ',')) o.threads.push_back(std::atoi(item.c_str()));
    } else if (a == "--plain-queries") {
      o.plainQueries = std::atoi(value().c_str());
    } else if (a == "--member") {
      o.member = true;
    } else {
      usage(("unknown option " + a).c_str());
    }
  }
  if (o.n < 1 || o.d < 1 || o.queries < 1 || o.k < 1 || o.k > o.n || o.threads.empty()) {
    usage("bad --n, --d, --queries, --k or --threads");
  }
  if (o.plainQueries <= 0 || o.plainQueries > o.queries) o.plainQueries = o.queries;
  return o;
}

struct Answers {
  std::vector<QELindex> idx;
  std::vector<QELdistance> dist;
  Answers(int numQueries, int k)
      : idx(static_cast<size_t>(numQueries) * k), dist(static_cast<size_t>(numQueries) * k) {}
};

// What every query of a brute force does: each point's distance summed over
// its coordinates, each point offered to the k-best list.
void plainScan(QELptArray points, int n, int d, const double* q, int k, QELindex* idx,
               QELdistance* dist) {
  QELkBest best(k);
  for (int i = 0; i < n; i++) {
    const double* x = points[i];
    double s = 0.0;
    for (int j = 0; j < d; j++) s += std::fabs(x[j] - q[j]);
    best.add(s, i);
  }
  for (int j = 0; j < k; j++) {
    idx[j] = best.infoAt(j);
    dist[j] = best.keyAt(j);
  }
}

// Places of the first `queries` queries where a row differs from the plain scan.
long differences(const Answers& got, const Answers& plain, int queries, int k) {
  long diff = 0;
  for (size_t at = 0; at < static_cast<size_t>(queries) * k; at++) {
    bool sameDist = std::memcmp(&got.dist[at], &plain.dist[at], sizeof(double)) == 0;
    if (got.idx[at] != plain.idx[at] || !sameDist) diff++;
  }
  return diff;
}

// FNV-1a over the indices and the distances' bits of the first `queries`
// queries: equal in two runs, of any commit, only when the answers are.
uint64_t checksum(const Answers& a, int queries, int k) {
  uint64_t h = 14695981039346656037ull;
  auto mix = [&h](const void* bytes, size_t size) {
    for (size_t i = 0; i < size; i++) {
      h = (h ^ static_cast<const unsigned char*>(bytes)[i]) * 1099511628211ull;
    }
  };
  for (size_t at = 0; at < static_cast<size_t>(queries) * k; at++) {
    mix(&a.idx[at], sizeof a.idx[at]);
    mix(&a.dist[at], sizeof a.dist[at]);
  }
  return h;
}

void printRow(const char* name, double seconds, double plainSeconds, bool scaled, long diff,
              uint64_t sum) {
  std::printf("%-28s %10.2f%s %9.3f %12ld  %016llx\n", name, seconds, scaled ? "*" : " ",
              seconds / plainSeconds, diff, static_cast<unsigned long long>(sum));
}

double timed(const std::function<void()>& work) {
  double t = benchNow();
  work();
  return benchNow() - t;
}

// The least of a few runs: the kernels' rows are short, and a shared machine
// slows some runs.
double fastest(int runs, const std::function<void()>& work) {
  double best = timed(work);
  for (int r = 1; r < runs; r++) best = std::min(best, timed(work));
  return best;
}

using qel_search::LaneKernel;
using qel_search::LANES;

// Groups of queries each block is measured against, and the block's size, as
// in the batch: a block of about 32 KB of coordinates, 16 .. 512 points.
const int KERNEL_GROUPS = 8;
int blockPoints(int d) { return std::max(16, std::min(512, 32 * 1024 / (8 * d))); }

// Seconds for `kernel` to measure every point against KERNEL_GROUPS groups of
// eight queries, block by block; check gets the sum of every block's least
// distances of one run, equal for kernels that agree.
double timeKernel(LaneKernel kernel, QELptArray points, int n, int d, const double* queries,
                  double& check) {
  std::vector<double> lanes(static_cast<size_t>(KERNEL_GROUPS) * LANES * d);
  for (int g = 0; g < KERNEL_GROUPS; g++) {
    for (int l = 0; l < LANES; l++) {
      for (int j = 0; j < d; j++) {
        lanes[(static_cast<size_t>(g) * d + j) * LANES + l] =
            queries[static_cast<size_t>(g * LANES + l) * d + j];
      }
    }
  }
  int block = blockPoints(d);
  std::vector<double> out(static_cast<size_t>(block) * LANES);
  double lowest[LANES];
  return fastest(3, [&] {
    check = 0;
    for (int b = 0; b < n; b += block) {
      for (int g = 0; g < KERNEL_GROUPS; g++) {
        qel_search::measureLanesWith(kernel, LANES, points, b, std::min(block, n - b), d,
                                     lanes.data() + static_cast<size_t>(g) * d * LANES, out.data(),
                                     lowest);
        for (double low : lowest) check += low;
      }
    }
  });
}

#ifdef VORN_BENCH_X86

// The machine's rate: SUMS independent sums of eight lanes, each adding
// |x - q| for operands held in registers, with the operations of the kernel
// of the same extension. The empty asm makes q new to the compiler on every
// round, so that nothing is hoisted out of the loop.
const int PEAK_SUMS = 8;
const long PEAK_ROUNDS = 20000000;

__attribute__((target("avx2"), noinline)) double peakRoundsAvx2(long rounds, double seed) {
  const __m256d sign = _mm256_set1_pd(-0.0);
  __m256d x[PEAK_SUMS], sum[PEAK_SUMS][2];
#pragma GCC unroll 16
  for (int i = 0; i < PEAK_SUMS; i++) {
    x[i] = _mm256_set1_pd(seed * (i + 1));
    sum[i][0] = sum[i][1] = _mm256_setzero_pd();
  }
  __m256d q0 = _mm256_set1_pd(seed / 2), q1 = _mm256_set1_pd(seed / 4);
  for (long r = 0; r < rounds; r++) {
    __asm__ volatile("" : "+x"(q0), "+x"(q1));
#pragma GCC unroll 16
    for (int i = 0; i < PEAK_SUMS; i++) {
      sum[i][0] = _mm256_add_pd(sum[i][0], _mm256_andnot_pd(sign, _mm256_sub_pd(x[i], q0)));
      sum[i][1] = _mm256_add_pd(sum[i][1], _mm256_andnot_pd(sign, _mm256_sub_pd(x[i], q1)));
    }
  }
  __m256d total = _mm256_setzero_pd();
  for (int i = 0; i < PEAK_SUMS; i++) {
    total = _mm256_add_pd(total, _mm256_add_pd(sum[i][0], sum[i][1]));
  }
  double lanes[4];
  _mm256_storeu_pd(lanes, total);
  return lanes[0];
}

__attribute__((target("avx512f"), noinline)) double peakRoundsAvx512(long rounds, double seed) {
  const __m512d one = _mm512_set1_pd(1.0);
  __m512d x[PEAK_SUMS], sum[PEAK_SUMS];
#pragma GCC unroll 16
  for (int i = 0; i < PEAK_SUMS; i++) {
    x[i] = _mm512_set1_pd(seed * (i + 1));
    sum[i] = _mm512_setzero_pd();
  }
  __m512d q = _mm512_set1_pd(seed / 2);
  for (long r = 0; r < rounds; r++) {
    __asm__ volatile("" : "+v"(q));
#pragma GCC unroll 16
    for (int i = 0; i < PEAK_SUMS; i++) {
      sum[i] = _mm512_add_pd(sum[i], _mm512_abs_pd(_mm512_fmsub_pd(x[i], one, q)));
    }
  }
  __m512d total = _mm512_setzero_pd();
  for (int i = 0; i < PEAK_SUMS; i++) total = _mm512_add_pd(total, sum[i]);
  double lanes[LANES];
  _mm512_storeu_pd(lanes, total);
  return lanes[0];
}

#endif

// Terms per second of the machine loop of the kernel's extension; 0 for the
// portable kernel, which has no such loop.
double peakRate(LaneKernel kernel) {
#ifdef VORN_BENCH_X86
  double (*rounds)(long, double) = kernel == LaneKernel::AVX512 ? peakRoundsAvx512
                                   : kernel == LaneKernel::AVX2 ? peakRoundsAvx2
                                                                : nullptr;
  if (rounds == nullptr) return 0;
  volatile double keep = 0;  // the sums must be computed
  double seconds = fastest(3, [&] { keep = keep + rounds(PEAK_ROUNDS, 1.0); });
  return static_cast<double>(PEAK_ROUNDS) * PEAK_SUMS * LANES / seconds;
#else
  (void)kernel;
  return 0;
#endif
}

// v with `decimals` decimals, or "-" where it is not a positive number.
std::string orDash(double v, int decimals) {
  if (!(v > 0) || std::isinf(v)) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

// The kernels' table; returns the machine rate of the widest kernel (0 if
// none has one).
double kernelTable(QELptArray points, int n, int d, const std::vector<double>& queries,
                   int numQueries) {
  if (numQueries < KERNEL_GROUPS * LANES) {
    std::printf("\n(no kernel table: it needs %d queries)\n", KERNEL_GROUPS * LANES);
    return 0;
  }
  std::printf("\n== Lane kernels alone, one core: %d points x %d queries, blocks of %d ==\n", n,
              KERNEL_GROUPS * LANES, blockPoints(d));
  std::printf("%-10s %10s %12s %9s %14s %10s  %s\n", "kernel", "seconds", "Gterms/s", "vs AVX2",
              "machine G/s", "fraction", "check");
  double avx2Seconds = 0, widestPeak = 0;
  for (LaneKernel kernel : {LaneKernel::PORTABLE, LaneKernel::AVX2, LaneKernel::AVX512}) {
    if (!qel_search::lanesKernelRuns(kernel)) continue;
    double check = 0;
    double seconds = timeKernel(kernel, points, n, d, queries.data(), check);
    if (kernel == LaneKernel::AVX2) avx2Seconds = seconds;
    double rate = static_cast<double>(n) * KERNEL_GROUPS * LANES * d / seconds;
    double peak = peakRate(kernel);
    if (peak > 0) widestPeak = peak;
    std::printf("%-10s %10.4f %12.2f %9s %14s %10s  %.17g\n", qel_search::laneKernelName(kernel),
                seconds, rate / 1e9, orDash(avx2Seconds / seconds, 3).c_str(),
                orDash(peak / 1e9, 2).c_str(), orDash(rate / peak, 3).c_str(), check);
  }
  return widestPeak;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parseOptions(argc, argv);
  std::vector<double> data = generatePoints(Distribution::UNIFORM, o.n, o.d, 0, Layout::ROW_MAJOR);
  std::vector<double> queries =
      generatePoints(Distribution::UNIFORM, o.queries, o.d, 1, Layout::ROW_MAJOR);
  std::vector<QELpt> points(o.n);
  for (int i = 0; i < o.n; i++) points[i] = data.data() + static_cast<size_t>(i) * o.d;
  QELbruteForce set(points.data(), o.n, o.d);

  std::printf(
      "== Brute force, uniform, n=%d d=%d k=%d, %d queries; %u cores, lanes %s, flags: %s ==\n",
      o.n, o.d, o.k, o.queries, std::thread::hardware_concurrency(),
      qel_search::laneKernelName(qel_search::lanesKernel()), VORN_BENCH_FLAGS);
  std::printf("%-28s %11s %9s %12s  %-16s\n", "row", "seconds", "vs plain", "differences",
              "checksum");

  int pq = o.plainQueries;
  double scale = static_cast<double>(o.queries) / pq;
  Answers plain(o.queries, o.k);
  double plainSeconds =
      scale * timed([&] {
        for (int i = 0; i < pq; i++) {
          size_t at = static_cast<size_t>(i) * o.k;
          plainScan(points.data(), o.n, o.d, queries.data() + static_cast<size_t>(i) * o.d, o.k,
                    plain.idx.data() + at, plain.dist.data() + at);
        }
      });
  printRow("plain scan", plainSeconds, plainSeconds, pq < o.queries, 0, checksum(plain, pq, o.k));

  if (o.member) {
    Answers member(o.queries, o.k);
    double seconds = scale * timed([&] {
                       for (int i = 0; i < pq; i++) {
                         size_t at = static_cast<size_t>(i) * o.k;
                         set.qelkSearch(queries.data() + static_cast<size_t>(i) * o.d, o.k,
                                        member.idx.data() + at, member.dist.data() + at);
                       }
                     });
    printRow("QELbruteForce::qelkSearch", seconds, plainSeconds, pq < o.queries,
             differences(member, plain, pq, o.k), checksum(member, pq, o.k));
  }

  QELsearchParams params;
  params.kind = QEL_SEARCH_STANDARD;
  params.k = o.k;
  QELqueryMatrix m = QELqueryMatrix::rowMajor(queries.data(), o.queries, o.d);
  double oneThreadSeconds = 0;
  for (int threads : o.threads) {
    Answers batch(o.queries, o.k);
    QELbatchOutput out{batch.idx.data(), batch.dist.data(), nullptr, nullptr};
    double seconds = timed([&] { qelBatchSearch(set, m, params, threads, out); });
    if (threads == 1 && (oneThreadSeconds == 0 || seconds < oneThreadSeconds)) {
      oneThreadSeconds = seconds;
    }
    std::string name =
        "brute-force batch, " + std::to_string(threads) + " thread" + (threads == 1 ? "" : "s");
    printRow(name.c_str(), seconds, plainSeconds, false, differences(batch, plain, pq, o.k),
             checksum(batch, pq, o.k));
  }
  if (pq < o.queries) {
    std::printf("* timed on the first %d queries and scaled; differences counted on those\n", pq);
  }
  double peak = kernelTable(points.data(), o.n, o.d, queries, o.queries);
  if (peak > 0 && oneThreadSeconds > 0) {
    double rate = static_cast<double>(o.n) * o.queries * o.d / oneThreadSeconds;
    std::printf("brute-force batch, 1 thread: %.2f Gterms/s, %.3f of the %s machine rate\n",
                rate / 1e9, rate / peak, qel_search::laneKernelName(qel_search::lanesKernel()));
  }
  return 0;
}
