/*
 * Times three searches on the same points and queries at several thread counts, checks that they
 * give the same answers, and reports speed-ups and ratios. For each distribution and dimension,
 * runThreadScaling has runCase build, time and check the rows, then printCase prints the case
 * before the next one starts. The collected cases go to summarise and, if a path is set, to
 * writeCsv. Per-thread figures are held by position: entry t belongs to o.threads[t], so that list
 * must not be empty or change during the run. The batch row comes first and serves as the
 * reference for the others.
 */
#include "threads.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "check.h"
#include "rows.h"

namespace {

// Goals of the batch search on this machine: its speed-up at 8 threads over 1,
// and its time over nanoflann's at the same threads (geometric mean).
const int SPEEDUP_THREADS = 8;
// With 8 threads, 6.0 means three quarters of perfect scaling. Missing it only adds "(under)" to
// the summary; the exit status stays the same.
const double SPEEDUP_GOAL = 6.0;
const double NANOFLANN_GOAL = 1.0;
// This and the next name must equal what the rows' name() returns, character for character:
// printCase and summarise look the rows up by them and use the result without a null test.
const char* const BATCH_ROW = "vorn batch bs1 owned";
const char* const NANOFLANN_ROW = "nanoflann leaf1";

// One row in one case: its build and, per thread count, its median query time
// and the checksum of its answers.
struct ThreadMeasure {
  std::string name;
  double build = 0.0;
  // In seconds for the whole query set, not per query; perReference scales it for the tables.
  std::vector<double> query;
  std::vector<Check> check;
};

struct ThreadCase {
  Distribution dist;
  int n, d, k, nq;
  std::vector<ThreadMeasure> rows;
  size_t workspaceBytes = 0;  // the most one batch worker's workspace holds
  bool mismatch = false;
};

// The batch row must stay first, because runCase takes the reference checksum and the workspace
// size from rows[0].
std::vector<RowPtr> threadRows() {
  std::vector<RowPtr> rows;
  rows.push_back(makeBatchRow());
  rows.push_back(makeNanoflannRow(1));
  rows.push_back(makeFlannRow(1));
  for (RowPtr& r : rows) {
    // Support for threads is tested once here, before any data is built into the rows; runCase
    // ignores the result of its later setThreads calls.
    if (!r->setThreads(1)) {
      std::fprintf(stderr, "vorn_bench: row %s cannot run on threads\n", r->name().c_str());
      std::exit(2);
    }
  }
  return rows;
}

const ThreadMeasure* findMeasure(const ThreadCase& c, const std::string& name) {
  for (const ThreadMeasure& m : c.rows) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

// Returns v.size() when x is absent, so callers must compare the result with the size before
// indexing.
size_t indexOf(const std::vector<int>& v, int x) {
  for (size_t i = 0; i < v.size(); i++) {
    if (v[i] == x) return i;
  }
  return v.size();
}

// Times every row at every thread count; the runs go round the rows and the
// thread counts, so that a slow spell of the shared machine hits all of them.
ThreadCase runCase(const ThreadOptions& o, Distribution dist, int d) {
  std::vector<double> rowMajor = generatePoints(dist, o.n, d, 0, Layout::ROW_MAJOR);
  std::vector<double> queries = generatePoints(dist, o.queries, d, 1, Layout::ROW_MAJOR);
  Problem p;
  p.n = o.n;
  // p and q hold bare pointers into rowMajor and queries, so both vectors must stay alive and keep
  // their size until the rows are released.
  p.d = d;
  p.rowMajor = rowMajor.data();
  QuerySet q;
  q.count = o.queries;
  q.rowMajor = queries.data();
  std::vector<std::vector<double>> oracle = bruteForce(p, q, ORACLE_QUERIES, o.k);

  ThreadCase c{dist, o.n, d, o.k, o.queries, {}, 0, false};
  std::vector<RowPtr> rows = threadRows();
  // Indexed as times[row][thread count][run], in seconds.
  std::vector<std::vector<std::vector<double>>> times(rows.size());
  for (size_t r = 0; r < rows.size(); r++) {
    ThreadMeasure m;
    m.name = rows[r]->name();
    m.build = rows[r]->build(p);
    m.check.resize(o.threads.size());
    c.rows.push_back(m);
    times[r].resize(o.threads.size());
  }
  for (int run = 0; run < o.runs; run++) {
    for (size_t t = 0; t < o.threads.size(); t++) {
      for (size_t r = 0; r < rows.size(); r++) {
        rows[r]->setThreads(o.threads[t]);
        Results res;
        times[r][t].push_back(rows[r]->query(p, q, o.k, res));
        // Only the first run's answers are checked; later runs add times alone. The check comes
        // after query has returned its time, so it does not count towards it.
        if (run == 0) c.rows[r].check[t] = checkRow(p, q, res, o.k, rows[r]->isVorn(), oracle);
      }
    }
  }
  for (size_t r = 0; r < rows.size(); r++) {
    // A single stalled run does little harm to a median: 10, 50 and 11 ms give 11.
    for (size_t t = 0; t < o.threads.size(); t++) c.rows[r].query.push_back(median(times[r][t]));
  }
  // Taken after the timed runs, so that measuring the workspace cannot disturb them.
  c.workspaceBytes = rows[0]->workspaceBytes(p, q, o.k);
  // Checksums are compared exactly, with no tolerance, so the rows must arrive at the very same
  // sum. A NaN checksum also counts as a mismatch, since it differs even from itself.
  double reference = c.rows[0].check[0].checksum;
  for (const ThreadMeasure& m : c.rows) {
    for (const Check& ch : m.check) {
      if (ch.checksum != reference || !ch.oracleOk || ch.reportedMismatch > 0) c.mismatch = true;
    }
  }
  for (RowPtr& r : rows) r->release();
  return c;
}

// Milliseconds per 10000 queries, the unit the introduction announces: 0.05 s for 2000 queries
// gives 50 * 10000 / 2000 = 250.
double perReference(const ThreadCase& c, double seconds) { return seconds * 1e3 * 10000 / c.nq; }

void printCase(const ThreadOptions& o, const ThreadCase& c) {
  std::printf("\n== %s  n=%d  d=%d  k=%d  queries=%d ==\n", distributionName(c.dist), c.n, c.d, c.k,
              c.nq);
  std::printf("%-16s %9s", "row", "build ms");
  for (int t : o.threads) std::printf(" %9s", ("T=" + std::to_string(t)).c_str());
  std::printf("  | checksum\n");
  for (const ThreadMeasure& m : c.rows) {
    std::printf("%-16s %9.1f", m.name.c_str(), m.build * 1e3);
    for (double q : m.query) std::printf(" %9.1f", perReference(c, q));
    // The column shows the checksum at the first thread count; those at other counts appear only
    // where they differ from the batch row's.
    std::printf("  | %.17g", m.check[0].checksum);
    for (size_t t = 0; t < m.check.size(); t++) {
      const Check& ch = m.check[t];
      if (ch.checksum != c.rows[0].check[0].checksum) {
        std::printf("  MISMATCH at T=%d (%.17g)", o.threads[t], ch.checksum);
      }
      if (!ch.oracleOk) std::printf("  MISMATCH with brute force at T=%d", o.threads[t]);
      if (ch.reportedMismatch > 0) {
        std::printf("  MISMATCH at T=%d: %ld reported distances differ from recomputed",
                    o.threads[t], ch.reportedMismatch);
      }
    }
    std::printf("\n");
  }
  const ThreadMeasure* batch = findMeasure(c, BATCH_ROW);
  const ThreadMeasure* nano = findMeasure(c, NANOFLANN_ROW);
  std::printf("%-16s %9s", "speed-up batch", "");
  // The base is the first thread count, so the first column reads 1.00x; 400 ms there and 80 ms at
  // T=8 give 5.00x.
  for (double q : batch->query) std::printf(" %8.2fx", batch->query[0] / q);
  std::printf("\n%-16s %9s", "batch / nf1", "");
  for (size_t t = 0; t < o.threads.size(); t++) {
    std::printf(" %9.2f", batch->query[t] / nano->query[t]);
  }
  std::printf("\n%-16s %9s", "workspace KiB", "");
  // Calculated, not measured at each count: 51200 bytes per worker at T=4 gives 200.0 KiB.
  for (int t : o.threads) std::printf(" %9.1f", t * c.workspaceBytes / 1024.0);
  std::printf("  (%zu bytes per thread at most)\n", c.workspaceBytes);
  std::printf("%s\n", c.mismatch ? "!!!!!!!! MISMATCH: the exact rows disagree !!!!!!!!"
                                 : "All rows and thread counts agree (checksums and brute force).");
  std::fflush(stdout);
}

void summarise(const ThreadOptions& o, const std::vector<ThreadCase>& cases) {
  std::printf("\n== Summary over %zu cases ==\n", cases.size());
  size_t at8 = indexOf(o.threads, SPEEDUP_THREADS);
  // Without a run at 8 threads there is nothing to hold against the goal, and the block is left
  // out.
  if (at8 < o.threads.size()) {
    std::printf("batch speed-up T=%d over T=%d (goal >= %.0fx):", SPEEDUP_THREADS, o.threads[0],
                SPEEDUP_GOAL);
    for (const ThreadCase& c : cases) {
      const ThreadMeasure* b = findMeasure(c, BATCH_ROW);
      std::printf(" %s d=%d %.2fx%s", distributionName(c.dist), c.d, b->query[0] / b->query[at8],
                  b->query[0] / b->query[at8] < SPEEDUP_GOAL ? " (under)" : "");
    }
    std::printf("\n");
  }
  std::printf("batch / nanoflann leaf1, geometric mean over the cases (goal <= %.1f):\n",
              NANOFLANN_GOAL);
  double allLogs = 0.0;
  for (size_t t = 0; t < o.threads.size(); t++) {
    double logs = 0.0;
    for (const ThreadCase& c : cases) {
      // Summing logarithms and taking exp of their mean gives the geometric mean, in which ratios
      // of 0.5 and 2.0 cancel to 1.00; an arithmetic mean would give 1.25.
      logs +=
          std::log(findMeasure(c, BATCH_ROW)->query[t] / findMeasure(c, NANOFLANN_ROW)->query[t]);
    }
    allLogs += logs;
    std::printf("  T=%-3d %.2f\n", o.threads[t], std::exp(logs / cases.size()));
  }
  // allLogs has one term per case and thread count, hence the product as divisor.
  std::printf("  all    %.2f\n", std::exp(allLogs / (cases.size() * o.threads.size())));
  int bad = 0;
  for (const ThreadCase& c : cases) bad += c.mismatch ? 1 : 0;
  if (bad > 0) {
    std::printf("\n!!!!!!!! MISMATCH: %d case(s) where the exact rows disagree !!!!!!!!\n", bad);
  } else {
    std::printf(
        "\nAll exact rows agree at every thread count (checksums and brute force) in %zu cases.\n",
        cases.size());
  }
}

// A file that cannot be opened is reported on stderr but leaves the exit status alone, as the
// tables are already printed.
void writeCsv(const ThreadOptions& o, const std::vector<ThreadCase>& cases) {
  FILE* f = std::fopen(o.csv.c_str(), "w");
  if (f == nullptr) {
    std::fprintf(stderr, "vorn_bench: cannot write %s\n", o.csv.c_str());
    return;
  }
  std::fputs("data,n,d,k,queries,row,threads,build_s,query_s,checksum,workspace_bytes,status\n", f);
  for (const ThreadCase& c : cases) {
    for (const ThreadMeasure& m : c.rows) {
      for (size_t t = 0; t < o.threads.size(); t++) {
        // Times are plain seconds for all nq queries, unlike the scaled tables. The status is the
        // case's, so one disagreeing row marks every line of that case.
        std::fprintf(f, "%s,%d,%d,%d,%d,%s,%d,%.6g,%.6g,%.17g,%zu,%s\n", distributionName(c.dist),
                     c.n, c.d, c.k, c.nq, m.name.c_str(), o.threads[t], m.build, m.query[t],
                     m.check[t].checksum, m.name == BATCH_ROW ? c.workspaceBytes : 0,
                     c.mismatch ? "MISMATCH" : "ok");
      }
    }
  }
  std::fclose(f);
}

// The machine's load when the run starts: the scaling numbers mean little on a busy machine.
void printLoad() {
  FILE* f = std::fopen("/proc/loadavg", "r");
  // Where /proc/loadavg does not exist, as outside Linux, the line is simply omitted.
  if (f == nullptr) return;
  double one = 0.0, five = 0.0;
  if (std::fscanf(f, "%lf %lf", &one, &five) == 2) {
    std::printf("Load average at the start: %.2f (1 min), %.2f (5 min).\n", one, five);
  }
  std::fclose(f);
}

}  // namespace

int runThreadScaling(const ThreadOptions& o) {
  std::printf(
      "vorn_bench: thread scaling, median of %d runs, eps 0 (all rows exact), not held on one "
      "CPU\n",
      o.runs);
  std::printf("Cores: %u (std::thread::hardware_concurrency).\n",
              std::thread::hardware_concurrency());
  printLoad();
  std::printf(
      "Query ms per 10000 queries at T threads: %s on T threads of VORN's batch search\n"
      "(kd-tree, bucket size 1, recommended rule, standard search, over points it owns and\n"
      "lays out in leaf order); %s on T threads of\n"
      "the benchmark's, each with a contiguous range of the queries; flann leaf1 with\n"
      "SearchParams.cores = T%s.\n"
      "Workspace: the bytes one batch worker's search workspace holds at most (measured by\n"
      "one workspace that answered every query), times T.\n",
      BATCH_ROW, NANOFLANN_ROW,
      flannUsesCores() ? " (OpenMP)"
                       : " -- NO EFFECT: built without OpenMP, FLANN searches on one thread");
  // Flushed so that the introduction shows before the first case, which may take long.
  std::fflush(stdout);
  std::vector<ThreadCase> cases;
  for (Distribution dist : o.data) {
    for (int d : o.ds) {
      double started = benchNow();
      cases.push_back(runCase(o, dist, d));
      printCase(o, cases.back());
      // Progress goes to stderr, which keeps stdout to the report; the time covers generating,
      // building and checking as well as the queries.
      std::fprintf(stderr, "vorn_bench: threads %s n=%d d=%d took %.0f s\n", distributionName(dist),
                   o.n, d, benchNow() - started);
    }
  }
  summarise(o, cases);
  if (!o.csv.empty()) writeCsv(o, cases);
  // Only disagreeing answers make the run fail; a missed speed goal does not.
  for (const ThreadCase& c : cases) {
    if (c.mismatch) return 1;
  }
  return 0;
}
