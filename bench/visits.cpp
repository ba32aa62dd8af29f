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
// What the library's tree at a larger bucket size is held to against FLANN's
// at the same leaf size: the geometric mean's goal, and every case's.
const double BUCKET_GOAL = 1.0;
const double BUCKET_WORST_GOAL = 1.2;

// The tree get_NN_2Set builds over its copy of the data (bucket size 1), or the
// "lib kd bs owned" rows' tree at another bucket size: the recommended rules,
// the copy's coordinates moved into leaf order.
class OwnedTree {
 public:
  OwnedTree(const Problem& p, bool bd, int bucketSize = 1) {
    pts_ = qelAllocPts(p.n, p.d);
    for (int i = 0; i < p.n; i++) {
      for (int j = 0; j < p.d; j++) pts_[i][j] = p.rowMajor[static_cast<size_t>(i) * p.d + j];
    }
    QELtreeOptions opts;
    opts.bdTree = bd;
    opts.bucketSize = bucketSize;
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

// The rows in the order of the tables: those of get_NN_2Set's trees, and those
// of a run at a larger bucket size.
enum { KD_STD, KD_PRI, BD_STD, BD_PRI, NANOFLANN, NUM_ROWS };
enum { LIB_BUCKET, FLANN_LEAF };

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
  std::vector<RowMeasure> rows;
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

// "1.3", or "1/1.2" (the mean's, the worst case's) where the worst case has a goal of its own.
std::string goalText(double goal, double worstGoal) {
  char buf[32];
  if (worstGoal == goal) {
    std::snprintf(buf, sizeof buf, "%.1f", goal);
  } else {
    std::snprintf(buf, sizeof buf, "%g/%.1f", goal, worstGoal);
  }
  return buf;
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
  VisitCase c{dist, p.n, p.d, k, 0, 1, std::vector<RowMeasure>(rows.size()), false};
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
    // The counting pass runs the same search on the same tree (a peer's second
    // tree is built as the first): every neighbour, in every place, the same.
    if (counted.index != last[r].index || counted.dist != last[r].dist) c.mismatch = true;
  }
  return c;
}

// The rows of one data set over the trees they search, which trees keeps.
std::vector<std::unique_ptr<VisitRow>> makeRows(const VisitOptions& o, const Problem& p,
                                                std::vector<std::unique_ptr<OwnedTree>>& trees) {
  std::vector<std::unique_ptr<VisitRow>> rows;
  if (o.bucket > 0) {
    trees.emplace_back(new OwnedTree(p, false, o.bucket));
    rows.emplace_back(new VornVisitRow(*trees[0], QEL_SEARCH_STANDARD));
    rows.push_back(makeFlannVisitRow(p, o.bucket));
    return rows;
  }
  trees.emplace_back(new OwnedTree(p, false));
  trees.emplace_back(new OwnedTree(p, true));
  for (const std::unique_ptr<OwnedTree>& tree : trees) {
    rows.emplace_back(new VornVisitRow(*tree, QEL_SEARCH_STANDARD));
    rows.emplace_back(new VornVisitRow(*tree, QEL_SEARCH_PRIORITY));
  }
  rows.push_back(makeNanoflannVisitRow(p, 1));
  return rows;
}

std::vector<std::string> rowNames(const VisitOptions& o) {
  if (o.bucket > 0) {
    std::string b = std::to_string(o.bucket);
    return {"lib kd bs" + b + " std", "flann leaf" + b};
  }
  return {"kd std", "kd pri", "bd std", "bd pri", "nanoflann1"};
}

void printTimesHead(const std::vector<std::string>& names, int runs) {
  std::printf(
      "\n== Query ms per %d queries (best of %d runs; * from fewer queries, scaled), "
      "points visited per query ==\n",
      REFERENCE_QUERIES, runs);
  std::printf("%-22s", "case");
  for (const std::string& name : names) std::printf(" %17s", name.c_str());
  std::printf("  queries   checksum\n%-22s", "");
  for (size_t r = 0; r < names.size(); r++) std::printf(" %10s%7s", "ms", "visits");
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

double timeRatio(const VisitCase& c, int a, int b) { return c.rows[a].seconds / c.rows[b].seconds; }
double visitRatio(const VisitCase& c, int a, int b) {
  return static_cast<double>(c.rows[a].visited) / c.rows[b].visited;
}
double perVisitRatio(const VisitCase& c, int a, int b) {
  return c.rows[a].nsPerVisit() / c.rows[b].nsPerVisit();
}

void printPerVisit(const std::vector<VisitCase>& cases) {
  std::printf(
      "\n== ns per point visited, and ratios: time (t), points visited (v), ns per point "
      "visited (ns) ==\n");
  std::printf("%-22s %34s | %13s | %13s | %13s\n", "", "ns per point visited", "bd std/kd std",
              "pri/std ns", "kd std/nf1");
  std::printf("%-22s", "case");
  for (const char* name : {"kd std", "kd pri", "bd std", "bd pri", "nf1"})
    std::printf(" %6s", name);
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

// The time per point visited against FLANN's, with the time and the points
// visited it is made of.
void printBucketPerVisit(const std::vector<VisitCase>& cases, int bucket) {
  std::printf(
      "\n== ns per point visited, and ratios lib kd bs%d std / flann leaf%d: time (t), "
      "points visited (v), ns per point visited (ns) ==\n",
      bucket, bucket);
  std::printf("%-22s %8s %8s | %6s %6s %6s\n", "case", "lib ns", "flann ns", "t", "v", "ns");
  for (const VisitCase& c : cases) {
    std::printf("%-22s %8.1f %8.1f | %6.2f %6.2f %6.2f\n", caseName(c).c_str(),
                c.rows[LIB_BUCKET].nsPerVisit(), c.rows[FLANN_LEAF].nsPerVisit(),
                timeRatio(c, LIB_BUCKET, FLANN_LEAF), visitRatio(c, LIB_BUCKET, FLANN_LEAF),
                perVisitRatio(c, LIB_BUCKET, FLANN_LEAF));
  }
}

struct Target {
  std::string label;
  double (*ratio)(const VisitCase&, int, int);
  int row, base;
  double goal;       // 0: none, shown for what it explains
  double worstGoal;  // the goal of the worst case where it differs from the mean's; 0: the same
};

std::vector<Target> targets(const VisitOptions& o) {
  if (o.bucket > 0) {
    std::string vs = "lib kd bs" + std::to_string(o.bucket) + " / flann";
    return {
        {vs + " query time", timeRatio, LIB_BUCKET, FLANN_LEAF, BUCKET_GOAL, BUCKET_WORST_GOAL},
        {vs + " points visited", visitRatio, LIB_BUCKET, FLANN_LEAF, 0.0, 0.0},
        {vs + " ns per point visited", perVisitRatio, LIB_BUCKET, FLANN_LEAF, 0.0, 0.0},
    };
  }
  return {
      {"bd std / kd std query time", timeRatio, BD_STD, KD_STD, GOAL, 0.0},
      {"bd pri / kd pri query time", timeRatio, BD_PRI, KD_PRI, GOAL, 0.0},
      {"kd pri / kd std ns per point visited", perVisitRatio, KD_PRI, KD_STD, GOAL, 0.0},
      {"bd pri / bd std ns per point visited", perVisitRatio, BD_PRI, BD_STD, GOAL, 0.0},
      {"bd std / kd std points visited", visitRatio, BD_STD, KD_STD, 0.0, 0.0},
      {"bd std / kd std ns per point visited", perVisitRatio, BD_STD, KD_STD, 0.0, 0.0},
      {"kd pri / kd std points visited", visitRatio, KD_PRI, KD_STD, 0.0, 0.0},
      {"kd pri / kd std query time", timeRatio, KD_PRI, KD_STD, 0.0, 0.0},
      {"kd std / nanoflann1 query time", timeRatio, KD_STD, NANOFLANN, 0.0, 0.0},
      {"kd std / nanoflann1 points visited", visitRatio, KD_STD, NANOFLANN, 0.0, 0.0},
      {"kd std / nanoflann1 ns per point visited", perVisitRatio, KD_STD, NANOFLANN, 0.0, 0.0},
  };
}

void summarise(const std::vector<VisitCase>& cases, const std::vector<Target>& targets) {
  std::printf("\n== Summary over %zu cases (goal in brackets where there is one) ==\n",
              cases.size());
  std::printf("%-42s %8s %8s %6s  %s\n", "", "geomean", "worst", "goal", "worst case");
  for (const Target& t : targets) {
    Ratio r;
    for (const VisitCase& c : cases) r.add(t.ratio(c, t.row, t.base), caseName(c));
    if (r.count == 0) continue;
    std::printf("%-42s %8.2f %8.2f ", t.label.c_str(), r.geomean(), r.worst);
    double worstGoal = t.worstGoal > 0.0 ? t.worstGoal : t.goal;
    if (t.goal > 0.0) {
      std::printf("%6s  %s%s%s\n", goalText(t.goal, worstGoal).c_str(), r.where.c_str(),
                  r.worst > worstGoal ? "  (over)" : "",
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
    std::printf(
        "\nAll rows, timed and counting passes, find the same distances (checksums, "
        "brute force) in %zu cases.\n",
        cases.size());
  }
}

void printIntro(const VisitOptions& o) {
  if (o.bucket > 0) {
    std::printf(
        "vorn_bench --visits --bucket %d: one thread, eps 0; VORN's kd-tree at bucket size "
        "%d (recommended\nrule, over its own copy of the points in leaf order), standard "
        "search, and FLANN's single\nkd-tree at leaf size %d (its points in leaf order; "
        "visits counted on a second, identical\ntree with a counting L1 distance). Times "
        "are the thread's CPU time, so that spells spent\nwaiting for the CPU are left "
        "out; runs go round the rows.\n",
        o.bucket, o.bucket, o.bucket);
    return;
  }
  std::printf(
      "vorn_bench --visits: one thread, eps 0; VORN's trees as get_NN_2Set builds them "
      "(bucket size 1,\nover its own copy of the points in leaf order), nanoflann leaf "
      "size 1 (visits counted on a\nsecond, identical tree with a counting L1 metric). "
      "Times are the thread's CPU time, so\nthat spells spent waiting for the CPU are "
      "left out; runs go round the rows.\n");
}

}  // namespace

int runVisits(const VisitOptions& o) {
  printIntro(o);
  printTimesHead(rowNames(o), o.runs);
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
        std::vector<std::unique_ptr<OwnedTree>> trees;
        std::vector<std::unique_ptr<VisitRow>> rows = makeRows(o, p, trees);
        for (int k : o.ks) {
          if (k > n) continue;
          VisitCase c = measureCase(o, rows, dist, p, queries, k, oracle);
          printTimes(c);
          all.push_back(c);
        }
        std::fprintf(stderr, "vorn_bench: %s n=%d d=%d took %.0f s\n", distributionName(dist), n, d,
                     benchNow() - started);
      }
    }
  }
  if (o.bucket > 0) {
    printBucketPerVisit(all, o.bucket);
  } else {
    printPerVisit(all);
  }
  summarise(all, targets(o));
  bool mismatch = false;
  for (const VisitCase& c : all) mismatch = mismatch || c.mismatch;
  return mismatch ? 1 : 0;
}
