// qelBuildTree: the constructors' trees, the same checks, a control that sees
// the progress and can stop the build at any look, and builds on several
// threads at once that each give their sequential tree.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_host.h"
#include "tree_fixtures.h"
#include "vorn.h"

using namespace tree_fixtures;

namespace {

struct Case {
  bool bdTree;
  QELsplitRule split;
  QELshrinkRule shrink;
  int bucketSize;
  DataKind kind;
  int n;
  int dim;
};

const Case CASES[] = {
    {false, QEL_SPLIT_SUGGEST, QEL_SHRINK_NONE, 1, DataKind::Random, 3000, 3},
    {false, QEL_SPLIT_KD, QEL_SHRINK_NONE, 2, DataKind::Clustered, 2500, 4},
    {false, QEL_SPLIT_MIDPT, QEL_SHRINK_NONE, 1, DataKind::Clustered, 2000, 2},
    {false, QEL_SPLIT_FAIR, QEL_SHRINK_NONE, 3, DataKind::TieHeavy, 2000, 3},
    {false, QEL_SPLIT_SL_FAIR, QEL_SHRINK_NONE, 1, DataKind::DuplicateHeavy, 2000, 2},
    {true, QEL_SPLIT_SUGGEST, QEL_SHRINK_SUGGEST, 1, DataKind::Clustered, 3000, 3},
    {true, QEL_SPLIT_SL_MIDPT, QEL_SHRINK_SIMPLE, 2, DataKind::Random, 2000, 5},
    {true, QEL_SPLIT_KD, QEL_SHRINK_CENTROID, 1, DataKind::Clustered, 2000, 3},
    {true, QEL_SPLIT_SL_FAIR, QEL_SHRINK_CENTROID, 4, DataKind::TieHeavy, 2000, 2},
    {true, QEL_SPLIT_FAIR, QEL_SHRINK_NONE, 1, DataKind::DuplicateHeavy, 2000, 4},
};

QELtreeOptions optionsOf(const Case& c) {
  QELtreeOptions opts;
  opts.bdTree = c.bdTree;
  opts.bucketSize = c.bucketSize;
  opts.split = c.split;
  opts.shrink = c.shrink;
  return opts;
}

std::unique_ptr<QELkd_tree> construct(const Points& pts, const Case& c) {
  if (c.bdTree) {
    return std::make_unique<QELbd_tree>(pts.pa(), pts.n(), pts.dim(), c.bucketSize, c.split,
                                        c.shrink);
  }
  return std::make_unique<QELkd_tree>(pts.pa(), pts.n(), pts.dim(), c.bucketSize, c.split);
}

std::string dumpOf(QELkd_tree& tree) {
  std::ostringstream out;
  tree.Dump(QELtrue, out);
  return out.str();
}

// A control that records every look and asks to stop at the look stopAt
// (never when 0).
struct Recorder {
  QELcontrol control;
  int stopAt = 0;
  std::vector<double> done;
  std::vector<double> total;

  explicit Recorder(int stopAtLook = 0) : stopAt(stopAtLook) {
    control.userData = this;
    control.poll = [](QELcontrol& c, double d, double t) {
      Recorder& r = *static_cast<Recorder*>(c.userData);
      r.done.push_back(d);
      r.total.push_back(t);
      if (static_cast<int>(r.done.size()) == r.stopAt) c.stop = true;
    };
  }
};

// The progress a build reports: from 0, never backwards, never beyond the
// number of points, which is the total of every look.
void expectSteadyProgress(const Recorder& r, int n) {
  ASSERT_FALSE(r.done.empty());
  EXPECT_EQ(r.done[0], 0.0);
  for (size_t i = 0; i < r.done.size(); i++) {
    EXPECT_EQ(r.total[i], n);
    EXPECT_LE(r.done[i], n);
    if (i > 0) {
      EXPECT_GE(r.done[i], r.done[i - 1]);
    }
  }
}

}  // namespace

TEST(BuildTree, GivesTheConstructorsTrees) {
  uint32_t seed = 500;
  for (const Case& c : CASES) {
    SCOPED_TRACE(::testing::Message()
                 << (c.bdTree ? "bd" : "kd") << " split " << c.split << " shrink " << c.shrink
                 << " bs " << c.bucketSize << " " << kindName(c.kind));
    Points pts = makePoints(c.kind, c.n, c.dim, ++seed);
    std::string expected = dumpOf(*construct(pts, c));
    std::unique_ptr<QELkd_tree> plain(qelBuildTree(pts.pa(), c.n, c.dim, optionsOf(c)));
    Recorder watch;
    std::unique_ptr<QELkd_tree> watched(
        qelBuildTree(pts.pa(), c.n, c.dim, optionsOf(c), &watch.control));
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(watched, nullptr);
    EXPECT_EQ(dumpOf(*plain), expected);
    EXPECT_EQ(dumpOf(*watched), expected);
    EXPECT_EQ(dynamic_cast<QELbd_tree*>(plain.get()) != nullptr, c.bdTree);
    expectSteadyProgress(watch, c.n);
  }
  EXPECT_TRUE(test_host::errors.empty());
}

// Without points nothing is built, nothing is checked but the count, and no
// look at the control is needed: the tree comes back empty.
TEST(BuildTree, WithoutPointsGivesAnEmptyTree) {
  Points pts(0, 2);
  for (bool bd : {false, true}) {
    QELtreeOptions opts;
    opts.bdTree = bd;
    opts.split = static_cast<QELsplitRule>(17);
    opts.bucketSize = 0;
    Recorder stopAtOnce(1);
    std::unique_ptr<QELkd_tree> tree(qelBuildTree(pts.pa(), 0, 2, opts, &stopAtOnce.control));
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->root, nullptr);
    EXPECT_EQ(tree->nPoints(), 0);
    EXPECT_EQ(dynamic_cast<QELbd_tree*>(tree.get()) != nullptr, bd);
  }
  EXPECT_TRUE(test_host::errors.empty());
}

// The constructors' checks and messages, made before anything is allocated; a
// kd-tree ignores the shrinking rule, and a bd-tree needs one only when a cell
// is divided.
TEST(BuildTree, BadOptionsAreReportedAsTheConstructorsReportThem) {
  struct Bad {
    bool bdTree;
    int split, bucketSize, shrink, n;
    const char* message;  // null: a tree is built
  } cases[] = {
      {false, 6, 1, 3, 5, "Illegal splitting method"},
      {true, -1, 1, 3, 1, "Illegal splitting method"},
      {false, 5, 0, 3, 5, "Bucket size must be at least 1"},
      {true, 5, -2, 3, 5, "Bucket size must be at least 1"},
      {true, 5, 1, 4, 5, "Illegal shrinking rule"},
      {true, 3, 2, -1, 3, "Illegal shrinking rule"},
      {true, 5, 5, 4, 5, nullptr},
      {false, 5, 1, 4, 5, nullptr},
  };
  Points pts = randomPoints(5, 2, 9);
  for (const Bad& b : cases) {
    SCOPED_TRACE(::testing::Message() << (b.bdTree ? "bd" : "kd") << " split " << b.split << " bs "
                                      << b.bucketSize << " shrink " << b.shrink);
    QELtreeOptions opts;
    opts.bdTree = b.bdTree;
    opts.split = static_cast<QELsplitRule>(b.split);
    opts.bucketSize = b.bucketSize;
    opts.shrink = static_cast<QELshrinkRule>(b.shrink);
    if (b.message != nullptr) {
      expectFatal([&] { qelBuildTree(pts.pa(), b.n, 2, opts); }, b.message);
      expectFatal([&] { qelBuildTreeOnBlock(pts[0], nullptr, b.n, 2, opts); }, b.message);
      if (b.bdTree) {
        expectFatal(
            [&] { QELbd_tree tree(pts.pa(), b.n, 2, opts.bucketSize, opts.split, opts.shrink); },
            b.message);
      } else {
        expectFatal([&] { QELkd_tree tree(pts.pa(), b.n, 2, opts.bucketSize, opts.split); },
                    b.message);
      }
    } else {
      std::unique_ptr<QELkd_tree> tree(qelBuildTree(pts.pa(), b.n, 2, opts));
      ASSERT_NE(tree, nullptr);
      EXPECT_EQ(checkTree(*tree).problems, std::vector<std::string>{});
      EXPECT_TRUE(test_host::errors.empty());
    }
  }
}

// A block build refuses what a point array's build refuses, and a null block.
TEST(BuildTree, OnABlockRefusesBadCoordinatesAndNoBlock) {
  Points pts = randomPoints(6, 3, 19);
  std::vector<double> block(pts[0], pts[0] + 18);
  block[3 * 4 + 2] = -1e301;
  QELtreeOptions opts;
  expectFatal([&] { qelBuildTreeOnBlock(block.data(), nullptr, 6, 3, opts); },
              "Coordinate 2 of point 4 (counting from 0) is -1e+301: coordinates must be numbers "
              "of magnitude at most 1e+300, within which no cell side or L1 distance overflows");
  expectFatal([&] { qelBuildTreeOnBlock(nullptr, nullptr, 6, 3, opts); },
              "The coordinate block is null, but it should hold points");
  std::unique_ptr<QELkd_tree> empty(qelBuildTreeOnBlock(nullptr, nullptr, 0, 3, opts));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->root, nullptr);
}

// The first look comes before any work; stopped there, or with the flag set
// before the call, the build gives null. The sanitizer build checks that
// nothing is left behind.
TEST(BuildTree, StoppedAtTheFirstLookGivesNull) {
  Points pts = clusteredPoints(5000, 3, 33);
  for (const Case& c : CASES) {
    Recorder stopAtOnce(1);
    EXPECT_EQ(qelBuildTree(pts.pa(), pts.n(), pts.dim(), optionsOf(c), &stopAtOnce.control),
              nullptr);
    EXPECT_EQ(stopAtOnce.done.size(), 1u);
    QELcontrol stopped;
    stopped.stop = true;
    EXPECT_EQ(qelBuildTree(pts.pa(), pts.n(), pts.dim(), optionsOf(c), &stopped), nullptr);
  }
}

// Stopped part way, with split and shrink nodes, their walls and leaves made
// and subtrees waiting for their siblings: null, and nothing left behind.
TEST(BuildTree, StoppedPartWayLeavesNothingBehind) {
  Points pts = clusteredPoints(200000, 3, 34);
  const Case stopped[] = {
      {false, QEL_SPLIT_SUGGEST, QEL_SHRINK_NONE, 1, DataKind::Clustered, 0, 0},
      {true, QEL_SPLIT_SUGGEST, QEL_SHRINK_SIMPLE, 1, DataKind::Clustered, 0, 0},
      {true, QEL_SPLIT_KD, QEL_SHRINK_CENTROID, 3, DataKind::Clustered, 0, 0},
  };
  for (const Case& c : stopped) {
    for (int look : {2, 5, 40}) {
      SCOPED_TRACE(::testing::Message() << "shrink " << c.shrink << " look " << look);
      Recorder stopLater(look);
      EXPECT_EQ(qelBuildTree(pts.pa(), pts.n(), pts.dim(), optionsOf(c), &stopLater.control),
                nullptr);
      EXPECT_EQ(stopLater.done.size(), static_cast<size_t>(look));
      expectSteadyProgress(stopLater, pts.n());
    }
  }
}

// A balanced build over n points takes some n log2 n points into its cells;
// the looks come with every 65,536 of them, so between two looks at most that
// many points are placed in leaves.
TEST(BuildTree, LooksComeEveryFewThousandPointsPlaced) {
  const int n = 300000;
  Points pts = randomPoints(n, 3, 35);
  for (bool bd : {false, true}) {
    QELtreeOptions opts;
    opts.bdTree = bd;
    Recorder watch;
    std::unique_ptr<QELkd_tree> tree(qelBuildTree(pts.pa(), n, 3, opts, &watch.control));
    ASSERT_NE(tree, nullptr);
    expectSteadyProgress(watch, n);
    EXPECT_GE(watch.done.size(), 40u);
    for (size_t i = 1; i < watch.done.size(); i++) {
      EXPECT_LE(watch.done[i] - watch.done[i - 1], 65536.0) << "look " << i;
    }
  }
}

// The flag is set on another thread, while the build waits in its first look.
TEST(BuildTree, StopSetByAnotherThread) {
  Points pts = randomPoints(50000, 2, 36);
  struct Handshake {
    std::atomic<bool> looking{false};
    QELcontrol control;
  } h;
  h.control.userData = &h;
  h.control.poll = [](QELcontrol& c, double, double) {
    Handshake& hs = *static_cast<Handshake*>(c.userData);
    hs.looking = true;
    while (!c.stopRequested()) std::this_thread::yield();
  };
  bool returned = false;
  QELkd_tree* result = nullptr;
  std::thread builder([&] {
    result = qelBuildTree(pts.pa(), pts.n(), 2, QELtreeOptions(), &h.control);
    returned = true;
  });
  while (!h.looking) std::this_thread::yield();
  h.control.stop = true;
  builder.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(result, nullptr);
}

// Pairs of builds, one through qelBuildTree and one through a constructor,
// started together on two threads right after the shared empty leaf was
// released, so that both may try to make it: each tree is the one built alone.
// Run under ThreadSanitizer too.
TEST(BuildTree, TwoThreadsAtOnceBuildTheirSequentialTrees) {
  uint32_t seed = 700;
  const size_t numCases = sizeof CASES / sizeof CASES[0];
  for (size_t i = 0; i < numCases; i++) {
    const Case& a = CASES[i];
    const Case& b = CASES[(i + 3) % numCases];
    SCOPED_TRACE(::testing::Message() << "cases " << i << " and " << (i + 3) % numCases);
    Points pa = makePoints(a.kind, 4 * a.n, a.dim, ++seed);
    Points pb = makePoints(b.kind, 4 * b.n, b.dim, ++seed);
    qelClose();
    std::atomic<int> ready{0};
    auto together = [&ready] {
      ready++;
      while (ready < 2) std::this_thread::yield();
    };
    std::unique_ptr<QELkd_tree> ta, tb;
    std::thread first([&] {
      together();
      ta.reset(qelBuildTree(pa.pa(), pa.n(), pa.dim(), optionsOf(a)));
    });
    std::thread second([&] {
      together();
      tb = construct(pb, b);
    });
    first.join();
    second.join();
    ASSERT_NE(KD_TRIVIAL, nullptr);
    ASSERT_NE(ta, nullptr);
    EXPECT_EQ(dumpOf(*ta), dumpOf(*construct(pa, a)));
    EXPECT_EQ(dumpOf(*tb), dumpOf(*construct(pb, b)));
  }
}
