// Smoke test of vorn.dll on Windows, run under Wine. It loads the library and
// finds get_NN_2Set by name, as R does, and calls it as R's .C does: on small
// examples whose answers follow from the L1 metric by hand, and on a random
// cloud against brute force, with the three searches and both trees. A fatal
// error must reach R's error function (the stand-in R.dll beside this program)
// and leave the call without writing, and the library must work on afterwards.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fake_r.h"

typedef void (*GetNN2SetFn)(double* data, double* query, int* dim, int* numData, int* numQuery,
                            int* k, double* eps, int* searchType, int* useBdTree, double* radius,
                            int* nnIndex, double* nnDist);

namespace {

enum { STANDARD = 1, PRIORITY = 2, FIXED_RADIUS = 3 };
const char* const SEARCH_NAMES[] = {"", "standard", "priority", "fixed-radius"};

// What an unfilled place holds: index 0 (no point, plus 1) and the largest double.
const int NO_INDEX_OUT = 0;
const double NO_DIST = 1.7976931348623157e308;

// Places the entry must not write (past numQuery x k, or all of them when the
// call fails) start with values it never produces.
const int GUARD_PLACES = 3;
const int UNTOUCHED_INDEX = -7;
const double UNTOUCHED_DIST = -7.5;

const char* const TOO_MANY_NEIGHBOURS =
    "VORN: Requesting more near neighbors than data points. k is 4 and there are 3 data points.";

struct Case {
  std::string name;
  int searchType;
  int dim;
  int numData;
  std::vector<double> data;  // column-major, numData x dim
  int numQuery;
  std::vector<double> query;  // column-major, numQuery x dim
  int k;
  double radius;
  // Expected outputs, query-major. With ties possible among the distances an
  // index is only checked to be a distinct data point at the reported distance.
  std::vector<int> index;
  std::vector<double> dist;
  bool tiesPossible;
  const char* error;  // the message R's error function must receive, or null
  int inRange;        // QELkdFRPtsInRange after the call (last query); -1: not checked
};

struct Library {
  GetNN2SetFn entry;
  FakeRState* fakeR;
  int* frPtsInRange;  // the exported global QELkdFRPtsInRange
};

// The twelve vectors of one .C call; kept outside the frame that jumps.
struct Call {
  std::vector<double> data, query;
  int dim, numData, numQuery, k, searchType, useBdTree;
  double eps, radius;
  std::vector<int> nnIndex;
  std::vector<double> nnDist;
};

int passed = 0;
int failed = 0;

// Returns false when the call left through R's error exit. The jump lands in
// this frame, which therefore must stay a frame of its own.
__attribute__((noinline)) bool callEntry(const Library& lib, Call& c) {
  void* jump[5];  // the size __builtin_setjmp needs
  if (__builtin_setjmp(jump) != 0) return false;
  lib.fakeR->errorJump = jump;
  lib.entry(c.data.data(), c.query.data(), &c.dim, &c.numData, &c.numQuery, &c.k, &c.eps,
            &c.searchType, &c.useBdTree, &c.radius, c.nnIndex.data(), c.nnDist.data());
  lib.fakeR->errorJump = nullptr;
  return true;
}

double l1(const Case& t, int dataRow, int queryRow) {
  double sum = 0.0;
  for (int j = 0; j < t.dim; j++) {
    double diff = t.data[j * t.numData + dataRow] - t.query[j * t.numQuery + queryRow];
    sum += diff < 0 ? -diff : diff;
  }
  return sum;
}

// The first mismatch between the outputs and the expectation, or "".
std::string compare(const Case& t, const Call& c) {
  char msg[256];
  // A failing call has no expected results: then every place must be untouched.
  const int places = static_cast<int>(t.index.size());
  if (t.error == nullptr && (places != t.numQuery * t.k || t.dist.size() != t.index.size())) {
    return "the case expects the wrong number of results";
  }
  for (int p = 0; p < places; p++) {
    int got = c.nnIndex[p];
    int want = t.index[p];
    bool indexOk = got == want;
    if (t.tiesPossible && want != NO_INDEX_OUT && got >= 1 && got <= t.numData) {
      int q = p / t.k;
      indexOk = l1(t, got - 1, q) == c.nnDist[p];
      for (int r = q * t.k; r < p; r++) indexOk = indexOk && c.nnIndex[r] != got;
    }
    if (!indexOk || c.nnDist[p] != t.dist[p]) {
      std::snprintf(msg, sizeof msg,
                    "place %d: index %d, dist %.17g; expected index %d, dist %.17g", p, got,
                    c.nnDist[p], want, t.dist[p]);
      return msg;
    }
  }
  for (size_t p = places; p < c.nnIndex.size(); p++) {
    if (c.nnIndex[p] != UNTOUCHED_INDEX || c.nnDist[p] != UNTOUCHED_DIST) {
      std::snprintf(msg, sizeof msg, "place %d written though beyond the %d results",
                    static_cast<int>(p), places);
      return msg;
    }
  }
  return "";
}

void report(bool ok, const std::string& label, const std::string& why) {
  if (ok) {
    passed++;
    std::printf("ok   %s\n", label.c_str());
  } else {
    failed++;
    std::printf("FAIL %s: %s\n", label.c_str(), why.c_str());
  }
}

void runCase(const Library& lib, const Case& t, int useBdTree) {
  std::string label =
      t.name + " [" + (useBdTree ? "bd" : "kd") + "-tree, " + SEARCH_NAMES[t.searchType] + "]";
  Call c;
  c.data = t.data;
  c.query = t.query;
  c.query.push_back(0.0);  // numQuery 0 still passes an address, as R does
  c.dim = t.dim;
  c.numData = t.numData;
  c.numQuery = t.numQuery;
  c.k = t.k;
  c.eps = 0.0;
  c.searchType = t.searchType;
  c.useBdTree = useBdTree;
  c.radius = t.radius;
  c.nnIndex.assign(static_cast<size_t>(t.numQuery) * t.k + GUARD_PLACES, UNTOUCHED_INDEX);
  c.nnDist.assign(c.nnIndex.size(), UNTOUCHED_DIST);
  const int errorsBefore = lib.fakeR->errors;

  bool returned = callEntry(lib, c);

  std::string why;
  if (t.error != nullptr) {
    if (returned) {
      why = "returned normally instead of reaching R's error function";
    } else if (lib.fakeR->errors != errorsBefore + 1) {
      why = "R's error function was not called exactly once";
    } else if (std::strcmp(lib.fakeR->lastError, t.error) != 0) {
      why = std::string("error message \"") + lib.fakeR->lastError + "\"";
    } else {
      why = compare(t, c);  // with no expected results: nothing may be written
    }
  } else if (!returned) {
    why = std::string("left through R's error function: ") + lib.fakeR->lastError;
  } else {
    why = compare(t, c);
    if (why.empty() && t.inRange >= 0 && *lib.frPtsInRange != t.inRange) {
      why = "QELkdFRPtsInRange is " + std::to_string(*lib.frPtsInRange) + ", expected " +
            std::to_string(t.inRange);
    }
  }
  report(why.empty(), label, why);
}

// Data (0, 0), (1, 1), (0, 3): every distance from the queries below is
// distinct, so indices are checked exactly.
Case triangle(const std::string& name, int searchType, std::vector<double> query, int k,
              double radius, std::vector<int> index, std::vector<double> dist, int inRange) {
  Case t;
  t.name = name;
  t.searchType = searchType;
  t.dim = 2;
  t.numData = 3;
  t.data = {0, 1, 0, 0, 1, 3};
  t.numQuery = static_cast<int>(query.size()) / t.dim;
  t.query = query;
  t.k = k;
  t.radius = radius;
  t.index = index;
  t.dist = dist;
  t.tiesPossible = false;
  t.error = nullptr;
  t.inRange = searchType == FIXED_RADIUS ? inRange : -1;
  return t;
}

// A fixed pseudo-random sequence (Knuth's MMIX constants), the same on every run.
struct Lcg {
  uint64_t state;
  int below(int n) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>((state >> 33) % static_cast<uint64_t>(n));
  }
};

// Integer coordinates keep every L1 sum exact, whatever the order of addition,
// so the tree's distances must equal brute force's bit for bit; ties happen.
Case randomCloud(int searchType) {
  const int dim = 3, numData = 200, numQuery = 6, k = 5, range = 100;
  Lcg rng{20240601};
  Case t;
  t.name = "random cloud, 200 points in 3-d, k = 5";
  t.searchType = searchType;
  t.dim = dim;
  t.numData = numData;
  t.numQuery = numQuery;
  for (int i = 0; i < numData * dim; i++) t.data.push_back(rng.below(range));
  for (int i = 0; i < numQuery * dim; i++) t.query.push_back(rng.below(range));
  // One query point on a data point: that point comes first at distance 0.
  for (int j = 0; j < dim; j++) t.query[j * numQuery] = t.data[j * numData + 17];
  t.k = k;
  t.radius = 25.0;
  t.tiesPossible = true;
  t.error = nullptr;
  t.inRange = -1;
  for (int q = 0; q < numQuery; q++) {
    std::vector<double> d;
    for (int i = 0; i < numData; i++) d.push_back(l1(t, i, q));
    std::sort(d.begin(), d.end());
    int inRange = 0;
    while (inRange < numData && d[inRange] <= t.radius) inRange++;
    const int filled = searchType == FIXED_RADIUS ? std::min(k, inRange) : k;
    for (int j = 0; j < k; j++) {
      t.index.push_back(j < filled ? 1 : NO_INDEX_OUT);
      t.dist.push_back(j < filled ? d[j] : NO_DIST);
    }
    if (searchType == FIXED_RADIUS) t.inRange = inRange;  // of the last query
  }
  return t;
}

std::vector<Case> cases() {
  std::vector<Case> all;
  const double NONE = NO_DIST;  // an unfilled place, in the tables below
  for (int s : {STANDARD, PRIORITY, FIXED_RADIUS}) {
    all.push_back(triangle("query (0, 0), k = 2", s, {0, 0}, 2, 5.0, {1, 2}, {0, 2}, 3));
  }
  // Fails before anything is written; the cases after it show the library
  // still works once R's error exit has left a call.
  Case fatal = triangle("k = 4 on 3 points", STANDARD, {0, 0}, 4, 5.0, {}, {}, -1);
  fatal.error = TOO_MANY_NEIGHBOURS;
  all.push_back(fatal);
  for (int s : {STANDARD, PRIORITY, FIXED_RADIUS}) {
    // (0, 0): distances 0, 2, 3; (1, 3): 4, 2, 1.
    all.push_back(triangle("queries (0, 0) and (1, 3), k = 3", s, {0, 1, 0, 3}, 3, 5.0,
                           {1, 2, 3, 3, 2, 1}, {0, 2, 3, 1, 2, 4}, 3));
  }
  all.push_back(
      triangle("k = 4 on 3 points", PRIORITY, {0, 0}, 4, 5.0, {1, 2, 3, 0}, {0, 2, 3, NONE}, -1));
  all.push_back(triangle("radius 1 reaches no point", FIXED_RADIUS, {10, 10}, 2, 1.0, {0, 0},
                         {NONE, NONE}, 0));
  all.push_back(triangle("radius 2 includes distance 2", FIXED_RADIUS, {0, 0}, 3, 2.0, {1, 2, 0},
                         {0, 2, NONE}, 2));
  for (int s : {STANDARD, PRIORITY, FIXED_RADIUS}) {
    all.push_back(triangle("query on data point (1, 1)", s, {1, 1}, 1, 5.0, {2}, {0}, 3));
  }
  for (int s : {STANDARD, PRIORITY, FIXED_RADIUS}) {
    all.push_back(triangle("no query points", s, {}, 2, 5.0, {}, {}, -1));
  }
  for (int s : {STANDARD, PRIORITY, FIXED_RADIUS}) all.push_back(randomCloud(s));
  return all;
}

}  // namespace

int main() {
  HMODULE vorn = LoadLibraryA("vorn.dll");
  if (vorn == nullptr) {
    std::printf("FAIL cannot load vorn.dll (error %lu)\n0 passed, 1 failed\n", GetLastError());
    return 1;
  }
  // vorn.dll imports R.dll, so loading it has loaded the stand-in as well.
  HMODULE r = GetModuleHandleA("R.dll");
  Library lib;
  // Through the generic function type, as GetProcAddress's result is meant to be cast.
  lib.entry = reinterpret_cast<GetNN2SetFn>(
      reinterpret_cast<void (*)()>(GetProcAddress(vorn, "get_NN_2Set")));
  lib.fakeR = r ? reinterpret_cast<FakeRState*>(GetProcAddress(r, "fakeR_state")) : nullptr;
  lib.frPtsInRange = reinterpret_cast<int*>(GetProcAddress(vorn, "QELkdFRPtsInRange"));
  void** kdTrivial = reinterpret_cast<void**>(GetProcAddress(vorn, "KD_TRIVIAL"));
  if (lib.entry == nullptr || lib.fakeR == nullptr || lib.frPtsInRange == nullptr ||
      kdTrivial == nullptr) {
    std::printf("FAIL missing: %s%s%s%s\n0 passed, 1 failed\n",
                lib.entry ? "" : "get_NN_2Set in vorn.dll ", r ? "" : "R.dll in the process ",
                lib.fakeR || !r ? "" : "fakeR_state in R.dll ",
                lib.frPtsInRange && kdTrivial ? "" : "exported globals of vorn.dll");
    return 1;
  }

  // Loading runs none of the library's code: the shared empty leaf comes with
  // the first tree and stays for the life of the process.
  report(*kdTrivial == nullptr, "KD_TRIVIAL is null after loading", "it is set already");
  for (const Case& t : cases()) {
    for (int useBdTree : {0, 1}) runCase(lib, t, useBdTree);
  }
  report(*kdTrivial != nullptr, "KD_TRIVIAL stays after the calls", "it is null");
  report(lib.fakeR->warnings == 0, "no warnings on the entry's road",
         std::string("last warning: ") + lib.fakeR->lastWarning);

  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
