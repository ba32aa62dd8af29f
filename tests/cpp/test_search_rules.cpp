// The rules of the three tree searches beyond exactness: the eps bound, the
// error factor, tie order, pruning strictness, the box queue, the visit limit
// and its counters, the fixed-radius outputs, and the fatal cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "search/batch.h"
#include "test_host.h"
#include "tree_fixtures.h"
#include "vorn.h"

using namespace tree_fixtures;

namespace {

enum class Search { Standard, Priority, FixedRadius };

const char* searchName(Search s) {
  switch (s) {
    case Search::Standard: return "standard";
    case Search::Priority: return "priority";
    case Search::FixedRadius: return "fixed-radius";
  }
  return "?";
}

const Search ALL_SEARCHES[] = {Search::Standard, Search::Priority, Search::FixedRadius};

// Places the search must not write hold these, so that a stray write shows.
const QELindex UNTOUCHED_INDEX = -777;
const QELdistance UNTOUCHED_DIST = -777.5;
// Extra places after the k the search may write.
const int GUARD_PLACES = 4;

struct Result {
  std::vector<QELindex> idx;
  std::vector<QELdistance> dist;
  int count = -1;    // fixed-radius only
  int visited = -1;  // the search's own visit counter afterwards
  // The first k places as written.
  std::vector<QELindex> indices(int k) const {
    return std::vector<QELindex>(idx.begin(), idx.begin() + k);
  }
  std::vector<QELdistance> distances(int k) const {
    return std::vector<QELdistance>(dist.begin(), dist.begin() + k);
  }
  // Whether every place from `from` on still holds the sentinels.
  bool untouchedFrom(int from) const {
    for (size_t i = static_cast<size_t>(std::max(from, 0)); i < idx.size(); i++) {
      if (idx[i] != UNTOUCHED_INDEX || dist[i] != UNTOUCHED_DIST) return false;
    }
    return true;
  }
};

Result run(QELkd_tree& tree, Search s, QELpt q, int k, double eps, QELdistance radius = 0.0) {
  Result r;
  size_t places = static_cast<size_t>(std::max(k, 0) + GUARD_PLACES);
  r.idx.assign(places, UNTOUCHED_INDEX);
  r.dist.assign(places, UNTOUCHED_DIST);
  switch (s) {
    case Search::Standard:
      tree.qelkSearch(q, k, r.idx.data(), r.dist.data(), eps);
      r.visited = QELptsVisited;
      break;
    case Search::Priority:
      tree.qelkPriSearch(q, k, r.idx.data(), r.dist.data(), eps);
      r.visited = QELptsVisited;
      break;
    case Search::FixedRadius:
      r.count = tree.qelkFRSearch(q, radius, k, r.idx.data(), r.dist.data(), eps);
      r.visited = QELkdFRPtsVisited;
      break;
  }
  return r;
}

class SearchRules : public ::testing::Test {
 protected:
  void SetUp() override {
    test_host::clear();
    qelMaxPtsVisit(0);
  }
  void TearDown() override {
    qelMaxPtsVisit(0);
    test_host::clear();
  }
};

// A leaf that, whenever the priority search reaches it, counts the queued
// references to the shared empty leaf.
class SpyLeaf : public QELkd_leaf {
 public:
  SpyLeaf(int n, QELindexArray b, int& trivialQueued, int& visits)
      : QELkd_leaf(n, b), trivialQueued_(trivialQueued), visits_(visits) {}
  void qel_pri_search(QELdistance boxDist) override {
    visits_++;
    for (int i = 1; i <= QELprBoxPQ->numEntries; i++) {
      if (QELprBoxPQ->entries[i].node == KD_TRIVIAL) trivialQueued_++;
    }
    QELkd_leaf::qel_pri_search(boxDist);
  }

 private:
  int& trivialQueued_;
  int& visits_;
};

// A tree assembled by hand over the caller's points, with the box [lo, hi].
std::unique_ptr<QELkd_tree> handTree(const Points& pts, const std::vector<double>& lo,
                                     const std::vector<double>& hi) {
  auto t = std::make_unique<QELkd_tree>(pts.n(), pts.dim(), 1);
  t->points = pts.pa();
  t->boxLo = qelCopyPt(pts.dim(), const_cast<double*>(lo.data()));
  t->boxHi = qelCopyPt(pts.dim(), const_cast<double*>(hi.data()));
  return t;
}

QELorthHSArray walls(const std::vector<QELorthHalfSpace>& hs) {
  QELorthHSArray a = new QELorthHalfSpace[hs.size()];
  for (size_t i = 0; i < hs.size(); i++) a[i] = hs[i];
  return a;
}

std::vector<QELdistance> exactDistances(const Points& pts, QELpt q) {
  std::vector<QELdistance> d(pts.n());
  for (int i = 0; i < pts.n(); i++) d[i] = qelDist(pts.dim(), pts[i], q);
  std::sort(d.begin(), d.end());
  return d;
}

// Reported neighbours are real: ascending, distinct, each at its reported distance.
void expectGenuine(const Points& pts, QELpt q, const Result& r, int places) {
  std::set<QELindex> seen;
  for (int i = 0; i < places; i++) {
    ASSERT_GE(r.idx[i], 0) << i;
    ASSERT_LT(r.idx[i], pts.n()) << i;
    EXPECT_TRUE(seen.insert(r.idx[i]).second) << "index " << r.idx[i] << " twice";
    EXPECT_EQ(r.dist[i], qelDist(pts.dim(), pts[r.idx[i]], q)) << i;
    if (i > 0) {
      EXPECT_LE(r.dist[i - 1], r.dist[i]) << i;
    }
  }
}

}  // namespace

// With eps > 0 the i-th reported distance is at most (1 + eps) times the exact
// i-th distance; the fixed-radius search finds at least every point whose
// distance times (1 + eps) is within the radius, and nothing outside it.
TEST_F(SearchRules, ApproximateSearchesKeepTheEpsBound) {
  struct TreeCase {
    bool bd;
    QELsplitRule split;
    QELshrinkRule shrink;
  } trees[] = {{false, QEL_SPLIT_KD, QEL_SHRINK_NONE},
               {false, QEL_SPLIT_SL_MIDPT, QEL_SHRINK_NONE},
               {false, QEL_SPLIT_FAIR, QEL_SHRINK_NONE},
               {true, QEL_SPLIT_SL_MIDPT, QEL_SHRINK_SIMPLE},
               {true, QEL_SPLIT_MIDPT, QEL_SHRINK_CENTROID}};
  long visitedExact = 0, visitedApprox = 0;
  uint32_t seed = 500;
  for (const TreeCase& tc : trees) {
    for (int dim : {2, 5, 8}) {
      Points pts = (dim == 5 ? clusteredPoints : randomPoints)(400, dim, ++seed);
      std::unique_ptr<QELkd_tree> tree(
          tc.bd ? new QELbd_tree(pts.pa(), 400, dim, 2, tc.split, tc.shrink)
                : new QELkd_tree(pts.pa(), 400, dim, 2, tc.split));
      Rng rng(seed);
      for (int t = 0; t < 12; t++) {
        std::vector<double> qv(dim);
        for (int d = 0; d < dim; d++) qv[d] = rng.uniform(-12, 12);
        if (dim == 5) std::copy(pts[t], pts[t] + dim, qv.begin());
        QELpt q = qv.data();
        std::vector<QELdistance> exact = exactDistances(pts, q);
        for (double eps : {0.1, 0.5, 2.0}) {
          for (int k : {1, 4, 25}) {
            for (Search s : {Search::Standard, Search::Priority}) {
              SCOPED_TRACE(::testing::Message() << searchName(s) << " dim " << dim << " eps " << eps
                                                << " k " << k << " split " << tc.split);
              Result r = run(*tree, s, q, k, eps);
              expectGenuine(pts, q, r, k);
              for (int i = 0; i < k; i++) {
                EXPECT_GE(r.dist[i], exact[i]);
                EXPECT_LE(r.dist[i], (1 + eps) * exact[i]);
              }
              visitedApprox += eps == 2.0 ? r.visited : 0;
              if (eps == 2.0) visitedExact += run(*tree, s, q, k, 0.0).visited;
            }
          }
          QELdistance radius = exact[rng.below(60)];
          Result fr = run(*tree, Search::FixedRadius, q, 400, eps, radius);
          SCOPED_TRACE(::testing::Message() << "fixed-radius dim " << dim << " eps " << eps);
          int certain = 0, inRange = 0;
          for (QELdistance d : exact) {
            certain += d * (1 + eps) <= radius * (1 - 1e-12);
            inRange += d <= radius;
          }
          EXPECT_GE(fr.count, certain);
          EXPECT_LE(fr.count, inRange);
          expectGenuine(pts, q, fr, fr.count);
          for (int i = 0; i < fr.count; i++) EXPECT_LE(fr.dist[i], radius);
        }
      }
    }
  }
  EXPECT_LT(visitedApprox, visitedExact);  // the bound was exercised, not just met by exact answers
}

// The error factor is |1 + eps|: eps = -3 prunes exactly as eps = 1, and eps =
// -1 gives 0, so no cell is skipped while the bound is positive.
TEST_F(SearchRules, ErrorFactorIsTheAbsoluteValueOfOnePlusEps) {
  Points pts = randomPoints(200, 3, 601);
  QELkd_tree kd(pts.pa(), 200, 3, 1, QEL_SPLIT_SUGGEST);
  QELbd_tree bd(pts.pa(), 200, 3, 1, QEL_SPLIT_SUGGEST, QEL_SHRINK_SIMPLE);
  Rng rng(601);
  for (QELkd_tree* tree : {static_cast<QELkd_tree*>(&kd), static_cast<QELkd_tree*>(&bd)}) {
    for (int t = 0; t < 10; t++) {
      std::vector<double> qv = {rng.uniform(-10, 10), rng.uniform(-10, 10), rng.uniform(-10, 10)};
      QELpt q = qv.data();
      std::vector<QELdistance> exact = exactDistances(pts, q);
      for (Search s : ALL_SEARCHES) {
        SCOPED_TRACE(searchName(s));
        QELdistance radius = exact[30];
        Result minus3 = run(*tree, s, q, 5, -3.0, radius);
        Result plus1 = run(*tree, s, q, 5, 1.0, radius);
        EXPECT_EQ(minus3.idx, plus1.idx);
        EXPECT_EQ(minus3.dist, plus1.dist);
        EXPECT_EQ(minus3.visited, plus1.visited);
        EXPECT_EQ(minus3.count, plus1.count);
        Result minus1 = run(*tree, s, q, 5, -1.0, radius);
        EXPECT_EQ(minus1.visited, 200);  // every cell is entered
        EXPECT_EQ(minus1.distances(5), std::vector<QELdistance>(exact.begin(), exact.begin() + 5));
        if (s == Search::FixedRadius) {
          EXPECT_EQ(minus1.count, 31);
        }
      }
    }
  }
  QELpt q = pts[0];
  kd.qelkSearch(q, 1, std::vector<QELindex>(1).data(), std::vector<QELdistance>(1).data(), -3.0);
  EXPECT_EQ(QELkdMaxErr, 2.0);
  kd.qelkPriSearch(q, 1, std::vector<QELindex>(1).data(), std::vector<QELdistance>(1).data(), -1.0);
  EXPECT_EQ(QELprMaxErr, 0.0);
  kd.qelkFRSearch(q, 1.0, 0, nullptr, nullptr, 0.5);
  EXPECT_EQ(QELkdFRMaxErr, 1.5);
  EXPECT_EQ(QELkdFRSqRad, 1.0);  // the L1 radius itself, not squared
  EXPECT_EQ(QELprEps, 0.0);
}

// The six-point tree 5, 1, 3, 3, 7, 2 (kd_split, buckets of 1) queried at 4.
// Points 0, 2, 3 lie at distance 1, point 5 at 2, points 1 and 4 at 3. Every
// search meets point 4 (above the root's cut, where the query lies) before
// point 1, so 4 comes first, unlike in index order; and with k = 5 the later
// point 1, at the full list's worst distance, is not taken in.
TEST_F(SearchRules, EqualDistancesKeepTheOrderInWhichTheSearchOffersThem) {
  Points pts = Points::line({5, 1, 3, 3, 7, 2});
  QELkd_tree tree(pts.pa(), 6, 1, 1, QEL_SPLIT_KD);
  double q[1] = {4};
  for (Search s : ALL_SEARCHES) {
    SCOPED_TRACE(searchName(s));
    Result all = run(tree, s, q, 6, 0.0, 3.0);
    EXPECT_EQ(all.indices(6), (std::vector<QELindex>{0, 2, 3, 5, 4, 1}));
    EXPECT_EQ(all.distances(6), (std::vector<QELdistance>{1, 1, 1, 2, 3, 3}));
    Result five = run(tree, s, q, 5, 0.0, 3.0);
    EXPECT_EQ(five.indices(5), (std::vector<QELindex>{0, 2, 3, 5, 4}));
    EXPECT_TRUE(five.untouchedFrom(5));
    if (s == Search::FixedRadius) {
      EXPECT_EQ(five.count, 6);
    }
  }
  QELbruteForce bf(pts.pa(), 6, 1);
  std::vector<QELindex> idx(5);
  std::vector<QELdistance> dist(5);
  bf.qelkSearch(q, 5, idx.data(), dist.data());
  EXPECT_EQ(idx, (std::vector<QELindex>{0, 2, 3, 5, 1}));  // index order: the tree's order differs
}

// Points 1 and 3 are cut at 2; a query at 2 is equally far from both and
// counts as high, so point 1 (at 3) is met first and wins with k = 1.
TEST_F(SearchRules, QueryOnTheCutDescendsHighFirst) {
  Points pts = Points::line({1, 3});
  QELkd_tree kd(pts.pa(), 2, 1, 1, QEL_SPLIT_KD);
  QELbd_tree bd(pts.pa(), 2, 1, 1, QEL_SPLIT_KD, QEL_SHRINK_SIMPLE);
  ASSERT_EQ(shapeOf(kd), shape::S(0, 2, 1, 3, shape::L({0}), shape::L({1})));
  ASSERT_EQ(shapeOf(bd), shapeOf(kd));
  double q[1] = {2};
  for (QELkd_tree* tree : {static_cast<QELkd_tree*>(&kd), static_cast<QELkd_tree*>(&bd)}) {
    for (Search s : ALL_SEARCHES) {
      SCOPED_TRACE(searchName(s));
      Result one = run(*tree, s, q, 1, 0.0, 1.0);
      EXPECT_EQ(one.indices(1), std::vector<QELindex>{1});
      EXPECT_EQ(one.distances(1), std::vector<QELdistance>{1});
      Result two = run(*tree, s, q, 2, 0.0, 1.0);
      EXPECT_EQ(two.indices(2), (std::vector<QELindex>{1, 0}));
      if (s == Search::FixedRadius) {
        EXPECT_EQ(one.count, 2);
      }
    }
  }
}

// A shrink node with the inner box [1, 5] around point 0 (at 2) and point 1 (at
// 8) outside it. From 5, on the inner box's wall, both children are 0 away and
// both points 3 away: the inner child is entered first, so point 0 wins. From
// 9 the outer child is nearer and goes first.
TEST_F(SearchRules, ShrinkNodeEntersTheInnerChildFirstOnTies) {
  Points pts = Points::line({2, 8});
  std::unique_ptr<QELkd_tree> t = handTree(pts, {0}, {10});
  t->root = new QELbd_shrink(2, walls({{0, 1, 1}, {0, 5, -1}}), new QELkd_leaf(1, t->pointIndex),
                             new QELkd_leaf(1, t->pointIndex + 1));
  struct Case {
    double q, radius;
    std::vector<QELindex> order;
  } cases[] = {{5, 3, {0, 1}}, {9, 7, {1, 0}}};
  for (const Case& c : cases) {
    double q[1] = {c.q};
    for (Search s : ALL_SEARCHES) {
      SCOPED_TRACE(::testing::Message() << searchName(s) << " query " << c.q);
      EXPECT_EQ(run(*t, s, q, 1, 0.0, c.radius).indices(1), std::vector<QELindex>{c.order[0]});
      EXPECT_EQ(run(*t, s, q, 2, 0.0, c.radius).indices(2), c.order);
    }
  }
}

// Points 0 and 4, cut at 2, queried at 1 or 3 with k = 1: the nearest is at 1
// and the other cell is exactly 1 away. The nearest-neighbour searches skip a
// cell at the k-th distance, the radius search enters a cell at the radius.
TEST_F(SearchRules, PruningIsStrictForNearestAndInclusiveForRadius) {
  Points pts = Points::line({0, 4});
  QELkd_tree kd(pts.pa(), 2, 1, 1, QEL_SPLIT_KD);
  QELbd_tree bd(pts.pa(), 2, 1, 1, QEL_SPLIT_KD, QEL_SHRINK_SIMPLE);
  for (QELkd_tree* tree : {static_cast<QELkd_tree*>(&kd), static_cast<QELkd_tree*>(&bd)}) {
    for (double qx : {1.0, 3.0}) {
      SCOPED_TRACE(::testing::Message() << "query " << qx);
      double q[1] = {qx};
      EXPECT_EQ(run(*tree, Search::Standard, q, 1, 0.0).visited, 1);
      EXPECT_EQ(run(*tree, Search::Priority, q, 1, 0.0).visited, 1);
      EXPECT_EQ(run(*tree, Search::FixedRadius, q, 1, 0.0, 1.0).visited, 2);
      EXPECT_EQ(run(*tree, Search::FixedRadius, q, 1, 0.0, 0.999).visited, 1);
      EXPECT_EQ(run(*tree, Search::FixedRadius, q, 1, 0.5, 1.0).visited, 1);  // 1 x 1.5 > 1
    }
  }
  // Eight points 0 .. 7 and a query far below them: after the first leaf every
  // other cell is farther than the nearest point, and both searches stop there
  // (the priority search drops the rest of its queue).
  Points line = Points::line({0, 1, 2, 3, 4, 5, 6, 7});
  QELkd_tree eight(line.pa(), 8, 1, 1, QEL_SPLIT_KD);
  double far[1] = {-100};
  for (Search s : {Search::Standard, Search::Priority}) {
    Result r = run(eight, s, far, 1, 0.0);
    EXPECT_EQ(r.visited, 1) << searchName(s);
    EXPECT_EQ(r.indices(1), std::vector<QELindex>{0});
  }
}

// Points 0, 1e-6 and 1 with midpt_split: the cells on the way down to the two
// close points have about twenty empty high sides. Queued, they would overflow
// the queue, whose capacity is the number of points.
TEST_F(SearchRules, PriorityQueueNeverHoldsTheSharedEmptyLeaf) {
  Points pts = Points::line({0, 1e-6, 1});
  QELkd_tree tree(pts.pa(), 3, 1, 1, QEL_SPLIT_MIDPT);
  ASSERT_GT(checkTree(tree).trivialRefs, 10);
  for (double qx : {0.0, 4e-7, 1e-6, 0.3, 2.0}) {
    double q[1] = {qx};
    for (int k : {1, 2, 3}) {
      Result r = run(tree, Search::Priority, q, k, 0.0);
      std::vector<QELdistance> exact = exactDistances(pts, q);
      EXPECT_EQ(r.distances(k), std::vector<QELdistance>(exact.begin(), exact.begin() + k)) << qx;
    }
  }
  EXPECT_TRUE(test_host::errors.empty());
}

// Hand-built trees whose leaves look into the queue: a split with an empty
// side, and shrink nodes with an empty inner or outer child, each queried from
// both sides.
TEST_F(SearchRules, SplitAndShrinkStepsDoNotQueueTheSharedEmptyLeaf) {
  Points pts = Points::line({2});
  for (int layout = 0; layout < 3; layout++) {
    std::unique_ptr<QELkd_tree> t = handTree(pts, {0}, {10});
    int trivialQueued = 0, visits = 0;
    QELkd_node* spy = new SpyLeaf(1, t->pointIndex, trivialQueued, visits);
    std::vector<double> queries;
    if (layout == 0) {
      t->root = new QELkd_split(0, 5, 0, 10, spy, KD_TRIVIAL);
      queries = {1, 9};  // near side full, then near side empty
    } else if (layout == 1) {
      t->root = new QELbd_shrink(2, walls({{0, 1, 1}, {0, 3, -1}}), spy, KD_TRIVIAL);
      queries = {2, 9};  // inside the inner box, then outside it
    } else {
      t->root = new QELbd_shrink(2, walls({{0, 5, 1}, {0, 7, -1}}), KD_TRIVIAL, spy);
      queries = {6, 1};
    }
    for (double qx : queries) {
      SCOPED_TRACE(::testing::Message() << "layout " << layout << " query " << qx);
      double q[1] = {qx};
      int before = visits;
      Result r = run(*t, Search::Priority, q, 1, 0.0);
      EXPECT_EQ(visits, before + 1);
      EXPECT_EQ(r.indices(1), std::vector<QELindex>{0});
      EXPECT_EQ(r.distances(1), std::vector<QELdistance>{std::fabs(qx - 2)});
    }
    EXPECT_EQ(trivialQueued, 0) << "layout " << layout;
  }
}

// push: an entry equal to its parent stays below it. popMin: of equal children
// the left one moves up, and a child equal to the entry sifted down stays.
TEST_F(SearchRules, BoxQueueEqualKeyRules) {
  QELkd_leaf nodes[6] = {{1, nullptr}, {1, nullptr}, {1, nullptr},
                         {1, nullptr}, {1, nullptr}, {1, nullptr}};
  QELkd_node *a = &nodes[0], *b = &nodes[1], *c = &nodes[2], *d = &nodes[3], *e = &nodes[4];
  {
    QELboxQueue pq(4);
    pq.push(1, a);
    pq.push(1, b);
    EXPECT_EQ(pq.entries[1].node, a);
    EXPECT_EQ(pq.entries[2].node, b);
  }
  {
    QELboxQueue pq(4);
    pq.push(0, a);
    pq.push(2, b);  // left child
    pq.push(2, c);  // right child
    pq.push(5, d);
    QELdistance key;
    QELkd_node* node;
    pq.popMin(key, node);
    EXPECT_EQ(node, a);
    EXPECT_EQ(pq.entries[1].node, b);  // the left of the equal children rose
    EXPECT_EQ(pq.entries[2].node, d);
    EXPECT_EQ(pq.entries[3].node, c);
    std::vector<QELkd_node*> order;
    while (!pq.isEmpty()) {
      pq.popMin(key, node);
      order.push_back(node);
    }
    EXPECT_EQ(order, (std::vector<QELkd_node*>{b, c, d}));
  }
  {
    QELboxQueue pq(5);
    pq.push(0, a);
    pq.push(3, b);
    pq.push(4, c);
    pq.push(3, d);
    pq.push(3, e);  // the last entry, moved to the top on the next pop
    QELdistance key;
    QELkd_node* node;
    pq.popMin(key, node);
    EXPECT_EQ(node, a);
    EXPECT_EQ(pq.entries[1].node, e);  // b, equal to e, was not moved up
    EXPECT_EQ(pq.entries[2].node, b);
    pq.popMin(key, node);
    EXPECT_EQ(node, e);
    EXPECT_EQ(key, 3.0);
  }
}

TEST_F(SearchRules, BoxQueuePopsInKeyOrderAndOverflowsPastItsCapacity) {
  Rng rng(77);
  QELkd_leaf leaf(1, nullptr);
  QELboxQueue pq(300);
  std::vector<QELdistance> keys;
  for (int i = 0; i < 300; i++) {
    keys.push_back(rng.below(40));  // many equal keys
    pq.push(keys.back(), &leaf);
  }
  std::sort(keys.begin(), keys.end());
  std::vector<QELdistance> popped;
  while (!pq.isEmpty()) {
    QELdistance key;
    QELkd_node* node;
    pq.popMin(key, node);
    popped.push_back(key);
  }
  EXPECT_EQ(popped, keys);

  QELboxQueue small(2);
  small.push(1, &leaf);
  small.push(2, &leaf);
  expectFatal([&] { small.push(3, &leaf); }, "Priority queue overflow.");
  QELboxQueue none(0);
  expectFatal([&] { none.push(0, &leaf); }, "Priority queue overflow.");
}

// Eight points 0 .. 7, buckets of 1, queried far below with k = 8: the
// depth-first searches meet the leaves left to right, testing the limit only at
// split nodes, which come after the leaves 2, 4 and 6; the priority search
// takes one leaf per extraction and tests before each. A counter equal to the
// limit goes on; a negative limit stops before anything is examined.
TEST_F(SearchRules, VisitLimitIsStrictAndTestedWhereEachSearchTestsIt) {
  Points line = Points::line({0, 1, 2, 3, 4, 5, 6, 7});
  QELkd_tree tree(line.pa(), 8, 1, 1, QEL_SPLIT_KD);
  double q[1] = {-100};
  struct Case {
    int limit, depthFirst, priority;
  } cases[] = {{0, 8, 8}, {-1, 0, 0}, {1, 2, 2}, {2, 4, 3}, {3, 4, 4},  {4, 6, 5},
               {5, 6, 6}, {6, 8, 7},  {7, 8, 8}, {8, 8, 8}, {100, 8, 8}};
  for (const Case& c : cases) {
    qelMaxPtsVisit(c.limit);
    for (Search s : ALL_SEARCHES) {
      SCOPED_TRACE(::testing::Message() << searchName(s) << " limit " << c.limit);
      Result r = run(tree, s, q, 8, 0.0, 1000.0);
      int expected = s == Search::Priority ? c.priority : c.depthFirst;
      EXPECT_EQ(r.visited, expected);
      for (int i = 0; i < 8; i++) {
        // The points found are the first ones met, at 100, 101, ...
        EXPECT_EQ(r.idx[i], i < expected ? i : QEL_NO_INDEX);
        EXPECT_EQ(r.dist[i], i < expected ? 100.0 + i : QEL_DIST_MAX);
      }
      if (s == Search::FixedRadius) {
        EXPECT_EQ(r.count, expected);
      }
    }
  }
  // Buckets of 4: a leaf is read to its end and a leaf child of a split is
  // searched without a test, so the depth-first searches read all 8 points.
  Points same = Points::line({0, 1, 2, 3, 4, 5, 6, 7});
  QELkd_tree buckets(same.pa(), 8, 1, 4, QEL_SPLIT_KD);
  qelMaxPtsVisit(1);
  EXPECT_EQ(run(buckets, Search::Standard, q, 8, 0.0).visited, 8);
  EXPECT_EQ(run(buckets, Search::FixedRadius, q, 8, 0.0, 1000.0).visited, 8);
  EXPECT_EQ(run(buckets, Search::Priority, q, 8, 0.0).visited, 4);
}

// The standard and priority searches share QELptsVisited and reset it; the
// fixed-radius search keeps QELkdFRPtsVisited; neither touches the other's.
TEST_F(SearchRules, EachSearchFamilyKeepsItsOwnVisitCounter) {
  Points line = Points::line({0, 1, 2, 3, 4, 5, 6, 7});
  QELkd_tree tree(line.pa(), 8, 1, 1, QEL_SPLIT_KD);
  double q[1] = {-100};
  qelMaxPtsVisit(4);
  QELptsVisited = 1000;
  EXPECT_EQ(run(tree, Search::Standard, q, 8, 0.0).visited, 6);
  QELptsVisited = 1000;
  EXPECT_EQ(run(tree, Search::Priority, q, 8, 0.0).visited, 5);
  QELkdFRPtsVisited = 1000;
  QELptsVisited = 1000;
  EXPECT_EQ(run(tree, Search::FixedRadius, q, 8, 0.0, 1000.0).visited, 6);
  EXPECT_EQ(QELptsVisited, 1000);
  EXPECT_EQ(QELkdFRPtsInRange, 6);
  QELkdFRPtsVisited = 1000;
  run(tree, Search::Standard, q, 8, 0.0);
  EXPECT_EQ(QELkdFRPtsVisited, 1000);

  // A shrink node tests the counter of the search it serves: with the other
  // family's counter far over the limit it still descends, and with a negative
  // limit it stops at once.
  Points two = Points::line({2, 8});
  std::unique_ptr<QELkd_tree> t = handTree(two, {0}, {10});
  t->root = new QELbd_shrink(2, walls({{0, 1, 1}, {0, 3, -1}}), new QELkd_leaf(1, t->pointIndex),
                             new QELkd_leaf(1, t->pointIndex + 1));
  double q5[1] = {5};
  qelMaxPtsVisit(5);
  QELkdFRPtsVisited = 1000;
  EXPECT_EQ(run(*t, Search::Standard, q5, 2, 0.0).visited, 2);
  QELptsVisited = 1000;
  EXPECT_EQ(run(*t, Search::FixedRadius, q5, 2, 0.0, 10.0).visited, 2);
  qelMaxPtsVisit(-1);
  for (Search s : {Search::Standard, Search::FixedRadius}) {
    Result r = run(*t, s, q5, 2, 0.0, 10.0);
    EXPECT_EQ(r.visited, 0) << searchName(s);
    EXPECT_EQ(r.idx[0], QEL_NO_INDEX);
  }
}

TEST_F(SearchRules, FixedRadiusCountsAndOutputs) {
  // Points 0 .. 5 and the query 2.25: distances 2.25, 1.25, 0.25, 0.75, 1.75,
  // 2.75. The radius 2.25 takes in five points, point 0 exactly on it.
  Points pts = Points::line({0, 1, 2, 3, 4, 5});
  for (QELsplitRule rule : ALL_SPLIT_RULES) {
    QELkd_tree tree(pts.pa(), 6, 1, 1, rule);
    double q[1] = {2.25};
    Result two = run(tree, Search::FixedRadius, q, 2, 0.0, 2.25);
    EXPECT_EQ(two.count, 5) << rule;
    EXPECT_EQ(QELkdFRPtsInRange, 5);
    EXPECT_EQ(two.indices(2), (std::vector<QELindex>{2, 3}));
    EXPECT_EQ(two.distances(2), (std::vector<QELdistance>{0.25, 0.75}));
    EXPECT_TRUE(two.untouchedFrom(2));
    // k above the number of points: the places after the five found are empty.
    Result many = run(tree, Search::FixedRadius, q, 9, 0.0, 2.25);
    EXPECT_EQ(many.count, 5);
    EXPECT_EQ(many.distances(5), (std::vector<QELdistance>{0.25, 0.75, 1.25, 1.75, 2.25}));
    for (int i = 5; i < 9; i++) {
      EXPECT_EQ(many.idx[i], QEL_NO_INDEX);
      EXPECT_EQ(many.dist[i], QEL_DIST_MAX);
    }
    EXPECT_TRUE(many.untouchedFrom(9));
    // k = 0: only the count.
    Result none = run(tree, Search::FixedRadius, q, 0, 0.0, 2.25);
    EXPECT_EQ(none.count, 5);
    EXPECT_TRUE(none.untouchedFrom(0));
    // A negative radius finds nothing, even with the factor 0.
    for (double eps : {0.0, -1.0}) {
      Result neg = run(tree, Search::FixedRadius, q, 3, eps, -0.5);
      EXPECT_EQ(neg.count, 0);
      EXPECT_EQ(neg.indices(3), std::vector<QELindex>(3, QEL_NO_INDEX));
      EXPECT_EQ(neg.distances(3), std::vector<QELdistance>(3, QEL_DIST_MAX));
    }
    // Either output may be null.
    std::vector<QELdistance> dist(3, UNTOUCHED_DIST);
    EXPECT_EQ(tree.qelkFRSearch(q, 2.25, 3, nullptr, dist.data(), 0.0), 5);
    EXPECT_EQ(dist, (std::vector<QELdistance>{0.25, 0.75, 1.25}));
    std::vector<QELindex> idx(3, UNTOUCHED_INDEX);
    EXPECT_EQ(tree.qelkFRSearch(q, 2.25, 3, idx.data(), nullptr, 0.0), 5);
    EXPECT_EQ(idx, (std::vector<QELindex>{2, 3, 1}));
    EXPECT_EQ(tree.qelkFRSearch(q, 2.25, 3, nullptr, nullptr, 0.0), 5);
  }
}

TEST_F(SearchRules, FixedRadiusZeroFindsEqualPointsOnBothSidesOfACut) {
  // 1, 3, 3, 5 under kd_split: the root cuts at 3 with a 3 on each side.
  Points pts = Points::line({1, 3, 3, 5});
  QELkd_tree kd(pts.pa(), 4, 1, 1, QEL_SPLIT_KD);
  auto* root = dynamic_cast<QELkd_split*>(kd.root);
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->cutVal, 3.0);
  ASSERT_EQ(pointsBelow(root->lowChild), 2);
  double q[1] = {3};
  Result r = run(kd, Search::FixedRadius, q, 4, 0.0, 0.0);
  EXPECT_EQ(r.count, 2);
  EXPECT_EQ(std::set<QELindex>(r.idx.begin(), r.idx.begin() + 2), (std::set<QELindex>{1, 2}));
  for (QELsplitRule rule : ALL_SPLIT_RULES) {
    for (QELshrinkRule shrink : ALL_SHRINK_RULES) {
      QELbd_tree bd(pts.pa(), 4, 1, 1, rule, shrink);
      EXPECT_EQ(run(bd, Search::FixedRadius, q, 0, 0.0, 0.0).count, 2) << rule << " " << shrink;
    }
  }
}

// Points 0 and 6, cut at 3, queried at 2 with radius 4: point 6 lies on the
// radius, its cell 1 away. The cell is entered while 1 x (1 + eps) <= 4.
TEST_F(SearchRules, FixedRadiusWithEpsSkipsInRangePointsOfFarCells) {
  Points pts = Points::line({0, 6});
  QELkd_tree tree(pts.pa(), 2, 1, 1, QEL_SPLIT_KD);
  double q[1] = {2};
  EXPECT_EQ(run(tree, Search::FixedRadius, q, 2, 3.0, 4.0).count, 2);
  Result skipped = run(tree, Search::FixedRadius, q, 2, 4.0, 4.0);
  EXPECT_EQ(skipped.count, 1);
  EXPECT_EQ(skipped.indices(2), (std::vector<QELindex>{0, QEL_NO_INDEX}));
}

TEST_F(SearchRules, RequestingMoreNeighboursThanPointsIsFatalForTheStandardSearchOnly) {
  Points pts = randomPoints(5, 2, 801);
  QELkd_tree kd(pts.pa(), 5, 2, 1, QEL_SPLIT_SUGGEST);
  QELbd_tree bd(pts.pa(), 5, 2, 1, QEL_SPLIT_SUGGEST, QEL_SHRINK_CENTROID);
  double q[2] = {0.5, 0.5};
  for (QELkd_tree* tree : {static_cast<QELkd_tree*>(&kd), static_cast<QELkd_tree*>(&bd)}) {
    std::vector<QELindex> idx(6, UNTOUCHED_INDEX);
    std::vector<QELdistance> dist(6, UNTOUCHED_DIST);
    expectFatal([&] { tree->qelkSearch(q, 6, idx.data(), dist.data(), 0.0); },
                "Requesting more near neighbors than data points. k is 6 and there are 5 data "
                "points.");
    EXPECT_EQ(idx, std::vector<QELindex>(6, UNTOUCHED_INDEX));  // nothing written
    EXPECT_EQ(dist, std::vector<QELdistance>(6, UNTOUCHED_DIST));
    Result all = run(*tree, Search::Standard, q, 5, 0.0);
    EXPECT_EQ(all.distances(5), exactDistances(pts, q));
    // The priority search accepts k = n + 1 and leaves the last place empty.
    Result more = run(*tree, Search::Priority, q, 6, 0.0);
    EXPECT_EQ(more.distances(5), exactDistances(pts, q));
    EXPECT_EQ(more.idx[5], QEL_NO_INDEX);
    EXPECT_EQ(more.dist[5], QEL_DIST_MAX);
    EXPECT_TRUE(more.untouchedFrom(6));
  }
}

TEST_F(SearchRules, TreesWithoutPoints) {
  Points none(0, 2);
  QELkd_tree kd(none.pa(), 0, 2, 1, QEL_SPLIT_SUGGEST);
  QELbd_tree bd(none.pa(), 0, 2, 1, QEL_SPLIT_SUGGEST, QEL_SHRINK_SIMPLE);
  double q[2] = {0, 0};
  for (QELkd_tree* tree : {static_cast<QELkd_tree*>(&kd), static_cast<QELkd_tree*>(&bd)}) {
    std::vector<QELindex> idx(2, UNTOUCHED_INDEX);
    std::vector<QELdistance> dist(2, UNTOUCHED_DIST);
    // Reported before anything is allocated, so the sanitizer sees no leak.
    expectFatal([&] { tree->qelkPriSearch(q, 1, idx.data(), dist.data(), 0.0); },
                "Priority queue overflow.");
    expectFatal([&] { tree->qelkSearch(q, 1, idx.data(), dist.data(), 0.0); },
                "Requesting more near neighbors than data points. k is 1 and there are 0 data "
                "points.");
    EXPECT_EQ(idx, std::vector<QELindex>(2, UNTOUCHED_INDEX));
    Result zero = run(*tree, Search::Standard, q, 0, 0.0);
    EXPECT_TRUE(zero.untouchedFrom(0));
    Result fr = run(*tree, Search::FixedRadius, q, 2, 0.0, 5.0);
    EXPECT_EQ(fr.count, 0);
    EXPECT_EQ(fr.visited, 0);
    EXPECT_EQ(fr.indices(2), std::vector<QELindex>(2, QEL_NO_INDEX));
    EXPECT_EQ(fr.distances(2), std::vector<QELdistance>(2, QEL_DIST_MAX));
  }
}

// k of 0 or less runs with an empty list and writes nothing at all.
TEST_F(SearchRules, NonPositiveKWritesNothing) {
  Points pts = randomPoints(40, 2, 901);
  QELkd_tree kd(pts.pa(), 40, 2, 2, QEL_SPLIT_SUGGEST);
  QELbd_tree bd(pts.pa(), 40, 2, 2, QEL_SPLIT_SUGGEST, QEL_SHRINK_SIMPLE);
  double farAway[2] = {20, -20};
  for (QELkd_tree* tree : {static_cast<QELkd_tree*>(&kd), static_cast<QELkd_tree*>(&bd)}) {
    for (int k : {0, -1, -5}) {
      for (QELpt q : {pts[3], static_cast<QELpt>(farAway)}) {
        for (Search s : ALL_SEARCHES) {
          Result r = run(*tree, s, q, k, 0.0, 3.0);
          EXPECT_TRUE(r.untouchedFrom(0)) << searchName(s) << " k " << k;
        }
      }
    }
  }
  EXPECT_TRUE(test_host::errors.empty());
}

namespace {

// A node of a class of its own in front of a subtree: counts the steps of each
// search that reach it and hands them on through the subtree's virtual steps.
class RelayNode : public QELkd_node {
 public:
  explicit RelayNode(QELkd_node* inner) : inner_(inner) {}
  ~RelayNode() override { qelDeleteNode(inner_); }
  void qel_search(QELdistance d) override {
    calls[0]++;
    inner_->qel_search(d);
  }
  void qel_pri_search(QELdistance d) override {
    calls[1]++;
    inner_->qel_pri_search(d);
  }
  void qel_FR_search(QELdistance d) override {
    calls[2]++;
    inner_->qel_FR_search(d);
  }
  void getStats(int, QELkdStats&, QELorthRect&) override {}
  void print(int, std::ostream&) override {}
  void dump(std::ostream&) override {}

  int calls[3] = {0, 0, 0};

 private:
  QELkd_node* inner_;
};

// Puts a relay in front of every node two levels below the root.
std::vector<RelayNode*> relayGrandchildren(QELkd_tree& tree) {
  std::vector<RelayNode*> relays;
  auto* root = static_cast<QELkd_split*>(tree.root);
  for (QELkd_node* child : {root->lowChild, root->highChild}) {
    auto* cut = static_cast<QELkd_split*>(child);
    for (QELkd_ptr* grandchild : {&cut->lowChild, &cut->highChild}) {
      relays.push_back(new RelayNode(*grandchild));
      *grandchild = relays.back();
    }
  }
  return relays;
}

}  // namespace

// The searches run the library's own nodes themselves; a node of any other
// class must still be reached through its virtual step, with the counters and
// the list handed over both ways, so that nothing differs from the same tree
// without it.
TEST_F(SearchRules, NodesOfOtherClassesAreReachedThroughTheirOwnSteps) {
  Points pts = randomPoints(300, 3, 17);
  for (bool bd : {false, true}) {
    SCOPED_TRACE(bd ? "bd-tree" : "kd-tree");
    auto build = [&]() -> std::unique_ptr<QELkd_tree> {
      if (bd)
        return std::make_unique<QELbd_tree>(pts.pa(), 300, 3, 2, QEL_SPLIT_KD, QEL_SHRINK_NONE);
      return std::make_unique<QELkd_tree>(pts.pa(), 300, 3, 2, QEL_SPLIT_KD);
    };
    std::unique_ptr<QELkd_tree> plain = build();
    std::unique_ptr<QELkd_tree> relayed = build();
    std::vector<RelayNode*> relays = relayGrandchildren(*relayed);
    Rng rng(5);
    for (int limit : {0, 7}) {
      qelMaxPtsVisit(limit);
      for (int i = 0; i < 20; i++) {
        Query q({rng.uniform(-12, 12), rng.uniform(-12, 12), rng.uniform(-12, 12)});
        for (Search s : ALL_SEARCHES) {
          SCOPED_TRACE(::testing::Message()
                       << searchName(s) << " limit " << limit << " query " << i);
          Result want = run(*plain, s, q.pt(), 5, 0.5, 6.0);
          Result got = run(*relayed, s, q.pt(), 5, 0.5, 6.0);
          EXPECT_EQ(got.idx, want.idx);
          EXPECT_EQ(got.dist, want.dist);
          EXPECT_EQ(got.count, want.count);
          EXPECT_EQ(got.visited, want.visited);
        }
      }
    }
    for (int search = 0; search < 3; search++) {
      int reached = 0;
      for (RelayNode* r : relays) reached += r->calls[search];
      EXPECT_GT(reached, 0) << "search " << search;
    }
  }
}

// A node step called on its own, outside any query, works from the globals as
// the search sets them.
TEST_F(SearchRules, NodeStepsCalledOnTheirOwnReadTheGlobals) {
  Points pts = randomPoints(200, 2, 23);
  QELkd_tree tree(pts.pa(), 200, 2, 1, QEL_SPLIT_SUGGEST);
  double q[2] = {3.0, -7.0};
  Result want = run(tree, Search::Standard, q, 4, 0.0);
  Result wantFR = run(tree, Search::FixedRadius, q, 4, 0.0, 2.0);
  QELdistance rootDist = qelBoxDistance(q, tree.boxLo, tree.boxHi, 2);

  QELkBest best(4);
  QELkdQ = q;
  QELkdDim = 2;
  QELkdMaxErr = 1.0;
  QELkdPointMK = &best;
  QELkdPts = pts.pa();
  QELptsVisited = 0;
  tree.root->qel_search(rootDist);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(best.infoAt(i), want.idx[i]) << i;
    EXPECT_EQ(best.keyAt(i), want.dist[i]) << i;
  }
  EXPECT_EQ(QELptsVisited, want.visited);

  QELkBest inRadius(4);
  QELkdFRQ = q;
  QELkdFRDim = 2;
  QELkdFRSqRad = 2.0;
  QELkdFRMaxErr = 1.0;
  QELkdFRPointMK = &inRadius;
  QELkdFRPts = pts.pa();
  QELkdFRPtsVisited = 0;
  QELkdFRPtsInRange = 0;
  tree.root->qel_FR_search(rootDist);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(inRadius.infoAt(i), wantFR.idx[i]) << i;
    EXPECT_EQ(inRadius.keyAt(i), wantFR.dist[i]) << i;
  }
  EXPECT_EQ(QELkdFRPtsVisited, wantFR.visited);
  EXPECT_EQ(QELkdFRPtsInRange, wantFR.count);
  QELkdPointMK = nullptr;
  QELkdFRPointMK = nullptr;
}

// A batch of counts alone walks the library's nodes itself and takes cells
// whole; through a node of another class it must count as the radius search does.
TEST_F(SearchRules, CountBatchesCountThroughNodesOfOtherClasses) {
  Points pts = randomPoints(300, 3, 17);
  QELkd_tree plain(pts.pa(), 300, 3, 2, QEL_SPLIT_KD);
  QELkd_tree relayed(pts.pa(), 300, 3, 2, QEL_SPLIT_KD);
  std::vector<RelayNode*> relays = relayGrandchildren(relayed);
  Rng rng(9);
  std::vector<double> coords;
  for (int i = 0; i < 3 * 20; i++) coords.push_back(rng.uniform(-12, 12));
  QELqueryMatrix rows = QELqueryMatrix::rowMajor(coords.data(), 20, 3);
  QELsearchParams params;
  params.kind = QEL_SEARCH_RADIUS;
  params.k = 0;
  params.radius = 6.0;
  std::vector<int> want(20), got(20);
  QELbatchOutput out;
  out.inRange = want.data();
  ASSERT_TRUE(qelBatchSearch(QELsearchTarget(plain), QELbatchQueries(rows), params, 1, out));
  out.inRange = got.data();
  ASSERT_TRUE(qelBatchSearch(QELsearchTarget(relayed), QELbatchQueries(rows), params, 2, out));
  EXPECT_EQ(got, want);
  int reached = 0;
  for (RelayNode* r : relays) reached += r->calls[2];
  EXPECT_GT(reached, 0);
  EXPECT_GT(*std::max_element(want.begin(), want.end()), 0);
}
