// Counts alone, in the counting job and in the radius batch without
// neighbours, against a plain scan of every point: lattices whose radii put
// points and whole cells exactly on the boundary, copies of points,
// self-joins, every splitting and shrinking rule, brute force, and one thread
// against several. Cells whose points all lie within the radius are counted
// whole: the count of every node is checked against its buckets.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "search/jobs.h"
#include "search/whole_cells.h"
#include "test_host.h"
#include "tree_fixtures.h"
#include "vorn.h"

using namespace tree_fixtures;

namespace {

// The integer points of [0, side)^dim, each once, then `copies` of them again:
// every distance between them, and from any integer query, is a whole number.
Points latticeWithCopies(int dim, int side, int copies) {
  int cells = 1;
  for (int j = 0; j < dim; j++) cells *= side;
  Points p(cells + copies, dim);
  for (int i = 0; i < cells + copies; i++) {
    int at = (i < cells ? i : (i * 7) % cells);
    for (int j = 0; j < dim; j++, at /= side) p[i][j] = at % side;
  }
  return p;
}

// For each query, how many points lie within the radius, as qelDist sums it;
// in a self-join, the point itself left out.
std::vector<int> scanCounts(const Points& pts, const Points& queries, bool selfJoin,
                            QELdistance radius) {
  std::vector<int> counts(static_cast<size_t>(queries.n()), 0);
  for (int i = 0; i < queries.n(); i++) {
    for (int j = 0; j < pts.n(); j++) {
      if (!(selfJoin && i == j) && qelDist(pts.dim(), queries[i], pts[j]) <= radius) counts[i]++;
    }
  }
  return counts;
}

QELbatchQueries queriesOf(const QELsearchTarget& target, const Points* rows) {
  if (rows == nullptr) return QELbatchQueries::selfJoinOf(target);
  return QELbatchQueries(QELqueryMatrix::rowMajor(rows->pa()[0], rows->n(), rows->dim()));
}

std::vector<int> jobCounts(const QELsearchTarget& target, const Points* rows, QELdistance radius,
                           double eps, int threads) {
  QELbatchQueries queries = queriesOf(target, rows);
  QELjobParams params;
  params.kind = QEL_JOB_COUNT;
  params.radius = radius;
  params.eps = eps;
  qelCheckJob(target, queries, params, threads);
  std::vector<int> counts(static_cast<size_t>(queries.count()), -1);
  QELbatchFailure failure;
  EXPECT_EQ(qelRunJob(target, queries, params, threads, nullptr, counts.data(), nullptr, failure),
            QEL_BATCH_DONE);
  return counts;
}

// The radius batch without neighbours; with visits asked for, it walks as the
// fixed-radius search always did, scanning every leaf it enters.
std::vector<int> batchCounts(const QELsearchTarget& target, const Points* rows, QELdistance radius,
                             double eps, int threads, bool withVisits) {
  QELbatchQueries queries = queriesOf(target, rows);
  QELsearchParams params;
  params.kind = QEL_SEARCH_RADIUS;
  params.k = 0;
  params.radius = radius;
  params.eps = eps;
  std::vector<int> counts(static_cast<size_t>(queries.count()), -1);
  std::vector<int> visited(counts.size());
  QELbatchOutput out;
  out.inRange = counts.data();
  if (withVisits) out.visited = visited.data();
  EXPECT_TRUE(qelBatchSearch(target, queries, params, threads, out));
  return counts;
}

// The trees of the table: kd-trees of every splitting rule and bd-trees of
// every shrinking rule, small buckets, a kd-tree and a bd-tree over copies of
// the points moved into leaf order (whose leaves are counted from their runs
// of coordinates), and the brute-force set.
struct Subjects {
  std::vector<std::unique_ptr<OwnedCopy>> copies;  // outlive the trees over them
  std::vector<std::unique_ptr<QELkd_tree>> trees;
  std::vector<std::string> names;
  std::unique_ptr<QELbruteForce> brute;
  Subjects(const Points& p, int bucket) : brute(new QELbruteForce(p.pa(), p.n(), p.dim())) {
    for (QELsplitRule rule : ALL_SPLIT_RULES) {
      trees.emplace_back(new QELkd_tree(p.pa(), p.n(), p.dim(), bucket, rule));
      names.push_back("kd rule " + std::to_string(rule));
    }
    for (QELshrinkRule rule : ALL_SHRINK_RULES) {
      trees.emplace_back(new QELbd_tree(p.pa(), p.n(), p.dim(), bucket, QEL_SPLIT_SUGGEST, rule));
      names.push_back("bd shrink " + std::to_string(rule));
    }
    for (bool bd : {false, true}) {
      copies.emplace_back(new OwnedCopy(p));
      QELptArray pa = copies.back()->pa();
      trees.emplace_back(bd ? new QELbd_tree(pa, p.n(), p.dim(), bucket)
                            : new QELkd_tree(pa, p.n(), p.dim(), bucket));
      copies.back()->reorder(*trees.back());
      names.push_back(bd ? "bd in leaf order" : "kd in leaf order");
    }
  }
  std::vector<std::pair<std::string, QELsearchTarget>> all() const {
    std::vector<std::pair<std::string, QELsearchTarget>> out;
    for (size_t i = 0; i < trees.size(); i++) out.push_back({names[i], *trees[i]});
    out.push_back({"brute", *brute});
    return out;
  }
};

struct CountCase {
  const char* name;
  Points pts;
  Points queries;
  std::vector<QELdistance> radii;
};

// Lattices with whole-number radii (cells whose farthest corner lies exactly
// on the radius, points on it too), random and duplicate-heavy points with
// radii that are true distances, from small to beyond every point.
std::vector<CountCase> countCases() {
  std::vector<CountCase> cases;
  for (int dim : {1, 2, 3}) {
    int side = dim == 1 ? 40 : dim == 2 ? 9 : 5;
    cases.push_back({"lattice",
                     latticeWithCopies(dim, side, 25),
                     latticeWithCopies(dim, side, 0),
                     {0.0, 1.0, 2.0, 3.0, 5.0, 8.0, 3.0 * side}});
  }
  for (DataKind kind : {DataKind::Random, DataKind::DuplicateHeavy}) {
    for (int dim : {2, 4, 11}) {  // 11: sums in more than one block (see countInRun)
      Points pts = makePoints(kind, 300, dim, 2500 + dim);
      Points queries = makePoints(kind, 60, dim, 2600 + dim);
      std::vector<QELdistance> radii = {qelDist(dim, pts[0], pts[1]), qelDist(dim, pts[2], pts[3]),
                                        qelDist(dim, pts[4], pts[200]), 4.0 * dim};
      cases.push_back({kindName(kind), std::move(pts), std::move(queries), radii});
    }
  }
  return cases;
}

TEST(Counts, EqualAScanOfEveryPointAlsoWhereCellsAreTakenWhole) {
  test_host::clear();
  for (const CountCase& c : countCases()) {
    Subjects subjects(c.pts, 1 + c.pts.dim() % 3);
    for (QELdistance radius : c.radii) {
      std::vector<int> selfExpected = scanCounts(c.pts, c.pts, true, radius);
      std::vector<int> rowsExpected = scanCounts(c.pts, c.queries, false, radius);
      for (const auto& target : subjects.all()) {
        SCOPED_TRACE(::testing::Message() << c.name << " dim " << c.pts.dim() << " " << target.first
                                          << " radius " << radius);
        EXPECT_EQ(jobCounts(target.second, nullptr, radius, 0.0, 1), selfExpected);
        EXPECT_EQ(jobCounts(target.second, nullptr, radius, 0.0, 3), selfExpected);
        EXPECT_EQ(jobCounts(target.second, &c.queries, radius, 0.0, 3), rowsExpected);
        EXPECT_EQ(batchCounts(target.second, nullptr, radius, 0.0, 2, false), selfExpected);
        EXPECT_EQ(batchCounts(target.second, &c.queries, radius, 0.0, 1, false), rowsExpected);
      }
    }
  }
  EXPECT_TRUE(test_host::errors.empty());
}

// With eps > 0 a cell whose distance times 1 + eps exceeds the radius is
// skipped, with its points: counts taken with whole cells are those of the
// fixed-radius walk that scans every leaf it enters.
TEST(Counts, WithEpsAreThoseOfTheWalkThatScansEveryLeaf) {
  test_host::clear();
  for (const CountCase& c : countCases()) {
    Subjects subjects(c.pts, 2);
    for (QELdistance radius : c.radii) {
      for (const auto& target : subjects.all()) {
        SCOPED_TRACE(::testing::Message() << c.name << " dim " << c.pts.dim() << " " << target.first
                                          << " radius " << radius);
        for (double eps : {0.25, 3.0}) {
          std::vector<int> scanned = batchCounts(target.second, &c.queries, radius, eps, 1, true);
          EXPECT_EQ(jobCounts(target.second, &c.queries, radius, eps, 2), scanned);
          EXPECT_EQ(batchCounts(target.second, &c.queries, radius, eps, 2, false), scanned);
        }
      }
    }
  }
  EXPECT_TRUE(test_host::errors.empty());
}

// A query state for WholeCells: the tree's points, the radius, no eps.
qel_search::Query queryOn(const QELkd_tree& tree, QELpt q, QELdistance radius) {
  qel_search::Query s{};
  s.q = q;
  s.dim = tree.dim;
  s.maxErr = 1.0;
  s.points = qel_search::pointsOf(tree);
  s.radius = radius;
  return s;
}

// Every node of built trees and of the same trees read back from their dumps,
// taken whole, counts the points of its buckets, one less where the query's
// own point (at a position of the pointIndex) lies among them. A radius just
// short of the root's far bound takes no cell whole.
TEST(Counts, AWholeCellCountsThePointsOfItsBuckets) {
  test_host::clear();
  Points pts = makePoints(DataKind::DuplicateHeavy, 200, 3, 31);
  std::vector<std::unique_ptr<QELkd_tree>> trees;
  trees.emplace_back(new QELkd_tree(pts.pa(), pts.n(), 3, 2, QEL_SPLIT_MIDPT));
  trees.emplace_back(
      new QELbd_tree(pts.pa(), pts.n(), 3, 2, QEL_SPLIT_SUGGEST, QEL_SHRINK_CENTROID));
  for (size_t t = 0; t < 2; t++) {
    std::ostringstream dump;
    trees[t]->Dump(QELtrue, dump);
    std::istringstream in(dump.str());
    trees.emplace_back(t == 0 ? new QELkd_tree(in) : new QELbd_tree(in));
  }
  for (size_t t = 0; t < trees.size(); t++) {
    const QELkd_tree& tree = *trees[t];
    SCOPED_TRACE(::testing::Message() << "tree " << t);
    qel_search::Query s = queryOn(tree, pts[5], 1e9);
    qel_search::WholeCells all(s, tree.boxLo, tree.boxHi, -1);
    s.skip = tree.pointIndex[17];
    qel_search::WholeCells own(s, tree.boxLo, tree.boxHi, 17);
    int ownSeen = 0;
    for (const QELkd_node* node : preorder(tree.root)) {
      if (node == KD_TRIVIAL) continue;
      int below = pointsBelow(node);
      ASSERT_EQ(all.wholeCount(all.root(), node), below);
      int ownCount = own.wholeCount(own.root(), node);
      ASSERT_TRUE(ownCount == below || ownCount == below - 1);
      ownSeen += node->kind == QELkd_node::NODE_LEAF && ownCount < below;
    }
    EXPECT_EQ(ownSeen, 1);  // in exactly one bucket
    qel_search::Query none = queryOn(tree, pts[5], 1e9);
    qel_search::WholeCells probe(none, tree.boxLo, tree.boxHi, -1);
    none.radius = probe.root().far;
    qel_search::WholeCells onTheBound(none, tree.boxLo, tree.boxHi, -1);
    EXPECT_EQ(onTheBound.wholeCount(onTheBound.root(), tree.root), -1);
  }
  // A tree read from a dump leaves its points to the caller.
  for (size_t t = 2; t < trees.size(); t++) {
    QELptArray points = trees[t]->thePoints();
    trees[t].reset();
    qelDeallocPts(points);
  }
  EXPECT_TRUE(test_host::errors.empty());
}

}  // namespace
