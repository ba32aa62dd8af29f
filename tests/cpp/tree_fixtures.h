// Shared helpers of the tree and search tests: point arrays that release
// themselves, seeded generators of awkward data, a checker of the structural
// invariants of a built tree, and a text form of a tree's shape.
#ifndef VORN_TESTS_TREE_FIXTURES_H
#define VORN_TESTS_TREE_FIXTURES_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "datagen/generated_points.h"
#include "test_host.h"
#include "vorn.h"

namespace tree_fixtures {

// A QELptArray owned for the lifetime of the object.
class Points {
 public:
  Points(int n, int dim) : n_(n), dim_(dim), pa_(qelAllocPts(n, dim)) {
    for (int i = 0; i < n; i++) {
      for (int d = 0; d < dim; d++) pa_[i][d] = 0.0;
    }
  }
  // One row per point; every row has dim coordinates.
  Points(int dim, const std::vector<std::vector<double>>& rows)
      : Points(static_cast<int>(rows.size()), dim) {
    for (int i = 0; i < n_; i++) {
      for (int d = 0; d < dim_; d++) pa_[i][d] = rows[i][d];
    }
  }
  // One-dimensional points from their coordinates.
  static Points line(const std::vector<double>& xs) {
    Points p(static_cast<int>(xs.size()), 1);
    for (int i = 0; i < p.n(); i++) p[i][0] = xs[i];
    return p;
  }
  ~Points() {
    if (pa_ != nullptr) qelDeallocPts(pa_);
  }
  Points(Points&& other) noexcept : n_(other.n_), dim_(other.dim_), pa_(other.pa_) {
    other.pa_ = nullptr;
  }
  Points(const Points&) = delete;
  Points& operator=(const Points&) = delete;
  Points& operator=(Points&&) = delete;

  int n() const { return n_; }
  int dim() const { return dim_; }
  QELptArray pa() const { return pa_; }
  QELpt operator[](int i) const { return pa_[i]; }

 private:
  int n_;
  int dim_;
  QELptArray pa_;
};

// A single point owned for the lifetime of the object (a query point).
class Query {
 public:
  explicit Query(std::vector<double> coords) : c_(std::move(coords)) {}
  QELpt pt() { return c_.data(); }
  int dim() const { return static_cast<int>(c_.size()); }

 private:
  std::vector<double> c_;
};

// Seeded draws, the same on every platform (those of the benchmark's data).
using Rng = PortableRandom;

// Independent uniform coordinates in [-10, 10): no two distances are equal in
// practice.
inline Points randomPoints(int n, int dim, uint32_t seed) {
  Rng rng(seed);
  Points p(n, dim);
  for (int i = 0; i < n; i++) {
    for (int d = 0; d < dim; d++) p[i][d] = rng.uniform(-10.0, 10.0);
  }
  return p;
}

// A few tight clusters far apart, each with its own scale per coordinate: cells
// that crowd into a corner, long thin cells, and empty halves.
inline Points clusteredPoints(int n, int dim, uint32_t seed) {
  Rng rng(seed);
  int numClusters = 1 + rng.below(4);
  std::vector<std::vector<double>> centre(numClusters, std::vector<double>(dim));
  std::vector<std::vector<double>> scale(numClusters, std::vector<double>(dim));
  for (int c = 0; c < numClusters; c++) {
    for (int d = 0; d < dim; d++) {
      centre[c][d] = rng.uniform(-1000.0, 1000.0);
      scale[c][d] = rng.uniform(0.001, 2.0);
    }
  }
  Points p(n, dim);
  for (int i = 0; i < n; i++) {
    int c = rng.below(numClusters);
    for (int d = 0; d < dim; d++) p[i][d] = centre[c][d] + scale[c][d] * rng.uniform(-1.0, 1.0);
  }
  return p;
}

// Small integer coordinates 0 .. levels - 1: many points share coordinates, lie on
// cuts and sit at equal distances from a query; all sums stay exact.
inline Points tieHeavyPoints(int n, int dim, uint32_t seed, int levels = 3) {
  Rng rng(seed);
  Points p(n, dim);
  for (int i = 0; i < n; i++) {
    for (int d = 0; d < dim; d++) p[i][d] = rng.below(levels);
  }
  return p;
}

// n points that are copies of only `distinct` different points.
inline Points duplicateHeavyPoints(int n, int dim, uint32_t seed, int distinct) {
  Rng rng(seed);
  std::vector<std::vector<double>> base(distinct, std::vector<double>(dim));
  for (auto& b : base) {
    for (int d = 0; d < dim; d++) b[d] = rng.uniform(-5.0, 5.0);
  }
  Points p(n, dim);
  for (int i = 0; i < n; i++) {
    const std::vector<double>& b = base[rng.below(distinct)];
    for (int d = 0; d < dim; d++) p[i][d] = b[d];
  }
  return p;
}

// n copies of one point.
inline Points coincidentPoints(int n, int dim, double value) {
  Points p(n, dim);
  for (int i = 0; i < n; i++) {
    for (int d = 0; d < dim; d++) p[i][d] = value + d;
  }
  return p;
}

// The data kinds the table-driven tests sweep over.
enum class DataKind { Random, Clustered, TieHeavy, DuplicateHeavy };

inline const char* kindName(DataKind kind) {
  switch (kind) {
    case DataKind::Random: return "random";
    case DataKind::Clustered: return "clustered";
    case DataKind::TieHeavy: return "tie-heavy";
    case DataKind::DuplicateHeavy: return "duplicate-heavy";
  }
  return "?";
}

inline Points makePoints(DataKind kind, int n, int dim, uint32_t seed) {
  switch (kind) {
    case DataKind::Random: return randomPoints(n, dim, seed);
    case DataKind::Clustered: return clusteredPoints(n, dim, seed);
    case DataKind::TieHeavy: return tieHeavyPoints(n, dim, seed);
    case DataKind::DuplicateHeavy: return duplicateHeavyPoints(n, dim, seed, 1 + n / 10);
  }
  return randomPoints(n, dim, seed);
}

// Runs f, which must end in a fatal report, and checks the message the host got.
inline void expectFatal(const std::function<void()>& f, const std::string& message) {
  test_host::clear();
  EXPECT_THROW(f(), QELtestFatal);
  ASSERT_EQ(test_host::errors.size(), 1u);
  EXPECT_EQ(test_host::errors[0], "VORN: " + message);
  test_host::clear();
}

// What the structural check found, beside the problems themselves.
struct TreeReport {
  std::vector<std::string> problems;
  int leaves = 0;  // leaves other than the shared empty one
  int splits = 0;
  int shrinks = 0;
  int trivialRefs = 0;  // references to KD_TRIVIAL
  int maxDepth = 0;
};

// Walks a built tree and checks what every tree must satisfy: each index once in
// pointIndex; buckets cover pointIndex from the first entry to the last, low
// side before high side, inner child before outer child; no bucket above the
// bucket size; every point inside its cell, where cells are derived from the
// bounding box by the cuts and the inner boxes, and outside every inner box
// that an outer child leaves out; split bounds that match the cell; shrink
// half-spaces in ascending dimension, low side first, each strictly inside the
// cell. Records at most a few problems.
class TreeChecker {
 public:
  explicit TreeChecker(const QELkd_tree& tree) : t_(tree) {}

  TreeReport run() {
    int n = t_.numPoints;
    int dim = t_.dim;
    if (t_.pointIndex == nullptr) problem("pointIndex is null");
    if (n == 0) {
      if (t_.root != nullptr) problem("a tree without points has a root");
      if (t_.boxLo != nullptr || t_.boxHi != nullptr) problem("a tree without points has a box");
      return report_;
    }
    if (t_.root == nullptr || t_.boxLo == nullptr || t_.boxHi == nullptr) {
      problem("a tree with points lacks its root or its box");
      return report_;
    }
    std::vector<int> seen(n, 0);
    for (int i = 0; i < n; i++) {
      int idx = t_.pointIndex[i];
      if (idx < 0 || idx >= n) {
        problem("pointIndex holds " + std::to_string(idx));
        return report_;
      }
      seen[idx]++;
    }
    for (int i = 0; i < n; i++) {
      if (seen[i] != 1)
        problem("index " + std::to_string(i) + " occurs " + std::to_string(seen[i]) + " times");
    }
    // The box is the bounding box of all points.
    for (int d = 0; d < dim; d++) {
      double lo = t_.points[0][d], hi = lo;
      for (int i = 1; i < n; i++) {
        lo = std::min(lo, t_.points[i][d]);
        hi = std::max(hi, t_.points[i][d]);
      }
      if (t_.boxLo[d] != lo || t_.boxHi[d] != hi)
        problem("the box is not the points' bounding box");
    }
    Box cell{std::vector<double>(t_.boxLo, t_.boxLo + dim),
             std::vector<double>(t_.boxHi, t_.boxHi + dim)};
    walk(t_.root, cell, 0);
    if (cursor_ != n)
      problem("buckets cover " + std::to_string(cursor_) + " of " + std::to_string(n) + " entries");
    return report_;
  }

 private:
  struct Box {
    std::vector<double> lo, hi;
  };

  void problem(const std::string& what) {
    if (report_.problems.size() < 8) report_.problems.push_back(what);
  }

  static bool inside(const Box& b, QELpt p) {
    for (size_t d = 0; d < b.lo.size(); d++) {
      if (p[d] < b.lo[d] || p[d] > b.hi[d]) return false;
    }
    return true;
  }

  void walk(QELkd_node* node, Box& cell, int depth) {
    if (depth > report_.maxDepth) report_.maxDepth = depth;
    if (node == nullptr) {
      problem("null child");
      return;
    }
    if (node == KD_TRIVIAL) {
      report_.trivialRefs++;
      if (KD_TRIVIAL->count != 0) problem("KD_TRIVIAL holds points");
      return;
    }
    if (auto* leaf = dynamic_cast<QELkd_leaf*>(node)) return checkLeaf(*leaf, cell);
    if (auto* split = dynamic_cast<QELkd_split*>(node)) return checkSplit(*split, cell, depth);
    if (auto* shrink = dynamic_cast<QELbd_shrink*>(node)) return checkShrink(*shrink, cell, depth);
    problem("unknown node kind");
  }

  void checkLeaf(const QELkd_leaf& leaf, const Box& cell) {
    report_.leaves++;
    if (leaf.count < 1 || leaf.count > t_.bucketSize) {
      problem("a leaf holds " + std::to_string(leaf.count) + " points");
      return;
    }
    if (leaf.bucket != t_.pointIndex + cursor_) {
      problem("a bucket does not start at entry " + std::to_string(cursor_));
    }
    for (int i = 0; i < leaf.count; i++) {
      QELpt p = t_.points[leaf.bucket[i]];
      if (!inside(cell, p))
        problem("point " + std::to_string(leaf.bucket[i]) + " lies outside its cell");
      for (const Box& ex : excluded_) {
        if (inside(ex, p))
          problem("point " + std::to_string(leaf.bucket[i]) +
                  " lies in an inner box it was left out of");
      }
    }
    cursor_ += leaf.count;
  }

  void checkSplit(const QELkd_split& s, Box& cell, int depth) {
    report_.splits++;
    int cd = s.cutDim;
    if (cd < 0 || cd >= t_.dim) {
      problem("cutDim " + std::to_string(cd));
      return;
    }
    if (s.loBound != cell.lo[cd] || s.hiBound != cell.hi[cd])
      problem("split bounds differ from the cell");
    if (!(cell.lo[cd] <= s.cutVal && s.cutVal <= cell.hi[cd])) problem("cutVal outside the cell");
    double lo = cell.lo[cd], hi = cell.hi[cd];
    cell.hi[cd] = s.cutVal;
    walk(s.lowChild, cell, depth + 1);
    cell.hi[cd] = hi;
    cell.lo[cd] = s.cutVal;
    walk(s.highChild, cell, depth + 1);
    cell.lo[cd] = lo;
  }

  void checkShrink(const QELbd_shrink& s, Box& cell, int depth) {
    report_.shrinks++;
    Box inner = cell;
    int lastKey = -1;
    for (int i = 0; i < s.numBounds; i++) {
      const QELorthHalfSpace& h = s.bounds[i];
      if (h.cutDim < 0 || h.cutDim >= t_.dim || (h.side != 1 && h.side != -1)) {
        problem("malformed half-space");
        return;
      }
      int key = 2 * h.cutDim + (h.side == 1 ? 0 : 1);  // ascending dimension, low side first
      if (key <= lastKey) problem("half-spaces out of order");
      lastKey = key;
      int d = h.cutDim;
      if (h.side == 1) {
        if (!(h.cutVal > cell.lo[d] && h.cutVal <= cell.hi[d]))
          problem("a low wall not inside the cell");
        inner.lo[d] = h.cutVal;
      } else {
        if (!(h.cutVal < cell.hi[d] && h.cutVal >= cell.lo[d]))
          problem("a high wall not inside the cell");
        inner.hi[d] = h.cutVal;
      }
    }
    for (int d = 0; d < t_.dim; d++) {
      if (inner.lo[d] > inner.hi[d]) problem("an empty inner box");
    }
    walk(s.inChild, inner, depth + 1);
    excluded_.push_back(inner);
    walk(s.outChild, cell, depth + 1);
    excluded_.pop_back();
  }

  const QELkd_tree& t_;
  TreeReport report_;
  int cursor_ = 0;
  std::vector<Box> excluded_;  // inner boxes left out by the outer children on the path
};

inline TreeReport checkTree(const QELkd_tree& tree) { return TreeChecker(tree).run(); }

// Exact text of a double, so that equal shapes mean bit-equal cuts.
inline std::string exact(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a", v);
  return buf;
}

inline void shapeOf(const QELkd_node* node, std::ostream& out) {
  if (node == nullptr) {
    out << "null";
  } else if (node == KD_TRIVIAL) {
    out << "T";
  } else if (auto* leaf = dynamic_cast<const QELkd_leaf*>(node)) {
    out << "L(";
    for (int i = 0; i < leaf->count; i++) out << (i ? " " : "") << leaf->bucket[i];
    out << ")";
  } else if (auto* s = dynamic_cast<const QELkd_split*>(node)) {
    out << "S(" << s->cutDim << " " << exact(s->cutVal) << " [" << exact(s->loBound) << " "
        << exact(s->hiBound) << "] ";
    shapeOf(s->lowChild, out);
    out << " ";
    shapeOf(s->highChild, out);
    out << ")";
  } else if (auto* b = dynamic_cast<const QELbd_shrink*>(node)) {
    out << "B(";
    for (int i = 0; i < b->numBounds; i++) {
      out << b->bounds[i].cutDim << (b->bounds[i].side > 0 ? ">=" : "<=")
          << exact(b->bounds[i].cutVal) << " ";
    }
    shapeOf(b->inChild, out);
    out << " ";
    shapeOf(b->outChild, out);
    out << ")";
  } else {
    out << "?";
  }
}

// The whole shape of a tree: every cut, every inner box, every bucket in order.
inline std::string shapeOf(const QELkd_tree& tree) {
  std::ostringstream out;
  shapeOf(tree.root, out);
  return out.str();
}

// Expected shapes written by hand, in the text form of shapeOf.
namespace shape {
inline std::string T() { return "T"; }
inline std::string L(const std::vector<int>& bucket) {
  std::string s = "L(";
  for (size_t i = 0; i < bucket.size(); i++) s += (i ? " " : "") + std::to_string(bucket[i]);
  return s + ")";
}
inline std::string S(int cutDim, double cutVal, double lo, double hi, const std::string& low,
                     const std::string& high) {
  return "S(" + std::to_string(cutDim) + " " + exact(cutVal) + " [" + exact(lo) + " " + exact(hi) +
         "] " + low + " " + high + ")";
}
// Walls as (cutDim, cutVal, side).
inline std::string B(const std::vector<QELorthHalfSpace>& walls, const std::string& in,
                     const std::string& out) {
  std::string s = "B(";
  for (const QELorthHalfSpace& h : walls) {
    s += std::to_string(h.cutDim) + (h.side > 0 ? ">=" : "<=") + exact(h.cutVal) + " ";
  }
  return s + in + " " + out + ")";
}
}  // namespace shape

// Number of points in the buckets below a node.
inline int pointsBelow(const QELkd_node* node) {
  if (node == nullptr || node == KD_TRIVIAL) return 0;
  if (auto* leaf = dynamic_cast<const QELkd_leaf*>(node)) return leaf->count;
  if (auto* s = dynamic_cast<const QELkd_split*>(node))
    return pointsBelow(s->lowChild) + pointsBelow(s->highChild);
  if (auto* b = dynamic_cast<const QELbd_shrink*>(node))
    return pointsBelow(b->inChild) + pointsBelow(b->outChild);
  return 0;
}

// The geometric data of a deep sliding-midpoint tree: for each coordinate j < d,
// m points whose coordinate j is 2^0, 2^-1, ..., 2^-(m - 1) and whose other
// coordinates are 0, then one point at the origin; d m + 1 points in all.
// Each cut slides onto the largest remaining coordinate and peels one point,
// so the tree is about as deep as the data is long (d = 50 and m = 1070 give
// a depth of about 53,450).
inline Points geometricPoints(int m, int d) {
  Points p(d * m + 1, d);
  for (int j = 0; j < d; j++) {
    for (int i = 0; i < m; i++) p[j * m + i][j] = std::ldexp(1.0, -i);
  }
  return p;
}

// The rule under which deepTreePoints build a deep tree.
const QELsplitRule DEEP_TREE_RULE = QEL_SPLIT_MIDPT;
const int DEEP_TREE_DIM = 50;

// Three points of dimension 50 whose midpoint tree (DEEP_TREE_RULE, buckets of
// 1, no shrinking) is deeper than 100,000 levels, yet cheap to build and search: the
// origin, a point with every coordinate 2^-1074 (the smallest double) and one
// with every coordinate 2^996, within the coordinate domain. After the first
// cut takes the far point away, every cut halves the longest side of a cell
// that still holds both close points and leaves the other side empty,
// coordinate after coordinate, until a side is as short as 2^-1073: about
// 50 x 2069 cuts. All distances between them stay finite.
inline Points deepTreePoints() {
  Points p(3, DEEP_TREE_DIM);
  for (int d = 0; d < DEEP_TREE_DIM; d++) {
    p[1][d] = std::ldexp(1.0, -1074);
    p[2][d] = std::ldexp(1.0, 996);
  }
  return p;
}

// The nodes of a subtree in the order of a recursive walk (a node, then its
// low or inner subtree, then its high or outer one), found without recursion.
inline std::vector<const QELkd_node*> preorder(const QELkd_node* root) {
  std::vector<const QELkd_node*> order;
  std::vector<const QELkd_node*> open{root};
  while (!open.empty()) {
    const QELkd_node* node = open.back();
    open.pop_back();
    order.push_back(node);
    if (auto* s = dynamic_cast<const QELkd_split*>(node)) {
      open.push_back(s->highChild);
      open.push_back(s->lowChild);
    } else if (auto* b = dynamic_cast<const QELbd_shrink*>(node)) {
      open.push_back(b->outChild);
      open.push_back(b->inChild);
    }
  }
  return order;
}

// One node's own content, without its children, in the text form of shapeOf.
inline std::string nodeText(const QELkd_node* node) {
  std::ostringstream out;
  if (node == nullptr || node == KD_TRIVIAL) {
    shapeOf(node, out);
  } else if (auto* s = dynamic_cast<const QELkd_split*>(node)) {
    out << "S(" << s->cutDim << " " << exact(s->cutVal) << " [" << exact(s->loBound) << " "
        << exact(s->hiBound) << "])";
  } else if (auto* b = dynamic_cast<const QELbd_shrink*>(node)) {
    out << "B(";
    for (int i = 0; i < b->numBounds; i++) {
      out << b->bounds[i].cutDim << (b->bounds[i].side > 0 ? ">=" : "<=")
          << exact(b->bounds[i].cutVal) << " ";
    }
    out << ")";
  } else {
    shapeOf(node, out);  // a leaf, or a node of another class
  }
  return out.str();
}

// The nodes of a subtree as nodeText gives them, in preorder: equal lists mean
// equal trees, whatever their depth.
inline std::vector<std::string> nodeTexts(const QELkd_node* root) {
  std::vector<std::string> texts;
  for (const QELkd_node* node : preorder(root)) texts.push_back(nodeText(node));
  return texts;
}

// The depth of a subtree (0 for a single leaf, and for null or KD_TRIVIAL),
// found without recursion, so that it can measure a tree of any depth.
inline int treeDepth(const QELkd_node* root) {
  int deepest = 0;
  std::vector<std::pair<const QELkd_node*, int>> open{{root, 0}};
  while (!open.empty()) {
    const QELkd_node* node = open.back().first;
    int depth = open.back().second;
    open.pop_back();
    deepest = std::max(deepest, depth);
    if (auto* s = dynamic_cast<const QELkd_split*>(node)) {
      open.push_back({s->lowChild, depth + 1});
      open.push_back({s->highChild, depth + 1});
    } else if (auto* b = dynamic_cast<const QELbd_shrink*>(node)) {
      open.push_back({b->inChild, depth + 1});
      open.push_back({b->outChild, depth + 1});
    }
  }
  return deepest;
}

// A copy of pts in an array of its own, as an owner that may reorder it holds
// one; freed the way qelStoreInLeafOrder's result says.
class OwnedCopy {
 public:
  explicit OwnedCopy(const Points& pts) : pa_(qelAllocPts(pts.n(), pts.dim())) {
    for (int i = 0; i < pts.n(); i++) {
      for (int d = 0; d < pts.dim(); d++) pa_[i][d] = pts[i][d];
    }
  }
  ~OwnedCopy() { qelDeallocPtsOfBlock(pa_, block_); }
  OwnedCopy(const OwnedCopy&) = delete;
  OwnedCopy& operator=(const OwnedCopy&) = delete;

  QELptArray pa() const { return pa_; }
  void reorder(QELkd_tree& tree) { block_ = qelStoreInLeafOrder(tree); }
  QELpt block() const { return block_; }

 private:
  QELptArray pa_;
  QELpt block_ = nullptr;
};

const QELsplitRule ALL_SPLIT_RULES[] = {QEL_SPLIT_KD, QEL_SPLIT_MIDPT, QEL_SPLIT_FAIR,
                                        QEL_SPLIT_SL_MIDPT, QEL_SPLIT_SL_FAIR};
const QELshrinkRule ALL_SHRINK_RULES[] = {QEL_SHRINK_NONE, QEL_SHRINK_SIMPLE, QEL_SHRINK_CENTROID,
                                          QEL_SHRINK_SUGGEST};

}  // namespace tree_fixtures

#endif
