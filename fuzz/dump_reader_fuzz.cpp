// libFuzzer target for the dump reader. Arbitrary bytes go to both reading
// constructors; a refusal must come through the host's error function with
// nothing left allocated, and every accepted tree must answer the exact
// searches as brute force over its points does, and survive the searches with
// eps and a visit limit, the printout, the statistics and a dump, whose text
// must read back and dump to the same text again.
//
// An input whose first byte is below 8 (no text starts so) is not read as text
// but spells one item by item: random bytes then make well-formed lines of
// small trees, mostly consistent ones, so that the fuzzer explores tree shapes
// rather than spelling.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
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

// The points that the tree's leaves list: all of them, unless the text listed
// too few.
std::vector<QELpt> listedPoints(QELkd_tree& tree) {
  std::vector<QELpt> listed;
  std::vector<QELkd_node*> open;
  if (tree.root != nullptr) open.push_back(tree.root);
  while (!open.empty()) {
    QELkd_node* node = open.back();
    open.pop_back();
    if (auto* s = dynamic_cast<QELkd_split*>(node)) {
      open.push_back(s->lowChild);
      open.push_back(s->highChild);
    } else if (auto* b = dynamic_cast<QELbd_shrink*>(node)) {
      open.push_back(b->inChild);
      open.push_back(b->outChild);
    } else if (auto* l = dynamic_cast<QELkd_leaf*>(node)) {
      for (int j = 0; j < l->count; j++) listed.push_back(tree.points[l->bucket[j]]);
    }
  }
  return listed;
}

// How far a search may err: its box distances are sums built up along the
// path from the query, the cuts and the bounds, each step rounded by at most
// 2^-53 of the values' scale; a fuzz input's paths have at most a few thousand
// steps. A point that lies within this margin of a pruning bound may be missed.
double roundingMargin(QELkd_tree& tree, QELpt q) {
  double scale = 0.0;
  for (int d = 0; d < tree.dim; d++) {
    double m = std::fabs(q[d]);
    if (tree.boxLo != nullptr)
      m = std::fmax(m, std::fmax(std::fabs(tree.boxLo[d]), std::fabs(tree.boxHi[d])));
    scale += m;
  }
  return 1e-10 * scale;
}

// Brute force offers every point to its list, the trees only those closer than
// the largest double: a distance that overflowed to infinity counts as no
// point, whose place holds QEL_DIST_MAX.
QELdistance asTreeDistance(QELdistance brute) {
  return brute > QEL_DIST_MAX ? QEL_DIST_MAX : brute;
}

// A tree's distance at a place is never below brute force's, which is exact,
// and above it only by the rounding margin.
bool closeEnough(QELdistance tree, QELdistance brute, double margin) {
  QELdistance exact = asTreeDistance(brute);
  return tree >= exact && tree <= exact + margin;
}

// The exact searches find what brute force over the listed points finds: the
// same distances in every place and in the fixed-radius search the same count,
// but for points within the rounding margin of a bound.
void compareWithBruteForce(QELkd_tree& tree, std::vector<QELpt>& listed, QELpt q) {
  int m = static_cast<int>(listed.size());
  QELbruteForce brute(listed.data(), m, tree.dim);
  double margin = roundingMargin(tree, q);
  const int kMax = 3;
  std::vector<QELindex> idx(kMax), bruteIdx(kMax);
  std::vector<QELdistance> dist(kMax), bruteDist(kMax);
  std::vector<QELdistance> radii = {0.0, 1.0};
  for (int k : {1, kMax}) {
    if (k > m) break;
    brute.qelkSearch(q, k, bruteIdx.data(), bruteDist.data());
    if (bruteDist[k - 1] <= QEL_DIST_MAX) radii.push_back(bruteDist[k - 1]);
    tree.qelkSearch(q, k, idx.data(), dist.data());
    for (int j = 0; j < k; j++) require(closeEnough(dist[j], bruteDist[j], margin));
    tree.qelkPriSearch(q, k, idx.data(), dist.data());
    for (int j = 0; j < k; j++) require(closeEnough(dist[j], bruteDist[j], margin));
  }
  for (QELdistance radius : radii) {
    int inRange = brute.qelkFRSearch(q, radius, kMax, bruteIdx.data(), bruteDist.data());
    int surelyInRange = brute.qelkFRSearch(q, radius - margin);
    int found = tree.qelkFRSearch(q, radius, kMax, idx.data(), dist.data());
    require(surelyInRange <= found && found <= inRange);
    // A place may lose a point that lay within the margin of the radius.
    for (int j = 0; j < kMax; j++) {
      bool nearRadius = asTreeDistance(bruteDist[j]) >= radius - margin;
      require(closeEnough(dist[j], bruteDist[j], margin) ||
              (nearRadius && dist[j] >= asTreeDistance(bruteDist[j])));
    }
  }
}

// Query points made from the tree's own values: the origin, listed points as
// they are, moved a little and halfway between two, the box's corners, and one
// that takes each coordinate from another point.
std::vector<std::vector<double>> queriesOf(QELkd_tree& tree, const std::vector<QELpt>& listed) {
  int d = tree.dim;
  std::vector<std::vector<double>> queries = {std::vector<double>(d, 0.0)};
  size_t m = listed.size();
  for (size_t j = 0; j < m && j < 3; j++) {
    std::vector<double> at(listed[j], listed[j] + d), moved = at, between = at;
    for (int c = 0; c < d; c++) {
      moved[c] += 0.25;
      between[c] = listed[j][c] / 2 + listed[(j + 1) % m][c] / 2;
    }
    queries.insert(queries.end(), {at, moved, between});
  }
  if (tree.boxLo != nullptr) {
    queries.emplace_back(tree.boxLo, tree.boxLo + d);
    queries.emplace_back(tree.boxHi, tree.boxHi + d);
  }
  if (m > 0) {
    std::vector<double> mixed(d);
    for (int c = 0; c < d; c++) mixed[c] = listed[(c + 1) % m][c];
    queries.push_back(mixed);
  }
  return queries;
}

void exercise(QELkd_tree& tree, bool bd) {
  int d = tree.theDim();
  std::vector<QELpt> listed = listedPoints(tree);
  for (std::vector<double>& q : queriesOf(tree, listed))
    compareWithBruteForce(tree, listed, q.data());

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
  // Now and then, for a choice just outside what a consistent tree holds.
  bool mischief() { return below(32) == 31; }

 private:
  const uint8_t* data_;
  size_t size_;
};

// Values that meet the edges of the format and of the arithmetic, with the
// doubles they read as; the last four the reader refuses (beyond the
// coordinate limit, beyond the largest double, not a number).
struct Value {
  const char* text;
  double value;
};
const Value VALUES[] = {{"0", 0.0},           {"1", 1.0},
                        {"-1", -1.0},         {"0.5", 0.5},
                        {"2.5", 2.5},         {"3", 3.0},
                        {"10", 10.0},         {"-0", -0.0},
                        {"1e300", 1e300},     {"-1e300", -1e300},
                        {"1e-320", 1e-320},   {"0.1", 0.1},
                        {"123456", 123456.0}, {"-2.75e7", -2.75e7},
                        {"7", 7.0},           {"4.94e-324", 4.94e-324},
                        {"1e308", 1e308},     {"1.79769313486232e+308", DBL_MAX},
                        {"1e999", HUGE_VAL},  {"nan", NAN}};
const int NUM_VALUES = sizeof VALUES / sizeof VALUES[0];
const int NUM_ACCEPTED_VALUES = NUM_VALUES - 4;

// Spells a tree one item at a time: mostly a tree that a builder could have
// made (every point in its leaf's cell, split bounds that are the cell's),
// now and then one item that breaks it, so that the fuzzer explores both
// tree shapes and refusals rather than spelling.
class Speller {
 public:
  Speller(Bytes& b, std::ostream& t) : b_(b), t_(t) {}

  void text() {
    dim_ = 1 + static_cast<int>(b_.below(3));
    int numPoints = static_cast<int>(b_.below(7));
    t_ << "#QEL 1.1.2\npoints " << dim_ << " " << numPoints << "\n";
    coord_.assign(static_cast<size_t>(numPoints), std::vector<int>(dim_));
    int start = numPoints > 0 ? static_cast<int>(b_.below(static_cast<unsigned>(numPoints))) : 0;
    for (int j = 0; j < numPoints; j++) {
      int i = (start + j) % numPoints;  // any order
      t_ << (b_.mischief() ? index(numPoints) : i);
      for (int d = 0; d < dim_; d++) {
        coord_[i][d] = b_.mischief() ? static_cast<int>(b_.below(NUM_VALUES))
                                     : static_cast<int>(b_.below(NUM_ACCEPTED_VALUES));
        t_ << " " << VALUES[coord_[i][d]].text;
      }
      t_ << "\n";
    }
    t_ << "tree " << dim_ << " " << numPoints << " " << 1 + static_cast<int>(b_.below(3)) << "\n";
    std::vector<int> ids;
    for (int i = 0; i < numPoints; i++) ids.push_back(i);
    std::vector<int> lo = boxCorner(ids, false), hi = boxCorner(ids, true);
    writeCorner(lo);
    writeCorner(hi);
    if (numPoints == 0 && b_.below(2) == 0) {
      t_ << "null\n";
      return;
    }
    // Leaves that list too few points make the reader warn.
    if (!ids.empty() && b_.below(8) == 0) ids.pop_back();
    node(ids, lo, hi);
  }

 private:
  Bytes& b_;
  std::ostream& t_;
  int dim_ = 1;
  std::vector<std::vector<int>> coord_;  // the value of each coordinate of each point

  double valueOf(int i, int d) const { return VALUES[coord_[i][d]].value; }

  // Mostly valid choices, now and then one just outside the valid range.
  int index(int n) {
    unsigned c = b_.below(16);
    if (c == 15) return n;
    if (c == 14) return -1;
    return n > 0 ? static_cast<int>(c % static_cast<unsigned>(n)) : 0;
  }

  // The values of the points' bounding box, mostly.
  std::vector<int> boxCorner(const std::vector<int>& ids, bool high) {
    std::vector<int> corner(dim_, 0);
    for (int d = 0; d < dim_; d++) {
      for (size_t j = 0; j < ids.size(); j++) {
        double v = valueOf(ids[j], d);
        if (j == 0 || (high ? v > VALUES[corner[d]].value : v < VALUES[corner[d]].value)) {
          corner[d] = coord_[ids[j]][d];
        }
      }
      if (b_.mischief()) corner[d] = static_cast<int>(b_.below(NUM_VALUES));
    }
    return corner;
  }

  void writeCorner(const std::vector<int>& corner) {
    for (int d = 0; d < dim_; d++) t_ << (d > 0 ? " " : "") << VALUES[corner[d]].text;
    t_ << "\n";
  }

  // A cut for the points on coordinate d: one of their values or a bound of
  // the cell, mostly.
  int cutValue(const std::vector<int>& ids, int d, const std::vector<int>& lo,
               const std::vector<int>& hi) {
    if (b_.mischief()) return static_cast<int>(b_.below(NUM_VALUES));
    unsigned c = b_.below(static_cast<unsigned>(ids.size() + 2));
    if (c == ids.size()) return lo[d];
    if (c == ids.size() + 1) return hi[d];
    return coord_[ids[c]][d];
  }

  // Writes the subtree of the points ids, whose cell is [lo, hi].
  void node(const std::vector<int>& ids, const std::vector<int>& lo, const std::vector<int>& hi) {
    unsigned kind = b_.below(10);
    if (kind == 9 && b_.mischief()) {
      t_ << "null\n";
    } else if (ids.empty() && !b_.mischief()) {
      t_ << "leaf 0\n";
    } else if (kind <= 3) {
      leaf(ids);
    } else if (kind <= 6) {
      split(ids, lo, hi);
    } else {
      shrink(ids, lo, hi);
    }
  }

  void leaf(const std::vector<int>& ids) {
    t_ << "leaf " << ids.size();
    for (int i : ids) t_ << " " << (b_.mischief() ? index(static_cast<int>(coord_.size())) : i);
    t_ << "\n";
  }

  void split(const std::vector<int>& ids, const std::vector<int>& lo, const std::vector<int>& hi) {
    int d = static_cast<int>(b_.below(static_cast<unsigned>(dim_)));
    int cut = cutValue(ids, d, lo, hi);
    int low = b_.mischief() ? static_cast<int>(b_.below(NUM_VALUES)) : lo[d];
    t_ << "split " << (b_.mischief() ? index(dim_) : d) << " " << VALUES[cut].text << " "
       << VALUES[low].text << " " << VALUES[hi[d]].text << "\n";
    // A point on the cut goes to either side.
    std::vector<int> lowIds, highIds;
    for (int i : ids) {
      double v = valueOf(i, d);
      bool below = v < VALUES[cut].value || (v == VALUES[cut].value && b_.below(2) == 0);
      (below ? lowIds : highIds).push_back(i);
    }
    std::vector<int> lowHi = hi, highLo = lo;
    lowHi[d] = cut;
    highLo[d] = cut;
    node(lowIds, lo, lowHi);
    node(highIds, highLo, hi);
  }

  void shrink(const std::vector<int>& ids, const std::vector<int>& lo, const std::vector<int>& hi) {
    // Some sides of the cell, each once, in the order a builder lists them.
    std::vector<std::pair<int, int>> sides;
    for (int d = 0; d < dim_; d++) {
      for (int side : {1, -1}) {
        if (b_.below(2) == 0) sides.emplace_back(d, side);
      }
    }
    if (!sides.empty() && b_.mischief()) sides.push_back(sides[0]);
    t_ << "shrink " << sides.size() + (b_.mischief() ? 1 : 0) << "\n";
    std::vector<int> innerLo = lo, innerHi = hi;
    for (const std::pair<int, int>& s : sides) {
      int d = s.first;
      int side = s.second;
      int cut = cutValue(ids, d, lo, hi);
      t_ << (b_.mischief() ? index(dim_) : d) << " " << VALUES[cut].text << " "
         << (b_.mischief() ? 0 : side) << "\n";
      double v = VALUES[cut].value;
      if (side > 0 && v > VALUES[innerLo[d]].value) innerLo[d] = cut;
      if (side < 0 && v < VALUES[innerHi[d]].value) innerHi[d] = cut;
    }
    // A point of the inner box may go to either child; the others go out.
    std::vector<int> inIds, outIds;
    for (int i : ids) {
      bool inside = true;
      for (int d = 0; d < dim_; d++) {
        double v = valueOf(i, d);
        inside = inside && VALUES[innerLo[d]].value <= v && v <= VALUES[innerHi[d]].value;
      }
      (inside && b_.below(4) != 0 ? inIds : outIds).push_back(i);
    }
    node(inIds, innerLo, innerHi);
    node(outIds, lo, hi);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text;
  if (size > 0 && data[0] < 8) {
    Bytes b(data + 1, size - 1);
    std::ostringstream t;
    Speller(b, t).text();
    text = t.str();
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
