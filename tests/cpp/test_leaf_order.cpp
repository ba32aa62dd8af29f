// Coordinates moved into leaf order: every search, count, dump, printout and
// statistic is what the same tree gives over the points where they were, and
// the point array still leads from each index to its point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tree_fixtures.h"
#include "vorn.h"

using namespace tree_fixtures;

namespace {

std::unique_ptr<QELkd_tree> makeTree(QELptArray pa, int n, int dim, bool bd, QELsplitRule split,
                                     QELshrinkRule shrink, int bucket) {
  if (bd) return std::make_unique<QELbd_tree>(pa, n, dim, bucket, split, shrink);
  return std::make_unique<QELkd_tree>(pa, n, dim, bucket, split);
}

struct Answers {
  std::vector<QELindex> idx;
  std::vector<QELdistance> dist;
  std::vector<int> counts;  // points visited, and in range for the radius search
  bool operator==(const Answers& o) const {
    return idx == o.idx && dist == o.dist && counts == o.counts;
  }
};

QELsearchParams params(QELsearchKind kind, int k, double eps, QELdistance radius, int maxVisit) {
  QELsearchParams p;
  p.kind = kind;
  p.k = k;
  p.eps = eps;
  p.radius = radius;
  p.maxVisit = maxVisit;
  return p;
}

const QELsearchParams SEARCHES[] = {
    params(QEL_SEARCH_STANDARD, 1, 0.0, 0, 0),  params(QEL_SEARCH_STANDARD, 7, 0.0, 0, 0),
    params(QEL_SEARCH_STANDARD, 4, 0.5, 0, 0),  params(QEL_SEARCH_STANDARD, 5, 0.0, 0, 30),
    params(QEL_SEARCH_PRIORITY, 1, 0.0, 0, 0),  params(QEL_SEARCH_PRIORITY, 6, 1.0, 0, 0),
    params(QEL_SEARCH_PRIORITY, 3, 0.0, 0, 20), params(QEL_SEARCH_RADIUS, 4, 0.0, 3.0, 0),
    params(QEL_SEARCH_RADIUS, 40, 0.3, 6.0, 0), params(QEL_SEARCH_RADIUS, 2, 0.0, 8.0, 25)};

// The legacy members, query by query, with their global counters.
Answers legacy(QELkd_tree& tree, const Points& queries, const QELsearchParams& p) {
  Answers a{std::vector<QELindex>(static_cast<size_t>(queries.n()) * p.k),
            std::vector<QELdistance>(static_cast<size_t>(queries.n()) * p.k),
            {}};
  qelMaxPtsVisit(p.maxVisit);
  for (int i = 0; i < queries.n(); i++) {
    QELindex* idx = a.idx.data() + static_cast<size_t>(i) * p.k;
    QELdistance* dist = a.dist.data() + static_cast<size_t>(i) * p.k;
    switch (p.kind) {
      case QEL_SEARCH_STANDARD:
        tree.qelkSearch(queries[i], p.k, idx, dist, p.eps);
        a.counts.push_back(QELptsVisited);
        break;
      case QEL_SEARCH_PRIORITY:
        tree.qelkPriSearch(queries[i], p.k, idx, dist, p.eps);
        a.counts.push_back(QELptsVisited);
        break;
      case QEL_SEARCH_RADIUS:
        a.counts.push_back(tree.qelkFRSearch(queries[i], p.radius, p.k, idx, dist, p.eps));
        a.counts.push_back(QELkdFRPtsVisited);
        break;
    }
  }
  qelMaxPtsVisit(0);
  return a;
}

Answers batch(const QELkd_tree& tree, const Points& queries, const QELsearchParams& p,
              int threads) {
  size_t places = static_cast<size_t>(queries.n()) * p.k;
  Answers a{std::vector<QELindex>(places), std::vector<QELdistance>(places),
            std::vector<int>(2 * static_cast<size_t>(queries.n()))};
  QELbatchOutput out;
  out.index = a.idx.data();
  out.dist = a.dist.data();
  out.inRange = a.counts.data();
  out.visited = a.counts.data() + queries.n();
  EXPECT_TRUE(qelBatchSearch(tree, QELqueryMatrix::rowMajor(queries[0], queries.n(), tree.dim), p,
                             threads, out));
  return a;
}

std::string dumpOf(QELkd_tree& tree) {
  std::ostringstream out;
  tree.Dump(QELtrue, out);
  return out.str();
}

std::string printOf(QELkd_tree& tree) {
  std::ostringstream out;
  tree.Print(QELtrue, out);
  return out.str();
}

std::string statsOf(QELkd_tree& tree) {
  QELkdStats st;
  tree.getStats(st);
  std::ostringstream out;
  out << st.dim << " " << st.numPoints << " " << st.bucketSize << " " << st.numLeaves << " "
      << st.numTrivialLeaves << " " << st.numSplits << " " << st.numShrinks << " " << st.maxDepth
      << " " << exact(st.aspectSum) << " " << exact(st.aspectMean);
  return out.str();
}

struct TreeCase {
  const char* name;
  bool bd;
  QELsplitRule split;
  QELshrinkRule shrink;
};

const TreeCase TREES[] = {{"kd sl_midpt", false, QEL_SPLIT_SUGGEST, QEL_SHRINK_NONE},
                          {"kd kd", false, QEL_SPLIT_KD, QEL_SHRINK_NONE},
                          {"kd midpt", false, QEL_SPLIT_MIDPT, QEL_SHRINK_NONE},
                          {"kd fair", false, QEL_SPLIT_FAIR, QEL_SHRINK_NONE},
                          {"bd simple", true, QEL_SPLIT_SUGGEST, QEL_SHRINK_SIMPLE},
                          {"bd centroid", true, QEL_SPLIT_SL_FAIR, QEL_SHRINK_CENTROID}};

}  // namespace

TEST(LeafOrder, EverySearchDumpPrintoutAndStatisticIsUnchanged) {
  for (DataKind kind : {DataKind::Clustered, DataKind::TieHeavy, DataKind::DuplicateHeavy}) {
    Points pts = makePoints(kind, 700, 3, 21);
    Points queries = randomPoints(60, 3, 22);
    for (const TreeCase& t : TREES) {
      for (int bucket : {1, 3, 10}) {
        SCOPED_TRACE(::testing::Message()
                     << kindName(kind) << ", " << t.name << ", bucket size " << bucket);
        std::unique_ptr<QELkd_tree> plain =
            makeTree(pts.pa(), pts.n(), 3, t.bd, t.split, t.shrink, bucket);
        OwnedCopy copy(pts);
        std::unique_ptr<QELkd_tree> ordered =
            makeTree(copy.pa(), pts.n(), 3, t.bd, t.split, t.shrink, bucket);
        QELpt start = copy.pa()[0];
        copy.reorder(*ordered);
        ASSERT_EQ(copy.block(), start);
        ASSERT_EQ(ordered->leafOrderedCoords(), start);
        EXPECT_EQ(ordered->coordinateBlock(), nullptr);
        for (const QELsearchParams& p : SEARCHES) {
          SCOPED_TRACE(::testing::Message() << "kind " << p.kind << " k " << p.k << " eps " << p.eps
                                            << " limit " << p.maxVisit);
          Answers expected = legacy(*plain, queries, p);
          EXPECT_TRUE(legacy(*ordered, queries, p) == expected);
          EXPECT_TRUE(batch(*ordered, queries, p, 1) == batch(*plain, queries, p, 1));
          EXPECT_TRUE(batch(*ordered, queries, p, 3) == batch(*plain, queries, p, 3));
        }
        EXPECT_EQ(dumpOf(*ordered), dumpOf(*plain));
        EXPECT_EQ(printOf(*ordered), printOf(*plain));
        EXPECT_EQ(statsOf(*ordered), statsOf(*plain));
      }
    }
  }
  EXPECT_TRUE(test_host::errors.empty());
}

// Entry i leads to point i, and position j of pointIndex to its place in the run.
TEST(LeafOrder, EntriesAndRunBothLeadToEachPoint) {
  const int n = 500, dim = 4;
  Points pts = randomPoints(n, dim, 31);
  for (bool bd : {false, true}) {
    OwnedCopy copy(pts);
    std::unique_ptr<QELkd_tree> tree =
        makeTree(copy.pa(), n, dim, bd, QEL_SPLIT_SUGGEST, QEL_SHRINK_SIMPLE, 3);
    copy.reorder(*tree);
    QELpt run = tree->leafOrderedCoords();
    ASSERT_NE(run, nullptr);
    for (int i = 0; i < n; i++) {
      for (int d = 0; d < dim; d++) ASSERT_EQ(copy.pa()[i][d], pts[i][d]) << "point " << i;
    }
    for (int j = 0; j < n; j++) {
      EXPECT_EQ(copy.pa()[tree->pointIndex[j]], run + static_cast<size_t>(j) * dim) << j;
    }
    EXPECT_EQ(checkTree(*tree).problems, std::vector<std::string>());
  }
}

// A second call changes nothing and names the same block for the owner to free.
TEST(LeafOrder, SecondCallKeepsTheOrderAndTheBlock) {
  Points pts = clusteredPoints(300, 2, 41);
  OwnedCopy copy(pts);
  QELkd_tree tree(copy.pa(), pts.n(), 2, 10);
  copy.reorder(tree);
  QELpt block = copy.block();
  std::string dump = dumpOf(tree);
  std::vector<QELpt> entries(copy.pa(), copy.pa() + pts.n());
  copy.reorder(tree);
  EXPECT_EQ(copy.block(), block);
  EXPECT_EQ(std::vector<QELpt>(copy.pa(), copy.pa() + pts.n()), entries);
  EXPECT_EQ(dumpOf(tree), dump);
}

// Points that do not lie in one block in index order, and trees without points,
// are left as they are.
TEST(LeafOrder, OtherArraysAndEmptyTreesAreLeftAlone) {
  const int n = 200, dim = 3;
  Points pts = randomPoints(n, dim, 51);
  std::vector<QELpt> reversed(n);
  for (int i = 0; i < n; i++) reversed[i] = pts[n - 1 - i];
  std::vector<double> before(pts[0], pts[0] + static_cast<size_t>(n) * dim);
  QELkd_tree tree(reversed.data(), n, dim, 3);
  std::string dump = dumpOf(tree);
  EXPECT_EQ(qelStoreInLeafOrder(tree), nullptr);
  EXPECT_EQ(tree.leafOrderedCoords(), nullptr);
  EXPECT_EQ(std::vector<double>(pts[0], pts[0] + static_cast<size_t>(n) * dim), before);
  for (int i = 0; i < n; i++) EXPECT_EQ(reversed[i], pts[n - 1 - i]);
  EXPECT_EQ(dumpOf(tree), dump);

  OwnedCopy none(Points(0, dim));
  QELkd_tree empty(none.pa(), 0, dim);
  none.reorder(empty);
  EXPECT_EQ(none.block(), nullptr);
  EXPECT_EQ(empty.leafOrderedCoords(), nullptr);
}

// A node step called on its own reads the points through their entries, which
// still lead to them.
TEST(LeafOrder, NodeStepOnItsOwnReadsTheEntries) {
  Points pts = randomPoints(400, 3, 61);
  Points queries = randomPoints(20, 3, 62);
  OwnedCopy copy(pts);
  QELkd_tree plain(pts.pa(), pts.n(), 3, 3);
  QELkd_tree ordered(copy.pa(), pts.n(), 3, 3);
  copy.reorder(ordered);
  for (int i = 0; i < queries.n(); i++) {
    std::vector<QELindex> want(4), got(4);
    std::vector<QELdistance> wantDist(4), gotDist(4);
    plain.qelkSearch(queries[i], 4, want.data(), wantDist.data());
    int wantVisited = QELptsVisited;
    QELkBest best(4);
    QELkdQ = queries[i];
    QELkdDim = 3;
    QELkdPts = ordered.points;
    QELkdMaxErr = 1.0;
    QELkdPointMK = &best;
    QELptsVisited = 0;
    ordered.root->qel_search(qelBoxDistance(queries[i], ordered.boxLo, ordered.boxHi, 3));
    QELkdPointMK = nullptr;
    for (int j = 0; j < 4; j++) {
      EXPECT_EQ(best.infoAt(j), want[j]);
      EXPECT_EQ(best.keyAt(j), wantDist[j]);
    }
    EXPECT_EQ(QELptsVisited, wantVisited);
  }
}

// Rows in leaf order go back to index order through the tree's pointIndex, bit
// for bit, and a tree built over them again is the same tree.
TEST(LeafOrder, RestoringIndexOrderGivesBackTheRowsAndTheTree) {
  const int dim = 3;
  for (DataKind kind : {DataKind::Random, DataKind::TieHeavy, DataKind::DuplicateHeavy}) {
    Points pts = makePoints(kind, 400, dim, 71);
    for (const TreeCase& t : TREES) {
      for (int bucket : {1, 3, 10}) {
        SCOPED_TRACE(::testing::Message()
                     << kindName(kind) << ", " << t.name << ", bucket size " << bucket);
        OwnedCopy copy(pts);
        std::unique_ptr<QELkd_tree> ordered =
            makeTree(copy.pa(), pts.n(), dim, t.bd, t.split, t.shrink, bucket);
        copy.reorder(*ordered);
        QELpt run = ordered->leafOrderedCoords();
        ASSERT_NE(run, nullptr);
        std::vector<double> rows(run, run + static_cast<size_t>(pts.n()) * dim);
        qelRestoreIndexOrder(rows.data(), ordered->pointIndex, pts.n(), dim);
        ASSERT_EQ(rows, std::vector<double>(pts[0], pts[0] + rows.size()));
        OwnedCopy again(pts);
        std::unique_ptr<QELkd_tree> rebuilt =
            makeTree(again.pa(), pts.n(), dim, t.bd, t.split, t.shrink, bucket);
        again.reorder(*rebuilt);
        EXPECT_EQ(dumpOf(*rebuilt), dumpOf(*ordered));
      }
    }
  }
}

// Permutations with fixed points, one long cycle and several short ones.
TEST(LeafOrder, RestoringIndexOrderFollowsEveryCycle) {
  const std::vector<std::vector<QELindex>> orders = {
      {0}, {0, 1, 2, 3}, {3, 2, 1, 0}, {1, 2, 3, 4, 0}, {4, 0, 1, 2, 3}, {2, 0, 1, 3, 5, 4}};
  const int dim = 2;
  for (const std::vector<QELindex>& order : orders) {
    int n = static_cast<int>(order.size());
    // Row j holds point order[j], whose coordinates are (order[j], -order[j]).
    std::vector<double> rows;
    for (int j = 0; j < n; j++) rows.insert(rows.end(), {1.0 * order[j], -1.0 * order[j]});
    qelRestoreIndexOrder(rows.data(), order.data(), n, dim);
    for (int i = 0; i < n; i++) {
      EXPECT_EQ(rows[2 * i], i) << "point " << i << " of a permutation of " << n;
      EXPECT_EQ(rows[2 * i + 1], -i) << "point " << i << " of a permutation of " << n;
    }
  }
}

// A tree built on a coordinate block, without entries and with its pointIndex
// in the caller's room, is the tree over the same points given by entries:
// every search, in index order and in leaf order (the rows moved in place),
// and, once entries into the leaf order are set, every dump, printout and
// statistic. The room outlives the tree, which must not free it.
TEST(LeafOrder, TreeBuiltOnABlockIsTheTreeOverEntries) {
  const int n = 600, dim = 3;
  Points pts = makePoints(DataKind::DuplicateHeavy, n, dim, 71);
  Points queries = randomPoints(40, dim, 72);
  for (const TreeCase& t : TREES) {
    for (bool ownRoom : {false, true}) {
      SCOPED_TRACE(::testing::Message() << t.name << (ownRoom ? ", caller's room" : ""));
      QELtreeOptions opts;
      opts.bdTree = t.bd;
      opts.bucketSize = 4;
      opts.split = t.split;
      opts.shrink = t.shrink;
      std::unique_ptr<QELkd_tree> plain(qelBuildTree(pts.pa(), n, dim, opts));
      std::vector<double> block(pts[0], pts[0] + static_cast<size_t>(n) * dim);
      std::vector<QELindex> room(ownRoom ? n : 0, -1);
      std::unique_ptr<QELkd_tree> tree(
          qelBuildTreeOnBlock(block.data(), ownRoom ? room.data() : nullptr, n, dim, opts));
      ASSERT_NE(tree, nullptr);
      EXPECT_EQ(tree->points, nullptr);
      if (ownRoom) {
        EXPECT_EQ(tree->pointIndex, room.data());
      }
      EXPECT_EQ(tree->coordinateBlock(), block.data());
      for (const QELsearchParams& p : {SEARCHES[1], SEARCHES[6], SEARCHES[8]}) {
        EXPECT_TRUE(batch(*tree, queries, p, 2) == batch(*plain, queries, p, 2));
      }
      ASSERT_EQ(qelStoreInLeafOrder(*tree), block.data());
      for (int j = 0; j < n; j++) {
        for (int d = 0; d < dim; d++) {
          ASSERT_EQ(block[static_cast<size_t>(j) * dim + d], pts[tree->pointIndex[j]][d]) << j;
        }
      }
      for (const QELsearchParams& p : SEARCHES) {
        SCOPED_TRACE(::testing::Message() << "kind " << p.kind << " k " << p.k);
        EXPECT_TRUE(legacy(*tree, queries, p) == legacy(*plain, queries, p));
        EXPECT_TRUE(batch(*tree, queries, p, 3) == batch(*plain, queries, p, 3));
      }
      EXPECT_EQ(statsOf(*tree), statsOf(*plain));
      std::vector<QELpt> entries(n);
      for (int j = 0; j < n; j++)
        entries[tree->pointIndex[j]] = block.data() + static_cast<size_t>(j) * dim;
      tree->points = entries.data();
      EXPECT_EQ(dumpOf(*tree), dumpOf(*plain));
      EXPECT_EQ(printOf(*tree), printOf(*plain));
      std::vector<QELindex> kept(tree->pointIndex, tree->pointIndex + n);
      tree.reset();
      if (ownRoom) {
        EXPECT_EQ(room, kept);
      }
    }
  }
  EXPECT_TRUE(test_host::errors.empty());
}

namespace {

// Every rule of both kinds, for the builds whose rows move.
const TreeCase EVERY_RULE[] = {{"kd sl_midpt", false, QEL_SPLIT_SUGGEST, QEL_SHRINK_NONE},
                               {"kd kd", false, QEL_SPLIT_KD, QEL_SHRINK_NONE},
                               {"kd midpt", false, QEL_SPLIT_MIDPT, QEL_SHRINK_NONE},
                               {"kd sl_midpt", false, QEL_SPLIT_SL_MIDPT, QEL_SHRINK_NONE},
                               {"kd fair", false, QEL_SPLIT_FAIR, QEL_SHRINK_NONE},
                               {"kd sl_fair", false, QEL_SPLIT_SL_FAIR, QEL_SHRINK_NONE},
                               {"bd suggest", true, QEL_SPLIT_SUGGEST, QEL_SHRINK_SUGGEST},
                               {"bd simple midpt", true, QEL_SPLIT_MIDPT, QEL_SHRINK_SIMPLE},
                               {"bd centroid kd", true, QEL_SPLIT_KD, QEL_SHRINK_CENTROID},
                               {"bd centroid fair", true, QEL_SPLIT_FAIR, QEL_SHRINK_CENTROID}};

QELtreeOptions optionsOf(const TreeCase& t, int bucket) {
  QELtreeOptions opts;
  opts.bdTree = t.bd;
  opts.bucketSize = bucket;
  opts.split = t.split;
  opts.shrink = t.shrink;
  return opts;
}

// Points whose coordinates are zeros of both signs and a few values beside
// them: an extreme that is a zero has the sign of the first one a scan meets.
Points signedZeros(int n, int dim, uint32_t seed) {
  Points pts = tieHeavyPoints(n, dim, seed);
  const double values[] = {-0.0, 0.0, 0.0, -0.0, 1.0, -1.0, 0.5};
  uint32_t state = seed;
  for (int i = 0; i < n; i++) {
    for (int d = 0; d < dim; d++) {
      state = state * 1664525u + 1013904223u;
      pts[i][d] = values[(state >> 24) % 7];
    }
  }
  return pts;
}

// The block holds, row by row, the points the tree's pointIndex names.
void expectLeafOrder(const QELkd_tree& tree, const std::vector<double>& block, const Points& pts) {
  for (int j = 0; j < tree.numPoints; j++) {
    for (int d = 0; d < tree.dim; d++) {
      double got = block[static_cast<size_t>(j) * tree.dim + d];
      double want = pts[tree.pointIndex[j]][d];
      ASSERT_TRUE(got == want && std::signbit(got) == std::signbit(want)) << "row " << j;
    }
  }
}

}  // namespace

// A build whose rows travel with the indices makes the tree of a build over
// entries, for every rule, both kinds and every bucket size: the same index
// order, dump, printout, statistics and answers, with the block in leaf order.
// 17 coordinates take more than one pass of the extremes.
TEST(LeafOrder, RowsMovedByTheBuildGiveTheSameTree) {
  const int n = 1200;
  for (int dim : {2, 5, 17}) {
    Points queries = randomPoints(20, dim, 82);
    for (int kind = 0; kind < 5; kind++) {
      Points pts = kind < 4 ? makePoints(static_cast<DataKind>(kind), n, dim, 81 + dim)
                            : signedZeros(n, dim, 81 + dim);
      for (const TreeCase& t : EVERY_RULE) {
        for (int bucket : {1, 5, 32}) {
          SCOPED_TRACE(::testing::Message() << "data " << kind << ", d " << dim << ", " << t.name
                                            << ", bucket size " << bucket);
          std::unique_ptr<QELkd_tree> plain(qelBuildTree(pts.pa(), n, dim, optionsOf(t, bucket)));
          std::vector<double> block(pts[0], pts[0] + static_cast<size_t>(n) * dim);
          std::vector<QELindex> room(n, -1);
          std::unique_ptr<QELkd_tree> tree(
              qelBuildTreeInLeafOrder(block.data(), room.data(), n, dim, optionsOf(t, bucket)));
          ASSERT_NE(tree, nullptr);
          EXPECT_EQ(tree->coordinateBlock(), nullptr);
          EXPECT_EQ(tree->leafOrderedCoords(), block.data());
          EXPECT_EQ(qelStoreInLeafOrder(*tree), block.data());
          ASSERT_EQ(room, std::vector<QELindex>(plain->pointIndex, plain->pointIndex + n));
          expectLeafOrder(*tree, block, pts);
          EXPECT_TRUE(batch(*tree, queries, SEARCHES[1], 2) ==
                      batch(*plain, queries, SEARCHES[1], 2));
          EXPECT_EQ(statsOf(*tree), statsOf(*plain));
          std::vector<QELpt> entries(n);
          for (int j = 0; j < n; j++)
            entries[room[j]] = block.data() + static_cast<size_t>(j) * dim;
          tree->points = entries.data();
          EXPECT_EQ(dumpOf(*tree), dumpOf(*plain));
          EXPECT_EQ(printOf(*tree), printOf(*plain));
        }
      }
    }
  }
  EXPECT_TRUE(test_host::errors.empty());
}

// A build stopped midway leaves the rows in the order its index then holds,
// which is still an order of all the points.
TEST(LeafOrder, RowsOfAStoppedBuildFollowItsIndex) {
  const int n = 30000, dim = 3;
  Points pts = makePoints(DataKind::Clustered, n, dim, 91);
  for (bool bd : {false, true}) {
    SCOPED_TRACE(bd ? "bd" : "kd");
    QELcontrol control;
    int looks = 0;
    control.userData = &looks;
    control.poll = [](QELcontrol& c, double, double) {
      if (++*static_cast<int*>(c.userData) == 3) c.stop = true;
    };
    std::vector<double> block(pts[0], pts[0] + static_cast<size_t>(n) * dim);
    std::vector<QELindex> room(n, -1);
    QELtreeOptions opts = optionsOf({"", bd, QEL_SPLIT_SUGGEST, QEL_SHRINK_SUGGEST}, 1);
    EXPECT_EQ(qelBuildTreeInLeafOrder(block.data(), room.data(), n, dim, opts, &control), nullptr);
    EXPECT_EQ(looks, 3);
    std::vector<QELindex> sorted(room);
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < n; i++) ASSERT_EQ(sorted[i], i);
    EXPECT_NE(room, sorted);  // some points had moved
    for (int j = 0; j < n; j++) {
      for (int d = 0; d < dim; d++) {
        ASSERT_EQ(block[static_cast<size_t>(j) * dim + d], pts[room[j]][d]) << "row " << j;
      }
    }
  }
}
