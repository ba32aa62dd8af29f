// One row of the benchmark table: a way to build a search structure over the
// data and to answer every query with it.
#ifndef VORN_BENCH_ROWS_H
#define VORN_BENCH_ROWS_H

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

// Query times are reported per this many queries; slower cases run fewer and
// are scaled to it (and marked).
const int REFERENCE_QUERIES = 10000;

struct Problem {
  int n = 0;
  int d = 0;
  const double* rowMajor = nullptr;  // n x d, point by point
  const double* colMajor = nullptr;  // n x d, coordinate by coordinate (R's layout)
};

struct QuerySet {
  int count = 0;
  const double* rowMajor = nullptr;
  const double* colMajor = nullptr;  // count x d
};

// count x k neighbours, query-major, 0-based indices; -1 for an unfilled place.
struct Results {
  std::vector<int64_t> index;
  std::vector<double> dist;
  void resize(size_t places) {
    index.assign(places, -1);
    dist.assign(places, 0.0);
  }
};

class Row {
 public:
  virtual ~Row() {}
  virtual std::string name() const = 0;
  virtual bool isVorn() const = 0;
  // Rows with the same key share one build measurement (same tree, same call).
  virtual std::string buildKey() const { return name(); }
  // Builds (again) and returns the seconds the build took.
  virtual double build(const Problem& p) = 0;
  // Answers every query; returns the seconds taken. A row whose answer also
  // builds (the host entry) says so, and its build time is subtracted.
  virtual double query(const Problem& p, const QuerySet& q, int k, Results& out) = 0;
  virtual bool queryIncludesBuild() const { return false; }
  // Seconds per query on the first q.count queries at k, to size a case; a row
  // that cannot say cheaply (a host call is mostly build) returns 0.
  virtual double pilot(const Problem& p, const QuerySet& q, int k) {
    Results res;
    return query(p, q, k, res) / q.count;
  }
  // Frees what build made, so that the next data set starts clean.
  virtual void release() {}
  // Sets the threads the next queries run on; false for a row that always runs on one.
  virtual bool setThreads(int) { return false; }
  // Bytes of search state one thread holds once it has answered q at k (after a
  // build); 0 where the row does not say.
  virtual size_t workspaceBytes(const Problem&, const QuerySet&, int) { return 0; }
};

typedef std::unique_ptr<Row> RowPtr;

inline double benchNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The calling thread's CPU time in seconds: on a shared machine it leaves out
// the spells in which the thread waits for its CPU (not what others do to its
// caches meanwhile).
inline double benchCpuNow() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// VORN through get_NN_2Set: bd selects the tree, searchType 1 standard, 2 priority.
RowPtr makeHostRow(bool bd, int searchType);
// VORN's library directly: a QELkd_tree with the recommended rule, standard
// search; owned: over a copy of the points that is put in leaf order.
RowPtr makeLibRow(int bucketSize, bool owned = false);
// VORN's batch search on the same kd-tree (bucket size 1), on as many threads as set.
RowPtr makeBatchRow();
// nanoflann's findNeighbors on threads of the benchmark's own, each with a
// contiguous range of the queries.
RowPtr makeNanoflannRow(int leafSize);
// A row of the visits mode: a search over one data set, built once, timed on
// the thread's CPU clock, with a pass that counts the points it examines.
class VisitRow {
 public:
  virtual ~VisitRow() {}
  virtual bool isVorn() const = 0;
  // Answers every query of q at k; returns the CPU seconds taken.
  virtual double run(const QuerySet& q, int k, Results& out) = 0;
  // Answers them again; returns the points examined over all of them.
  virtual long countVisits(const QuerySet& q, int k, Results& out) = 0;
};
// nanoflann's tree of makeNanoflannRow(leafSize) over p's points, which must
// outlive it, searched as that row searches it on one thread; the points are
// counted on a second tree whose L1 metric counts its distance calls.
std::unique_ptr<VisitRow> makeNanoflannVisitRow(const Problem& p, int leafSize);
// FLANN's knnSearch with SearchParams.cores set to the threads.
RowPtr makeFlannRow(int leafSize);
// FLANN's tree of makeFlannRow(leafSize) over p's points, searched as that row
// searches it on one thread; the points are counted on a second tree whose L1
// distance counts its calls.
std::unique_ptr<VisitRow> makeFlannVisitRow(const Problem& p, int leafSize);
// Whether FLANN's cores take effect: its search spreads over threads only with OpenMP.
bool flannUsesCores();

#endif
