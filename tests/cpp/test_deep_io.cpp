// The printout, the dump and the statistics on trees of any depth: their walks
// give exactly what a recursion over the tree gives, through the tree's and
// through each node's own operations, and deep trees go through them, and
// through the reader, on a thread with a small stack.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "test_host.h"
#include "tree_fixtures.h"
#include "vorn.h"

namespace {

// A stack far smaller than one frame per level of a deep tree.
const size_t SMALL_STACK = 256 * 1024;
// The reference recursion below, the oracle, always recurses.
const size_t REFERENCE_STACK = size_t(1) << 30;

// Runs f on a thread of its own with the given stack size, and waits for it.
void runOnStack(size_t bytes, const std::function<void()>& f) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&f)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// Counts what is written, and with `digest` also hashes it (64-bit FNV-1a), so
// that printouts too large to keep can be compared.
class Digest : public std::streambuf {
 public:
  explicit Digest(bool digest) : digest_(digest) {}
  uint64_t size = 0;
  uint64_t hash = 14695981039346656037u;

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      char ch = traits_type::to_char_type(c);
      xsputn(&ch, 1);
    }
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    size += static_cast<uint64_t>(n);
    if (digest_) {
      for (std::streamsize i = 0; i < n; i++) {
        hash = (hash ^ static_cast<unsigned char>(s[i])) * 1099511628211u;
      }
    }
    return n;
  }

 private:
  bool digest_;
};

// The three walks as one recursion over the tree, the oracle for the walks. A
// node of a class other than the library's three goes through its own
// operation.
namespace reference {

void linePrefix(int level, std::ostream& out) {
  out << "    ";
  for (int i = 0; i < level; i++) out << "..";
}

void print(QELkd_node* node, int level, std::ostream& out) {
  if (auto* s = dynamic_cast<QELkd_split*>(node)) {
    print(s->highChild, level + 1, out);
    linePrefix(level, out);
    out << "Split cd=" << s->cutDim << " cv=" << s->cutVal << " lbnd=" << s->loBound
        << " hbnd=" << s->hiBound << "\n";
    print(s->lowChild, level + 1, out);
  } else if (auto* b = dynamic_cast<QELbd_shrink*>(node)) {
    print(b->outChild, level + 1, out);
    linePrefix(level, out);
    out << "Shrink";
    for (int i = 0; i < b->numBounds; i++) {
      if (i % 2 == 0) {
        out << "\n";
        for (int j = 0; j < level + 2; j++) out << "  ";
      }
      out << "  ([" << b->bounds[i].cutDim << "]" << (b->bounds[i].side > 0 ? ">=" : "< ")
          << b->bounds[i].cutVal << ")";
    }
    out << "\n";
    print(b->inChild, level + 1, out);
  } else if (auto* l = dynamic_cast<QELkd_leaf*>(node)) {
    linePrefix(level, out);
    if (l == KD_TRIVIAL) {
      out << "Leaf (trivial)\n";
      return;
    }
    out << "Leaf n=" << l->count << " <";
    for (int j = 0; j < l->count; j++) out << (j > 0 ? "," : "") << l->bucket[j];
    out << ">\n";
  } else {
    node->print(level, out);
  }
}

void dump(QELkd_node* node, std::ostream& out) {
  if (auto* s = dynamic_cast<QELkd_split*>(node)) {
    out << "split " << s->cutDim << " " << s->cutVal << " " << s->loBound << " " << s->hiBound
        << "\n";
    dump(s->lowChild, out);
    dump(s->highChild, out);
  } else if (auto* b = dynamic_cast<QELbd_shrink*>(node)) {
    out << "shrink " << b->numBounds << "\n";
    for (int j = 0; j < b->numBounds; j++) {
      out << b->bounds[j].cutDim << " " << b->bounds[j].cutVal << " " << b->bounds[j].side << "\n";
    }
    dump(b->inChild, out);
    dump(b->outChild, out);
  } else if (auto* l = dynamic_cast<QELkd_leaf*>(node)) {
    out << "leaf " << l->count;
    for (int j = 0; j < l->count; j++) out << " " << l->bucket[j];
    out << "\n";
  } else {
    node->dump(out);
  }
}

void getStats(QELkd_node* node, int dim, QELkdStats& st, QELorthRect& cell) {
  if (auto* s = dynamic_cast<QELkd_split*>(node)) {
    QELkdStats ch;
    double hv = cell.hi[s->cutDim];
    cell.hi[s->cutDim] = s->cutVal;
    getStats(s->lowChild, dim, ch, cell);
    st.merge(ch);
    cell.hi[s->cutDim] = hv;
    double lv = cell.lo[s->cutDim];
    cell.lo[s->cutDim] = s->cutVal;
    ch.clear();
    getStats(s->highChild, dim, ch, cell);
    st.merge(ch);
    cell.lo[s->cutDim] = lv;
    st.numSplits++;
    st.maxDepth++;
  } else if (auto* b = dynamic_cast<QELbd_shrink*>(node)) {
    QELorthRect inner(dim);
    qelBnds2Box(cell, dim, b->numBounds, b->bounds, inner);
    QELkdStats ch;
    getStats(b->inChild, dim, ch, inner);
    st.merge(ch);
    ch.clear();
    getStats(b->outChild, dim, ch, cell);
    st.merge(ch);
    st.maxDepth++;
    st.numShrinks++;
  } else if (auto* l = dynamic_cast<QELkd_leaf*>(node)) {
    double ratio = qelAspectRatio(dim, cell);
    st.numLeaves = 1;
    st.numTrivialLeaves = l == KD_TRIVIAL ? 1 : 0;
    st.numSplits = st.numShrinks = st.maxDepth = 0;
    st.aspectMean = 0;
    st.aspectSum = static_cast<float>(ratio < 1000.0 ? ratio : 1000.0);
  } else {
    node->getStats(dim, st, cell);
  }
}

QELkdStats treeStats(QELkd_tree& t) {
  QELkdStats st;
  st.clear(t.dim, t.numPoints, t.bucketSize);
  if (t.root == nullptr) return st;
  QELorthRect box(t.dim, t.boxLo, t.boxHi);
  getStats(t.root, t.dim, st, box);
  st.aspectMean = st.aspectSum / static_cast<float>(st.numLeaves);
  return st;
}

}  // namespace reference

std::string statsText(const QELkdStats& st) {
  std::ostringstream s;
  s << st.dim << " " << st.numPoints << " " << st.bucketSize << " " << st.numLeaves << " "
    << st.numTrivialLeaves << " " << st.numSplits << " " << st.numShrinks << " " << st.maxDepth
    << " " << tree_fixtures::exact(st.aspectSum) << " " << tree_fixtures::exact(st.aspectMean);
  return s.str();
}

// The dump's text up to the node list, as Dump writes it.
std::string dumpHead(QELkd_tree& t) {
  std::ostringstream out;
  out << "#QEL 1.1.2\npoints " << t.dim << " " << t.numPoints << "\n";
  out.precision(15);
  for (int i = 0; i < t.numPoints; i++) {
    out << i << " ";
    qelPrintPt(t.points[i], t.dim, out);
    out << "\n";
  }
  out << "tree " << t.dim << " " << t.numPoints << " " << t.bucketSize << "\n";
  qelPrintPt(t.boxLo, t.dim, out);
  out << "\n";
  qelPrintPt(t.boxHi, t.dim, out);
  out << "\n";
  return out.str();
}

// The tree's printout, dump and statistics, and those of its root called
// directly at level 2 with a record that holds values already, equal the
// recursion's.
void expectWalksMatchTheRecursion(QELkd_tree& t) {
  std::ostringstream printed, expected;
  t.Print(QELtrue, printed);
  expected << "QEL Version 1.1.2\n    Points:\n";
  for (int i = 0; i < t.numPoints; i++) {
    expected << "\t" << i << ": ";
    qelPrintPt(t.points[i], t.dim, expected);
    expected << "\n";
  }
  reference::print(t.root, 0, expected);
  EXPECT_EQ(printed.str(), expected.str());

  std::ostringstream atLevel2, expectedAtLevel2;
  atLevel2.precision(4);
  expectedAtLevel2.precision(4);
  t.root->print(2, atLevel2);
  reference::print(t.root, 2, expectedAtLevel2);
  EXPECT_EQ(atLevel2.str(), expectedAtLevel2.str());

  std::ostringstream dumped, expectedDump;
  t.Dump(QELtrue, dumped);
  expectedDump.precision(15);
  reference::dump(t.root, expectedDump);
  EXPECT_EQ(dumped.str(), dumpHead(t) + expectedDump.str());

  QELkdStats st;
  t.getStats(st);
  EXPECT_EQ(statsText(st), statsText(reference::treeStats(t)));

  QELkdStats direct, expectedDirect;
  direct.clear(9, 8, 7);
  direct.numLeaves = 5;
  direct.aspectSum = 0.25f;
  expectedDirect = direct;
  QELorthRect cell(t.dim, t.boxLo, t.boxHi);
  t.root->getStats(t.dim, direct, cell);
  reference::getStats(t.root, t.dim, expectedDirect, cell);
  EXPECT_EQ(statsText(direct), statsText(expectedDirect));
  for (int d = 0; d < t.dim; d++) {
    EXPECT_EQ(cell.lo[d], t.boxLo[d]);
    EXPECT_EQ(cell.hi[d], t.boxHi[d]);
  }
}

TEST(DeepIo, WalksMatchTheRecursionOnEveryBuiltTree) {
  using tree_fixtures::DataKind;
  for (DataKind kind : {DataKind::Random, DataKind::Clustered, DataKind::DuplicateHeavy}) {
    tree_fixtures::Points data = tree_fixtures::makePoints(kind, 200, 3, 29);
    for (QELsplitRule split : tree_fixtures::ALL_SPLIT_RULES) {
      for (int bucketSize : {1, 3}) {
        for (int shrink = -1; shrink <= 3; shrink++) {
          SCOPED_TRACE(::testing::Message() << tree_fixtures::kindName(kind) << " split " << split
                                            << " shrink " << shrink << " bucket " << bucketSize);
          std::unique_ptr<QELkd_tree> t;
          if (shrink < 0) {
            t.reset(new QELkd_tree(data.pa(), data.n(), data.dim(), bucketSize, split));
          } else {
            t.reset(new QELbd_tree(data.pa(), data.n(), data.dim(), bucketSize, split,
                                   static_cast<QELshrinkRule>(shrink)));
          }
          expectWalksMatchTheRecursion(*t);
        }
      }
    }
  }
}

// A node class of a caller's own, which the walks know nothing of.
class CallersNode : public QELkd_node {
 public:
  explicit CallersNode(int tag) : tag_(tag) {}
  void qel_search(QELdistance) override {}
  void qel_pri_search(QELdistance) override {}
  void qel_FR_search(QELdistance) override {}
  void getStats(int, QELkdStats& st, QELorthRect& cell) override {
    st.numLeaves = tag_;
    st.maxDepth = 7;
    st.aspectSum = static_cast<float>(cell.hi[0] - cell.lo[0]);
  }
  void print(int level, std::ostream& out) override {
    out << "caller's node " << tag_ << " at level " << level << "\n";
  }
  void dump(std::ostream& out) override { out << "caller's node " << tag_ << "\n"; }

 private:
  int tag_;
};

// Nodes that the library did not mark as its own (made by hand) and nodes of a
// caller's class go through their own operations; the library's nodes below
// them walk on, and the output is the recursion's.
TEST(DeepIo, NodesOfOtherClassesTakeTheirOwnOperations) {
  tree_fixtures::Points data(2, {{1, 1}, {2, 5}, {4, 2}, {6, 6}});
  QELbd_tree t(4, 2, 1);
  t.points = data.pa();
  t.boxLo = qelAllocPt(2, 1.0);
  t.boxHi = qelAllocPt(2, 6.0);
  QELorthHSArray bounds = new QELorthHalfSpace[2];
  bounds[0] = QELorthHalfSpace(0, 3, -1);
  bounds[1] = QELorthHalfSpace(1, 3, 1);
  // Unmarked: a split and a shrink as a caller would make them.
  QELkd_node* unmarkedShrink =
      new QELbd_shrink(2, bounds, new CallersNode(3), qelOwnNode(new QELkd_leaf(1, t.pointIndex)));
  QELkd_node* markedSplit = qelOwnNode(
      new QELkd_split(1, 4, 1, 6, unmarkedShrink, qelOwnNode(new QELkd_leaf(1, t.pointIndex + 1))));
  t.root = new QELkd_split(0, 3.5, 1, 6, markedSplit,
                           qelOwnNode(new QELkd_split(1, 4, 1, 6, new CallersNode(4), KD_TRIVIAL)));
  ASSERT_EQ(t.root->kind, QELkd_node::NODE_OTHER);
  expectWalksMatchTheRecursion(t);
  std::ostringstream printed;
  t.Print(QELfalse, printed);
  EXPECT_NE(printed.str().find("caller's node 3 at level 3\n"), std::string::npos);
  EXPECT_NE(printed.str().find("caller's node 4 at level 2\n"), std::string::npos);
}

// A chain as deep as it has points, alternating shrinks and splits in 2-D over
// the points (i, i): each level peels one point into a leaf, the rest go
// deeper. A shrink keeps the rest in x >= i + 0.5, y >= i + 0.5 and its outer
// leaf holds point i; a split cuts x at i + 0.5 with point i below. Made by
// hand, bottom up, since a builder takes time quadratic in the depth for it.
class DeepChain {
 public:
  explicit DeepChain(int depth, bool withShrinks)
      : depth_(depth), data_(depth + 1, 2), tree_(depth + 1, 2, 1) {
    for (int i = 0; i <= depth; i++) data_[i][0] = data_[i][1] = i;
    tree_.points = data_.pa();
    tree_.boxLo = qelAllocPt(2, 0.0);
    tree_.boxHi = qelAllocPt(2, depth);
    // The low corner of each level's cell; the high corner is the box's.
    std::vector<double> lowX(depth + 1, 0.0), lowY(depth + 1, 0.0);
    for (int i = 0; i < depth; i++) {
      lowX[i + 1] = i + 0.5;
      lowY[i + 1] = isShrink(i, withShrinks) ? i + 0.5 : lowY[i];
    }
    QELkd_node* below = leafOf(depth);
    for (int i = depth - 1; i >= 0; i--) {
      if (isShrink(i, withShrinks)) {
        QELorthHSArray bounds = new QELorthHalfSpace[2];
        bounds[0] = QELorthHalfSpace(0, i + 0.5, 1);
        bounds[1] = QELorthHalfSpace(1, i + 0.5, 1);
        below = qelOwnNode(new QELbd_shrink(2, bounds, below, leafOf(i)));
      } else {
        below = qelOwnNode(new QELkd_split(0, i + 0.5, lowX[i], depth, leafOf(i), below));
      }
    }
    tree_.root = below;
  }

  QELbd_tree& tree() { return tree_; }

  // The printout's size: every line with 2 dots per level, and each shrink's
  // line of half-spaces with 2 blanks more per level.
  uint64_t printSize(bool withShrinks) {
    uint64_t size = std::string("QEL Version 1.1.2\n").size();
    for (int i = 0; i < depth_; i++) {
      std::ostringstream line;
      uint64_t level = static_cast<uint64_t>(i);
      if (isShrink(i, withShrinks)) {
        line << "    Shrink\n      ([0]>=" << i + 0.5 << ")  ([1]>=" << i + 0.5 << ")\n";
        size += line.str().size() + 4 * level;
      } else {
        line << "    Split cd=0 cv=" << i + 0.5 << " lbnd=" << (i == 0 ? 0 : i - 0.5)
             << " hbnd=" << depth_ << "\n";
        size += line.str().size() + 2 * level;
      }
      size += leafLineSize(i) + 2 * (level + 1);
    }
    return size + leafLineSize(depth_) + 2 * static_cast<uint64_t>(depth_);
  }

 private:
  int depth_;
  tree_fixtures::Points data_;
  QELbd_tree tree_;

  static bool isShrink(int level, bool withShrinks) { return withShrinks && level % 2 == 0; }
  QELkd_node* leafOf(int i) { return qelOwnNode(new QELkd_leaf(1, tree_.pointIndex + i)); }
  static uint64_t leafLineSize(int i) {
    return ("    Leaf n=1 <" + std::to_string(i) + ">\n").size();
  }
};

// Dumped, read back, dumped again, printed and measured on a small stack, with
// the dump and the statistics the recursion's.
void expectDeepChainSurvivesASmallStack(bool withShrinks) {
  const int depth = 100000;
  std::unique_ptr<DeepChain> chain;
  std::unique_ptr<QELkd_tree> read;
  std::string text;
  chain.reset(new DeepChain(depth, withShrinks));
  QELbd_tree& built = chain->tree();
  QELkdStats stats, readStats;
  runOnStack(SMALL_STACK, [&] {
    std::ostringstream out;
    built.Dump(QELtrue, out);
    text = out.str();
    std::istringstream in(text);
    test_host::clear();
    if (withShrinks) {
      read.reset(new QELbd_tree(in));
    } else {
      read.reset(new QELkd_tree(in));
    }
    EXPECT_TRUE(test_host::warnings.empty());
    std::ostringstream again;
    read->Dump(QELtrue, again);
    EXPECT_TRUE(again.str() == text);

    Digest printout(false);
    std::ostream printStream(&printout);
    read->Print(QELfalse, printStream);
    EXPECT_EQ(printout.size, chain->printSize(withShrinks));
    Digest rootPrintout(false);
    std::ostream rootStream(&rootPrintout);
    built.root->print(0, rootStream);
    EXPECT_EQ(rootPrintout.size + std::string("QEL Version 1.1.2\n").size(), printout.size);

    built.getStats(stats);
    read->getStats(readStats);

    // The root's own operations walk as the tree's do.
    std::ostringstream nodes;
    nodes.precision(15);
    built.root->dump(nodes);
    EXPECT_TRUE(dumpHead(built) + nodes.str() == text);
    QELkdStats rootStats;
    QELorthRect cell(2, built.boxLo, built.boxHi);
    built.root->getStats(2, rootStats, cell);
    EXPECT_EQ(rootStats.maxDepth, depth);
  });
  EXPECT_EQ(stats.maxDepth, depth);
  EXPECT_EQ(stats.numLeaves, depth + 1);
  EXPECT_EQ(stats.numShrinks, withShrinks ? depth / 2 : 0);
  EXPECT_EQ(stats.numSplits + stats.numShrinks, depth);
  EXPECT_EQ(statsText(readStats), statsText(stats));

  runOnStack(REFERENCE_STACK, [&] {
    std::ostringstream expectedDump;
    expectedDump.precision(15);
    reference::dump(built.root, expectedDump);
    EXPECT_TRUE(dumpHead(built) + expectedDump.str() == text);
    EXPECT_EQ(statsText(reference::treeStats(built)), statsText(stats));
  });
  runOnStack(SMALL_STACK, [&] {
    // The read tree finds every point: the nearest to (i, i) is point i.
    for (int i : {0, 1, depth / 2, depth - 1, depth}) {
      double q[2] = {static_cast<double>(i), i + 0.25};
      QELindex idx[1];
      QELdistance dist[1];
      read->qelkSearch(q, 1, idx, dist);
      EXPECT_EQ(idx[0], i);
      read->qelkPriSearch(q, 1, idx, dist);
      EXPECT_EQ(idx[0], i);
      EXPECT_EQ(read->qelkFRSearch(q, 0.5, 1, idx, dist), 1);
    }
    QELptArray readPoints = read->thePoints();
    read.reset();
    qelDeallocPts(readPoints);
    chain.reset();
  });
}

TEST(DeepIo, KdChainOfDepth100000SurvivesASmallStack) { expectDeepChainSurvivesASmallStack(false); }

TEST(DeepIo, BdChainOfDepth100000SurvivesASmallStack) { expectDeepChainSurvivesASmallStack(true); }

// The default kd-tree over coordinates 2^-i, 1070 per axis in 10 dimensions,
// peels one point per level: the tree is over 10000 levels deep, and its own
// dump reads back.
TEST(DeepIo, GeometricDataTreeRoundTrips) {
  const int perAxis = 1070, dim = 10, n = dim * perAxis + 1;
  tree_fixtures::Points data(n, dim);
  for (int j = 0; j < dim; j++) {
    for (int i = 0; i < perAxis; i++) data[j * perAxis + i][j] = std::ldexp(1.0, -i);
  }
  std::unique_ptr<QELkd_tree> built, read;
  std::string text;
  QELkdStats stats, readStats;
  Digest printout(true), expectedPrintout(true);
  runOnStack(SMALL_STACK, [&] { built.reset(new QELkd_tree(data.pa(), n, dim, 1)); });
  runOnStack(SMALL_STACK, [&] {
    std::ostringstream out;
    built->Dump(QELtrue, out);
    text = out.str();
    std::istringstream in(text);
    read.reset(new QELkd_tree(in));
    std::ostringstream again;
    read->Dump(QELtrue, again);
    EXPECT_TRUE(again.str() == text);
    std::ostream printStream(&printout);
    read->Print(QELtrue, printStream);
    built->getStats(stats);
    read->getStats(readStats);
  });
  EXPECT_GT(stats.maxDepth, 10000);
  EXPECT_EQ(statsText(readStats), statsText(stats));
  runOnStack(REFERENCE_STACK, [&] {
    std::ostream expectedStream(&expectedPrintout);
    expectedStream << "QEL Version 1.1.2\n    Points:\n";
    for (int i = 0; i < n; i++) {
      expectedStream << "\t" << i << ": ";
      qelPrintPt(read->points[i], dim, expectedStream);
      expectedStream << "\n";
    }
    reference::print(read->root, 0, expectedStream);
    EXPECT_EQ(statsText(reference::treeStats(*built)), statsText(stats));
  });
  runOnStack(SMALL_STACK, [&] {
    QELptArray readPoints = read->thePoints();
    read.reset();
    qelDeallocPts(readPoints);
    built.reset();
  });
  EXPECT_EQ(printout.size, expectedPrintout.size);
  EXPECT_EQ(printout.hash, expectedPrintout.hash);
}

}  // namespace
