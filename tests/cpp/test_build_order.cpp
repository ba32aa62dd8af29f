// The builder replays the plain recursion exactly: the same calls of the rule
// on the same cells and points in the same order, the same nodes, the same
// index permutation, and nodes laid out in the order the recursion makes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "test_host.h"
#include "tree_fixtures.h"
#include "vorn.h"

using namespace tree_fixtures;

namespace {

// The rule being recorded, and what every call of it received and gave.
QELsplitProc recordedRule = nullptr;
QELindexArray recordedBase = nullptr;
std::vector<std::string>* ruleCalls = nullptr;

void recordingRule(QELptArray pa, QELindexArray idx, const QELorthRect& cell, int n, int dim,
                   int& cutDim, double& cutVal, int& numLow) {
  std::ostringstream call;
  call << "at " << (idx - recordedBase) << " n " << n << " cell";
  for (int d = 0; d < dim; d++)
    call << " [" << exact(cell.lo[d]) << " " << exact(cell.hi[d]) << "]";
  recordedRule(pa, idx, cell, n, dim, cutDim, cutVal, numLow);
  call << " gives " << cutDim << " " << exact(cutVal) << " " << numLow;
  ruleCalls->push_back(call.str());
}

bool allCoincide(QELptArray pa, QELindexArray idx, int n, int dim) {
  for (int i = 1; i < n; i++) {
    for (int d = 0; d < dim; d++) {
      if (!(pa[idx[i]][d] == pa[idx[0]][d])) return false;
    }
  }
  return true;
}

// The first side of the cell, low before high, off the point p.
bool offSide(int dim, const QELorthRect& cell, QELpt p, int& side, bool& low) {
  for (side = 0; side < dim; side++) {
    low = cell.lo[side] < p[side];
    if (low || p[side] < cell.hi[side]) return true;
  }
  return false;
}

bool wallsAround(int dim, const QELorthRect& cell, QELpt p) {
  for (int d = 0; d < dim; d++) {
    if (!(cell.lo[d] < p[d] || p[d] < cell.hi[d])) return false;
  }
  return true;
}

bool contains(int dim, const QELorthRect& outer, const QELorthRect& inner) {
  for (int d = 0; d < dim; d++) {
    if (outer.lo[d] > inner.lo[d] || outer.hi[d] < inner.hi[d]) return false;
  }
  return true;
}

// The construction written as the recursion it is, from the exported
// functions, its nodes on the heap. shrink < 0: a kd-tree.
struct Recursion {
  QELptArray pa;
  int dim;
  int bs;
  QELsplitProc rule;
  int shrink;

  QELkd_ptr build(QELindexArray idx, int n, QELorthRect& cell) {
    if (n <= bs) return n == 0 ? KD_TRIVIAL : new QELkd_leaf(n, idx);
    if (shrink > 0 && allCoincide(pa, idx, n, dim)) {
      // Coinciding points get no rule: shrunk onto their point with walls all
      // round, else a cut towards it, else (the cell is the point) a split.
      QELpt p = pa[idx[0]];
      if (wallsAround(dim, cell, p)) {
        QELorthRect point(dim, p, p);
        return shrinkTo(point, idx, n, n, cell);
      }
      int cd, numLow;
      double cv;
      if (towardPoint(idx, n, cell, cd, cv, numLow)) return splitAt(idx, n, cell, cd, cv, numLow);
    } else if (shrink >= 0) {
      QELorthRect inner(dim);
      QELcellChoice choice =
          selectDecomp(pa, idx, n, dim, cell, rule, static_cast<QELshrinkRule>(shrink), inner);
      int numInside = 0;
      if (choice == QEL_CELL_SHRINK) qelBoxSplit(pa, idx, n, dim, inner, numInside);
      // An inner box that divides nothing: no point inside, or every point and the whole cell.
      bool divides = numInside > 0 && (numInside < n || !contains(dim, inner, cell));
      if (choice == QEL_CELL_SHRINK && divides) return shrinkTo(inner, idx, n, numInside, cell);
    }
    int cd, numLow;
    double cv;
    split(idx, n, cell, cd, cv, numLow);
    return splitAt(idx, n, cell, cd, cv, numLow);
  }

  QELkd_ptr shrinkTo(QELorthRect& inner, QELindexArray idx, int n, int numInside,
                     QELorthRect& cell) {
    QELkd_ptr in = build(idx, numInside, inner);
    QELkd_ptr out = build(idx + numInside, n - numInside, cell);
    int numBounds;
    QELorthHSArray bounds;
    qelBox2Bnds(inner, cell, dim, numBounds, bounds);
    return new QELbd_shrink(numBounds, bounds, in, out);
  }

  QELkd_ptr splitAt(QELindexArray idx, int n, QELorthRect& cell, int cd, double cv, int numLow) {
    double lv = cell.lo[cd], hv = cell.hi[cd];
    cell.hi[cd] = cv;
    QELkd_ptr low = build(idx, numLow, cell);
    cell.hi[cd] = hv;
    cell.lo[cd] = cv;
    QELkd_ptr high = build(idx + numLow, n - numLow, cell);
    cell.lo[cd] = lv;
    return new QELkd_split(cd, cv, lv, hv, low, high);
  }

  // A cut at the coinciding points' coordinate on the cell's first side off
  // their point, the points all on the side that keeps it.
  bool towardPoint(QELindexArray idx, int n, const QELorthRect& cell, int& cd, double& cv,
                   int& numLow) {
    bool low;
    if (!offSide(dim, cell, pa[idx[0]], cd, low)) return false;
    cv = pa[idx[0]][cd];
    numLow = low ? 0 : n;
    return true;
  }

  // The rule, unless the side with more than half of the points keeps the whole
  // cell: then the median if that side holds every point; if the points
  // coincide, a cut towards their point, or the median once the cell is it.
  // Coinciding points all on one side of a cut that narrows their cell: a cut
  // towards their point instead.
  void split(QELindexArray idx, int n, const QELorthRect& cell, int& cd, double& cv, int& numLow) {
    rule(pa, idx, cell, n, dim, cd, cv, numLow);
    bool lowKeeps = numLow > n / 2 && !(cv < cell.hi[cd]);
    bool highKeeps = numLow < n / 2 && !(cv > cell.lo[cd]);
    bool everyPoint = numLow == 0 || numLow == n;
    if (!lowKeeps && !highKeeps) {
      if (everyPoint && allCoincide(pa, idx, n, dim)) towardPoint(idx, n, cell, cd, cv, numLow);
      return;
    }
    if (everyPoint ||
        (allCoincide(pa, idx, n, dim) && !towardPoint(idx, n, cell, cd, cv, numLow))) {
      kd_split(pa, idx, cell, n, dim, cd, cv, numLow);
    }
  }
};

struct NodeDeleter {
  void operator()(QELkd_node* node) const { qelDeleteNode(node); }
};
typedef std::unique_ptr<QELkd_node, NodeDeleter> Subtree;

// A subtree built over the identity permutation in the points' bounding box,
// with the rule calls it made.
struct Built {
  std::vector<QELindex> idx;
  Subtree root;
  std::vector<std::string> calls;
};

Built buildWith(const Points& pts, int bs, QELsplitRule split, int shrink, bool byRecursion) {
  Built b;
  for (int i = 0; i < pts.n(); i++) b.idx.push_back(i);
  QELorthRect cell(pts.dim());
  qelEnclRect(pts.pa(), b.idx.data(), pts.n(), pts.dim(), cell);
  recordedRule = qelSplitProcOf(split);
  recordedBase = b.idx.data();
  ruleCalls = &b.calls;
  if (byRecursion) {
    Recursion r{pts.pa(), pts.dim(), bs, recordingRule, shrink};
    b.root.reset(r.build(b.idx.data(), pts.n(), cell));
  } else if (shrink < 0) {
    b.root.reset(rkd_tree(pts.pa(), b.idx.data(), pts.n(), pts.dim(), bs, cell, recordingRule));
  } else {
    b.root.reset(rbd_tree(pts.pa(), b.idx.data(), pts.n(), pts.dim(), bs, cell, recordingRule,
                          static_cast<QELshrinkRule>(shrink)));
  }
  ruleCalls = nullptr;
  return b;
}

// The nodes of a subtree in the order a recursion makes them: children first.
std::vector<const QELkd_node*> postorder(const QELkd_node* root) {
  // A preorder that takes the high child before the low one, reversed.
  std::vector<const QELkd_node*> swapped;
  std::vector<const QELkd_node*> open{root};
  while (!open.empty()) {
    const QELkd_node* node = open.back();
    open.pop_back();
    swapped.push_back(node);
    if (auto* s = dynamic_cast<const QELkd_split*>(node)) {
      open.push_back(s->lowChild);
      open.push_back(s->highChild);
    } else if (auto* b = dynamic_cast<const QELbd_shrink*>(node)) {
      open.push_back(b->inChild);
      open.push_back(b->outChild);
    }
  }
  return std::vector<const QELkd_node*>(swapped.rbegin(), swapped.rend());
}

}  // namespace

TEST(BuildOrder, TheBuilderReplaysTheRecursion) {
  QELkd_tree makesTheSharedLeaf(0, 1, 1);
  uint32_t seed = 900;
  int compared = 0;
  for (DataKind kind :
       {DataKind::Random, DataKind::Clustered, DataKind::TieHeavy, DataKind::DuplicateHeavy}) {
    for (int dim : {1, 2, 4}) {
      Points pts = makePoints(kind, 300, dim, ++seed);
      for (QELsplitRule split : ALL_SPLIT_RULES) {
        for (int shrink : {-1, 0, 1, 2}) {
          for (int bs : {1, 3}) {
            SCOPED_TRACE(::testing::Message() << kindName(kind) << " dim " << dim << " split "
                                              << split << " shrink " << shrink << " bs " << bs);
            Built expected = buildWith(pts, bs, split, shrink, true);
            Built got = buildWith(pts, bs, split, shrink, false);
            EXPECT_TRUE(got.calls == expected.calls);
            EXPECT_EQ(got.idx, expected.idx);
            EXPECT_TRUE(nodeTexts(got.root.get()) == nodeTexts(expected.root.get()));
            compared += static_cast<int>(expected.calls.size());
          }
        }
      }
    }
  }
  EXPECT_GT(compared, 10000);
}

// Without the shared empty leaf (no tree made yet), empty sides are null, as
// the recursion makes them.
TEST(BuildOrder, EmptySidesBeforeAnyTreeIsMade) {
  qelClose();
  Points pts = clusteredPoints(300, 2, 77);
  for (int shrink : {-1, 1}) {
    Built expected = buildWith(pts, 1, QEL_SPLIT_MIDPT, shrink, true);
    Built got = buildWith(pts, 1, QEL_SPLIT_MIDPT, shrink, false);
    EXPECT_TRUE(got.calls == expected.calls);
    EXPECT_TRUE(nodeTexts(got.root.get()) == nodeTexts(expected.root.get()));
    EXPECT_EQ(got.idx, expected.idx);
    std::vector<std::string> texts = nodeTexts(got.root.get());
    EXPECT_GT(std::count(texts.begin(), texts.end(), "null"), 0) << "shrink " << shrink;
  }
  EXPECT_EQ(KD_TRIVIAL, nullptr);
}

// The constructors read the points through their coordinate block and put the
// nodes in the tree's arena: still the same tree. And the nodes lie in memory
// in the order the recursion makes them, which shows where they all fit in the
// arena's first chunk: in kd-trees with buckets of 1 under the rules that never
// leave a side empty (n leaves and n - 1 splits).
TEST(BuildOrder, TheConstructorsBuildTheRecursionsTreeInItsOrder) {
  uint32_t seed = 950;
  for (DataKind kind : {DataKind::Random, DataKind::Clustered, DataKind::DuplicateHeavy}) {
    for (int dim : {2, 3}) {
      Points pts = makePoints(kind, 2000, dim, ++seed);
      for (QELsplitRule split : ALL_SPLIT_RULES) {
        for (int shrink : {-1, 1, 2}) {
          for (int bs : {1, 2}) {
            SCOPED_TRACE(::testing::Message() << kindName(kind) << " dim " << dim << " split "
                                              << split << " shrink " << shrink << " bs " << bs);
            Built expected = buildWith(pts, bs, split, shrink, true);
            std::unique_ptr<QELkd_tree> tree;
            if (shrink < 0) {
              tree = std::make_unique<QELkd_tree>(pts.pa(), pts.n(), dim, bs, split);
            } else {
              tree = std::make_unique<QELbd_tree>(pts.pa(), pts.n(), dim, bs, split,
                                                  static_cast<QELshrinkRule>(shrink));
            }
            EXPECT_TRUE(nodeTexts(tree->root) == nodeTexts(expected.root.get()));
            EXPECT_EQ(std::vector<QELindex>(tree->pointIndex, tree->pointIndex + pts.n()),
                      expected.idx);
            bool oneChunk =
                shrink < 0 && bs == 1 && (split == QEL_SPLIT_KD || split == QEL_SPLIT_SL_MIDPT);
            if (oneChunk) {
              const QELkd_node* last = nullptr;
              int outOfOrder = 0;
              for (const QELkd_node* node : postorder(tree->root)) {
                if (node == KD_TRIVIAL) continue;
                if (last != nullptr && !std::less<const QELkd_node*>()(last, node)) outOfOrder++;
                last = node;
              }
              EXPECT_EQ(outOfOrder, 0);
            }
          }
        }
      }
    }
  }
}
