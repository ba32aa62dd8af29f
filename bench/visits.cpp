#include "visits.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "check.h"
#include "rows.h"
#include "vorn.h"

namespace {

// Times are reported per this many queries; slower cases run fewer.
const int REFERENCE_QUERIES = 10000;
// Queries that size a case, and the fewest a case runs: enough for a stable
// mean of the points visited, which vary a lot from query to query.
const int PILOT_QUERIES = 200;
const int MIN_QUERIES = 500;
// A pass of the fastest row shorter than this is repeated (at most MAX_PASSES
// times) within a timed run, so that timer resolution and short stalls of a
// shared machine weigh less.
const double MIN_RUN_SECONDS = 0.05;
const int MAX_PASSES = 20;
// What the bd-tree and the priority search are held to against the kd-tree
// and the standard search (the time, or the time per point visited).
const double GOAL = 1.3;

// The tree get_NN_2Set builds over its copy of the data: bucket size 1, the
// recommended rules, the copy's coordinates moved into leaf order.
class OwnedTree {
 public:
  OwnedTree(const Problem& p, bool bd) {
    pts_ = qelAllocPts(p.n, p.d);
    for (int i = 0; i < p.n; i++) {
      for (int j = 0; j < p.d; j++) pts_[i][j] = p.rowMajor[static_cast<size_t>(i) * p.d + j];
    }
    QELtreeOptions opts;
    opts.bdTree = bd;
    tree_.reset(qelBuildTree(pts_, p.n, p.d, opts));
    block_ = qelStoreInLeafOrder(*tree_);
  }
  ~OwnedTree() {
    tree_.reset();
    qelDeallocPtsOfBlock(pts_, block_);
  }
  OwnedTree(const OwnedTree&) = delete;
  OwnedTree& operator=(const OwnedTree&) = delete;
  const QELkd_tree& tree() const { return *tree_; }

 private:
  QELptArray pts_ = nullptr;
  QELpt block_ = nullptr;
  std::unique_ptr<QELkd_tree> tree_;
};

// The reentrant search one thread of get_NN_2Set's batch runs, with one
// workspace kept from query to query as a worker keeps it.
class VornVisitRow : public VisitRow {
 public:
  VornVisitRow(const OwnedTree& tree, QELsearchKind kind) : tree_(tree), kind_(kind) {}
  bool isVorn() const override { return true; }

  double run(const QuerySet& q, int k, Results& out) override {
    const QELkd_tree& tree = tree_.tree();
    std::vector<QELindex> idx(static_cast<size_t>(q.count) * k);
    std::vector<QELdistance> dist(idx.size());
    QELsearchParams params;
    params.kind = kind_;
    params.k = k;
    long visited = 0;
    double t = benchCpuNow();
    for (int i = 0; i < q.count; i++) {
      size_t at = static_cast<size_t>(i) * k;
      visited += qelSearchTree(tree, q.rowMajor + static_cast<size_t>(i) * tree.dim, params,
                               workspace_, idx.data() + at, dist.data() + at)
                     .visited;
    }
    t = benchCpuNow() - t;
    visited_ = visited;
    out.resize(idx.size());
    for (size_t i = 0; i < idx.size(); i++) {
      out.index[i] = idx[i];
      out.dist[i] = dist[i];
    }
    return t;
  }

  // The search counts as it goes: the counting pass is a pass like the others.
  long countVisits(const QuerySet& q, int k, Results& out) override {
    run(q, k, out);
    return visited_;
  }

 private:
  const OwnedTree& tree_;
  QELsearchKind kind_;
  QELsearchWorkspace workspace_;
  long visited_ = 0;
};

// The rows in the order of the tables.
enum { KD_STD, KD_PRI, BD_STD, BD_PRI, NANOFLANN, NUM_ROWS };

struct RowMeasure {
  double seconds = 0.0;  // the best run's, per pass over the case's queries
  long visited = 0;      // over the case's queries
  Check timed, counted;  // the answers of the last timed pass and of the counting pass
  double msPer(int nq) const { return seconds * 1e3 * REFERENCE_QUERIES / nq; }
  double nsPerVisit() const { return visited > 0 ? seconds * 1e9 / visited : 0.0; }
};

struct VisitCase {
  Distribution dist;
  int n, d, k, nq, passes;
  RowMeasure rows[NUM_ROWS];
  bool mismatch = false;
};

// "uniform 1e6 d=8 k=10": n in powers of ten where it is one.
std::string caseName(const VisitCase& c) {
  std::string n = std::to_string(c.n);
  size_t zeros = n.size() - 1;
  if (c.n > 1 && n == "1" + std::string(zeros, '0')) n = "1e" + std::to_string(zeros);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s %s d=%d k=%d", distributionName(c.dist), n.c_str(), c.d, c.k);
  return buf;
}

// As many queries as fit the budget for the slowest row, at least MIN_QUERIES
// and at most all; where even the fastest row's pass is short, passes enough
// for it to last MIN_RUN_SECONDS.
void sizeCase(const VisitOptions& o, std::vector<std::unique_ptr<VisitRow>>& rows,
              const std::vector<double>& queries, VisitCase& c) {
  QuerySet pilot;
  pilot.count = std::min(PILOT_QUERIES, o.queries);
  pilot.rowMajor = queries.data();
  double slowest = 0.0, fastest = 0.0;
  for (std::unique_ptr<VisitRow>& r : rows) {
    Results res;
    double perQuery = r->run(pilot, c.k, res) / pilot.count;
    slowest = std::max(slowest, perQuery);
    fastest = fastest > 0.0 ? std::min(fastest, perQuery) : perQuery;
  }
  double fit = slowest > 0.0 ? o.budget / slowest : o.queries;
  c.nq = std::min(o.queries, std::max(MIN_QUERIES, static_cast<int>(fit) / 10 * 10));
  double pass = fastest * c.nq;
  int passes = pass > 0.0 ? static_cast<int>(std::ceil(MIN_RUN_SECONDS / pass)) : 1;
  c.passes = std::max(1, std::min(passes, MAX_PASSES));
}

bool agrees(const Check& check, const Check& first, bool vorn) {
  return check.checksum == first.checksum && check.oracleOk &&
         (!vorn || check.reportedMismatch == 0);
}

// One case: the runs go round the rows, so that a slow spell of the machine
// hits all of them; each row keeps its best run, since other work on a shared
// machine only ever adds time.
VisitCase measureCase(const VisitOptions& o, std::vector<std::unique_ptr<VisitRow>>& rows,
                      Distribution dist, const Problem& p, const std::vector<double>& queries,
                      int k, const std::vector<std::vector<double>>& oracle) {
  VisitCase c{dist, p.n, p.d, k, 0, 1, {}, false};
  sizeCase(o, rows, queries, c);
  QuerySet q;
  q.count = c.nq;
  q.rowMajor = queries.data();
  std::vector<std::vector<double>> oracleK;
  for (const std::vector<double>& v : oracle) oracleK.emplace_back(v.begin(), v.begin() + k);
  std::vector<Results> last(rows.size());
  std::vector<double> best(rows.size(), INFINITY);
  for (int run = 0; run < o.runs; run++) {
    for (size_t r = 0; r < rows.size(); r++) {
      double t = 0.0;
      for (int pass = 0; pass < c.passes; pass++) t += rows[r]->run(q, k, last[r]);
      best[r] = std::min(best[r], t / c.passes);
    }
  }
  for (size_t r = 0; r < rows.size(); r++) {
    RowMeasure& m = c.rows[r];
    bool vorn = rows[r]->isVorn();
    Results counted;
    m.seconds = best[r];
    m.visited = rows[r]->countVisits(q, k, counted);
    m.timed = checkRow(p, q, last[r], k, vorn, oracleK);
    m.counted = checkRow(p, q, counted, k, vorn, oracleK);
    const Check& first = c.rows[0].timed;
    if (!agrees(m.timed, first, vorn) || !agrees(m.counted, first, vorn)) c.mismatch = true;
  }
  return c;
}

std::vector<std::unique_ptr<VisitRow>> makeRows(const Problem& p, const OwnedTree& kd,
                                                     const OwnedTree& bd) {
  std::vector<std::unique_ptr<VisitRow>> rows;
  rows.emplace_back(new VornVisitRow(kd, QEL_SEARCH_STANDARD));
  rows.emplace_back(new VornVisitRow(kd, QEL_SEARCH_PRIORITY));
  rows.emplace_back(new VornVisitRow(bd, QEL_SEARCH_STANDARD));
  rows.emplace_back(new VornVisitRow(bd, QEL_SEARCH_PRIORITY));
  rows.push_back(makeNanoflannVisitRow(p, 1));
  return rows;
}

const char* const ROW_NAMES[NUM_ROWS] = {"kd std", "kd pri", "bd std", "bd pri", "nanoflann1"};

void printTimesHead(int runs) {
  std::printf("\n== Query ms per %d queries (best of %d runs; * from fewer queries, scaled), "
              "points visited per query ==\n",
              REFERENCE_QUERIES, runs);
  std::printf("%-22s", "case");
  for (const char* name : ROW_NAMES) std::printf(" %17s", name);
  std::printf("  queries   checksum\n%-22s", "");
  for (int r = 0; r < NUM_ROWS; r++) std::printf(" %10s%7s", "ms", "visits");
  std::printf("  x passes\n");
}

void printTimes(const VisitCase& c) {
  std::printf("%-22s", caseName(c).c_str());
  for (const RowMeasure& m : c.rows) {
    std::printf(" %9.2f%s%7.1f", m.msPer(c.nq), c.nq < REFERENCE_QUERIES ? "*" : " ",
                static_cast<double>(m.visited) / c.nq);
  }
  std::printf("  %5d x%-2d %.10g%s\n", c.nq, c.passes, c.rows[0].timed.checksum,
              c.mismatch ? "  MISMATCH" : "");
  std::fflush(stdout);
}

double timeRatio(const VisitCase& c, int a, int b) {
  return c.rows[a].seconds / c.rows[b].seconds;
}
double visitRatio(const VisitCase& c, int a, int b) {
  return static_cast<double>(c.rows[a].visited) / c.rows[b].visited;
}
double perVisitRatio(const VisitCase& c, int a, int b) {
  return c.rows[a].nsPerVisit() / c.rows[b].nsPerVisit();
}

void printPerVisit(const std::vector<VisitCase>& cases) {
  std::printf("\n== ns per point visited, and ratios: time (t), points visited (v), ns per point "
              "visited (ns) ==\n");
  std::printf("%-22s %34s | %13s | %13s | %13s\n", "", "ns per point visited", "bd std/kd std",
              "pri/std ns", "kd std/nf1");
  std::printf("%-22s", "case");
  for (const char* name : {"kd std", "kd pri", "bd std", "bd pri", "nf1"}) std::printf(" %6s", name);
  std::printf(" | %6s %6s | %6s %6s | %6s %6s\n", "t", "v", "kd", "bd", "t", "v");
  for (const VisitCase& c : cases) {
    std::printf("%-22s", caseName(c).c_str());
    for (const RowMeasure& m : c.rows) std::printf(" %6.1f", m.nsPerVisit());
    std::printf(" | %6.2f %6.2f | %6.2f %6.2f | %6.2f %6.2f\n", timeRatio(c, BD_STD, KD_STD),
                visitRatio(c, BD_STD, KD_STD), perVisitRatio(c, KD_PRI, KD_STD),
                perVisitRatio(c, BD_PRI, BD_STD), timeRatio(c, KD_STD, NANOFLANN),
                visitRatio(c, KD_STD, NANOFLANN));
  }
}

void summarise(const std::vector<VisitCase>& cases) {
  struct Target {
    const char* label;
    double (*ratio)(const VisitCase&, int, int);
    int row, base;
    double goal;  // 0: none, shown for what it explains
  };
  const Target targets[] = {
      {"bd std / kd std query time", timeRatio, BD_STD, KD_STD, GOAL},
      {"bd pri / kd pri query time", timeRatio, BD_PRI, KD_PRI, GOAL},
      {"kd pri / kd std ns per point visited", perVisitRatio, KD_PRI, KD_STD, GOAL},
      {"bd pri / bd std ns per point visited", perVisitRatio, BD_PRI, BD_STD, GOAL},
      {"bd std / kd std points visited", visitRatio, BD_STD, KD_STD, 0.0},
      {"bd std / kd std ns per point visited", perVisitRatio, BD_STD, KD_STD, 0.0},
      {"kd pri / kd std points visited", visitRatio, KD_PRI, KD_STD, 0.0},
      {"kd pri / kd std query time", timeRatio, KD_PRI, KD_STD, 0.0},
      {"kd std / nanoflann1 query time", timeRatio, KD_STD, NANOFLANN, 0.0},
      {"kd std / nanoflann1 points visited", visitRatio, KD_STD, NANOFLANN, 0.0},
      {"kd std / nanoflann1 ns per point visited", perVisitRatio, KD_STD, NANOFLANN, 0.0},
  };
  std::printf("\n== Summary over %zu cases (goal in brackets where there is one) ==\n",
              cases.size());
  std::printf("%-42s %8s %8s %6s  %s\n", "", "geomean", "worst", "goal", "worst case");
  for (const Target& t : targets) {
    Ratio r;
    for (const VisitCase& c : cases) r.add(t.ratio(c, t.row, t.base), caseName(c));
    if (r.count == 0) continue;
    std::printf("%-42s %8.2f %8.2f ", t.label, r.geomean(), r.worst);
    if (t.goal > 0.0) {
      std::printf("%6.1f  %s%s%s\n", t.goal, r.where.c_str(), r.worst > t.goal ? "  (over)" : "",
                  r.geomean() > t.goal ? "  (geomean over)" : "");
    } else {
      std::printf("%6s  %s\n", "-", r.where.c_str());
    }
  }
  int bad = 0;
  for (const VisitCase& c : cases) bad += c.mismatch ? 1 : 0;
  if (bad > 0) {
    std::printf("\n!!!!!!!! MISMATCH: %d case(s) where the rows disagree !!!!!!!!\n", bad);
  } else {
    std::printf("\nAll rows, timed and counting passes, find the same distances (checksums, "
                "brute force) in %zu cases.\n",
                cases.size());
  }
}

}  // namespace

int runVisits(const VisitOptions& o) {
  std::printf("vorn_bench --visits: one thread, eps 0; VORN's trees as get_NN_2Set builds them "
              "(bucket size 1,\nover its own copy of the points in leaf order), nanoflann leaf "
              "size 1 (visits counted on a\nsecond, identical tree with a counting L1 metric). "
              "Times are the thread's CPU time, so\nthat spells spent waiting for the CPU are "
              "left out; runs go round the rows.\n");
  printTimesHead(o.runs);
  std::vector<VisitCase> all;
  for (Distribution dist : o.data) {
    for (int n : o.ns) {
      for (int d : o.ds) {
        double started = benchNow();
        std::vector<double> data = generatePoints(dist, n, d, 0, Layout::ROW_MAJOR);
        std::vector<double> queries = generatePoints(dist, o.queries, d, 1, Layout::ROW_MAJOR);
        Problem p;
        p.n = n;
        p.d = d;
        p.rowMajor = data.data();
        QuerySet every;
        every.count = o.queries;
        every.rowMajor = queries.data();
        int kMax = *std::max_element(o.ks.begin(), o.ks.end());
        std::vector<std::vector<double>> oracle = bruteForce(p, every, ORACLE_QUERIES, kMax);
        OwnedTree kd(p, false), bd(p, true);
        std::vector<std::unique_ptr<VisitRow>> rows = makeRows(p, kd, bd);
        for (int k : o.ks) {
          if (k > n) continue;
          VisitCase c = measureCase(o, rows, dist, p, queries, k, oracle);
          printTimes(c);
          all.push_back(c);
        }
        std::fprintf(stderr, "vorn_bench: %s n=%d d=%d took %.0f s\n", distributionName(dist), n,
                     d, benchNow() - started);
      }
    }
  }
  printPerVisit(all);
  summarise(all);
  bool mismatch = false;
  for (const VisitCase& c : all) mismatch = mismatch || c.mismatch;
  return mismatch ? 1 : 0;
}
