// One thread, one library: the legacy search members on a tree, and the batch
// search at one thread where the library has it. Built twice by the benchmark's
// CMake project, once against this library and once against an older one
// (VORN_SRC), so that scripts/bench.sh --t1 can run the two alternately on one
// CPU and compare their medians: two libraries cannot share a process, their
// symbols clash.
//
//   vorn_t1 --tree kd|bd --d D [--n N] [--queries Q] [--runs R]
//
// Prints one line per search and method: "<tree> <d> <search> <method> <seconds> <checksum>",
// seconds the best of R runs over the Q queries: on a shared machine other work
// only ever adds time, so the fastest run is the one least disturbed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "check.h"
#include "datagen/generated_points.h"
#include "vorn.h"

#if __has_include("search/batch.h")
#define T1_HAS_BATCH 1
#endif

namespace {

const int K = 10;
// Queries whose 10th-neighbour distances set the radius search's radius, so
// that it finds about k points in range, as the k-nearest searches do.
const int RADIUS_SAMPLE = 200;

struct Args {
  bool bd = false;
  int n = 1000000;
  int d = 4;
  int queries = 2000;
  int runs = 5;
};

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr, "vorn_t1: %s\n(see the comment at the top of bench/t1.cpp)\n", why);
  std::exit(2);
}

Args parseArgs(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; i++) {
    std::string opt = argv[i];
    if (i + 1 >= argc) usage(("missing value after " + opt).c_str());
    std::string v = argv[++i];
    if (opt == "--tree") {
      if (v != "kd" && v != "bd") usage(("--tree takes kd or bd, not " + v).c_str());
      a.bd = v == "bd";
    } else if (opt == "--n") {
      a.n = static_cast<int>(std::atof(v.c_str()));
    } else if (opt == "--d") {
      a.d = std::atoi(v.c_str());
    } else if (opt == "--queries") {
      a.queries = std::atoi(v.c_str());
    } else if (opt == "--runs") {
      a.runs = std::atoi(v.c_str());
    } else {
      usage(("unknown option " + opt).c_str());
    }
  }
  if (a.n < K || a.d < 1 || a.queries < 1 || a.runs < 1) usage("bad --n, --d, --queries or --runs");
  return a;
}

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Output {
  std::vector<QELindex> index;
  std::vector<QELdistance> dist;
  explicit Output(int queries) : index(static_cast<size_t>(queries) * K), dist(index.size()) {}
  // Distances and indices of the filled places (the radius search leaves some empty).
  double checksum() const {
    double s = 0.0;
    for (size_t i = 0; i < index.size(); i++) {
      if (index[i] >= 0) s += dist[i] + 1e-9 * index[i];
    }
    return s;
  }
};

enum Search { STANDARD, PRIORITY, RADIUS };
const char* const SEARCH_NAMES[] = {"standard", "priority", "radius"};

// The legacy member of the search, query after query.
void legacyLoop(QELkd_tree& tree, Search s, const std::vector<double>& q, int count, int d,
                QELdistance radius, Output& out) {
  for (int i = 0; i < count; i++) {
    QELpt qp = const_cast<double*>(&q[static_cast<size_t>(i) * d]);
    QELindexArray idx = &out.index[static_cast<size_t>(i) * K];
    QELdistanceArray dist = &out.dist[static_cast<size_t>(i) * K];
    if (s == STANDARD) tree.qelkSearch(qp, K, idx, dist, 0.0);
    if (s == PRIORITY) tree.qelkPriSearch(qp, K, idx, dist, 0.0);
    if (s == RADIUS) tree.qelkFRSearch(qp, radius, K, idx, dist, 0.0);
  }
}

#ifdef T1_HAS_BATCH
void batchOne(const QELkd_tree& tree, Search s, const std::vector<double>& q, int count, int d,
              QELdistance radius, Output& out) {
  QELsearchParams params;
  params.kind = s == STANDARD ? QEL_SEARCH_STANDARD
                              : (s == PRIORITY ? QEL_SEARCH_PRIORITY : QEL_SEARCH_RADIUS);
  params.k = K;
  params.radius = radius;
  QELbatchOutput o;
  o.index = out.index.data();
  o.dist = out.dist.data();
  qelBatchSearch(tree, QELqueryMatrix::rowMajor(q.data(), count, d), params, 1, o);
}
#endif

// The median 10th-neighbour distance of the first queries.
QELdistance chooseRadius(QELkd_tree& tree, const std::vector<double>& q, int count, int d) {
  int m = std::min(count, RADIUS_SAMPLE);
  Output out(m);
  legacyLoop(tree, STANDARD, q, m, d, 0.0, out);
  std::vector<double> kth;
  for (int i = 0; i < m; i++) kth.push_back(out.dist[static_cast<size_t>(i) * K + K - 1]);
  return median(kth);
}

}  // namespace

int main(int argc, char** argv) {
  Args a = parseArgs(argc, argv);
  std::vector<double> data = generatePoints(Distribution::UNIFORM, a.n, a.d, 0, Layout::ROW_MAJOR);
  std::vector<double> q =
      generatePoints(Distribution::UNIFORM, a.queries, a.d, 1, Layout::ROW_MAJOR);
  QELptArray pts = qelAllocPts(a.n, a.d);
  for (int i = 0; i < a.n; i++) {
    for (int j = 0; j < a.d; j++) pts[i][j] = data[static_cast<size_t>(i) * a.d + j];
  }
  QELkd_tree* tree = a.bd ? new QELbd_tree(pts, a.n, a.d, 1, QEL_SPLIT_SUGGEST, QEL_SHRINK_SUGGEST)
                          : new QELkd_tree(pts, a.n, a.d, 1, QEL_SPLIT_SUGGEST);
  QELdistance radius = chooseRadius(*tree, q, a.queries, a.d);
  const char* treeName = a.bd ? "bd" : "kd";
  for (Search s : {STANDARD, PRIORITY, RADIUS}) {
    std::vector<double> legacy, batch;
    Output out(a.queries);
    double legacySum = 0.0, batchSum = 0.0;
    // Runs alternate between the methods, so that a slow spell hits both.
    for (int run = 0; run < a.runs; run++) {
      double t = now();
      legacyLoop(*tree, s, q, a.queries, a.d, radius, out);
      legacy.push_back(now() - t);
      legacySum = out.checksum();
#ifdef T1_HAS_BATCH
      t = now();
      batchOne(*tree, s, q, a.queries, a.d, radius, out);
      batch.push_back(now() - t);
      batchSum = out.checksum();
#endif
    }
    std::printf("%s %d %s legacy %.6f %.17g\n", treeName, a.d, SEARCH_NAMES[s],
                *std::min_element(legacy.begin(), legacy.end()), legacySum);
    if (!batch.empty()) {
      std::printf("%s %d %s batch1 %.6f %.17g\n", treeName, a.d, SEARCH_NAMES[s],
                  *std::min_element(batch.begin(), batch.end()), batchSum);
    }
    std::fflush(stdout);
  }
  delete tree;
  qelDeallocPts(pts);
  qelClose();
  return 0;
}
