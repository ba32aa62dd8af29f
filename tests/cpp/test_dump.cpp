// The dump format: writing, reading back, and refusing malformed texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "test_host.h"
#include "tree_fixtures.h"
#include "vorn.h"

namespace {

// The format's worked example: a bd-tree over four 2-D points whose root shrinks to
// [3, 4] x [3, 4]; it uses every kind of line.
const char* const EXAMPLE_TEXT =
    "#QEL 1.1.2\n"
    "points 2 4\n"
    "0 0 0\n"
    "1 3 3\n"
    "2 3.5 3.25\n"
    "3 4 4\n"
    "tree 2 4 2\n"
    "0 0\n"
    "4 4\n"
    "shrink 2\n"
    "0 3 1\n"
    "1 3 1\n"
    "split 0 3.75 3 4\n"
    "leaf 2 1 2\n"
    "leaf 1 3\n"
    "leaf 1 0\n";

// Dump leaves the precision of the stream it writes to at 0, as a test below pins down. A fresh
// local stream for each call keeps that away from other output and lets two dumps be compared as
// plain strings.
std::string dumpOf(QELkd_tree& tree, QELbool withPoints) {
  std::ostringstream out;
  tree.Dump(withPoints, out);
  return out.str();
}

// A tree that was read, with the point array that the reader allocated for it:
// the tree never frees its points, so the holder does once the tree is gone.
struct ReadTree {
  // Null only once the holder has been moved from, because the readers below put a newly made tree
  // in it. The destructor's first check is there for that moved-from state.
  std::unique_ptr<QELkd_tree> tree;
  explicit ReadTree(QELkd_tree* t) : tree(t) {}
  // Declaring the destructor suppresses the implicit move constructor, so it is asked for here.
  // Declaring a move in turn deletes the copy constructor, so two holders can't both free one
  // point array.
  ReadTree(ReadTree&&) = default;
  ~ReadTree() {
    if (tree == nullptr) return;
    // The tree holds the pointer to its points, so it has to be fetched before reset() destroys
    // the tree. The array itself goes last, so that it is still there while the tree's destructor
    // runs.
    QELptArray points = tree->thePoints();
    tree.reset();
    qelDeallocPts(points);
  }
  QELkd_tree* operator->() const { return tree.get(); }
  QELkd_tree& operator*() const { return *tree; }
};

// Picks the reader by class: the bd-tree reader also takes shrink nodes, the kd-tree reader
// refuses them. If the constructor throws, no ReadTree comes into being, so its destructor can't
// free the points, and whatever was allocated by then is the reader's to release.
ReadTree readTree(const std::string& text, bool bd) {
  std::istringstream in(text);
  if (bd) return ReadTree(new QELbd_tree(in));
  return ReadTree(new QELkd_tree(in));
}

// The message a refused text produces, or "accepted".
std::string refusal(const std::string& text, bool bd) {
  // The host's records outlast a call, so they are emptied first. What a caller finds in
  // test_host::warnings or test_host::formats afterwards then belongs to this text alone.
  test_host::clear();
  try {
    // An accepted tree is destroyed together with its points at the end of the try block; the
    // caller learns only that the text was taken.
    ReadTree t = readTree(text, bd);
  } catch (const QELtestFatal& e) {
    // Only the test host's fatal error counts as a refusal. Any other exception leaves this
    // function and fails the test that called it.
    return e.what();
  }
  return "accepted";
}

// The line of text on which `word` first starts a line, counting from 1.
int lineOf(const std::string& text, const std::string& word) {
  // The leading newline makes the word match only at the start of a line, which also means that
  // the first line can't match. The word must occur in the text: the result is used as an offset
  // without a check.
  size_t at = text.find("\n" + word);
  return 2 + static_cast<int>(std::count(text.begin(), text.begin() + at, '\n'));
}

// The double that a value's text in the dump stands for: 15 significant digits.
double asWritten(double v) {
  // Writes v with the digits that Dump uses and parses the text back, which gives the double a
  // reader must arrive at. 1.0 / 3 becomes 0.333333333333333, whose double is not the one for 1.0
  // / 3, while 3.75 comes back unchanged.
  std::ostringstream out;
  out.precision(15);
  out << v;
  std::istringstream in(out.str());
  double back = 0;
  in >> back;
  return back;
}

// Builds trees over a point array it owns.
struct PointData {
  // Each test declares its PointData ahead of the trees built over it, so that the array is
  // destroyed after them.
  int n;
  int dim;
  QELptArray pa;
  PointData(int n_, int dim_) : n(n_), dim(dim_), pa(qelAllocPts(n_, dim_)) {}
  ~PointData() { qelDeallocPts(pa); }
  // The destructor frees pa, so a copy would free the same array a second time.
  PointData(const PointData&) = delete;
  PointData& operator=(const PointData&) = delete;
};

// Coordinates are multiples of 1/1024 below 1024, so that their 15-digit texts
// are exact and a read tree holds exactly the same points.
double gridValue(std::mt19937& rng, int lo, int hi) {
  // Draws a whole number of 1/1024 steps. Both ends of the distribution are inclusive, so the -1
  // keeps hi itself out: for 0 to 1000 the largest value is 1000 - 1/1024. Ten binary places need
  // at most ten decimals, and with up to four digits before the point that stays within 15 digits.
  std::uniform_int_distribution<int> u(lo * 1024, hi * 1024 - 1);
  return u(rng) / 1024.0;
}

// The same seed gives the same points within one standard library. The sequence of mt19937 is
// fixed by the standard, but what uniform_int_distribution makes of it is not, so the coordinates
// may differ between platforms.
std::unique_ptr<PointData> uniformPoints(unsigned seed, int n, int dim) {
  std::mt19937 rng(seed);
  auto data = std::make_unique<PointData>(n, dim);
  for (int i = 0; i < n; i++) {
    for (int d = 0; d < dim; d++) data->pa[i][d] = gridValue(rng, 0, 1000);
  }
  return data;
}

// Tight clusters far apart, one of them a stack of coinciding points: cells that
// the shrinking rules cut down to an inner box.
std::unique_ptr<PointData> clusteredPoints(unsigned seed, int n, int dim) {
  std::mt19937 rng(seed);
  auto data = std::make_unique<PointData>(n, dim);
  const int clusters = 5;
  std::vector<std::vector<double>> centres(clusters, std::vector<double>(dim));
  // Centres lie on the 1/1024 grid from 0 to below 900. Adding an offset of at most 63/1024 keeps
  // each coordinate on the grid, so these points have exact 15-digit texts too.
  for (auto& c : centres) {
    for (double& x : c) x = gridValue(rng, 0, 900);
  }
  std::uniform_int_distribution<int> offset(0, 63);
  for (int i = 0; i < n; i++) {
    const std::vector<double>& c = centres[i % clusters];
    // Points go to the clusters in turn, so cluster 0 gets the indices 0, 5, 10 and so on. Those
    // below 40 get no offset, which puts eight points (0, 5, ..., 35) on the very same spot, more
    // than the bucket sizes of 1 and 4 that the round trips use.
    bool stacked = i % clusters == 0 && i < 40;
    for (int d = 0; d < dim; d++) data->pa[i][d] = c[d] + (stacked ? 0 : offset(rng) / 1024.0);
  }
  return data;
}

// Walks the whole tree and counts shrink nodes, each one together with those below both of its
// children. Leaves match neither cast and count 0, and so does a null root, because dynamic_cast
// of a null pointer gives null. It recurses once per level, so it suits the shallow trees of these
// tests.
int countShrinks(const QELkd_node* node) {
  if (auto s = dynamic_cast<const QELkd_split*>(node)) {
    return countShrinks(s->lowChild) + countShrinks(s->highChild);
  }
  if (auto s = dynamic_cast<const QELbd_shrink*>(node)) {
    return 1 + countShrinks(s->inChild) + countShrinks(s->outChild);
  }
  return 0;
}

// Same node kinds in the same places, node values equal to their texts, and
// leaves holding the same indices at the same places of pointIndex.
void expectSameNodes(const QELkd_tree& built, const QELkd_node* a, const QELkd_tree& read,
                     const QELkd_node* b) {
  // An ASSERT here returns from this one call only. The callers further up go on to the sibling
  // subtrees, so one mismatch may be followed by further reports.
  ASSERT_EQ(a == KD_TRIVIAL, b == KD_TRIVIAL);
  // The empty leaf is one object shared by all trees, so both sides hold the same pointer and
  // there is nothing below it to compare.
  if (a == KD_TRIVIAL) return;
  if (auto la = dynamic_cast<const QELkd_leaf*>(a)) {
    auto lb = dynamic_cast<const QELkd_leaf*>(b);
    ASSERT_NE(lb, nullptr);
    ASSERT_EQ(la->count, lb->count);
    // Each tree has its own pointIndex array, so the bucket pointers themselves differ. What must
    // agree is their distance from the start of the array, as with the buckets at 0, 2 and 3 of
    // the example text.
    EXPECT_EQ(la->bucket - built.pointIndex, lb->bucket - read.pointIndex);
    for (int j = 0; j < la->count; j++) EXPECT_EQ(la->bucket[j], lb->bucket[j]);
  } else if (auto sa = dynamic_cast<const QELkd_split*>(a)) {
    auto sb = dynamic_cast<const QELkd_split*>(b);
    ASSERT_NE(sb, nullptr);
    EXPECT_EQ(sa->cutDim, sb->cutDim);
    // Only the built side goes through asWritten, because the read value has already been rounded
    // by the text. The comparison is exact on purpose: the reader must produce the very double
    // that the 15-digit text stands for.
    EXPECT_EQ(asWritten(sa->cutVal), sb->cutVal);
    EXPECT_EQ(asWritten(sa->loBound), sb->loBound);
    EXPECT_EQ(asWritten(sa->hiBound), sb->hiBound);
    expectSameNodes(built, sa->lowChild, read, sb->lowChild);
    expectSameNodes(built, sa->highChild, read, sb->highChild);
  } else {
    // Whatever is neither a leaf nor a split must be a shrink node. A node of any other class
    // makes this cast null and fails the assertion below instead of passing unnoticed.
    auto ha = dynamic_cast<const QELbd_shrink*>(a);
    auto hb = dynamic_cast<const QELbd_shrink*>(b);
    ASSERT_NE(ha, nullptr);
    ASSERT_NE(hb, nullptr);
    // This has to be an ASSERT, since the loop indexes the bounds of both nodes by the count of
    // the first.
    ASSERT_EQ(ha->numBounds, hb->numBounds);
    for (int j = 0; j < ha->numBounds; j++) {
      EXPECT_EQ(ha->bounds[j].cutDim, hb->bounds[j].cutDim);
      EXPECT_EQ(asWritten(ha->bounds[j].cutVal), hb->bounds[j].cutVal);
      EXPECT_EQ(ha->bounds[j].side, hb->bounds[j].side);
    }
    expectSameNodes(built, ha->inChild, read, hb->inChild);
    expectSameNodes(built, ha->outChild, read, hb->outChild);
  }
}

// The k smallest L1 distances from q, by measuring every point.
std::vector<double> bruteDistances(const PointData& data, QELpt q, int k) {
  std::vector<double> all;
  for (int i = 0; i < data.n; i++) all.push_back(qelDist(data.dim, q, data.pa[i]));
  std::sort(all.begin(), all.end());
  // k must not exceed the number of points, because resize would fill the missing places with
  // zeros, which look like perfect matches. The callers ask for 6 of 250 points and for 4 of 4.
  all.resize(k);
  return all;
}

// The result of one search in a form that compares as a whole. count is set by the fixed-radius
// search alone and stays 0 for the others, so it has no effect when two answers of those searches
// are compared.
struct Answer {
  std::vector<QELindex> idx;
  std::vector<QELdistance> dist;
  int count = 0;
  // Index order counts as well. Two points at the same distance must come out in the same order
  // from both trees, which is a fair demand because the read tree has the same nodes and the same
  // bucket order.
  bool operator==(const Answer& o) const {
    return idx == o.idx && dist == o.dist && count == o.count;
  }
};

// The failure messages print these as numbers, so "search 1" is the priority search.
enum Search { STANDARD, PRIORITY, FIXED_RADIUS };

// Runs one of the three searches with buffers of exactly k entries. The error bound is 0.0, so the
// standard and priority searches must be exact and can be held against brute force with ==. radius
// matters to FIXED_RADIUS only; the other calls pass a value that is ignored.
Answer ask(QELkd_tree& tree, Search search, QELpt q, int k, double radius) {
  Answer a;
  a.idx.assign(k, 0);
  a.dist.assign(k, 0);
  if (search == STANDARD) tree.qelkSearch(q, k, a.idx.data(), a.dist.data(), 0.0);
  if (search == PRIORITY) tree.qelkPriSearch(q, k, a.idx.data(), a.dist.data(), 0.0);
  if (search == FIXED_RADIUS)
    a.count = tree.qelkFRSearch(q, radius, k, a.idx.data(), a.dist.data());
  return a;
}

// The read tree answers every query exactly as the built one, and both agree
// with brute force.
void expectSameAnswers(const PointData& data, QELkd_tree& built, QELkd_tree& read) {
  std::mt19937 rng(99);
  const int k = 6;
  QELpt q = qelAllocPt(data.dim, 0.0);
  for (int t = 0; t < 20; t++) {
    // The range reaches 10 beyond the data on either side, so some queries can fall outside the
    // tree's bounding box.
    for (int d = 0; d < data.dim; d++) q[d] = gridValue(rng, -10, 1010);
    std::vector<double> exact = bruteDistances(data, q, k);
    for (Search s : {STANDARD, PRIORITY, FIXED_RADIUS}) {
      // The radius is the distance of the fourth nearest point, and a point exactly at the radius
      // counts as inside. At least four points are therefore in range, and more when others tie
      // with the fourth, which is why the count is checked with GE and not with EQ.
      Answer a = ask(built, s, q, k, exact[3]);
      Answer b = ask(read, s, q, k, exact[3]);
      EXPECT_TRUE(a == b) << "search " << s << ", query " << t;
      if (s == FIXED_RADIUS) {
        EXPECT_GE(b.count, 4);
      } else {
        EXPECT_EQ(b.dist, exact) << "search " << s << ", query " << t;
      }
    }
  }
  qelDeallocPt(q);
}

// One combination of reader class, rules, bucket size and data. The rules are kept as plain
// integers so that the loops can count through them and the trace can print them. For a kd-tree
// shrink is 0 and goes unused.
struct RoundTripCase {
  bool bd;
  int split;
  int shrink;
  int bucketSize;
  bool clustered;
};

std::string caseName(const RoundTripCase& c) {
  std::ostringstream s;
  s << (c.bd ? "bd" : "kd") << " split " << c.split << " shrink " << c.shrink << " bucket "
    << c.bucketSize << (c.clustered ? " clustered" : " uniform");
  return s.str();
}

// Six splitting rules, two bucket sizes and two kinds of data make 24 settings. Each gives one
// kd-tree and four bd-trees, one per shrinking rule, so there are 120 cases in all.
std::vector<RoundTripCase> roundTripCases() {
  std::vector<RoundTripCase> cases;
  for (int split = 0; split <= 5; split++) {
    for (int bucketSize : {1, 4}) {
      for (bool clustered : {false, true}) {
        cases.push_back({false, split, 0, bucketSize, clustered});
        for (int shrink = 0; shrink <= 3; shrink++) {
          cases.push_back({true, split, shrink, bucketSize, clustered});
        }
      }
    }
  }
  return cases;
}

TEST(Dump, RoundTripKeepsShapeValuesBucketsAndAnswers) {
  for (const RoundTripCase& c : roundTripCases()) {
    SCOPED_TRACE(caseName(c));
    std::unique_ptr<PointData> data =
        c.clustered ? clusteredPoints(11, 250, 3) : uniformPoints(12, 250, 3);
    std::unique_ptr<QELkd_tree> built;
    QELsplitRule split = static_cast<QELsplitRule>(c.split);
    if (c.bd) {
      built.reset(new QELbd_tree(data->pa, data->n, data->dim, c.bucketSize, split,
                                 static_cast<QELshrinkRule>(c.shrink)));
    } else {
      built.reset(new QELkd_tree(data->pa, data->n, data->dim, c.bucketSize, split));
    }
    // Decides two things further down: whether the kd-tree reader can be expected to take the
    // text, and whether its refusal is tested instead.
    bool hasShrinks = countShrinks(built->root) > 0;
    // Clustered data makes the shrinking rules shrink, so shrink lines are read
    // too; only the centroid rule never shrinks over median cuts, which halve the
    // points in one cut.
    bool shrinks = c.shrink != QEL_SHRINK_NONE &&
                   !(c.shrink == QEL_SHRINK_CENTROID && c.split == QEL_SPLIT_KD);
    // Guards the test against going hollow. If these trees stopped having shrink nodes, the round
    // trip would still pass but would no longer cover any shrink lines.
    if (c.bd && c.clustered && shrinks) {
      EXPECT_TRUE(hasShrinks);
    }
    std::string first = dumpOf(*built, QELtrue);

    // The bd-tree reader has to take both kinds of tree, including a dump written by a plain
    // kd-tree. The kd-tree reader joins in only when no shrink node stands in the way.
    std::vector<bool> readers = {true};
    if (!hasShrinks) readers.push_back(false);
    for (bool bd : readers) {
      SCOPED_TRACE(bd ? "bd reader" : "kd reader");
      test_host::clear();
      ReadTree read = readTree(first, bd);
      // A reader warns when the leaves list fewer indices than the tree has points, so silence
      // here means that each index was seen.
      EXPECT_TRUE(test_host::warnings.empty());
      EXPECT_EQ(read->dim, built->dim);
      EXPECT_EQ(read->numPoints, built->numPoints);
      EXPECT_EQ(read->bucketSize, built->bucketSize);
      for (int i = 0; i < data->n; i++) {
        // Compared without asWritten, because the grid coordinates are exact in 15 digits. The
        // same holds for the box corners below, which are coordinates of the points.
        for (int d = 0; d < data->dim; d++) EXPECT_EQ(read->points[i][d], data->pa[i][d]);
      }
      for (int d = 0; d < data->dim; d++) {
        EXPECT_EQ(read->boxLo[d], built->boxLo[d]);
        EXPECT_EQ(read->boxHi[d], built->boxHi[d]);
      }
      expectSameNodes(*built, built->root, *read, read->root);
      // Not only the buckets but the whole array must agree. The leaves are written in tree order,
      // and reading them in that order fills pointIndex from front to back just as the builder
      // left it.
      for (int i = 0; i < data->n; i++) EXPECT_EQ(read->pointIndex[i], built->pointIndex[i]);
      expectSameAnswers(*data, *built, *read);
      EXPECT_EQ(dumpOf(*read, QELtrue), first);
    }
    if (hasShrinks) {
      // Nodes are written parent first, so the first line that starts with "shrink" is also the
      // first shrink node the reader meets, and the message must name that line.
      EXPECT_EQ(refusal(first, false), "VORN: Shrinking node not allowed in kd-tree (line " +
                                           std::to_string(lineOf(first, "shrink")) + ")");
    }
  }
}

// Cut values that the text does not hold exactly (sliding cuts at 2^-k steps):
// the second dump, of the read tree, is the first text again.
TEST(Dump, SecondDumpOfUnroundedValuesEqualsTheFirst) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1e3, 1e3);
  PointData data(120, 4);
  for (int i = 0; i < data.n; i++) {
    // Dividing by 3 gives coordinates that need more than 15 digits, so unlike the grid points
    // they change on the way through the text.
    for (int d = 0; d < data.dim; d++) data.pa[i][d] = u(rng) / 3.0;
  }
  for (int split = 0; split <= 5; split++) {
    QELbd_tree built(data.pa, data.n, data.dim, 2, static_cast<QELsplitRule>(split),
                     QEL_SHRINK_CENTROID);
    std::string first = dumpOf(built, QELtrue);
    ReadTree read = readTree(first, true);
    // The read tree's values are the rounded ones, which expectSameNodes allows for. The points
    // are not compared one by one here; their texts are covered by the comparison of the two
    // dumps.
    expectSameNodes(built, built.root, *read, read->root);
    // A double can carry any 15-digit decimal, so writing the rounded value again gives the same
    // digits. Rounding happens once, in the first dump, and the text is stable from then on.
    EXPECT_EQ(dumpOf(*read, QELtrue), first) << "split " << split;
  }
}

TEST(Dump, ExampleTextIsReadByTheBdTreeReader) {
  // Checks each value of the example against the field it must land in. The round trips compare
  // trees with each other, so a mistake made alike by writer and reader could pass there but not
  // here.
  test_host::clear();
  ReadTree t = readTree(EXAMPLE_TEXT, true);
  EXPECT_TRUE(test_host::warnings.empty());
  EXPECT_EQ(t->dim, 2);
  EXPECT_EQ(t->numPoints, 4);
  EXPECT_EQ(t->bucketSize, 2);
  const double coords[4][2] = {{0, 0}, {3, 3}, {3.5, 3.25}, {4, 4}};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(t->points[i][0], coords[i][0]);
    EXPECT_EQ(t->points[i][1], coords[i][1]);
  }
  EXPECT_EQ(t->boxLo[0], 0);
  EXPECT_EQ(t->boxLo[1], 0);
  EXPECT_EQ(t->boxHi[0], 4);
  EXPECT_EQ(t->boxHi[1], 4);

  auto shrink = dynamic_cast<QELbd_shrink*>(t->root);
  ASSERT_NE(shrink, nullptr);
  ASSERT_EQ(shrink->numBounds, 2);
  // The line "0 3 1" reads as dimension 0, value 3, side 1: the inner box lies where coordinate 0
  // is at least 3. The second half-space does the same for coordinate 1, which leaves [3, 4] x [3,
  // 4] of the root's cell.
  EXPECT_EQ(shrink->bounds[0].cutDim, 0);
  EXPECT_EQ(shrink->bounds[0].cutVal, 3);
  EXPECT_EQ(shrink->bounds[0].side, 1);
  EXPECT_EQ(shrink->bounds[1].cutDim, 1);
  EXPECT_EQ(shrink->bounds[1].cutVal, 3);
  EXPECT_EQ(shrink->bounds[1].side, 1);
  // In the text the inner child follows the half-spaces and the outer child comes last. The split
  // is therefore the inner child, and "leaf 1 0", the last line, is the outer one.
  auto split = dynamic_cast<QELkd_split*>(shrink->inChild);
  ASSERT_NE(split, nullptr);
  EXPECT_EQ(split->cutDim, 0);
  EXPECT_EQ(split->cutVal, 3.75);
  // The bounds are those of the cell inside the shrink, not of the whole box: 3 to 4 here,
  // although the tree's box starts at 0.
  EXPECT_EQ(split->loBound, 3);
  EXPECT_EQ(split->hiBound, 4);
  auto low = dynamic_cast<QELkd_leaf*>(split->lowChild);
  auto high = dynamic_cast<QELkd_leaf*>(split->highChild);
  auto out = dynamic_cast<QELkd_leaf*>(shrink->outChild);
  ASSERT_TRUE(low != nullptr && high != nullptr && out != nullptr);
  EXPECT_EQ(low->count, 2);
  // Buckets are laid out in the order in which the leaves appear: two entries for the low leaf,
  // then one for the high leaf, then one for the outer leaf. That gives the offsets 0, 2 and 3 and
  // the array 1, 2, 3, 0.
  EXPECT_EQ(low->bucket, t->pointIndex);
  EXPECT_EQ(high->count, 1);
  EXPECT_EQ(high->bucket, t->pointIndex + 2);
  EXPECT_EQ(out->count, 1);
  EXPECT_EQ(out->bucket, t->pointIndex + 3);
  const QELindex order[4] = {1, 2, 3, 0};
  for (int i = 0; i < 4; i++) EXPECT_EQ(t->pointIndex[i], order[i]);

  EXPECT_EQ(dumpOf(*t, QELtrue), EXAMPLE_TEXT);
}

TEST(Dump, ExampleTreeAnswersLikeBruteForce) {
  ReadTree t = readTree(EXAMPLE_TEXT, true);
  PointData data(4, 2);
  const double coords[4][2] = {{0, 0}, {3, 3}, {3.5, 3.25}, {4, 4}};
  for (int i = 0; i < 4; i++) {
    data.pa[i][0] = coords[i][0];
    data.pa[i][1] = coords[i][1];
  }
  const double queries[][2] = {{3.4, 3.3}, {0.5, 0.25}, {5, 5}, {3.75, 0}, {-1, 4}};
  for (const auto& qc : queries) {
    double q[2] = {qc[0], qc[1]};
    std::vector<double> exact = bruteDistances(data, q, 4);
    EXPECT_EQ(ask(*t, STANDARD, q, 4, 0).dist, exact);
    EXPECT_EQ(ask(*t, PRIORITY, q, 4, 0).dist, exact);
    // Ties make this more than 2 for some queries. For (3.75, 0) the distances are 3.5, 3.75, 3.75
    // and 4.25, so the radius exact[1] = 3.75 takes in three points. For (5, 5) they are 2, 3.25,
    // 4 and 10, and the count is 2.
    long within =
        std::count_if(exact.begin(), exact.end(), [&](double d) { return d <= exact[1]; });
    EXPECT_EQ(ask(*t, FIXED_RADIUS, q, 4, exact[1]).count, within);
  }
}

TEST(Dump, ExampleTextIsRefusedByTheKdTreeReader) {
  EXPECT_EQ(refusal(EXAMPLE_TEXT, false), "VORN: Shrinking node not allowed in kd-tree (line 10)");
  // The message must reach the host as an argument of a fixed format. It can quote words of the
  // text that was read, and a percent sign in one of them must not be taken for a conversion.
  ASSERT_EQ(test_host::formats.size(), 1u);
  EXPECT_EQ(test_host::formats[0], "VORN: %s");
}

// Only the items count, not the line layout (the header line aside).
TEST(Dump, LineBreaksBetweenItemsAreOrdinaryWhitespace) {
  std::string text = EXAMPLE_TEXT;
  // The header's own newline has to stay, because the rest of the header line is skipped as free
  // text. Without that newline the whole tree would count as part of the version.
  size_t headerEnd = text.find('\n') + 1;
  for (size_t i = headerEnd; i < text.size(); i++) {
    // Spaces and tabs are mixed by position, so both kinds of separator stand in for line breaks
    // within one text.
    if (text[i] == '\n') text[i] = (i % 2 == 0) ? ' ' : '\t';
  }
  ReadTree t = readTree(text, true);
  EXPECT_EQ(dumpOf(*t, QELtrue), EXAMPLE_TEXT);
}

TEST(Dump, HeaderAcceptsAnyVersionTextOrNone) {
  // Everything after the header line, so that each header below can be put in front of the same
  // valid tree.
  std::string body = std::string(EXAMPLE_TEXT).substr(std::string("#QEL 1.1.2\n").size());
  for (const char* header :
       {"#QEL 1.1.2\n", "#QEL\n", "#QEL 0.9 beta, any words\n", "#QEL\t2\r\n", "  #QEL 1.1.2\n"}) {
    // The cases cover a missing version, free words behind the header word, a tab as separator
    // with a carriage return at the line's end, and blanks in front. In each the first word is
    // exactly "#QEL", and that is all the reader looks at.
    SCOPED_TRACE(header);
    EXPECT_EQ(refusal(header + body, true), "accepted");
  }
  const struct {
    const char* header;
    const char* word;
  } refused[] = {{"#QELX 1.1.2\n", "#QELX"},
                 {"#qel 1.1.2\n", "#qel"},
                 {"QEL 1.1.2\n", "QEL"},
                 {"# QEL 1.1.2\n", "#"}};
  // The first word must match in full and in case. "# QEL" falls into two words, which is why the
  // message quotes only "#".
  for (const auto& c : refused) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(refusal(c.header + body, true),
              std::string("VORN: Incorrect header for dump file: \"") + c.word +
                  "\" stands where \"#QEL\" belongs (line 1)");
  }
}

TEST(Dump, PointsMayBeListedInAnyOrder) {
  ReadTree t = readTree(
      "#QEL 1.1.2\npoints 1 3\n2 5\n0 1\n1 3\ntree 1 3 1\n1\n5\n"
      "split 0 2 1 5\nleaf 1 0\nsplit 0 4 2 5\nleaf 1 1\nleaf 1 2\n",
      false);
  // The number in front of the coordinates decides where a point is stored, not its position in
  // the list. The line "2 5" comes first and still ends up as points[2].
  EXPECT_EQ(t->points[0][0], 1);
  EXPECT_EQ(t->points[1][0], 3);
  EXPECT_EQ(t->points[2][0], 5);
  double q[1] = {4.5};
  // The point at 5 is 0.5 away and the one at 3 is 1.5 away, so the answer is index 2. An array
  // filled in list order would have given index 0.
  EXPECT_EQ(ask(*t, STANDARD, q, 1, 0).idx, std::vector<QELindex>{2});
}

TEST(Dump, TooFewIndicesWarnsAndGivesATree) {
  const std::string text =
      "#QEL 1.1.2\npoints 1 3\n0 1\n1 2\n2 9\ntree 1 3 2\n1\n9\n"
      "split 0 5 1 9\nleaf 2 0 1\nleaf 0\n";
  test_host::clear();
  // Two indices for three points is a warning and not an error, so the constructor returns a tree
  // that can be used.
  ReadTree t = readTree(text, true);
  EXPECT_TRUE(test_host::errors.empty());
  ASSERT_EQ(test_host::warnings.size(), 1u);
  EXPECT_EQ(
      test_host::warnings[0],
      "VORN: Didn't see as many points as expected: the leaves list 2 of the tree's 3 points");
  ASSERT_NE(t->root, nullptr);
  EXPECT_EQ(t->numPoints, 3);
  // The unlisted point is in no leaf, so no search can find it.
  double q[1] = {9};
  Answer a = ask(*t, PRIORITY, q, 3, 0);
  // From 9 the listed points 1 (at 2) and 0 (at 1) are 7 and 8 away. Point 2 lies exactly on the
  // query but is in no leaf, so the third place keeps the filler values QEL_NO_INDEX and
  // QEL_DIST_MAX.
  EXPECT_EQ(a.idx, (std::vector<QELindex>{1, 0, QEL_NO_INDEX}));
  EXPECT_EQ(a.dist, (std::vector<double>{7, 8, QEL_DIST_MAX}));
  // A radius of 100 would cover all three points; the count of 2 shows that the search sees the
  // leaves and not the point array.
  EXPECT_EQ(ask(*t, FIXED_RADIUS, q, 3, 100).count, 2);
  EXPECT_EQ(dumpOf(*t, QELtrue), text);
}

TEST(Dump, EmptyLeafReadsAsTheSharedLeafEvenBeforeAnyTree) {
  // Earlier tests may have left the shared empty leaf behind. Closing the library takes it away,
  // so the reader below has to create it for itself when it comes to "leaf 0".
  qelClose();  // no tree exists between tests
  ASSERT_EQ(KD_TRIVIAL, nullptr);
  ReadTree t = readTree(
      "#QEL 1.1.2\npoints 1 2\n0 1\n1 4\ntree 1 2 1\n1\n4\n"
      "split 0 4 1 4\nleaf 2 0 1\nleaf 0\n",
      false);
  ASSERT_NE(KD_TRIVIAL, nullptr);
  auto split = dynamic_cast<QELkd_split*>(t->root);
  ASSERT_NE(split, nullptr);
  EXPECT_EQ(split->highChild, KD_TRIVIAL);
}

TEST(Dump, TreeWithoutPointsReadsBackAsAnEmptyTree) {
  for (bool bd : {false, true}) {
    SCOPED_TRACE(bd ? "bd" : "kd");
    // An allocation for zero points still gives the trees a dimension to record, and both
    // constructors accept it.
    PointData none(0, 3);
    std::unique_ptr<QELkd_tree> built(bd ? new QELbd_tree(none.pa, 0, 3, 2)
                                         : new QELkd_tree(none.pa, 0, 3, 2));
    std::string text = dumpOf(*built, QELtrue);
    // An empty tree is written with a box of zeros and "null" in place of the root. Reading it
    // back gives null box pointers, and its dump must still print the same zeros.
    EXPECT_EQ(text, "#QEL 1.1.2\npoints 3 0\ntree 3 0 2\n0 0 0\n0 0 0\nnull\n");
    test_host::clear();
    ReadTree read = readTree(text, bd);
    EXPECT_TRUE(test_host::warnings.empty());
    EXPECT_EQ(read->dim, 3);
    EXPECT_EQ(read->numPoints, 0);
    EXPECT_EQ(read->bucketSize, 2);
    EXPECT_EQ(read->root, nullptr);
    EXPECT_EQ(read->boxLo, nullptr);
    EXPECT_EQ(read->boxHi, nullptr);
    EXPECT_EQ(dumpOf(*read, QELtrue), text);
    double q[3] = {1, 2, 3};
    QELindex idx[2];
    QELdistance dist[2];
    // With nothing to find, the fixed-radius search returns 0 and fills all k places with the
    // filler values, the last one included.
    EXPECT_EQ(read->qelkFRSearch(q, 10, 2, idx, dist), 0);
    EXPECT_EQ(idx[0], QEL_NO_INDEX);
    EXPECT_EQ(dist[1], QEL_DIST_MAX);
    // The priority search behaves differently from the fixed-radius one on a tree without a root:
    // it ends in this fatal error and returns no fillers.
    EXPECT_THROW(read->qelkPriSearch(q, 1, idx, dist), QELtestFatal);
    EXPECT_EQ(test_host::errors.back(), "VORN: Priority queue overflow.");
  }
}

// A built empty tree keeps whatever bucket size it was given, and so does its dump.
TEST(Dump, EmptyTreeKeepsAnyBucketSize) {
  // A bucket size of 0 is accepted here because there are no points to put in buckets. With points
  // in the tree the reader insists on at least 1, as the table of malformed texts shows.
  ReadTree t = readTree("#QEL 1.1.2\npoints 1 0\ntree 1 0 0\n0\n0\nnull\n", false);
  EXPECT_EQ(t->bucketSize, 0);
}

TEST(Dump, WithoutPointsTheTextHasNoPointsSectionAndIsRefused) {
  PointData data(2, 1);
  data.pa[0][0] = 0;
  data.pa[1][0] = 1;
  QELkd_tree t(data.pa, 2, 1, 1, QEL_SPLIT_KD);
  std::string text = dumpOf(t, QELfalse);
  EXPECT_EQ(text, "#QEL 1.1.2\ntree 1 2 1\n0\n1\nsplit 0 0.5 0 1\nleaf 1 0\nleaf 1 1\n");
  // The refusal comes at the second line, before any node is read, so both readers must give the
  // same message.
  const std::string message =
      "VORN: Points must be supplied in the dump file: \"tree\" stands where \"points\" belongs "
      "(line 2)";
  EXPECT_EQ(refusal(text, false), message);
  EXPECT_EQ(refusal(text, true), message);
}

// The text of one cut value, from a 1-D kd-tree over two points whose median cut
// lies halfway between them.
std::string splitLineOf(double a, double b) {
  // With a bucket size of 1 the two points can't share a leaf, so the tree is a single split over
  // two leaves and its text has one split line. The values on that line are the dimension, the
  // cut, and the low and high bounds of the cell.
  PointData data(2, 1);
  data.pa[0][0] = a;
  data.pa[1][0] = b;
  QELkd_tree t(data.pa, 2, 1, 1, QEL_SPLIT_KD);
  std::string text = dumpOf(t, QELfalse);
  size_t start = text.find("split");
  return text.substr(start, text.find('\n', start) - start);
}

TEST(Dump, RealValuesHaveFifteenSignificantDigits) {
  EXPECT_EQ(splitLineOf(3.5, 4), "split 0 3.75 3.5 4");
  EXPECT_EQ(splitLineOf(0, 0.2), "split 0 0.1 0 0.2");
  // Half of 4/3 is 0.666..., whose 15th digit rounds up to 7, while 1.333... rounds down. Both are
  // cut to 15 significant digits, not to 15 decimals.
  EXPECT_EQ(splitLineOf(0, 4.0 / 3.0), "split 0 0.666666666666667 0 1.33333333333333");
  EXPECT_EQ(splitLineOf(-2, 0), "split 0 -1 -2 0");
}

// General notation: the exponent form below 1e-4 and from 1e15 on.
TEST(Dump, ExponentFormOutsideTheFixedRange) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0001, "0.0001"}, {0.00001, "1e-05"},    {123456789012345.0, "123456789012345"},
      {1e15, "1e+15"},    {-2.5e-7, "-2.5e-07"}, {123456789012345678.0, "1.23456789012346e+17"}};
  for (const auto& c : cases) {
    // A tree over one point writes the value three times: as the point's coordinate and as both
    // corners of a box that has shrunk to that point. One expected text thus checks all three
    // places.
    PointData data(1, 1);
    data.pa[0][0] = c.value;
    QELkd_tree t(data.pa, 1, 1, 1);
    std::string v = c.text;
    EXPECT_EQ(dumpOf(t, QELtrue),
              "#QEL 1.1.2\npoints 1 1\n0 " + v + "\ntree 1 1 1\n" + v + "\n" + v + "\nleaf 1 0\n");
  }
}

TEST(Dump, HalfSpaceSideIsWrittenAsOneOrMinusOne) {
  PointData data(2, 2);
  data.pa[0][0] = 1;
  data.pa[0][1] = 1;
  data.pa[1][0] = 4;
  data.pa[1][1] = 4;
  // This tree is put together by hand, so that the half-spaces have exactly the side wanted here.
  // The constructor takes only sizes; the points, the box and the root are filled in below, and
  // the expected text shows that pointIndex starts out as 0, 1.
  QELbd_tree t(2, 2, 1);
  t.points = data.pa;
  t.boxLo = qelAllocPt(2, 1.0);
  t.boxHi = qelAllocPt(2, 4.0);
  QELorthHSArray bounds = new QELorthHalfSpace[2];
  // Side -1 keeps the part below the value, so the inner box is where both coordinates are at most
  // 2.5. Point 0 at (1, 1) fits in there and point 1 at (4, 4) belongs outside, which matters
  // because the reader checks points against their cells.
  bounds[0] = QELorthHalfSpace(0, 2.5, -1);
  bounds[1] = QELorthHalfSpace(1, 2.5, -1);
  t.root = new QELbd_shrink(2, bounds, new QELkd_leaf(1, t.pointIndex),
                            new QELkd_leaf(1, t.pointIndex + 1));
  std::string text = dumpOf(t, QELtrue);
  EXPECT_EQ(text,
            "#QEL 1.1.2\npoints 2 2\n0 1 1\n1 4 4\ntree 2 2 1\n1 1\n4 4\n"
            "shrink 2\n0 2.5 -1\n1 2.5 -1\nleaf 1 0\nleaf 1 1\n");
  ReadTree read = readTree(text, true);
  EXPECT_EQ(dumpOf(*read, QELtrue), text);
}

TEST(Dump, LeavesThePrecisionAtZero) {
  PointData data(1, 1);
  data.pa[0][0] = 1;
  QELkd_tree t(data.pa, 1, 1, 1);
  std::ostringstream out;
  // A value other than 0 and other than the stream's default of 6, so that the check below can
  // tell a changed precision from one left alone.
  out.precision(9);
  t.Dump(QELtrue, out);
  EXPECT_EQ(out.precision(), 0);
  out << 3.75;
  // In general notation a precision of 0 counts as one significant digit, so 3.75 is written as 4.
  // The newline before it is the one that ends the dump.
  EXPECT_EQ(out.str().substr(out.str().size() - 2), "\n4");
}

// Rounding a value to fewer digits never carries it past a value that rounds
// to the same text, so a tree whose points reach the coordinate limit, or lie
// an ulp inside it, reads back at every precision, its values within the limit.
TEST(Dump, ValuesAtTheCoordinateLimitSurviveTheRoundTripAtEveryPrecision) {
  // One step below the limit in magnitude. At low precision it has the same text as the limit
  // itself: with one digit both are written as 1e+300, so the four points collapse into two
  // places.
  const double inside = std::nextafter(QEL_COORD_LIMIT, 0.0);
  const double values[] = {-QEL_COORD_LIMIT, -inside, inside, QEL_COORD_LIMIT};
  PointData data(4, 1);
  for (int i = 0; i < 4; i++) data.pa[i][0] = values[i];
  QELkd_tree t(data.pa, 4, 1, 1, QEL_SPLIT_MIDPT);
  for (int precision = 1; precision <= 20; precision++) {
    SCOPED_TRACE(precision);
    std::ostringstream out;
    qelDumpTree(t, QELtrue, out, precision);
    ReadTree again = readTree(out.str(), false);
    for (int i = 0; i < 4; i++) {
      std::ostringstream text;
      text.precision(precision);
      text << values[i];
      // The expected value is what the rounded text parses to, not the original. Only with 17
      // digits or more is the original itself guaranteed to come back.
      EXPECT_EQ(again->points[i][0], std::stod(text.str()));
      EXPECT_TRUE(qelCoordInDomain(again->points[i][0]));
    }
    std::ostringstream second;
    qelDumpTree(*again, QELtrue, second, precision);
    EXPECT_EQ(second.str(), out.str());
  }
}

// Each case changes one thing of a valid 2-D tree of two points, or cuts it short.
const std::string POINTS2 = "#QEL 1.1.2\npoints 2 2\n0 1 1\n1 3 3\n";
const std::string TREE2 = POINTS2 + "tree 2 2 1\n1 1\n3 3\n";

struct Malformed {
  std::string text;
  std::string message;  // behind "VORN: "
  // The text reaches a shrink node, which the kd-tree reader refuses first.
  bool reachesShrink;
};

std::vector<Malformed> malformedTexts() {
  // The fixed beginnings of the messages, one for each kind of refusal. The tables spell out the
  // rest, so a change of wording in the reader has to be followed here.
  const std::string F = "Illegal dump format: ";
  const std::string H = "Incorrect header for dump file: ";
  const std::string P = "Points must be supplied in the dump file: ";
  const std::string T = "Illegal dump format.\tExpecting section heading: ";
  const std::string R = "Point index is out of range: ";
  const std::string N = "Illegal node type in dump file: ";
  return {
      {"", H + "the text ends where \"#QEL\" belongs", false},
      {"   \n\n", H + "the text ends where \"#QEL\" belongs", false},
      {"#QEL", P + "the text ends where \"points\" belongs (after line 1)", false},
      {"#QEL 1.1.2\npoint 2 2\n", P + "\"point\" stands where \"points\" belongs (line 2)", false},
      {"#QEL 1.1.2\npoints",
       F + "the text ends where the dimension on the points line belongs (after line 2)", false},
      {"#QEL 1.1.2\npoints 2",
       F + "the text ends where the number of points on the points line belongs (after line 2)",
       false},
      {"#QEL 1.1.2\npoints two 2\n",
       F + "\"two\" stands where the dimension on the points line belongs (line 2)", false},
      {"#QEL 1.1.2\npoints 2 2.0\n",
       F + "\"2.0\" stands where the number of points on the points line belongs (line 2)", false},
      {"#QEL 1.1.2\npoints 2 4294967296\n",
       F + "the number of points on the points line, \"4294967296\", does not fit in 32 bits "
           "(line 2)",
       false},
      {"#QEL 1.1.2\npoints 2 -99999999999999999999\n",
       F + "the number of points on the points line, \"-99999999999999999999\", does not fit in "
           "32 bits (line 2)",
       false},
      {"#QEL 1.1.2\npoints -1 0\n",
       F + "the points line gives dimension -1 and 0 points; neither may be negative (line 2)",
       false},
      {"#QEL 1.1.2\npoints 2 -1\n",
       F + "the points line gives dimension 2 and -1 points; neither may be negative (line 2)",
       false},
      {"#QEL 1.1.2\npoints 0 1\n0\ntree 0 1 1\n\n\nleaf 1 0\n",
       F + "a tree with 1 point needs a dimension of at least 1, not 0 (line 2)", false},
      {"#QEL 1.1.2\npoints 2 2\n0 1 1\n2 3 3\n", R + "2 lies outside 0 to 1 (line 4)", false},
      {"#QEL 1.1.2\npoints 2 2\n-1 1 1\n", R + "-1 lies outside 0 to 1 (line 3)", false},
      {"#QEL 1.1.2\npoints 2 2\n0 1 1\n1 3",
       F + "the text ends where a coordinate of a point belongs (after line 4)", false},
      {"#QEL 1.1.2\npoints 2 2\n0 1 nan\n",
       F + "\"nan\" stands where a coordinate of a point belongs (line 3)", false},
      {"#QEL 1.1.2\npoints 2 2\n0 1 inf\n",
       F + "\"inf\" stands where a coordinate of a point belongs (line 3)", false},
      {"#QEL 1.1.2\npoints 2 2\n0 1 3x\n",
       F + "\"3x\" stands where a coordinate of a point belongs (line 3)", false},
      {"#QEL 1.1.2\npoints 2 2\n0 1 0x10\n",
       F + "\"0x10\" stands where a coordinate of a point belongs (line 3)", false},
      {"#QEL 1.1.2\npoints 2 2\n0 1 " + std::string(40, 'a') + "\n",
       F + "\"" + std::string(32, 'a') +
           "...\" stands where a coordinate of a point belongs (line 3)",
       false},
      {POINTS2, T + "the text ends where \"tree\" belongs (after line 4)", false},
      {POINTS2 + "Tree 2 2 1\n", T + "\"Tree\" stands where \"tree\" belongs (line 5)", false},
      {POINTS2 + "tree 2 3 1\n",
       F + "the tree line gives dimension 2 and 3 points, the points line dimension 2 and 2 "
           "points (line 5)",
       false},
      {POINTS2 + "tree 1 2 1\n",
       F + "the tree line gives dimension 1 and 2 points, the points line dimension 2 and 2 "
           "points (line 5)",
       false},
      {POINTS2 + "tree 2 2 0\n",
       F + "a tree with 2 points needs a bucket size of at least 1, not 0 (line 5)", false},
      {POINTS2 + "tree 2 2\n",
       F + "the text ends where the bucket size on the tree line belongs (after line 5)", false},
      {POINTS2 + "tree 2 2 1\n1 1\n3\n",
       F + "the text ends where a coordinate of the bounding box belongs (after line 7)", false},
      {TREE2, F + "the text ends where a node belongs (after line 7)", false},
      {TREE2 + "null\n", F + "the tree has 2 points but no root node (line 8)", false},
      {TREE2 + "leafs 2 0 1\n", N + "\"leafs\" (line 8)", false},
      {TREE2 + "Leaf 2 0 1\n", N + "\"Leaf\" (line 8)", false},
      {TREE2 + "leaf\n", F + "the text ends where the count of a leaf belongs (after line 8)",
       false},
      {TREE2 + "leaf -1\n", F + "a leaf has the negative count -1 (line 8)", false},
      {TREE2 + "leaf 3 0 1 0\n",
       F + "the leaves list more point indices than the tree's 2 points (line 8)", false},
      {TREE2 + "leaf 2 0\n",
       F + "the text ends where a point index of a leaf belongs (after line 8)", false},
      {TREE2 + "leaf 2 0 2\n", R + "2 lies outside 0 to 1 (line 8)", false},
      {TREE2 + "leaf 2 -1 0\n", R + "-1 lies outside 0 to 1 (line 8)", false},
      {TREE2 + "leaf 1.5 0\n", F + "\"1.5\" stands where the count of a leaf belongs (line 8)",
       false},
      {TREE2 + "leaf 2 0 0\n", F + "point 0 appears in the leaves more than once (line 8)", false},
      {TREE2 + "split 0 2 1 3\nleaf 1 0\nleaf 1 0\n",
       F + "point 0 appears in the leaves more than once (lines 9 and 10)", false},
      {TREE2 + "split 0 2 1 3\nleaf 1 0\nleaf 2 1 0\n",
       F + "the leaves list more point indices than the tree's 2 points (line 10)", false},
      {TREE2 + "split 2 2 1 3\nleaf 1 0\nleaf 1 1\n",
       F + "cutting dimension 2 lies outside 0 to 1 (line 8)", false},
      {TREE2 + "split -1 2 1 3\nleaf 1 0\nleaf 1 1\n",
       F + "cutting dimension -1 lies outside 0 to 1 (line 8)", false},
      {TREE2 + "split 0 2 1\n",
       F + "the text ends where the high bound of a split belongs (after line 8)", false},
      {TREE2 + "split 0 nan 1 3\n",
       F + "\"nan\" stands where the cutting value of a split belongs (line 8)", false},
      {TREE2 + "split 0 2 1 3\nleaf 1 0\n", F + "the text ends where a node belongs (after line 9)",
       false},
      {TREE2 + "split 0 2 1 3\nnull\nleaf 1 1\n",
       F + "\"null\" stands where a child node belongs (line 9)", false},
      {TREE2 + "split 0 2 1 3\nleaf 1 0\nnull\n",
       F + "\"null\" stands where a child node belongs (line 10)", false},
      {TREE2 + "split 0 2 1 3\nleaf 0\nleaf 0\n",
       F + "an inner node has no points below it (line 8)", false},
      {TREE2 + "split 0 2 1 3\nleaf 1 0\nsplit 1 2 1 3\nleaf 0\nleaf 0\n",
       F + "an inner node has no points below it (line 10)", false},
      {TREE2 + "shrink 1\n0 2 1\nleaf 0\nleaf 0\n",
       F + "an inner node has no points below it (line 8)", true},
      {TREE2 + "shrink -1\n",
       F + "a shrinking node has -1 bounds, outside 0 to 4, twice the dimension (line 8)", true},
      {TREE2 + "shrink 5\n",
       F + "a shrinking node has 5 bounds, outside 0 to 4, twice the dimension (line 8)", true},
      {TREE2 + "shrink 1\n2 2 1\n", F + "cutting dimension 2 lies outside 0 to 1 (line 9)", true},
      {TREE2 + "shrink 1\n0 2 0\n", F + "a half-space has side 0, not 1 or -1 (line 9)", true},
      {TREE2 + "shrink 1\n0 2 2\n", F + "a half-space has side 2, not 1 or -1 (line 9)", true},
      {TREE2 + "shrink 2\n0 2 1\n",
       F + "the text ends where the cutting dimension of a half-space belongs (after line 9)",
       true},
      {TREE2 + "shrink 1\n0 2 1\nleaf 1 1\nnull\n",
       F + "\"null\" stands where a child node belongs (line 11)", true},
      {"#QEL 1.1.2\npoints 2 0\ntree 2 0 1\n0 0\n0 0\nleaf 0\n",
       F + "the tree has no points but a root node (line 6)", false},
      {"#QEL 1.1.2\npoints 2 0\ntree 2 0 1\n0 0\n0 0\nsplit 0 0 0 0\n",
       F + "the tree has no points but a root node (line 6)", false},
      {"#QEL 1.1.2\npoints 2 0\ntree 2 0 1\n0 0\n0 0\nnil\n", N + "\"nil\" (line 6)", false},
      {"#QEL 1.1.2\npoints 2 0\ntree 2 0 1\n0 0\n0 0\n",
       F + "the text ends where a node belongs (after line 5)", false},
  };
}

// Both readers give the same message, except that only the kd-tree reader
// refuses shrink nodes; under the sanitizers a refusal also leaks nothing.
TEST(Dump, MalformedTextsAreRefusedWithTheirMessage) {
  for (const Malformed& c : malformedTexts()) {
    SCOPED_TRACE(c.text);
    // refusal empties the host's records on each call, so the check for warnings below concerns
    // this one text.
    EXPECT_EQ(refusal(c.text, true), "VORN: " + c.message);
    EXPECT_TRUE(test_host::warnings.empty());
    // Every shrink node of the table starts line 8.
    std::string kdMessage =
        c.reachesShrink ? "Shrinking node not allowed in kd-tree (line 8)" : c.message;
    // The kd-tree reader gives up as soon as it reads the word "shrink", before it can notice the
    // fault that the entry is about. That is why its message depends only on reachesShrink.
    EXPECT_EQ(refusal(c.text, false), "VORN: " + kdMessage);
  }
}

// A text that claims more than it holds fails at its end without reserving
// room for what it claims.
TEST(Dump, HugeClaimsFailAtTheEndOfAShortText) {
  // The claims are big enough to be noticed if they were believed: 2,000,000,000 coordinates of 8
  // bytes would take 16 GB. Each text must instead fail at the first item it lacks.
  const std::string F = "VORN: Illegal dump format: ";
  EXPECT_EQ(refusal("#QEL\npoints 2000000000 1\n0 1 2\n", true),
            F + "the text ends where a coordinate of a point belongs (after line 3)");
  EXPECT_EQ(refusal("#QEL\npoints 1 2000000000\n0 1\n", true),
            F + "the text ends where the index of a point belongs (after line 3)");
  EXPECT_EQ(refusal("#QEL\npoints 1000000000 0\ntree 1000000000 0 1\n0\n", true),
            F + "the text ends where a coordinate of the bounding box belongs (after line 4)");
  // Here the claim is refused outright, since a leaf's count is held against the tree's number of
  // points before any index is read.
  EXPECT_EQ(refusal(TREE2 + "leaf 2000000000 0\n", true),
            F + "the leaves list more point indices than the tree's 2 points (line 8)");
}

// Reading stops after the last node; whatever follows stays in the stream.
TEST(Dump, TextAfterTheTreeIsLeftInTheStream) {
  std::istringstream in(std::string(EXAMPLE_TEXT) + "trailing words\n");
  // The holder is made directly and not through readTree, because the test needs the stream again
  // after the tree has been read.
  ReadTree t(new QELbd_tree(in));
  std::string rest;
  in >> rest;
  EXPECT_EQ(rest, "trailing");
}

// A word with bytes that are no printable characters shows their codes.
TEST(Dump, UnprintableBytesOfAQuotedWordShowTheirCodes) {
  // The length is given so that exactly the four letters and the two control bytes are taken. The
  // zero byte is added as a string of its own, because a string made from a literal without a
  // length would stop there. None of the three is whitespace, so they remain part of the header
  // word.
  EXPECT_EQ(refusal(std::string("#QEL\x01\x7f", 6) + std::string(1, '\0') + "\n", true),
            "VORN: Incorrect header for dump file: \"#QEL\\x01\\x7f\\x00\" stands where \"#QEL\" "
            "belongs (line 1)");
}

// A text that ends in an endless word, as a disk image or a file of zeros
// reads: serves its start, then 'x' a block at a time up to a bound, and
// counts the blocks it served.
class EndlessWord : public std::streambuf {
 public:
  explicit EndlessWord(const std::string& start) : start_(start) {
    // The first get area is the start text itself. With an empty start it has no characters, and
    // the very first read goes on to underflow.
    setg(&start_[0], &start_[0], &start_[0] + start_.size());
  }
  size_t served = 0;

 protected:
  int_type underflow() override {
    // 64 MiB, or 16,384 blocks. The bound is there for a reader that does not stop by itself: it
    // then comes to an end of file and the test fails on its checks, where otherwise it would run
    // on or use up the memory.
    const size_t bound = size_t(1) << 26;
    if (served >= bound) return traits_type::eof();
    served += sizeof block_;
    std::fill(block_, block_ + sizeof block_, 'x');
    // The same block is served again and again. Setting the get area anew moves the read position
    // back to its start, without which the stream would have nothing to hand out.
    setg(block_, block_, block_ + sizeof block_);
    return traits_type::to_int_type(block_[0]);
  }

 private:
  std::string start_;
  char block_[4096];
};

// A word longer than any a dump holds ends the reading at once, wherever it
// stands, rather than growing with the text.
TEST(Dump, AnEndlessWordIsRefusedWithoutReadingOn) {
  const std::string F = "VORN: Illegal dump format: a word of more than 4096 characters, \"xxx";
  const struct {
    std::string start;
    int line;
  } cases[] = {{"", 1}, {"#QEL 1.1.2\npoints 2 ", 2}, {TREE2 + "split 0 ", 8}};
  // The endless word stands in for the header, for a number on the points line and for a split's
  // cutting value, so the limit must hold for each of these kinds of item.
  for (const auto& c : cases) {
    for (bool bd : {true, false}) {
      SCOPED_TRACE(c.start + (bd ? " (bd)" : " (kd)"));
      EndlessWord endless(c.start);
      std::istream in(&endless);
      test_host::clear();
      std::string message = "accepted";
      try {
        ReadTree t(bd ? new QELbd_tree(in) : new QELkd_tree(in));
      } catch (const QELtestFatal& e) {
        message = e.what();
      }
      // Only the beginning and the end of the message are checked; how many characters of the word
      // are quoted between them is left open.
      EXPECT_EQ(message.substr(0, F.size()), F);
      EXPECT_NE(message.find("...\", is no part of a dump (line " + std::to_string(c.line) + ")"),
                std::string::npos)
          << message;
      // The 4096 characters that are allowed fill one block exactly, and it takes the first
      // character of a second block to see that the word is too long. More than two blocks would
      // mean that reading went on after that.
      EXPECT_LE(endless.served, size_t(2) * 4096);
    }
  }
}

// Three 1-D points and a tree whose cut at 0.5 leaves point 1 (0.1) on the
// wrong side: a search for 0.12 would answer point 0 at 0.12, not point 1 at
// 0.02.
const std::string POINTS3 = "#QEL 1.1.2\npoints 1 3\n0 0\n1 0.1\n2 1\ntree 1 3 2\n0\n1\n";

// Texts that are well formed but describe no tree a builder makes: every
// search could miss points in them. Each is refused with the line and values.
std::vector<Malformed> inconsistentTexts() {
  const std::string F = "Illegal dump format: ";
  return {
      {POINTS3 + "split 0 0.5 0 1\nleaf 1 0\nleaf 2 1 2\n",
       F + "point 1 lies outside its leaf's cell: coordinate 0 is 0.1, below the cell's low "
           "bound 0.5 from line 9 (line 11)",
       false},
      {TREE2 + "split 0 2 1 3\nleaf 1 1\nleaf 1 0\n",
       F + "point 1 lies outside its leaf's cell: coordinate 0 is 3, above the cell's high "
           "bound 2 from line 8 (line 9)",
       false},
      {TREE2 + "split 0 2 1 3\nsplit 1 2 1 3\nleaf 0\nleaf 1 0\nleaf 1 1\n",
       F + "point 0 lies outside its leaf's cell: coordinate 1 is 1, below the cell's low "
           "bound 2 from line 9 (line 11)",
       false},
      // The shortest text of a double tells it from its neighbour.
      {"#QEL 1.1.2\npoints 1 2\n0 0\n1 0.30000000000000004\ntree 1 2 1\n0\n"
       "0.30000000000000004\nsplit 0 0.3 0 0.30000000000000004\nleaf 2 0 1\nleaf 0\n",
       F + "point 1 lies outside its leaf's cell: coordinate 0 is 0.30000000000000004, above "
           "the cell's high bound 0.3 from line 8 (line 9)",
       false},
      // The bounding box is the root's cell.
      {POINTS2 + "tree 2 2 1\n1 1\n2 3\nleaf 2 0 1\n",
       F + "point 1 lies outside its leaf's cell: coordinate 0 is 3, above the cell's high "
           "bound 2 from line 7 (line 8)",
       false},
      {POINTS2 + "tree 2 2 1\n1 2\n3 3\nleaf 2 0 1\n",
       F + "point 0 lies outside its leaf's cell: coordinate 1 is 1, below the cell's low "
           "bound 2 from line 6 (line 8)",
       false},
      {POINTS2 + "tree 2 2 1\n1 3\n3 1\nleaf 2 0 1\n",
       F + "the bounding box's low corner, 3, lies above its high corner, 1, on coordinate 1 "
           "(lines 6 and 7)",
       false},
      {"#QEL 1.1.2\npoints 1 0\ntree 1 0 1\n1\n0\nnull\n",
       F + "the bounding box's low corner, 1, lies above its high corner, 0, on coordinate 0 "
           "(lines 4 and 5)",
       false},
      // A shrink's inner child lies within every half-space.
      {TREE2 + "shrink 1\n0 2 1\nleaf 1 0\nleaf 1 1\n",
       F + "point 0 lies outside its leaf's cell: coordinate 0 is 1, below the cell's low "
           "bound 2 from line 9 (line 10)",
       true},
      {TREE2 + "shrink 2\n0 1 1\n1 2 -1\nleaf 1 1\nleaf 1 0\n",
       F + "point 1 lies outside its leaf's cell: coordinate 1 is 3, above the cell's high "
           "bound 2 from line 10 (line 11)",
       true},
      {TREE2 + "shrink 2\n0 2 -1\n0 2.5 -1\n",
       F + "a shrinking node has two half-spaces on the high side of coordinate 0, at 2 and 2.5 "
           "(lines 9 and 10)",
       true},
      {TREE2 + "shrink 3\n1 2 1\n0 1 1\n1 1.5 1\n",
       F + "a shrinking node has two half-spaces on the low side of coordinate 1, at 2 and 1.5 "
           "(lines 9 and 11)",
       true},
      // A split's bounds are its cell's, which the searches take them for.
      {TREE2 + "split 0 2 0 3\nleaf 1 0\nleaf 1 1\n",
       F + "a split's bounds, 0 to 3, differ from its cell's, 1 to 3, on coordinate 0 (line 8)",
       false},
      {TREE2 + "split 1 2 1 4\nleaf 1 0\nleaf 1 1\n",
       F + "a split's bounds, 1 to 4, differ from its cell's, 1 to 3, on coordinate 1 (line 8)",
       false},
      {TREE2 + "split 0 2 1 3\nleaf 1 0\nsplit 0 2.5 1 3\nleaf 0\nleaf 1 1\n",
       F + "a split's bounds, 1 to 3, differ from its cell's, 2 to 3, on coordinate 0 "
           "(line 10)",
       false},
      {TREE2 + "shrink 1\n0 2 1\nsplit 0 2.5 1 3\nleaf 0\nleaf 1 1\nleaf 1 0\n",
       F + "a split's bounds, 1 to 3, differ from its cell's, 2 to 3, on coordinate 0 "
           "(line 10)",
       true},
      {TREE2 + "split 0 5 1 3\nleaf 2 0 1\nleaf 0\n",
       F + "a split's cut, 5, lies outside its cell, 1 to 3, on coordinate 0 (line 8)", false},
      {TREE2 + "split 1 0.5 1 3\nleaf 0\nleaf 2 0 1\n",
       F + "a split's cut, 0.5, lies outside its cell, 1 to 3, on coordinate 1 (line 8)", false},
      // Every value is finite, and within the coordinate limit.
      {"#QEL 1.1.2\npoints 2 2\n0 1 1e999\n",
       F + "a coordinate of a point, \"1e999\", lies beyond the largest double (line 3)", false},
      {"#QEL 1.1.2\npoints 2 2\n0 -1e999 1\n",
       F + "a coordinate of a point, \"-1e999\", lies beyond the largest double (line 3)", false},
      {"#QEL 1.1.2\npoints 2 2\n0 1 1.8e308\n",
       F + "a coordinate of a point, \"1.8e308\", lies beyond the largest double (line 3)", false},
      {POINTS2 + "tree 2 2 1\n1 1\n3 1e999\n",
       F + "a coordinate of the bounding box, \"1e999\", lies beyond the largest double (line 7)",
       false},
      {TREE2 + "split 0 1e999 1 3\n",
       F + "the cutting value of a split, \"1e999\", lies beyond the largest double (line 8)",
       false},
      {TREE2 + "split 0 2 -1e999 3\n",
       F + "the low bound of a split, \"-1e999\", lies beyond the largest double (line 8)", false},
      {TREE2 + "split 0 2 1 1e999\n",
       F + "the high bound of a split, \"1e999\", lies beyond the largest double (line 8)", false},
      {TREE2 + "shrink 1\n0 1e999 1\n",
       F + "the cutting value of a half-space, \"1e999\", lies beyond the largest double "
           "(line 9)",
       true},
      // The writer's text of the largest double lies beyond it, and beyond the limit.
      {"#QEL 1.1.2\npoints 2 2\n0 1 1.79769313486232e+308\n",
       F + "a coordinate of a point, \"1.79769313486232e+308\", lies beyond the largest double "
           "(line 3)",
       false},
      {"#QEL 1.1.2\npoints 2 2\n0 1 1\n1 2e300 1\n",
       F + "coordinate 0 of point 1, 2e+300, lies beyond the coordinate limit 1e+300 (line 4)",
       false},
      {"#QEL 1.1.2\npoints 2 2\n0 1 -1.7976931348623157e308\n",
       F + "coordinate 1 of point 0, -1.7976931348623157e+308, lies beyond the coordinate limit "
           "1e+300 (line 3)",
       false},
      {POINTS2 + "tree 2 2 1\n-2e300 1\n3 3\n",
       F + "a coordinate of the bounding box, -2e+300, lies beyond the coordinate limit 1e+300 "
           "(line 6)",
       false},
      {TREE2 + "split 0 1e301 1 3\n",
       F + "the cutting value of a split, 1e+301, lies beyond the coordinate limit 1e+300 (line 8)",
       false},
      {TREE2 + "split 0 2 1 1.5e300\n",
       F + "the high bound of a split, 1.5e+300, lies beyond the coordinate limit 1e+300 (line 8)",
       false},
      {TREE2 + "shrink 1\n0 -5e300 1\n",
       F + "the cutting value of a half-space, -5e+300, lies beyond the coordinate limit 1e+300 "
           "(line 9)",
       true},
      {TREE2 + "shrink 1\n0 nan 1\n",
       F + "\"nan\" stands where the cutting value of a half-space belongs (line 9)", true},
      {POINTS2 + "tree 2 2 1\nnan 1\n",
       F + "\"nan\" stands where a coordinate of the bounding box belongs (line 6)", false},
      // Each point is listed once, so that each has its coordinates.
      {"#QEL 1.1.2\npoints 2 2\n1 5 6\n1 7 8\ntree 2 2 2\n0 0\n7 8\nleaf 2 0 1\n",
       F + "point 1 appears in the points section twice (lines 3 and 4)", false},
  };
}

TEST(Dump, InconsistentTextsAreRefusedWithTheirMessage) {
  for (const Malformed& c : inconsistentTexts()) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(refusal(c.text, true), "VORN: " + c.message);
    EXPECT_TRUE(test_host::warnings.empty());
    std::string kdMessage =
        c.reachesShrink ? "Shrinking node not allowed in kd-tree (line 8)" : c.message;
    EXPECT_EQ(refusal(c.text, false), "VORN: " + kdMessage);
  }
}

// Every search over t agrees in its distances with brute force over the
// points that its leaves list.
void expectAnswersLikeBruteForce(QELkd_tree& t, uint32_t seed) {
  // The tree must have at least one point: the queries are drawn from its points, and the radius
  // is taken from the last of k distances.
  int n = t.numPoints;
  int dim = t.dim;
  tree_fixtures::Rng rng(seed);
  // Brute force measures the whole point array, so the two can agree only if the leaves list every
  // point. The callers make sure of that by checking first that the reader gave no warning.
  QELbruteForce brute(t.points, n, dim);
  // Limiting k to n means that every place is filled by a real point, and the last distance can
  // serve as a radius.
  const int k = std::min(3, n);
  std::vector<QELindex> idx(k), bruteIdx(k);
  std::vector<QELdistance> dist(k), bruteDist(k);
  std::vector<double> q(dim);
  for (int query = 0; query < 10; query++) {
    SCOPED_TRACE(query);
    // Points of the tree, some moved a little, and points between them.
    const QELpt a = t.points[rng.below(n)];
    const QELpt b = t.points[rng.below(n)];
    // The remainder picks the kind of query: 0 is the point a itself, 1 is the sum a + b, which
    // can lie well outside the data, and 2 is the point halfway between them. Queries 0, 3, 6 and
    // 9 thus have a distance of 0 to some point.
    for (int d = 0; d < dim; d++) q[d] = query % 3 == 0 ? a[d] : (a[d] + b[d]) / (query % 3);
    brute.qelkSearch(q.data(), k, bruteIdx.data(), bruteDist.data());
    t.qelkSearch(q.data(), k, idx.data(), dist.data());
    // Only distances are compared. Where points tie, as coinciding ones do, the tree and brute
    // force may list them in a different order and both be right.
    EXPECT_EQ(dist, bruteDist);
    t.qelkPriSearch(q.data(), k, idx.data(), dist.data());
    EXPECT_EQ(dist, bruteDist);
    // Has to be saved before the next call, which writes its own results over bruteDist.
    double radius = bruteDist[k - 1];
    int inRange = brute.qelkFRSearch(q.data(), radius, k, bruteIdx.data(), bruteDist.data());
    EXPECT_EQ(t.qelkFRSearch(q.data(), radius, k, idx.data(), dist.data()), inRange);
    EXPECT_EQ(dist, bruteDist);
  }
}

// Well-formed corner cases of consistent trees, read by both readers unless
// they hold a shrink.
TEST(Dump, ConsistentCornerCasesAreAccepted) {
  const struct {
    std::string text;
    bool hasShrink;
  } cases[] = {
      // Points on a cut lie on either side of it.
      {"#QEL 1.1.2\npoints 1 4\n0 0\n1 1\n2 1\n3 2\ntree 1 4 2\n0\n2\n"
       "split 0 1 0 2\nleaf 2 0 1\nleaf 2 2 3\n",
       false},
      // Each child's cell is put back once its subtree is read.
      {TREE2 + "split 0 2 1 3\nsplit 1 2 1 3\nleaf 1 0\nleaf 0\nleaf 1 1\n", false},
      {TREE2 + "split 0 2 1 3\nleaf 1 0\nsplit 0 2.5 2 3\nleaf 0\nleaf 1 1\n", false},
      // A flat cell, and a cut on its one value.
      {"#QEL 1.1.2\npoints 2 2\n0 1 5\n1 3 5\ntree 2 2 1\n1 5\n3 5\n"
       "split 1 5 5 5\nleaf 1 0\nleaf 1 1\n",
       false},
      // A shrink's outer child has the shrink's whole cell; its inner child the
      // cell within the half-spaces, which may reach beyond the cell.
      {TREE2 + "shrink 1\n0 2 1\nleaf 1 1\nleaf 1 0\n", true},
      {TREE2 + "shrink 2\n0 0 1\n1 9 -1\nleaf 2 0 1\nleaf 0\n", true},
      {TREE2 + "shrink 2\n0 1 1\n0 2 -1\nleaf 1 0\nleaf 1 1\n", true},
      {TREE2 + "shrink 1\n0 2 1\nsplit 0 2.5 2 3\nleaf 0\nleaf 1 1\nleaf 1 0\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    for (bool bd : {true, false}) {
      // The kd-tree reader would refuse these texts at their shrink node, which the tests of
      // malformed texts already cover.
      if (c.hasShrink && !bd) continue;
      test_host::clear();
      ReadTree t = readTree(c.text, bd);
      EXPECT_TRUE(test_host::warnings.empty());
      expectAnswersLikeBruteForce(*t, 5);
      // The numbers in these texts are short enough for 15 digits to give them back unchanged, so
      // the dump must equal the input and not merely describe the same tree.
      EXPECT_EQ(dumpOf(*t, QELtrue), c.text);
    }
  }
}

// Every tree the writer makes, at any precision, reads back; rounding moves
// points onto cuts and shrinks cells to points, which the reader accepts, and
// the read tree's searches stay exact. The dump of the read tree at the same
// precision is the first dump again.
TEST(Dump, EveryBuiltTreeReadsBackAtAnyPrecision) {
  using tree_fixtures::DataKind;
  // Three kinds of data, six splitting rules, three bucket sizes and five tree types make 270
  // trees, each taken through five precisions, so there are 1,350 round trips.
  for (DataKind kind : {DataKind::Random, DataKind::Clustered, DataKind::TieHeavy}) {
    tree_fixtures::Points data = tree_fixtures::makePoints(kind, 150, 3, 17);
    for (int split = 0; split <= 5; split++) {
      for (int bucketSize : {1, 2, 5}) {
        // -1 stands for a plain kd-tree; 0 to 3 are the shrinking rules of a bd-tree.
        for (int shrink = -1; shrink <= 3; shrink++) {
          SCOPED_TRACE(::testing::Message() << tree_fixtures::kindName(kind) << " split " << split
                                            << " shrink " << shrink << " bucket " << bucketSize);
          std::unique_ptr<QELkd_tree> built;
          QELsplitRule rule = static_cast<QELsplitRule>(split);
          if (shrink < 0) {
            built.reset(new QELkd_tree(data.pa(), data.n(), data.dim(), bucketSize, rule));
          } else {
            built.reset(new QELbd_tree(data.pa(), data.n(), data.dim(), bucketSize, rule,
                                       static_cast<QELshrinkRule>(shrink)));
          }
          for (int precision : {1, 3, 6, 15, QEL_EXACT_PRECISION}) {
            SCOPED_TRACE(precision);
            std::ostringstream first;
            qelDumpTree(*built, QELtrue, first, precision);
            test_host::clear();
            // The bd-tree reader is used for the plain kd-trees as well, because it takes both
            // kinds of text.
            ReadTree read = readTree(first.str(), true);
            // An ASSERT, because the comparison with brute force below makes sense only if no
            // point is missing from the leaves.
            ASSERT_TRUE(test_host::warnings.empty());
            std::ostringstream second;
            qelDumpTree(*read, QELtrue, second, precision);
            EXPECT_EQ(second.str(), first.str());
            // Brute force runs over the read tree's own points, which are the rounded ones. At one
            // digit they may lie far from the originals, and the searches still have to be exact
            // for the points as they now are.
            expectAnswersLikeBruteForce(*read, 7);
          }
        }
      }
    }
  }
}

// Doubles of every magnitude in the coordinate domain, denormals and -0 included.
double anyDouble(std::mt19937_64& rng) {
  // Random bits give every exponent the same chance, so tiny and huge values are as common as
  // ordinary ones. With the limit at 1e300 about 98 patterns in 100 qualify, so the loop seldom
  // goes round again.
  for (;;) {
    uint64_t bits = rng();
    double v;
    // Copying the bytes is the well-defined way to read an integer's bits as a double; a pointer
    // cast would break the aliasing rules.
    std::memcpy(&v, &bits, sizeof v);
    if (qelCoordInDomain(v)) return v;
  }
}

// At QEL_EXACT_PRECISION a tree reads back exactly: the same coordinates, the
// same cuts, bounds and half-spaces bit for bit, and the same dump.
TEST(Dump, ExactPrecisionReadsBackBitForBit) {
  std::mt19937_64 rng(23);
  PointData data(200, 3);
  for (int i = 0; i < data.n; i++) {
    for (int d = 0; d < data.dim; d++) {
      // Odd points are scaled down by 2 to the power of 1000, which brings even the largest to
      // below 0.1 and turns many into denormals or zeros. The division by 3 then fills the last
      // digits of those that still have them.
      data.pa[i][d] = i % 2 == 0 ? anyDouble(rng) : std::ldexp(anyDouble(rng), -1000) / 3.0;
    }
  }
  // Set by hand because random bits would hardly hit them: the negative zero, whose sign has to
  // survive the text, and both ends of the coordinate domain.
  data.pa[0][0] = -0.0;
  data.pa[1][1] = QEL_COORD_LIMIT;
  data.pa[2][2] = -QEL_COORD_LIMIT;
  for (int split = 0; split <= 5; split++) {
    SCOPED_TRACE(split);
    QELbd_tree built(data.pa, data.n, data.dim, 2, static_cast<QELsplitRule>(split),
                     QEL_SHRINK_SIMPLE);
    std::ostringstream first;
    qelDumpTree(built, QELtrue, first, QEL_EXACT_PRECISION);
    ReadTree read = readTree(first.str(), true);
    for (int i = 0; i < data.n; i++) {
      for (int d = 0; d < data.dim; d++) {
        // A plain == would take -0.0 for 0.0 and miss a lost sign, so both values go through
        // tree_fixtures::exact before they are compared.
        EXPECT_EQ(tree_fixtures::exact(read->points[i][d]), tree_fixtures::exact(data.pa[i][d]));
      }
    }
    EXPECT_EQ(tree_fixtures::shapeOf(*read), tree_fixtures::shapeOf(built));
    std::ostringstream second;
    qelDumpTree(*read, QELtrue, second, QEL_EXACT_PRECISION);
    EXPECT_EQ(second.str(), first.str());
  }
}

// Dump is the dump at 15 digits that leaves the precision at 0; the dump at a
// chosen precision keeps the caller's.
TEST(Dump, DumpAtAPrecisionKeepsTheStreamsPrecision) {
  std::unique_ptr<PointData> data = uniformPoints(31, 40, 2);
  QELbd_tree t(data->pa, data->n, data->dim, 1);
  std::ostringstream at15;
  // A value other than 15 and 0, so that neither the precision used for the dump nor the 0 that
  // Dump leaves behind can pass for the caller's own.
  at15.precision(4);
  qelDumpTree(t, QELtrue, at15, 15);
  EXPECT_EQ(at15.precision(), 4);
  EXPECT_EQ(at15.str(), dumpOf(t, QELtrue));

  tree_fixtures::expectFatal(
      [&] {
        std::ostringstream out;
        qelDumpTree(t, QELtrue, out, 0);
      },
      "The dump precision must be at least 1, not 0");
  std::ostringstream untouched;
  test_host::clear();
  // A precision below 1 must be refused before the first character is written, so the stream is
  // still empty afterwards and no half-written dump is left.
  EXPECT_THROW(qelDumpTree(t, QELfalse, untouched, -3), QELtestFatal);
  EXPECT_EQ(untouched.str(), "");
}

}  // namespace

namespace {

// Whether every node below node carries the kind of its class, the mark that
// lets the searches step into it without a virtual call.
bool kindsMatchClasses(const QELkd_node* node) {
  // Takes each node's class from dynamic_cast and holds the kind field against it, going down
  // through both children. The first mismatch ends the walk, because && stops there.
  if (auto* leaf = dynamic_cast<const QELkd_leaf*>(node))
    return leaf->kind == QELkd_node::NODE_LEAF;
  if (auto* s = dynamic_cast<const QELkd_split*>(node)) {
    return s->kind == QELkd_node::NODE_SPLIT && kindsMatchClasses(s->lowChild) &&
           kindsMatchClasses(s->highChild);
  }
  if (auto* b = dynamic_cast<const QELbd_shrink*>(node)) {
    return b->kind == QELkd_node::NODE_SHRINK && kindsMatchClasses(b->inChild) &&
           kindsMatchClasses(b->outChild);
  }
  // Reached by a null pointer and by a node of any other class. Both count as a failure, so a
  // missing child can't slip through.
  return false;
}

}  // namespace

// Every builder and the reader mark the nodes they make; a node left unmarked
// would still be searched right, only through its virtual step.
TEST(Dump, BuiltAndReadNodesCarryTheKindOfTheirClass) {
  std::unique_ptr<PointData> data = uniformPoints(41, 300, 3);
  for (QELsplitRule split : tree_fixtures::ALL_SPLIT_RULES) {
    for (int bs : {1, 4}) {
      SCOPED_TRACE(::testing::Message() << "rule " << split << " bucket size " << bs);
      QELkd_tree kd(data->pa, data->n, data->dim, bs, split);
      EXPECT_TRUE(kindsMatchClasses(kd.root));
      // The temporary ReadTree lives until the end of the full expression, so the nodes are still
      // there while kindsMatchClasses walks them. Tree and points are freed right after.
      EXPECT_TRUE(kindsMatchClasses(readTree(dumpOf(kd, QELtrue), false)->root));
      for (QELshrinkRule shrink : tree_fixtures::ALL_SHRINK_RULES) {
        QELbd_tree bd(data->pa, data->n, data->dim, bs, split, shrink);
        EXPECT_TRUE(kindsMatchClasses(bd.root)) << "shrink rule " << shrink;
        // The bd-tree reader is needed here, since these dumps may hold shrink nodes.
        EXPECT_TRUE(kindsMatchClasses(readTree(dumpOf(bd, QELtrue), true)->root))
            << "shrink rule " << shrink;
      }
    }
  }
  // The shared empty leaf is made apart from the nodes of any one tree, so its mark is checked
  // separately. The trees above have brought it into being, so the pointer is not null here.
  EXPECT_EQ(KD_TRIVIAL->kind, QELkd_node::NODE_LEAF);
}
