// Exact searches never lose a point whose own distance (qelDist's, summed in
// coordinate order) is within the bound, whatever rounding the box distances
// carry: radius counts and k-nearest distances equal brute force's on lattice
// and decimal data, with copies of points, at radii equal to true distances,
// for every tree, rule and search, legacy and batched.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "test_host.h"
#include "tree_fixtures.h"
#include "vorn.h"

using namespace tree_fixtures;

namespace {

struct TreeCase {
  bool bd;
  QELsplitRule split;
  QELshrinkRule shrink;
  int bucket;
};

std::unique_ptr<QELkd_tree> build(const Points& pts, const TreeCase& t) {
  if (t.bd) {
    return std::make_unique<QELbd_tree>(pts.pa(), pts.n(), pts.dim(), t.bucket, t.split, t.shrink);
  }
  return std::make_unique<QELkd_tree>(pts.pa(), pts.n(), pts.dim(), t.bucket, t.split);
}

// What every search of a tree answers for one query: the legacy members and
// the batch, each for the radius count and the k nearest distances.
struct Answers {
  std::vector<int> counts;                    // legacy radius, batched radius
  std::vector<std::vector<QELdistance>> knn;  // standard, priority; legacy, then batched
  std::vector<std::vector<QELindex>> knnIndex;
};

// Every reported point once, at its own distance.
void expectTrueNeighbours(const Points& pts, QELpt q, const Answers& a) {
  for (size_t s = 0; s < a.knn.size(); s++) {
    std::vector<QELindex> sorted = a.knnIndex[s];
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "search " << s;
    for (size_t j = 0; j < sorted.size(); j++) {
      EXPECT_EQ(a.knn[s][j], qelDist(pts.dim(), pts[a.knnIndex[s][j]], q)) << "search " << s;
    }
  }
}

Answers searchAll(QELkd_tree& tree, QELpt q, QELdistance radius, int k) {
  Answers a;
  a.counts.push_back(tree.qelkFRSearch(q, radius, 0));
  std::vector<QELindex> idx(k);
  std::vector<QELdistance> dist(k);
  tree.qelkSearch(q, k, idx.data(), dist.data());
  a.knn.push_back(dist);
  a.knnIndex.push_back(idx);
  tree.qelkPriSearch(q, k, idx.data(), dist.data());
  a.knn.push_back(dist);
  a.knnIndex.push_back(idx);
  QELqueryMatrix m = QELqueryMatrix::rowMajor(q, 1, tree.dim);
  for (QELsearchKind kind : {QEL_SEARCH_RADIUS, QEL_SEARCH_STANDARD, QEL_SEARCH_PRIORITY}) {
    QELsearchParams p;
    p.kind = kind;
    p.k = kind == QEL_SEARCH_RADIUS ? 0 : k;
    p.radius = radius;
    int inRange = -1;
    QELbatchOutput out{idx.data(), dist.data(), &inRange, nullptr};
    qelBatchSearch(tree, m, p, 1, out);
    if (kind == QEL_SEARCH_RADIUS) {
      a.counts.push_back(inRange);
    } else {
      a.knn.push_back(dist);
      a.knnIndex.push_back(idx);
    }
  }
  return a;
}

// Brute force: the count within the radius and the k smallest distances, each
// as qelDist sums it.
Answers exactAnswers(const Points& pts, QELpt q, QELdistance radius, int k) {
  std::vector<QELdistance> all;
  int count = 0;
  for (int i = 0; i < pts.n(); i++) {
    all.push_back(qelDist(pts.dim(), pts[i], q));
    if (all.back() <= radius) count++;
  }
  std::sort(all.begin(), all.end());
  all.resize(k);
  return Answers{{count, count}, {all, all, all, all}, {}};
}

// The three smallest cases, as the R package builds them (bucket size 1).
TEST(ExactBound, PointsOnTheBoundBehindRoundedBoxDistances) {
  // Midpoint cuts closing in on three copies of (3, 2), at distance 3.
  Points copies(2, {{4, 1}, {3, 2}, {3, 2}, {3, 2}, {3, 4}, {4, 1}});
  QELkd_tree kd(copies.pa(), 6, 2, 1, QEL_SPLIT_MIDPT);
  Query q1({4, 0});
  EXPECT_EQ(searchAll(kd, q1.pt(), 3.0, 6).counts, std::vector<int>(2, 5));
  // A bd-tree over decimals: two copies of (.2, .5) at qelDist 0.7.
  Points decimals(2, {{.1, .5}, {.5, .5}, {.2, .5}, {.2, .5}});
  QELbd_tree bd(decimals.pa(), 4, 2, 1, QEL_SPLIT_MIDPT, QEL_SHRINK_SUGGEST);
  Query q2({.6, .8});
  EXPECT_EQ(searchAll(bd, q2.pt(), 0.7, 4).counts, std::vector<int>(2, 3));
  // The third nearest at 1.7, a copy of the second, not one an ulp farther.
  Points four(4, {{.8, 0, .5, .8}, {.2, .7, 0, .4}, {.2, .7, 0, .4}, {.2, 0, .3, .9}});
  QELkd_tree kd4(four.pa(), 4, 4, 1, QEL_SPLIT_MIDPT);
  Query q3({.1, .1, .8, .2});
  Answers got = searchAll(kd4, q3.pt(), 1.7, 3);
  Answers want = exactAnswers(four, q3.pt(), 1.7, 3);
  ASSERT_EQ(got.knn, want.knn);
  ASSERT_EQ(got.counts, want.counts);
  expectTrueNeighbours(four, q3.pt(), got);
}

// Coordinates on a lattice or with one or two decimals, drawn from a few
// distinct points so that copies abound.
Points fieldPoints(int kind, int n, int dim, Rng& rng) {
  const int levels[] = {4, 7, 11, 101};
  const double scale[] = {1, 0.5, 0.1, 0.01};
  int distinct = 1 + rng.below(n);
  std::vector<std::vector<double>> base(distinct, std::vector<double>(dim));
  for (auto& b : base) {
    for (int d = 0; d < dim; d++) b[d] = rng.below(levels[kind]) * scale[kind];
  }
  Points p(n, dim);
  for (int i = 0; i < n; i++) {
    const std::vector<double>& b = base[rng.below(distinct)];
    for (int d = 0; d < dim; d++) p[i][d] = b[d];
  }
  return p;
}

TEST(ExactBound, SweepAtRadiiEqualToTrueDistances) {
  test_host::clear();  // what tests before this one in the process left
  std::vector<TreeCase> trees;
  for (QELsplitRule split :
       {QEL_SPLIT_KD, QEL_SPLIT_MIDPT, QEL_SPLIT_SL_MIDPT, QEL_SPLIT_FAIR, QEL_SPLIT_SL_FAIR}) {
    trees.push_back({false, split, QEL_SHRINK_NONE, 1});
    trees.push_back({true, split, QEL_SHRINK_SIMPLE, 1});
    trees.push_back({true, split, QEL_SHRINK_CENTROID, 2});
  }
  Rng rng(2312);
  int searched = 0;
  for (int round = 0; round < 40; round++) {
    for (int kind = 0; kind < 4; kind++) {
      int dim = 1 + rng.below(6);
      int n = 4 + rng.below(12);
      Points pts = fieldPoints(kind, n, dim, rng);
      Points queries = fieldPoints(kind, 4, dim, rng);
      for (const TreeCase& t : trees) {
        std::unique_ptr<QELkd_tree> tree = build(pts, t);
        for (int i = 0; i < queries.n(); i++) {
          // The radius and k of a data point's own distance from the query.
          int target = rng.below(n);
          QELdistance radius = qelDist(dim, pts[target], queries[i]);
          int k = 1 + rng.below(n);
          SCOPED_TRACE(::testing::Message()
                       << "round " << round << " kind " << kind << " n " << n << " dim " << dim
                       << " bd " << t.bd << " split " << t.split << " shrink " << t.shrink
                       << " query " << i << " radius " << radius << " k " << k);
          Answers got = searchAll(*tree, queries[i], radius, k);
          Answers want = exactAnswers(pts, queries[i], radius, k);
          ASSERT_EQ(got.counts, want.counts);
          ASSERT_EQ(got.knn, want.knn);
          expectTrueNeighbours(pts, queries[i], got);
          searched++;
        }
      }
    }
  }
  EXPECT_EQ(searched, 40 * 4 * 15 * 4);
  EXPECT_TRUE(test_host::errors.empty());
}

}  // namespace
