// libFuzzer target for the dump reader. Arbitrary bytes go to both reading
// constructors; a refusal must come through the host's error function with
// nothing left allocated, and every accepted tree must survive the three
// searches, the printout, the statistics and a dump, whose text must read back
// and dump to the same text again.
//
// An input whose first byte is below 8 (no text starts so) is not read as text
// but spells one item by item: random bytes then make well-formed lines of
// small trees, so that the fuzzer explores tree shapes rather than spelling.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "test_host.h"
#include "vorn.h"

namespace {

// A broken promise of the library: libFuzzer records the input that led here.
void require(bool condition) {
  if (!condition) std::abort();
}

// Results come nearest first, every index names a point of the tree and every
// distance is the one qelDist gives for it; unfilled places hold the sentinels.
void checkResults(QELkd_tree& tree, QELpt q, int k, const std::vector<QELindex>& idx,
                  const std::vector<QELdistance>& dist) {
  for (int j = 0; j < k; j++) {
    if (idx[j] == QEL_NO_INDEX) {
      require(dist[j] == QEL_DIST_MAX);
      continue;
    }
    require(idx[j] >= 0 && idx[j] < tree.nPoints());
    require(dist[j] == qelDist(tree.theDim(), q, tree.thePoints()[idx[j]]));
    if (j > 0) require(dist[j - 1] <= dist[j]);
  }
}

// The host abandons a call on a fatal error; here the call ends in QELtestFatal,
// which a search may raise only before it allocates anything.
void runQueries(QELkd_tree& tree, QELpt q) {
  int n = tree.nPoints();
  int k = n < 4 ? (n > 0 ? n : 1) : 4;
  std::vector<QELindex> idx(static_cast<size_t>(n) + 2);
  std::vector<QELdistance> dist(static_cast<size_t>(n) + 2);
  for (double eps : {0.0, 0.5}) {
    try {
      tree.qelkSearch(q, k, idx.data(), dist.data(), eps);
      checkResults(tree, q, k, idx, dist);
    } catch (const QELtestFatal&) {
      require(n < k);
    }
    try {
      tree.qelkPriSearch(q, k + 1, idx.data(), dist.data(), eps);
      checkResults(tree, q, k + 1, idx, dist);
    } catch (const QELtestFatal&) {
      require(n == 0);
    }
    int inRange = tree.qelkFRSearch(q, 1.0, k, idx.data(), dist.data(), eps);
    require(inRange >= 0);
    checkResults(tree, q, k, idx, dist);
  }
}

void exercise(QELkd_tree& tree, bool bd) {
  int d = tree.theDim();
  QELpt q = qelAllocPt(d, 0.0);
  runQueries(tree, q);
  if (tree.nPoints() > 0) {
    for (int j = 0; j < d; j++) q[j] = tree.thePoints()[0][j] + 0.25;
    runQueries(tree, q);
    qelMaxPtsVisit(1);
    runQueries(tree, q);
    qelMaxPtsVisit(0);
  }
  qelDeallocPt(q);

  std::ostringstream printout;
  tree.Print(QELtrue, printout);
  tree.Print(QELfalse, printout);
  QELkdStats stats;
  tree.getStats(stats);
  require(stats.numPoints == tree.nPoints() && stats.numLeaves >= stats.numTrivialLeaves);

  std::ostringstream first;
  tree.Dump(QELtrue, first);
  std::ostringstream withoutPoints;
  tree.Dump(QELfalse, withoutPoints);

  std::istringstream in(first.str());
  QELkd_tree* again = nullptr;
  try {
    again = bd ? new QELbd_tree(in) : new QELkd_tree(in);
  } catch (const QELtestFatal&) {
    require(false);  // a tree's own dump is always readable
  }
  std::ostringstream second;
  again->Dump(QELtrue, second);
  require(second.str() == first.str());
  QELptArray pts = again->thePoints();
  delete again;
  qelDeallocPts(pts);
}

void readAndExercise(const std::string& text, bool bd) {
  std::istringstream in(text);
  QELkd_tree* tree = nullptr;
  try {
    tree = bd ? new QELbd_tree(in) : new QELkd_tree(in);
  } catch (const QELtestFatal&) {
    return;
  }
  exercise(*tree, bd);
  QELptArray pts = tree->thePoints();
  delete tree;
  qelDeallocPts(pts);
}

// The bytes of a structured input, read one at a time; 0 once they run out, so
// that every choice ends in the smallest item and the text ends.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  unsigned next() {
    if (size_ == 0) return 0;
    size_--;
    return *data_++;
  }
  unsigned below(unsigned n) { return next() % n; }

 private:
  const uint8_t* data_;
  size_t size_;
};

// Values that meet the edges of the format and of the arithmetic.
const char* const VALUES[] = {"0",   "1",      "-1",      "0.5",    "2.5",       "3",
                              "10",  "-0",     "1e308",   "-1e308", "1e-320",    "1e999",
                              "0.1", "123456", "-2.75e7", "7",      "4.94e-324", "nan"};

void spellValue(Bytes& b, std::ostream& t) {
  t << VALUES[b.below(sizeof VALUES / sizeof VALUES[0])];
}

// Mostly valid choices, now and then one just outside the valid range.
int spellIndex(Bytes& b, int n) {
  unsigned c = b.below(16);
  if (c == 15) return n;
  if (c == 14) return -1;
  return n > 0 ? static_cast<int>(c % static_cast<unsigned>(n)) : 0;
}

void spellNode(Bytes& b, std::ostream& t, int dim, int numPoints) {
  unsigned kind = b.below(10);
  if (kind <= 3) {
    int count = static_cast<int>(b.below(4));
    t << "leaf " << count;
    for (int j = 0; j < count; j++) t << " " << spellIndex(b, numPoints);
    t << "\n";
  } else if (kind <= 6) {
    t << "split " << spellIndex(b, dim);
    for (int j = 0; j < 3; j++) {
      t << " ";
      spellValue(b, t);
    }
    t << "\n";
    spellNode(b, t, dim, numPoints);
    spellNode(b, t, dim, numPoints);
  } else if (kind <= 8) {
    int numBounds = static_cast<int>(b.below(static_cast<unsigned>(2 * dim + 2)));
    t << "shrink " << numBounds << "\n";
    for (int j = 0; j < numBounds; j++) {
      t << spellIndex(b, dim) << " ";
      spellValue(b, t);
      const char* sides[] = {"1", "-1", "1", "-1", "1", "-1", "1", "0"};
      t << " " << sides[b.below(8)] << "\n";
    }
    spellNode(b, t, dim, numPoints);
    spellNode(b, t, dim, numPoints);
  } else {
    t << "null\n";
  }
}

std::string spellText(Bytes& b) {
  std::ostringstream t;
  int dim = 1 + static_cast<int>(b.below(3));
  int numPoints = static_cast<int>(b.below(6));
  t << "#QEL 1.1.2\npoints " << dim << " " << numPoints << "\n";
  for (int i = 0; i < numPoints; i++) {
    t << (b.below(8) == 0 ? spellIndex(b, numPoints) : i);
    for (int d = 0; d < dim; d++) {
      t << " ";
      spellValue(b, t);
    }
    t << "\n";
  }
  t << "tree " << dim << " " << numPoints << " " << 1 + static_cast<int>(b.below(3)) << "\n";
  for (int corner = 0; corner < 2; corner++) {
    for (int d = 0; d < dim; d++) {
      if (d > 0) t << " ";
      spellValue(b, t);
    }
    t << "\n";
  }
  if (numPoints == 0 && b.below(2) == 0) {
    t << "null\n";
  } else {
    spellNode(b, t, dim, numPoints);
  }
  return t.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text;
  if (size > 0 && data[0] < 8) {
    Bytes b(data + 1, size - 1);
    text = spellText(b);
  } else {
    text.assign(reinterpret_cast<const char*>(data), size);
  }
  for (bool bd : {false, true}) {
    test_host::clear();
    readAndExercise(text, bd);
  }
  test_host::clear();
  return 0;
}
