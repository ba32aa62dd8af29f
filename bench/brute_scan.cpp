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

#include "data.h"
#include "rows.h"
#include "search/brute_lanes.h"
#include "vorn.h"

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
      qel_brute::lanesUseAvx2() ? "AVX2" : "portable", VORN_BENCH_FLAGS);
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
  for (int threads : o.threads) {
    Answers batch(o.queries, o.k);
    QELbatchOutput out{batch.idx.data(), batch.dist.data(), nullptr, nullptr};
    double seconds = timed([&] { qelBatchSearch(set, m, params, threads, out); });
    std::string name =
        "qelBruteBatch, " + std::to_string(threads) + " thread" + (threads == 1 ? "" : "s");
    printRow(name.c_str(), seconds, plainSeconds, false, differences(batch, plain, pq, o.k),
             checksum(batch, pq, o.k));
  }
  if (pq < o.queries) {
    std::printf("* timed on the first %d queries and scaled; differences counted on those\n", pq);
  }
  return 0;
}
