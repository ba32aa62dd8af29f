// The printout, the tree statistics and the sample accumulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "test_host.h"
#include "vorn.h"

namespace {

// Points given coordinate by coordinate, point after point; freed last.
struct Points {
  int n;
  int dim;
  QELptArray pa;
  // The list is flat, so coordinate j belongs to point j / dim at position j % dim: with dim 2, j
  // = 3 writes pa[1][1]. It must hold no more than n * dim values, because the loop takes its
  // length from the list and not from n. An empty list skips the loop, which is how the trees
  // without points are set up.
  Points(int n_, int dim_, std::initializer_list<double> coords)
      : n(n_), dim(dim_), pa(qelAllocPts(n_, dim_)) {
    int j = 0;
    for (double c : coords) {
      pa[j / dim][j % dim] = c;
      j++;
    }
  }
  ~Points() { qelDeallocPts(pa); }
  // The destructor frees pa, so a copied Points would free the same array a second time.
  Points(const Points&) = delete;
  Points& operator=(const Points&) = delete;
};

// The fresh string stream has the default precision of six significant digits, which the expected
// texts rely on.
std::string printOf(QELkd_tree& tree, QELbool withPoints) {
  std::ostringstream out;
  tree.Print(withPoints, out);
  return out.str();
}

QELkdStats statsOf(QELkd_tree& tree) {
  QELkdStats st;
  st.numLeaves = -7;  // getStats must clear what the caller left in the record
  tree.getStats(st);
  return st;
}

// A tree of the caller's design: the skeleton owns the box and the nodes set here.
void setBox(QELkd_tree& t, std::initializer_list<double> lo, std::initializer_list<double> hi) {
  // Each list must give exactly t.dim values: fewer would leave zeros in the corner, more would
  // write past its end. The index d starts again at 0 for the second corner.
  t.boxLo = qelAllocPt(t.dim, 0.0);
  t.boxHi = qelAllocPt(t.dim, 0.0);
  int d = 0;
  for (double v : lo) t.boxLo[d++] = v;
  d = 0;
  for (double v : hi) t.boxHi[d++] = v;
}

TEST(Print, TreeWithoutPoints) {
  Points none(0, 2, {});
  QELkd_tree t(none.pa, 0, 2, 1);
  EXPECT_EQ(printOf(t, QELfalse), "QEL Version 1.1.2\n    Null tree.\n");
  // The points header appears even when no point follows it.
  EXPECT_EQ(printOf(t, QELtrue), "QEL Version 1.1.2\n    Points:\n    Null tree.\n");
}

TEST(Print, TwoOneDimensionalPointsUnderTheKdRule) {
  Points p(2, 1, {0, 1});
  QELkd_tree t(p.pa, 2, 1, 1, QEL_SPLIT_KD);
  // The high child comes first, then the split, then the low child, so the text reads as the tree
  // turned on its side. The cut at 0.5 puts point 1 (at 1) into the leaf above and point 0 into
  // the leaf below; lbnd and hbnd are the ends of the cell along the cut dimension.
  const std::string nodes =
      "    ..Leaf n=1 <1>\n"
      "    Split cd=0 cv=0.5 lbnd=0 hbnd=1\n"
      "    ..Leaf n=1 <0>\n";
  EXPECT_EQ(printOf(t, QELfalse), "QEL Version 1.1.2\n" + nodes);
  EXPECT_EQ(printOf(t, QELtrue), "QEL Version 1.1.2\n    Points:\n\t0: 0\n\t1: 1\n" + nodes);
}

TEST(Print, PointsAndBucketIndicesAreListedInOrder) {
  Points p(3, 2, {1, 2.5, -3, 0.25, 7, 7});
  // A bucket size of 5 holds all three points, so the root is itself a leaf and its line carries
  // no dots for depth.
  QELkd_tree t(p.pa, 3, 2, 5);
  EXPECT_EQ(printOf(t, QELtrue),
            "QEL Version 1.1.2\n    Points:\n\t0: 1 2.5\n\t1: -3 0.25\n\t2: 7 7\n"
            "    Leaf n=3 <0,1,2>\n");
}

// Printing sets no precision of its own: the stream's settings show.
TEST(Print, UsesTheStreamsFormatting) {
  Points p(2, 1, {0, 2.0 / 3.0});
  QELkd_tree t(p.pa, 2, 1, 1, QEL_SPLIT_KD);
  std::ostringstream out;
  t.Print(QELfalse, out);
  // The cut lies halfway between 0 and 2/3, a value with no short decimal form, so the number of
  // digits printed reveals the precision in use.
  EXPECT_NE(out.str().find("Split cd=0 cv=0.333333 lbnd=0 hbnd=0.666667\n"), std::string::npos);
  std::ostringstream precise;
  precise.precision(3);
  t.Print(QELfalse, precise);
  EXPECT_NE(precise.str().find("Split cd=0 cv=0.333 lbnd=0 hbnd=0.667\n"), std::string::npos);
  EXPECT_EQ(precise.precision(), 3);
}

// A cut whose low side is empty: the shared leaf prints as trivial and counts
// as a leaf of its own.
class TrivialLowSide : public ::testing::Test {
 protected:
  // Declared before t, so that it is destroyed after it: the tree refers to this array until its
  // own destructor has run.
  Points p{2, 1, {1, 2}};
  // This constructor takes sizes but no points and builds no nodes; SetUp supplies the points, the
  // box and the root. The expected bucket <0,1> depends on pointIndex already listing the points
  // in order.
  QELkd_tree t{2, 1, 2};
  void SetUp() override {
    t.points = p.pa;
    setBox(t, {0}, {2});
    // Both points, at 1 and 2, lie above the cut at 0.5, so the high leaf takes the whole index
    // array and the low side gets the shared KD_TRIVIAL node.
    t.root = new QELkd_split(0, 0.5, 0, 2, KD_TRIVIAL, new QELkd_leaf(2, t.pointIndex));
  }
};

TEST_F(TrivialLowSide, PrintsLeafTrivial) {
  EXPECT_EQ(printOf(t, QELfalse),
            "QEL Version 1.1.2\n"
            "    ..Leaf n=2 <0,1>\n"
            "    Split cd=0 cv=0.5 lbnd=0 hbnd=2\n"
            "    ..Leaf (trivial)\n");
}

TEST_F(TrivialLowSide, CountsTheSharedLeaf) {
  QELkdStats st = statsOf(t);
  // The shared leaf is included in numLeaves as well as in numTrivialLeaves, so it also adds its
  // cell's ratio to the sum: 1 + 1 = 2 over two leaves.
  EXPECT_EQ(st.numLeaves, 2);
  EXPECT_EQ(st.numTrivialLeaves, 1);
  EXPECT_EQ(st.numSplits, 1);
  EXPECT_EQ(st.maxDepth, 1);
  // Every 1-D cell has aspect ratio 1.
  EXPECT_EQ(st.aspectSum, 2.0f);
  EXPECT_EQ(st.aspectMean, 1.0f);
}

// A 2-D tree: a split at x = 5 over [0, 10] x [0, 10] whose low cell is shrunk
// by three half-spaces to [1, 3] x [1, 10].
class ShrinkBelowSplit : public ::testing::Test {
 protected:
  // One point for each leaf: (2, 2) falls inside the shrunken box, (0.5, 0.5) in the low cell but
  // outside that box, and (8, 8) above the cut. The leaves below therefore each take one
  // consecutive entry of pointIndex.
  Points p{3, 2, {2, 2, 0.5, 0.5, 8, 8}};
  QELbd_tree t{3, 2, 1};
  QELbd_shrink* shrink = nullptr;
  void SetUp() override {
    t.points = p.pa;
    setBox(t, {0, 0}, {10, 10});
    QELorthHSArray bounds = new QELorthHalfSpace[3];
    // A side of +1 keeps coordinates at or above the value, -1 those below it. The three bounds
    // give x >= 1, x < 3 and y >= 1; the upper end y = 10 is not among them and comes from the
    // enclosing cell.
    bounds[0] = QELorthHalfSpace(0, 1, +1);
    bounds[1] = QELorthHalfSpace(0, 3, -1);
    bounds[2] = QELorthHalfSpace(1, 1, +1);
    shrink = new QELbd_shrink(3, bounds, new QELkd_leaf(1, t.pointIndex),
                              new QELkd_leaf(1, t.pointIndex + 1));
    t.root = new QELkd_split(0, 5, 0, 10, shrink, new QELkd_leaf(1, t.pointIndex + 2));
  }
};

// Two half-spaces share a line; each line is indented by level + 2 times two
// spaces, here level 1.
TEST_F(ShrinkBelowSplit, PrintsHalfSpacesTwoToALine) {
  EXPECT_EQ(printOf(t, QELfalse),
            "QEL Version 1.1.2\n"
            "    ..Leaf n=1 <2>\n"
            "    Split cd=0 cv=5 lbnd=0 hbnd=10\n"
            "    ....Leaf n=1 <1>\n"
            "    ..Shrink\n"
            "        ([0]>=1)  ([0]< 3)\n"
            "        ([1]>=1)\n"
            "    ....Leaf n=1 <0>\n");
}

TEST_F(ShrinkBelowSplit, ShrinkAtTheRootIndentsByTwoLevels) {
  std::ostringstream out;
  // Called on the node directly with level 0, so each line loses the one step of indentation that
  // the split above it caused in the full printout.
  shrink->print(0, out);
  EXPECT_EQ(out.str(),
            "    ..Leaf n=1 <1>\n"
            "    Shrink\n"
            "      ([0]>=1)  ([0]< 3)\n"
            "      ([1]>=1)\n"
            "    ..Leaf n=1 <0>\n");
}

// Inner cell [1, 3] x [1, 10]: ratio 4.5. The outer leaf is measured with the
// whole cell [0, 5] x [0, 10], ratio 2; the high leaf [5, 10] x [0, 10] too.
TEST_F(ShrinkBelowSplit, MeasuresTheInnerBoxAndTheWholeCell) {
  QELkdStats st = statsOf(t);
  EXPECT_EQ(st.dim, 2);
  EXPECT_EQ(st.numPoints, 3);
  EXPECT_EQ(st.bucketSize, 1);
  EXPECT_EQ(st.numLeaves, 3);
  EXPECT_EQ(st.numTrivialLeaves, 0);
  EXPECT_EQ(st.numSplits, 1);
  EXPECT_EQ(st.numShrinks, 1);
  EXPECT_EQ(st.maxDepth, 2);
  // 4.5 + 2 + 2 = 8.5, which single precision holds exactly, so the comparison needs no tolerance.
  // The depth of 2 counts the split and the shrink as one level each.
  EXPECT_EQ(st.aspectSum, 8.5f);
  EXPECT_EQ(st.aspectMean, 8.5f / 3.0f);
}

TEST_F(ShrinkBelowSplit, NodeStatisticsRestoreTheCell) {
  QELorthRect cell(2, t.boxLo, t.boxHi);
  QELkdStats st;
  // The same cell object serves the whole descent. A side left narrowed after one child would make
  // the sibling's ratio wrong, so both corners must come back as they were.
  t.root->getStats(2, st, cell);
  for (int d = 0; d < 2; d++) {
    EXPECT_EQ(cell.lo[d], 0);
    EXPECT_EQ(cell.hi[d], 10);
  }
}

TEST(Stats, TreeWithoutPoints) {
  Points none(0, 3, {});
  QELkd_tree t(none.pa, 0, 3, 4);
  QELkdStats st = statsOf(t);
  EXPECT_EQ(st.dim, 3);
  EXPECT_EQ(st.numPoints, 0);
  EXPECT_EQ(st.bucketSize, 4);
  EXPECT_EQ(st.numLeaves, 0);
  EXPECT_EQ(st.numTrivialLeaves, 0);
  EXPECT_EQ(st.numSplits, 0);
  EXPECT_EQ(st.numShrinks, 0);
  EXPECT_EQ(st.maxDepth, 0);
  EXPECT_EQ(st.aspectSum, 0.0f);
  // With no leaves the mean is reported as 0 and not as the NaN that 0 / 0 would give.
  EXPECT_EQ(st.aspectMean, 0.0f);
}

// Box [0, 2] x [0, 3]: ratio 1.5.
TEST(Stats, SingleLeaf) {
  Points p(3, 2, {0, 0, 2, 1, 1, 3});
  QELkd_tree t(p.pa, 3, 2, 5);
  QELkdStats st = statsOf(t);
  EXPECT_EQ(st.dim, 2);
  EXPECT_EQ(st.numPoints, 3);
  EXPECT_EQ(st.bucketSize, 5);
  EXPECT_EQ(st.numLeaves, 1);
  EXPECT_EQ(st.numTrivialLeaves, 0);
  EXPECT_EQ(st.numSplits, 0);
  EXPECT_EQ(st.maxDepth, 0);
  EXPECT_EQ(st.aspectSum, 1.5f);
  EXPECT_EQ(st.aspectMean, 1.5f);
}

TEST(Stats, TwoDiagonalPointsGiveCellsOfAspectTwo) {
  Points p(2, 2, {0, 0, 1, 1});
  QELkd_tree t(p.pa, 2, 2, 1, QEL_SPLIT_KD);
  auto split = dynamic_cast<QELkd_split*>(t.root);
  // Must stop the test here, since the next lines dereference the pointer, which is null if the
  // root is not a split.
  ASSERT_NE(split, nullptr);
  EXPECT_EQ(split->cutDim, 0);
  EXPECT_EQ(split->cutVal, 0.5);
  QELkdStats st = statsOf(t);
  EXPECT_EQ(st.numLeaves, 2);
  EXPECT_EQ(st.numSplits, 1);
  EXPECT_EQ(st.maxDepth, 1);
  // The box is the unit square and the cut at 0.5 leaves two cells of 0.5 x 1, each of ratio 2, so
  // the sum is 4.
  EXPECT_EQ(st.aspectSum, 4.0f);
  EXPECT_EQ(st.aspectMean, 2.0f);
}

// A flat box (ratio +infinity) and a box that is one point (0 / 0) are both
// counted at the cap.
TEST(Stats, DegenerateCellsCountAtTheCapOf1000) {
  for (int rule = 0; rule <= 5; rule++) {
    SCOPED_TRACE(rule);
    // All points share y = 5, so the box and any cell cut from it have zero height, whichever rule
    // chose the cuts.
    Points flat(5, 2, {0, 5, 1, 5, 3, 5, 7, 5, 8, 5});
    QELkd_tree t(flat.pa, 5, 2, 1, static_cast<QELsplitRule>(rule));
    QELkdStats st = statsOf(t);
    // With bucket size 1 the five distinct points need five leaves; what a rule adds beyond that
    // are trivial leaves, and these count at the cap as well.
    EXPECT_EQ(st.numLeaves, 5 + st.numTrivialLeaves);
    EXPECT_EQ(st.aspectSum, 1000.0f * static_cast<float>(st.numLeaves));
    EXPECT_EQ(st.aspectMean, 1000.0f);
  }
  Points one(1, 3, {4, 5, 6});
  QELkd_tree single(one.pa, 1, 3, 1);
  QELkdStats st = statsOf(single);
  EXPECT_EQ(st.aspectSum, 1000.0f);
  EXPECT_EQ(st.aspectMean, 1000.0f);
}

// Below the cap a ratio counts as it is, above it as the cap.
TEST(Stats, RatiosAboveTheCapCountAtTheCap) {
  // Bucket size 2 keeps both points in one leaf, so the sum is the ratio of the bounding box
  // itself: 999.5 / 1 here, and 2001 / 2 = 1000.5 for the second tree, which is cut to 1000.
  Points below(2, 2, {0, 0, 999.5, 1});
  QELkd_tree t(below.pa, 2, 2, 2);
  EXPECT_EQ(statsOf(t).aspectSum, 999.5f);
  Points above(2, 2, {0, 0, 2001, 2});
  QELkd_tree u(above.pa, 2, 2, 2);
  EXPECT_EQ(statsOf(u).aspectSum, 1000.0f);
}

// Statistics computed independently, by walking the nodes and carrying each
// leaf's cell down from the bounding box.
struct Walk {
  int leaves = 0;
  int trivial = 0;
  int splits = 0;
  int shrinks = 0;
  int depth = 0;
  float aspect = 0;
};

float cappedRatio(int dim, const std::vector<double>& lo, const std::vector<double>& hi) {
  double longest = hi[0] - lo[0];
  double shortest = longest;
  for (int d = 1; d < dim; d++) {
    longest = std::max(longest, hi[d] - lo[d]);
    shortest = std::min(shortest, hi[d] - lo[d]);
  }
  double r = longest / shortest;
  // The comparison is false for NaN as well as for +infinity, so 0 / 0 also yields 1000. Testing r
  // > 1000 instead would let NaN through.
  return static_cast<float>(r < 1000 ? r : 1000);
}

// The corners are passed by value, so each call narrows its own copy and nothing has to be
// restored, unlike the single cell that getStats works on.
Walk walk(const QELkd_node* node, int dim, std::vector<double> lo, std::vector<double> hi) {
  Walk w;
  if (auto s = dynamic_cast<const QELkd_split*>(node)) {
    std::vector<double> lowHi = hi;
    lowHi[s->cutDim] = s->cutVal;
    std::vector<double> highLo = lo;
    highLo[s->cutDim] = s->cutVal;
    Walk a = walk(s->lowChild, dim, lo, lowHi);
    Walk b = walk(s->highChild, dim, highLo, hi);
    w.leaves = a.leaves + b.leaves;
    w.trivial = a.trivial + b.trivial;
    w.splits = a.splits + b.splits + 1;
    w.shrinks = a.shrinks + b.shrinks;
    w.depth = std::max(a.depth, b.depth) + 1;
    // Single-precision addition depends on order, and the test compares the sums for equality. The
    // total must therefore start at 0 and add the low child before the high one; the shrink branch
    // likewise adds the inner child first.
    w.aspect = (0.0f + a.aspect) + b.aspect;
  } else if (auto h = dynamic_cast<const QELbd_shrink*>(node)) {
    std::vector<double> inLo = lo, inHi = hi;
    for (int j = 0; j < h->numBounds; j++) {
      const QELorthHalfSpace& b = h->bounds[j];
      // Taking the maximum here and the minimum below means a half-space lying outside the cell
      // cannot widen it.
      if (b.side > 0) inLo[b.cutDim] = std::max(inLo[b.cutDim], b.cutVal);
      if (b.side < 0) inHi[b.cutDim] = std::min(inHi[b.cutDim], b.cutVal);
    }
    Walk a = walk(h->inChild, dim, inLo, inHi);
    // The outer child gets the whole cell, not the cell minus the inner box, which would not be a
    // box.
    Walk b = walk(h->outChild, dim, lo, hi);
    w.leaves = a.leaves + b.leaves;
    w.trivial = a.trivial + b.trivial;
    w.splits = a.splits + b.splits;
    w.shrinks = a.shrinks + b.shrinks + 1;
    w.depth = std::max(a.depth, b.depth) + 1;
    w.aspect = (0.0f + a.aspect) + b.aspect;
  } else {
    w.leaves = 1;
    // Trivial leaves are recognised by the address of the one shared node. They still count as a
    // leaf and contribute the ratio of the empty cell.
    w.trivial = node == KD_TRIVIAL ? 1 : 0;
    w.aspect = cappedRatio(dim, lo, hi);
  }
  return w;
}

TEST(Stats, AgreeWithAnIndependentWalkForEveryRule) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(0, 1);
  const int n = 300, dim = 3;
  QELptArray pa = qelAllocPts(n, dim);
  // The fourth power does the crowding: a draw of 0.5 becomes 6.25, so about half of the
  // coordinates fall in the lowest sixteenth of the range 0 to 100.
  for (int i = 0; i < n; i++) {
    // Points crowded towards one corner, so that midpoint cuts leave empty sides
    // and shrinks pay off.
    for (int d = 0; d < dim; d++) pa[i][d] = std::pow(u(rng), 4) * 100;
  }
  int trivialSeen = 0, shrinksSeen = 0;
  for (int split = 0; split <= 5; split++) {
    // The value -1 stands for a plain kd-tree; 0 to 3 are cast to the shrinking rules of a
    // bd-tree.
    for (int shrink = -1; shrink <= 3; shrink++) {
      for (int bucketSize : {1, 3}) {
        SCOPED_TRACE(testing::Message()
                     << "split " << split << " shrink " << shrink << " bucket " << bucketSize);
        std::unique_ptr<QELkd_tree> t;
        QELsplitRule rule = static_cast<QELsplitRule>(split);
        if (shrink < 0) {
          t.reset(new QELkd_tree(pa, n, dim, bucketSize, rule));
        } else {
          t.reset(new QELbd_tree(pa, n, dim, bucketSize, rule, static_cast<QELshrinkRule>(shrink)));
        }
        Walk w = walk(t->root, dim, std::vector<double>(t->boxLo, t->boxLo + dim),
                      std::vector<double>(t->boxHi, t->boxHi + dim));
        QELkdStats st = statsOf(*t);
        EXPECT_EQ(st.dim, dim);
        EXPECT_EQ(st.numPoints, n);
        EXPECT_EQ(st.bucketSize, bucketSize);
        EXPECT_EQ(st.numLeaves, w.leaves);
        EXPECT_EQ(st.numTrivialLeaves, w.trivial);
        EXPECT_EQ(st.numSplits, w.splits);
        EXPECT_EQ(st.numShrinks, w.shrinks);
        EXPECT_EQ(st.maxDepth, w.depth);
        EXPECT_EQ(st.aspectSum, w.aspect);
        EXPECT_EQ(st.aspectMean, w.aspect / static_cast<float>(w.leaves));
        trivialSeen += w.trivial;
        shrinksSeen += w.shrinks;
      }
    }
  }
  // Without these two checks the comparison could pass while no tree contained a trivial leaf or a
  // shrink.
  EXPECT_GT(trivialSeen, 0);
  EXPECT_GT(shrinksSeen, 0);
  qelDeallocPts(pa);
}

// Ten 32-bit fields, the two sums in single precision.
TEST(Stats, RecordLayout) {
  static_assert(std::is_same<decltype(QELkdStats::aspectSum), float>::value, "single precision");
  static_assert(std::is_same<decltype(QELkdStats::aspectMean), float>::value, "single precision");
  // Equality with the sum of the field sizes also rules out padding.
  EXPECT_EQ(sizeof(QELkdStats), 10 * 4u);
}

TEST(Stats, ClearAndMerge) {
  QELkdStats a;
  a.clear(2, 10, 3);
  a.numLeaves = 4;
  a.numTrivialLeaves = 1;
  a.numSplits = 3;
  a.numShrinks = 1;
  a.maxDepth = 5;
  a.aspectSum = 1.5f;
  a.aspectMean = 9.0f;
  QELkdStats b;
  b.clear();
  b.numLeaves = 2;
  b.numTrivialLeaves = 2;
  b.numSplits = 1;
  b.numShrinks = 0;
  b.maxDepth = 7;
  b.aspectSum = 16777216.0f;  // 2^24: in single precision 1.5 + 2^24 is 2^24 + 2
  // Counts and ratio sums are added and the larger depth is kept, 7 over 5. The sizes of a survive
  // although b holds zeros there, and aspectMean stays at 9: merging does not recompute it from
  // the new sum and leaf count.
  a.merge(b);
  EXPECT_EQ(a.dim, 2);
  EXPECT_EQ(a.numPoints, 10);
  EXPECT_EQ(a.bucketSize, 3);
  EXPECT_EQ(a.numLeaves, 6);
  EXPECT_EQ(a.numTrivialLeaves, 3);
  EXPECT_EQ(a.numSplits, 4);
  EXPECT_EQ(a.numShrinks, 1);
  EXPECT_EQ(a.maxDepth, 7);
  EXPECT_EQ(a.aspectSum, 16777218.0f);
  EXPECT_EQ(a.aspectMean, 9.0f);
  a.clear();
  EXPECT_EQ(a.dim, 0);
  EXPECT_EQ(a.numLeaves, 0);
  EXPECT_EQ(a.maxDepth, 0);
  EXPECT_EQ(a.aspectSum, 0.0f);
  EXPECT_EQ(a.aspectMean, 0.0f);
}

TEST(SampStat, OneTwoThree) {
  QELsampStat s;
  for (double x : {1.0, 2.0, 3.0}) s += x;
  EXPECT_EQ(s.samples(), 3);
  EXPECT_EQ(s.mean(), 2);
  // The squared deviations are 1, 0 and 1; their sum 2 over n - 1 = 2 gives 1.
  EXPECT_EQ(s.stdDev(), 1);
  EXPECT_EQ(s.min(), 1);
  EXPECT_EQ(s.max(), 3);
}

TEST(SampStat, EmptyAndSingleSample) {
  QELsampStat s;
  EXPECT_EQ(s.samples(), 0);
  EXPECT_TRUE(std::isnan(s.mean()));
  EXPECT_TRUE(std::isnan(s.stdDev()));
  EXPECT_EQ(s.min(), DBL_MAX);
  // The starting maximum is -DBL_MAX and not DBL_MIN, which is the smallest positive normal value:
  // the sample -4.5 below would never exceed that.
  EXPECT_EQ(s.max(), -DBL_MAX);
  s += -4.5;  // the first sample is both the smallest and the largest
  EXPECT_EQ(s.min(), -4.5);
  EXPECT_EQ(s.max(), -4.5);
  EXPECT_EQ(s.mean(), -4.5);
  // One sample leaves a divisor of n - 1 = 0, so the deviation is NaN although the mean is
  // defined.
  EXPECT_TRUE(std::isnan(s.stdDev()));
}

TEST(SampStat, SampleStandardDeviationAndReset) {
  QELsampStat s;
  for (double x : {2.0, 4.0, 4.0, 4.0, 5.0, 5.0, 7.0, 9.0}) s += x;
  EXPECT_EQ(s.samples(), 8);
  EXPECT_EQ(s.mean(), 5);
  // The mean is 5 and the squared deviations are 9, 1, 1, 1, 0, 0, 4 and 16, which add up to 32.
  EXPECT_DOUBLE_EQ(s.stdDev(), std::sqrt(32.0 / 7.0));  // divisor n - 1
  EXPECT_EQ(s.min(), 2);
  EXPECT_EQ(s.max(), 9);
  s.reset();
  EXPECT_EQ(s.samples(), 0);
  EXPECT_EQ(s.min(), DBL_MAX);
  EXPECT_EQ(s.max(), -DBL_MAX);
  s += 10;
  // A leftover sum of 40 or count of 8 would show here, as the mean must come from the new sample
  // alone.
  EXPECT_EQ(s.mean(), 10);
}

}  // namespace
