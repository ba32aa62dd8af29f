// VORN against nanoflann and FLANN: build and query times on the same generated
// data in one single-threaded run, with a checksum that every exact row must
// share and a brute-force check of the first queries.
//
//   vorn_bench [--quick | --all] [--runs N] [--budget S] [--data LIST] [--n LIST] [--d LIST]
//              [--k LIST] [--queries N] [--rows LIST] [--csv FILE] [--no-scaling]
//              [--scaling-only]
//   vorn_bench --rss host|nanoflann|tree --n N --d D
//   vorn_bench --threads [--thread-counts LIST] [--runs N] [--data LIST] [--n N] [--d LIST]
//              [--k K] [--queries N] [--csv FILE]
//     (thread scaling: n=1e6, uniform and clustered, d=4,8, k=10, T=1,2,4,8 unless given)
//   vorn_bench --visits [--bucket B] [--runs N] [--budget S] [--data LIST] [--n LIST] [--d LIST]
//              [--k LIST] [--queries N]
//     (points visited and ns per point visited: d=2,4,8 and best of 5 runs unless given;
//     --bucket B: the library's kd-tree at bucket size B against FLANN's leaf size B)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "check.h"
#include "datagen/generated_points.h"
#include "rows.h"
#include "threads.h"
#include "visits.h"
#include "vorn.h"

namespace {

// Queries of the pilot runs that size a case, and the fewest a case runs.
const int FIRST_PILOT_QUERIES = 10;
const int PILOT_QUERIES = 200;
const int MIN_QUERIES = 10;
// A timed run of the fastest row lasts at least this long: where one pass over
// the queries is shorter, the run passes over them several times (at most
// MAX_PASSES), so that timer resolution and short stalls of a shared machine
// weigh less in the ratios.
const double MIN_RUN_SECONDS = 0.1;
const int MAX_PASSES = 20;

struct Options {
  bool quick = false;
  // The largest corner (n = 1e6, d = 16) roughly doubles a full run; --all or an
  // explicit --n / --d includes it.
  bool all = false;
  bool ownSizes = false;
  int runs = 3;
  double budget = 0.3;  // seconds one timed query run of the slowest row should take
  std::vector<Distribution> data{Distribution::UNIFORM, Distribution::CLUSTERED,
                                 Distribution::SURFACE};
  std::vector<int> ns{100000, 1000000};
  std::vector<int> ds{2, 4, 8, 16};
  std::vector<int> ks{1, 10};
  int queries = REFERENCE_QUERIES;
  std::vector<std::string> rowFilter;
  std::string csv;
  bool matrix = true;
  bool scaling = true;
  std::vector<int> scalingNs{10000, 20000, 50000, 100000, 200000, 500000, 1000000};
  std::string rss;
  bool threads = false;
  std::vector<int> threadCounts{1, 2, 4, 8};
  bool visits = false;
  int bucket = 0;  // --visits at this bucket size against FLANN; 0: not given
};

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr, "vorn_bench: %s\n(see the comment at the top of bench/main.cpp)\n", why);
  std::exit(2);
}

std::vector<std::string> splitList(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

std::vector<int> intList(const std::string& s) {
  std::vector<int> out;
  for (const std::string& item : splitList(s))
    out.push_back(static_cast<int>(std::atof(item.c_str())));
  return out;
}

Options parseOptions(int argc, char** argv) {
  Options o;
  bool ownN = false, ownD = false, ownData = false, ownK = false, ownRuns = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(("missing value after " + a).c_str());
      return argv[++i];
    };
    if (a == "--quick") {
      o.quick = true;
    } else if (a == "--all") {
      o.all = true;
    } else if (a == "--runs") {
      o.runs = std::atoi(value().c_str());
      ownRuns = true;
    } else if (a == "--budget") {
      o.budget = std::atof(value().c_str());
    } else if (a == "--data") {
      o.data.clear();
      ownData = true;
      for (const std::string& name : splitList(value())) {
        Distribution dist;
        if (!parseDistribution(name, dist)) usage(("unknown data " + name).c_str());
        o.data.push_back(dist);
      }
    } else if (a == "--n") {
      o.ns = intList(value());
      ownN = true;
      o.ownSizes = true;
    } else if (a == "--d") {
      o.ds = intList(value());
      ownD = true;
      o.ownSizes = true;
    } else if (a == "--k") {
      o.ks = intList(value());
      ownK = true;
    } else if (a == "--queries") {
      o.queries = std::atoi(value().c_str());
    } else if (a == "--rows") {
      o.rowFilter = splitList(value());
    } else if (a == "--csv") {
      o.csv = value();
    } else if (a == "--no-scaling") {
      o.scaling = false;
    } else if (a == "--scaling-only") {
      o.matrix = false;
    } else if (a == "--rss") {
      o.rss = value();
    } else if (a == "--threads") {
      o.threads = true;
    } else if (a == "--thread-counts") {
      o.threadCounts = intList(value());
    } else if (a == "--visits") {
      o.visits = true;
    } else if (a == "--bucket") {
      std::string b = value();
      o.bucket = std::atoi(b.c_str());
      if (o.bucket < 1) usage(("--bucket takes a bucket size of at least 1, not " + b).c_str());
    } else {
      usage(("unknown option " + a).c_str());
    }
  }
  if (o.quick) {
    // A taste of every row and distribution in well under a minute.
    if (!ownN) o.ns = {20000};
    o.ds = {4, 8};
    o.queries = std::min(o.queries, 2000);
    o.budget = std::min(o.budget, 0.1);
    o.scalingNs = {1000, 3000, 10000, 30000, 100000};
  }
  if (o.threads) {
    if (!ownN) o.ns = {1000000};
    if (!ownD) o.ds = {4, 8};
    if (!ownData) o.data = {Distribution::UNIFORM, Distribution::CLUSTERED};
    if (!ownK) o.ks = {10};
    if (o.ns.size() != 1 || o.ks.size() != 1) usage("--threads takes one --n and one --k");
    for (int t : o.threadCounts) {
      if (t < 1) usage(("thread counts must be at least 1, not " + std::to_string(t)).c_str());
    }
    if (o.threadCounts.empty()) usage("--thread-counts needs at least one count");
  }
  if (o.visits) {
    // Each row keeps its best run: a few more of them than the medians of the
    // main table, since the ratios here are between rows of one library.
    if (!ownD) o.ds = {2, 4, 8};
    if (!ownRuns) o.runs = 5;
  }
  if (o.bucket > 0 && !o.visits) usage("--bucket is an option of --visits");
  if (o.runs < 1 || o.queries < 1 || o.ks.empty()) usage("bad --runs, --queries or --k");
  return o;
}

std::vector<RowPtr> makeRows(const Options& o, bool scaling) {
  std::vector<RowPtr> all;
  if (!scaling) {
    all.push_back(makeHostRow(false, 1));
    all.push_back(makeHostRow(false, 2));
    all.push_back(makeHostRow(true, 1));
    all.push_back(makeHostRow(true, 2));
  } else {
    all.push_back(makeHostRow(false, 1));
  }
  all.push_back(makeLibRow(1));
  all.push_back(makeLibRow(10));
  all.push_back(makeLibRow(10, true));
  all.push_back(makeNanoflannRow(1));
  all.push_back(makeNanoflannRow(10));
  all.push_back(makeFlannRow(1));
  all.push_back(makeFlannRow(10));
  if (o.rowFilter.empty()) return all;
  std::vector<RowPtr> kept;
  for (RowPtr& r : all) {
    for (const std::string& f : o.rowFilter) {
      if (r->name().find(f) != std::string::npos) {
        kept.push_back(std::move(r));
        break;
      }
    }
  }
  return kept;
}

// One row's measurements in one case.
// Below this share of the whole call the host's query time, a difference of two
// calls, is mostly the noise of the build: it is marked and left out of the summary.
const double HOST_QUERY_SHARE = 0.25;

struct Measure {
  std::string name;
  bool vorn = false;
  double build = 0.0;   // seconds
  double query = 0.0;   // seconds for all queries of the case
  double total = -1.0;  // host rows: the whole call, over every pass
  int passes = 1;       // passes over the queries per timed run; query is per pass
  Check check;
  bool noisy() const { return total > 0 && query * passes < HOST_QUERY_SHARE * total; }
};

struct CaseResult {
  Distribution dist;
  int n, d, k, nq, passes;
  std::vector<Measure> rows;
  bool mismatch = false;
};

const Measure* findRow(const CaseResult& c, const std::string& name) {
  for (const Measure& m : c.rows) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

// Times reported per REFERENCE_QUERIES queries.
double scaledQueryMs(const CaseResult& c, const Measure& m) {
  return m.query * 1e3 * REFERENCE_QUERIES / c.nq;
}

// "nanoflann leaf10" -> "nf10", "flann leaf1" -> "fl1": column heads.
std::string shortName(const std::string& peer) {
  std::string leaf = peer.substr(peer.find("leaf") + 4);
  return (peer.compare(0, 9, "nanoflann") == 0 ? "nf" : "fl") + leaf;
}

void printCase(const CaseResult& c) {
  std::vector<const Measure*> peers;
  for (const Measure& m : c.rows) {
    if (!m.vorn) peers.push_back(&m);
  }
  std::string passes = c.passes > 1 ? " x " + std::to_string(c.passes) + " passes" : "";
  std::printf("\n== %s  n=%d  d=%d  k=%d  queries=%d%s%s ==\n", distributionName(c.dist), c.n, c.d,
              c.k, c.nq, passes.c_str(),
              c.nq < REFERENCE_QUERIES ? "  (* query times scaled to 10000)" : "");
  std::printf("%-17s %10s %12s %10s", "row", "build ms", "query ms", "call ms");
  std::printf("  |");
  for (const Measure* p : peers) std::printf(" %9s", ("q/" + shortName(p->name)).c_str());
  std::printf(" |");
  for (const Measure* p : peers) std::printf(" %9s", ("b/" + shortName(p->name)).c_str());
  std::printf(" | checksum\n");
  const Measure* first = c.rows.empty() ? nullptr : &c.rows[0];
  for (const Measure& m : c.rows) {
    std::printf("%-17s %10.2f %10.2f%s%s", m.name.c_str(), m.build * 1e3, scaledQueryMs(c, m),
                c.nq < REFERENCE_QUERIES ? "*" : " ", m.noisy() ? "~" : " ");
    if (m.total >= 0) {
      std::printf(" %10.2f", m.total * 1e3);
    } else {
      std::printf(" %10s", "");
    }
    std::printf("  |");
    for (const Measure* p : peers) {
      if (m.vorn && p->query > 0) {
        std::printf(" %9.2f", m.query / p->query);
      } else {
        std::printf(" %9s", "");
      }
    }
    std::printf(" |");
    for (const Measure* p : peers) {
      if (m.vorn && p->build > 0) {
        std::printf(" %9.2f", m.build / p->build);
      } else {
        std::printf(" %9s", "");
      }
    }
    std::printf(" | %.17g", m.check.checksum);
    if (first != nullptr && m.check.checksum != first->check.checksum) {
      std::printf("  MISMATCH with %s", first->name.c_str());
    }
    if (!m.check.oracleOk) std::printf("  MISMATCH with brute force");
    if (m.check.reportedMismatch > 0) {
      std::printf("  MISMATCH: %ld reported distances differ from recomputed",
                  m.check.reportedMismatch);
    }
    std::printf("\n");
  }
  if (c.mismatch) {
    std::printf("!!!!!!!! MISMATCH in %s n=%d d=%d k=%d: exact rows disagree !!!!!!!!\n",
                distributionName(c.dist), c.n, c.d, c.k);
  }
  std::fflush(stdout);
}

// How a case is timed: nq queries, passed over `passes` times per timed run.
struct QueryPlan {
  int nq;
  int passes;
};

// Sizes a case: as many queries as fit the budget for its slowest row at the
// largest k, at most the reference count; where all of them are cheap, enough
// passes for the fastest row to last MIN_RUN_SECONDS. A few queries first, more
// only where they are cheap, so that the sizing of a slow case stays short itself.
QueryPlan chooseQueryPlan(const Options& o, std::vector<RowPtr>& rows, const Problem& p,
                          const std::vector<double>& queries, int maxQueries) {
  int kMax = *std::max_element(o.ks.begin(), o.ks.end());
  double slowest = 0.0, fastest = 0.0;
  for (int pilot : {FIRST_PILOT_QUERIES, PILOT_QUERIES}) {
    pilot = std::min(pilot, maxQueries);
    QuerySet q;
    q.count = pilot;
    q.rowMajor = queries.data();
    slowest = fastest = 0.0;
    for (RowPtr& r : rows) {
      double perQuery = r->pilot(p, q, kMax);
      if (perQuery <= 0.0) continue;  // a row that cannot say
      slowest = std::max(slowest, perQuery);
      fastest = fastest > 0.0 ? std::min(fastest, perQuery) : perQuery;
    }
    if (slowest * PILOT_QUERIES * rows.size() > o.budget) break;
  }
  if (slowest <= 0.0) return QueryPlan{maxQueries, 1};
  double fit = o.budget / slowest;
  if (fit < maxQueries) {
    int nq = std::max(MIN_QUERIES, static_cast<int>(fit) / 10 * 10);
    return QueryPlan{std::min(nq, maxQueries), 1};
  }
  double pass = fastest * maxQueries;
  int passes = static_cast<int>(std::ceil(MIN_RUN_SECONDS / pass));
  return QueryPlan{maxQueries, std::max(1, std::min(passes, MAX_PASSES))};
}

// The first places of a result list, for checking the first pass only.
void keepFirst(Results& r, size_t places) {
  r.index.resize(places);
  r.index.shrink_to_fit();
  r.dist.resize(places);
  r.dist.shrink_to_fit();
}

// The host entry builds its tree in every call, so its query time is the
// difference of a whole call and a one-query call. Machine speed drifts over a
// run, so each run makes one one-query call and right after it the whole calls
// of the rows that build the same tree, at every k; the differences are taken
// within a run.
struct HostMeasures {
  std::map<std::string, std::vector<double>> builds;    // by build key
  std::map<std::pair<std::string, int>, Measure> rows;  // by (row, k)
};

HostMeasures measureHostRows(const Options& o, std::vector<RowPtr>& rows, const Problem& p,
                             const QuerySet& q, const QuerySet& timed, int passes,
                             const std::vector<std::vector<double>>& oracle) {
  HostMeasures out;
  std::map<std::string, std::vector<Row*>> groups;
  std::vector<std::string> order;
  for (RowPtr& r : rows) {
    if (!r->queryIncludesBuild()) continue;
    if (!groups.count(r->buildKey())) order.push_back(r->buildKey());
    groups[r->buildKey()].push_back(r.get());
  }
  for (const std::string& key : order) {
    std::map<std::pair<std::string, int>, std::vector<double>> diffs, calls;
    std::map<std::pair<std::string, int>, Results> last;
    for (int run = 0; run < o.runs; run++) {
      double b = groups[key][0]->build(p);
      out.builds[key].push_back(b);
      for (int k : o.ks) {
        if (k > p.n) continue;
        for (Row* r : groups[key]) {
          std::pair<std::string, int> at(r->name(), k);
          double c = r->query(p, timed, k, last[at]);
          keepFirst(last[at], static_cast<size_t>(q.count) * k);
          calls[at].push_back(c);
          diffs[at].push_back((c - b) / passes);
        }
      }
    }
    for (auto& entry : calls) {
      const std::pair<std::string, int>& at = entry.first;
      int k = at.second;
      std::vector<std::vector<double>> oracleK;
      for (const std::vector<double>& v : oracle) oracleK.emplace_back(v.begin(), v.begin() + k);
      Measure m;
      m.name = at.first;
      m.vorn = true;
      m.total = median(entry.second);
      m.passes = passes;
      m.query = std::max(0.0, median(diffs[at]));
      m.check = checkRow(p, q, last[at], k, true, oracleK);
      out.rows[at] = m;
    }
  }
  return out;
}

// The first nq queries repeated `passes` times, in both layouts.
struct TiledQueries {
  std::vector<double> rowMajor, colMajor;
  QuerySet set;
  TiledQueries(const std::vector<double>& queries, int nq, int d, int passes) {
    size_t one = static_cast<size_t>(nq) * d;
    for (int i = 0; i < passes; i++) {
      rowMajor.insert(rowMajor.end(), queries.begin(), queries.begin() + one);
    }
    colMajor = toColMajor(rowMajor, nq * passes, d);
    set.count = nq * passes;
    set.rowMajor = rowMajor.data();
    set.colMajor = colMajor.data();
  }
};

std::vector<CaseResult> runDataSet(const Options& o, Distribution dist, int n, int d, bool scaling,
                                   std::vector<RowPtr>& rows) {
  std::vector<double> rowMajor = generatePoints(dist, n, d, 0, Layout::ROW_MAJOR);
  std::vector<double> colMajor = toColMajor(rowMajor, n, d);
  std::vector<double> queries = generatePoints(dist, o.queries, d, 1, Layout::ROW_MAJOR);
  Problem p;
  p.n = n;
  p.d = d;
  p.rowMajor = rowMajor.data();
  p.colMajor = colMajor.data();

  // Rows that keep what they build; the host rows are measured with their queries.
  // Runs go round the rows, so that a slow spell of the machine hits all of them.
  std::vector<Row*> kept;
  for (RowPtr& r : rows) {
    if (!r->queryIncludesBuild()) kept.push_back(r.get());
  }
  std::vector<std::vector<double>> builds(kept.size());
  for (int run = 0; run < o.runs; run++) {
    for (size_t r = 0; r < kept.size(); r++) builds[r].push_back(kept[r]->build(p));
  }
  std::map<std::string, double> buildOf;
  for (size_t r = 0; r < kept.size(); r++) buildOf[kept[r]->buildKey()] = median(builds[r]);
  QueryPlan plan =
      scaling ? QueryPlan{o.queries, 1} : chooseQueryPlan(o, rows, p, queries, o.queries);
  int nq = plan.nq;
  TiledQueries timed(queries, nq, d, plan.passes);
  std::vector<double> queryCol = toColMajor(queries, nq, d);
  QuerySet q;
  q.count = nq;
  q.rowMajor = queries.data();
  q.colMajor = queryCol.data();
  int kMax = *std::max_element(o.ks.begin(), o.ks.end());
  std::vector<std::vector<double>> oracle = bruteForce(p, q, ORACLE_QUERIES, kMax);

  std::vector<CaseResult> out;
  HostMeasures host = measureHostRows(o, rows, p, q, timed.set, plan.passes, oracle);
  for (int k : o.ks) {
    if (k > n) continue;
    CaseResult c{dist, n, d, k, nq, plan.passes, {}, false};
    std::vector<std::vector<double>> oracleK;
    for (const std::vector<double>& v : oracle) oracleK.emplace_back(v.begin(), v.begin() + k);
    std::vector<std::vector<double>> times(kept.size());
    std::vector<Results> results(kept.size());
    for (int run = 0; run < o.runs; run++) {
      for (size_t r = 0; r < kept.size(); r++) {
        times[r].push_back(kept[r]->query(p, timed.set, k, results[r]) / plan.passes);
        keepFirst(results[r], static_cast<size_t>(nq) * k);
      }
    }
    size_t next = 0;
    for (RowPtr& r : rows) {
      if (r->queryIncludesBuild()) {
        Measure m = host.rows[std::make_pair(r->name(), k)];
        m.build = median(host.builds[r->buildKey()]);
        c.rows.push_back(m);
        continue;
      }
      Measure m;
      m.name = r->name();
      m.vorn = r->isVorn();
      m.build = buildOf[r->buildKey()];
      m.query = median(times[next]);
      m.check = checkRow(p, q, results[next], k, m.vorn, oracleK);
      next++;
      c.rows.push_back(m);
    }
    for (const Measure& m : c.rows) {
      if (m.check.checksum != c.rows[0].check.checksum || !m.check.oracleOk ||
          m.check.reportedMismatch > 0) {
        c.mismatch = true;
      }
    }
    out.push_back(c);
  }
  for (RowPtr& r : rows) r->release();
  return out;
}

std::string caseName(const CaseResult& c) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%s n=%d d=%d k=%d", distributionName(c.dist), c.n, c.d, c.k);
  return buf;
}

void summarise(const std::vector<CaseResult>& cases) {
  struct Target {
    const char* label;
    const char* vorn;
    const char* peer;
    bool build;
    double goal;
  };
  const Target targets[] = {
      {"host kd std query / nanoflann leaf1", "host kd std", "nanoflann leaf1", false, 1.0},
      {"host kd std build / nanoflann leaf1", "host kd std", "nanoflann leaf1", true, 1.0},
      {"lib kd bs1 query  / nanoflann leaf1", "lib kd bs1", "nanoflann leaf1", false, 1.0},
      {"lib kd bs10 query / nanoflann leaf10", "lib kd bs10", "nanoflann leaf10", false, 1.0},
      {"lib kd bs10 query / flann leaf10", "lib kd bs10", "flann leaf10", false, 1.3},
      {"lib kd bs10 owned query / flann leaf10", "lib kd bs10 owned", "flann leaf10", false, 1.0},
      {"lib kd bs10 owned query / lib kd bs10", "lib kd bs10 owned", "lib kd bs10", false, 1.0},
      {"host kd std query / flann leaf1", "host kd std", "flann leaf1", false, 1.3},
      {"host kd pri query / nanoflann leaf1", "host kd pri", "nanoflann leaf1", false, 1.0},
  };
  std::printf("\n== Summary over the cases with d <= 8 (ratio VORN / peer; goal in brackets) ==\n");
  std::printf("%-40s %8s %8s %6s  %s\n", "", "geomean", "worst", "goal", "worst case");
  for (const Target& t : targets) {
    Ratio r;
    int skipped = 0;
    for (const CaseResult& c : cases) {
      if (c.d > 8) continue;
      const Measure* v = findRow(c, t.vorn);
      const Measure* p = findRow(c, t.peer);
      if (v == nullptr || p == nullptr) continue;
      if (!t.build && v->noisy()) {
        skipped++;
        continue;
      }
      r.add(t.build ? v->build / p->build : v->query / p->query, caseName(c));
    }
    if (r.count == 0) continue;
    std::printf("%-40s %8.2f %8.2f %6.1f  %s%s", t.label, r.geomean(), r.worst, t.goal,
                r.where.c_str(), r.worst > t.goal ? "  (over)" : "");
    if (skipped > 0) std::printf("  [%d case(s) marked ~ left out]", skipped);
    std::printf("\n");
  }
  int bad = 0;
  for (const CaseResult& c : cases) bad += c.mismatch ? 1 : 0;
  if (bad > 0) {
    std::printf("\n!!!!!!!! MISMATCH: %d case(s) where the exact rows disagree !!!!!!!!\n", bad);
  } else {
    std::printf("\nAll exact rows agree (checksums and brute force) in %zu cases.\n", cases.size());
  }
}

void writeCsv(const std::string& path, const std::vector<CaseResult>& cases, const char* section) {
  FILE* f = std::fopen(path.c_str(), "a");
  if (f == nullptr) {
    std::fprintf(stderr, "vorn_bench: cannot write %s\n", path.c_str());
    return;
  }
  for (const CaseResult& c : cases) {
    for (const Measure& m : c.rows) {
      std::fprintf(f, "%s,%s,%d,%d,%d,%d,%s,%.6g,%.6g,%.6g,%.17g,%s\n", section,
                   distributionName(c.dist), c.n, c.d, c.k, c.nq, m.name.c_str(), m.build, m.query,
                   m.total, m.check.checksum, c.mismatch ? "MISMATCH" : "ok");
    }
  }
  std::fclose(f);
}

void printScaling(const std::vector<CaseResult>& cases) {
  if (cases.empty()) return;
  std::printf("\n== Growth with n: %s d=%d k=%d, up to %d queries ==\n",
              distributionName(cases[0].dist), cases[0].d, cases[0].k, REFERENCE_QUERIES);
  std::printf("%-22s", "row");
  for (const CaseResult& c : cases) std::printf(" %10d", c.n);
  std::printf("\n");
  for (size_t r = 0; r < cases[0].rows.size(); r++) {
    std::printf("%-22s", (cases[0].rows[r].name + " build").c_str());
    for (const CaseResult& c : cases) std::printf(" %8.1fms", c.rows[r].build * 1e3);
    std::printf("\n%-22s", "  build ns/point");
    for (const CaseResult& c : cases) std::printf(" %10.1f", c.rows[r].build * 1e9 / c.n);
    std::printf("\n%-22s", "  query us/query");
    for (const CaseResult& c : cases) std::printf(" %10.3f", c.rows[r].query * 1e6 / c.nq);
    std::printf("\n");
  }
  for (const CaseResult& c : cases) {
    if (c.mismatch) std::printf("!!!!!!!! MISMATCH at n=%d !!!!!!!!\n", c.n);
  }
}

// The resident memory of this process, now or at its highest, in MB.
double residentMb(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  double kb = -1;
  size_t len = std::strlen(field);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, field, len) == 0) kb = std::atof(line + len);
  }
  std::fclose(f);
  return kb / 1024;
}

// What the R package's tree objects are held to: the library's own tree over
// points it owns, built once and queried with 10 batches of 10,000 queries on
// one thread. Prints the memory the points and the tree take (the highest
// resident size after building, less the size before the points were made)
// and the batches' time, for scripts/bench.sh --r to set beside R's figures.
int runTreeRss(int n, int d) {
  const int batches = 10, perBatch = 10000, k = 10;
  std::vector<double> query =
      generatePoints(Distribution::UNIFORM, batches * perBatch, d, 1, Layout::ROW_MAJOR);
  std::vector<int> idx(static_cast<size_t>(perBatch) * k);
  std::vector<double> dist(idx.size());
  // Uniform points made in place, so that no other copy of them exists while
  // the memory is measured: the R object is measured beside the user's matrix.
  double before = residentMb("VmRSS:");
  QELptArray pts = qelAllocPts(n, d);
  std::mt19937_64 gen(20261222);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < n; i++) {
    for (int j = 0; j < d; j++) pts[i][j] = unit(gen);
  }
  double t = benchNow();
  QELkd_tree* tree = new QELkd_tree(pts, n, d, 1, QEL_SPLIT_SUGGEST);
  double build = benchNow() - t;
  double treeMb = residentMb("VmHWM:") - before;
  QELsearchParams params;
  params.k = k;
  QELbatchOutput out;
  out.index = idx.data();
  out.dist = dist.data();
  double sum = 0.0;
  t = benchNow();
  for (int b = 0; b < batches; b++) {
    QELqueryMatrix m =
        QELqueryMatrix::rowMajor(query.data() + size_t(b) * perBatch * d, perBatch, d);
    qelBatchSearch(*tree, m, params, 1, out);
    for (double v : dist) sum += v;
  }
  double queries = benchNow() - t;
  std::printf(
      "native tree n=%d d=%d: points and tree %.1f MB, build %.3f s, %d batches of %d "
      "queries %.3f s (distance sum %.17g)\n",
      n, d, treeMb, build, batches, perBatch, queries, sum);
  delete tree;
  qelDeallocPts(pts);
  return 0;
}

// One process, one job, for /usr/bin/time -v: only what the job itself needs
// is held (the input in the layout the job reads, the queries, the outputs).
int runRss(const Options& o) {
  if (o.ns.size() != 1 || o.ds.size() != 1) usage("--rss needs one --n and one --d");
  int n = o.ns[0], d = o.ds[0], k = 10, nq = std::min(o.queries, REFERENCE_QUERIES);
  double sum = 0.0;
  if (o.rss == "host") {
    std::vector<double> data = generatePoints(Distribution::UNIFORM, n, d, 0, Layout::COL_MAJOR);
    std::vector<double> query = generatePoints(Distribution::UNIFORM, nq, d, 1, Layout::COL_MAJOR);
    std::vector<int> idx(static_cast<size_t>(nq) * k);
    std::vector<double> dist(idx.size());
    int st = 1, bd = 0;
    double eps = 0.0, radius = 0.0;
    get_NN_2Set(data.data(), query.data(), &d, &n, &nq, &k, &eps, &st, &bd, &radius, idx.data(),
                dist.data());
    for (double v : dist) sum += v;
  } else if (o.rss == "nanoflann") {
    std::vector<double> data = generatePoints(Distribution::UNIFORM, n, d, 0, Layout::ROW_MAJOR);
    std::vector<double> query = generatePoints(Distribution::UNIFORM, nq, d, 1, Layout::ROW_MAJOR);
    Problem p;
    p.n = n;
    p.d = d;
    p.rowMajor = data.data();
    QuerySet q;
    q.count = nq;
    q.rowMajor = query.data();
    RowPtr row = makeNanoflannRow(1);
    row->build(p);
    Results res;
    row->query(p, q, k, res);
    for (double v : res.dist) sum += v;
  } else if (o.rss == "tree") {
    return runTreeRss(n, d);
  } else {
    usage("--rss takes host, nanoflann or tree");
  }
  std::printf("%s n=%d d=%d k=%d queries=%d: distance sum %.17g\n", o.rss.c_str(), n, d, k, nq,
              sum);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parseOptions(argc, argv);
  if (!o.rss.empty()) return runRss(o);
  if (o.visits) {
    VisitOptions v;
    v.data = o.data;
    v.ns = o.ns;
    v.ds = o.ds;
    v.ks = o.ks;
    v.queries = o.queries;
    v.runs = o.runs;
    v.budget = o.budget;
    v.bucket = o.bucket;
    return runVisits(v);
  }
  if (o.threads) {
    ThreadOptions t;
    t.data = o.data;
    t.n = o.ns[0];
    t.ds = o.ds;
    t.k = o.ks[0];
    t.queries = o.queries;
    t.runs = o.runs;
    t.threads = o.threadCounts;
    t.csv = o.csv;
    return runThreadScaling(t);
  }
  std::printf("vorn_bench: %s mode, median of %d runs, single-threaded, eps 0 (all rows exact)\n",
              o.quick ? "quick" : "full", o.runs);
  std::printf(
      "Times in ms; query ms per %d queries (* scaled from fewer; cheap cases pass over\n"
      "their queries several times per timed run and report one pass); call ms: the whole\n"
      "get_NN_2Set call over every pass, whose one-query call is its build; a host query\n"
      "time marked ~ is under %.0f%% of its call, so mostly build noise. Runs go round the\n"
      "rows. q/ and b/: query and build ratios VORN / peer.\n",
      REFERENCE_QUERIES, HOST_QUERY_SHARE * 100);
  if (!o.csv.empty()) {
    FILE* f = std::fopen(o.csv.c_str(), "w");
    if (f != nullptr) {
      std::fputs("section,data,n,d,k,queries,row,build_s,query_s,call_s,checksum,status\n", f);
      std::fclose(f);
    }
  }
  std::vector<CaseResult> all;
  bool anyMismatch = false;
  if (o.matrix) {
    for (Distribution dist : o.data) {
      for (int n : o.ns) {
        for (int d : o.ds) {
          if (!o.all && !o.ownSizes && n >= 1000000 && d >= 16) {
            std::printf("\n== %s n=%d d=%d left out (slow; --all includes it) ==\n",
                        distributionName(dist), n, d);
            continue;
          }
          double started = benchNow();
          std::vector<RowPtr> rows = makeRows(o, false);
          std::vector<CaseResult> cases = runDataSet(o, dist, n, d, false, rows);
          for (const CaseResult& c : cases) {
            printCase(c);
            anyMismatch = anyMismatch || c.mismatch;
          }
          std::fprintf(stderr, "vorn_bench: %s n=%d d=%d took %.0f s\n", distributionName(dist), n,
                       d, benchNow() - started);
          if (!o.csv.empty()) writeCsv(o.csv, cases, "matrix");
          all.insert(all.end(), cases.begin(), cases.end());
        }
      }
    }
    summarise(all);
  }
  if (o.scaling) {
    Options s = o;
    s.ks = {10};
    s.queries = std::min(o.queries, REFERENCE_QUERIES);
    std::vector<CaseResult> growth;
    for (int n : o.scalingNs) {
      std::vector<RowPtr> rows = makeRows(s, true);
      // A size the matrix has measured already is taken from it, with its rows.
      const CaseResult* known = nullptr;
      for (const CaseResult& c : all) {
        if (c.dist == Distribution::UNIFORM && c.n == n && c.d == 4 && c.k == 10) known = &c;
      }
      if (known != nullptr) {
        CaseResult c = *known;
        c.rows.clear();
        for (RowPtr& r : rows) {
          if (const Measure* m = findRow(*known, r->name())) c.rows.push_back(*m);
        }
        growth.push_back(c);
        continue;
      }
      std::vector<CaseResult> cases = runDataSet(s, Distribution::UNIFORM, n, 4, true, rows);
      for (const CaseResult& c : cases) anyMismatch = anyMismatch || c.mismatch;
      growth.insert(growth.end(), cases.begin(), cases.end());
    }
    printScaling(growth);
    if (!o.csv.empty()) writeCsv(o.csv, growth, "scaling");
  }
  return anyMismatch ? 1 : 0;
}
