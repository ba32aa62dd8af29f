// The neighbour jobs (all within a radius, pairs, counts) and the self-join
// batch against a plain scan of every point, on trees and brute-force sets,
// with radii equal to true distances and copies of points; the same answers on
// one thread and on several.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "search/jobs.h"
#include "test_host.h"
#include "tree_fixtures.h"
#include "vorn.h"

using namespace tree_fixtures;

namespace {

// (query, index, dist) of every point found, query by query.
struct Found {
  // Parallel arrays: entry i of all three describes the same find.
  std::vector<int> query, index;
  std::vector<double> dist;
  // Order matters and distances must be equal exactly, with no tolerance, so both sides have to
  // add up a distance in the same way.
  bool operator==(const Found& o) const {
    return query == o.query && index == o.index && dist == o.dist;
  }
};

// What a job must find: for each query (the points themselves), every other
// point within the radius (pairs: of a larger index), by distance then index
// (pairs: by index), the distance summed as qelDist sums it.
Found expected(const Points& pts, QELjobKind kind, QELdistance radius) {
  Found f;
  for (int i = 0; i < pts.n(); i++) {
    std::vector<std::pair<double, int>> near;
    // Starting at i + 1 reports a pair once, under its smaller index: points 3 and 8 appear as
    // query 3, index 8 and not again under query 8.
    for (int j = kind == QEL_JOB_PAIRS ? i + 1 : 0; j < pts.n(); j++) {
      double d = qelDist(pts.dim(), pts[i], pts[j]);
      // Pairs all get the sort key 0.0, so the sort below falls through to the index. The test is
      // on the index, not on a zero distance, so copies of point i still count, and a point
      // exactly at the radius is inside.
      if (j != i && d <= radius) near.push_back({kind == QEL_JOB_PAIRS ? 0.0 : d, j});
    }
    std::sort(near.begin(), near.end());
    for (const std::pair<double, int>& p : near) {
      f.query.push_back(i);
      f.index.push_back(p.second);
      // Computed afresh because the sort key of a pair is 0.0 rather than its distance.
      f.dist.push_back(qelDist(pts.dim(), pts[i], pts[p.second]));
    }
  }
  return f;
}

// Runs a self-join job and copies its finds into arrays sized from the job's own total. The
// default limit of 2^40 is far above what these small point sets can yield, so only a test that
// passes maxResults can reach it.
Found runJob(const QELsearchTarget& target, QELjobKind kind, QELdistance radius, int threads,
             long long maxResults = 1LL << 40, bool* exceeded = nullptr) {
  QELbatchQueries queries = QELbatchQueries::selfJoinOf(target);
  QELjobParams params;
  params.kind = kind;
  params.radius = radius;
  qelCheckJob(target, queries, params, threads);
  qel_search::FoundJob job(queries.count(), maxResults);
  QELbatchFailure failure;
  EXPECT_EQ(qelRunJob(target, queries, params, threads, &job, nullptr, nullptr, failure),
            QEL_BATCH_DONE);
  if (exceeded != nullptr) *exceeded = job.exceeded();
  Found f;
  // A job over its limit gives an empty Found; callers tell that apart from a search with no finds
  // through the exceeded flag, which is set before this return.
  if (job.exceeded()) return f;
  size_t total = static_cast<size_t>(job.total());
  f.query.resize(total);
  f.index.resize(total);
  f.dist.resize(total);
  job.assemble(0, f.query.data(), f.index.data(), f.dist.data());
  return f;
}

// Counting needs no FoundJob: the job writes one number per query straight into the array passed
// to it.
std::vector<int> runCount(const QELsearchTarget& target, QELdistance radius, int threads) {
  QELbatchQueries queries = QELbatchQueries::selfJoinOf(target);
  QELjobParams params;
  params.kind = QEL_JOB_COUNT;
  params.radius = radius;
  // No true count is negative, so a query the job failed to write keeps -1 and shows up as a
  // mismatch.
  std::vector<int> counts(static_cast<size_t>(queries.count()), -1);
  QELbatchFailure failure;
  EXPECT_EQ(qelRunJob(target, queries, params, threads, nullptr, counts.data(), nullptr, failure),
            QEL_BATCH_DONE);
  return counts;
}

// Queries without finds keep 0: query entries {0, 0, 2} with n = 4 give {2, 0, 1, 0}.
std::vector<int> countsOf(const Found& f, int n) {
  std::vector<int> counts(static_cast<size_t>(n), 0);
  for (int q : f.query) counts[static_cast<size_t>(q)]++;
  return counts;
}

// Each target of the table: kd and bd trees of small buckets and a brute-force set.
struct Targets {
  std::unique_ptr<QELkd_tree> kd, bd;
  std::unique_ptr<QELbruteForce> brute;
  explicit Targets(const Points& p, int bucket)
      : kd(new QELkd_tree(p.pa(), p.n(), p.dim(), bucket, QEL_SPLIT_SL_MIDPT)),
        bd(new QELbd_tree(p.pa(), p.n(), p.dim(), bucket, QEL_SPLIT_SUGGEST, QEL_SHRINK_SUGGEST)),
        brute(new QELbruteForce(p.pa(), p.n(), p.dim())) {}
  std::vector<std::pair<const char*, QELsearchTarget>> all() const {
    return {{"kd", *kd}, {"bd", *bd}, {"brute", *brute}};
  }
};

TEST(Jobs, AllWithinPairsAndCountsMatchAScanOfEveryPoint) {
  test_host::clear();
  const DataKind kinds[] = {DataKind::Random, DataKind::Clustered, DataKind::DuplicateHeavy,
                            DataKind::TieHeavy};
  uint32_t seed = 2400;
  for (DataKind kind : kinds) {
    for (int dim : {2, 5}) {
      Points pts = makePoints(kind, 120, dim, ++seed);
      // Seeds run from 2401 to 2408, so bucket sizes cycle through 2, 3, 4, 1: dimension 2 is
      // tried with 2 and 4, dimension 5 with 3 and 1.
      Targets targets(pts, 1 + static_cast<int>(seed % 4));
      // Radii that are true distances put points exactly on the boundary.
      std::vector<QELdistance> radii = {0.0, qelDist(dim, pts[0], pts[1]),
                                        qelDist(dim, pts[2], pts[77])};
      // Radius 0 finds nothing but exact copies of the query point.
      for (QELdistance radius : radii) {
        for (const auto& target : targets.all()) {
          std::ostringstream where;
          where << kindName(kind) << " dim " << dim << " " << target.first << " radius " << radius;
          SCOPED_TRACE(where.str());
          Found within = expected(pts, QEL_JOB_WITHIN, radius);
          EXPECT_TRUE(runJob(target.second, QEL_JOB_WITHIN, radius, 1) == within);
          EXPECT_TRUE(runJob(target.second, QEL_JOB_WITHIN, radius, 3) == within);
          EXPECT_TRUE(runJob(target.second, QEL_JOB_PAIRS, radius, 3) ==
                      expected(pts, QEL_JOB_PAIRS, radius));
          // The counts are derived from the same scan, so the point itself must be left out of
          // them as well.
          EXPECT_EQ(runCount(target.second, radius, 2), countsOf(within, pts.n()));
        }
      }
    }
  }
  EXPECT_TRUE(test_host::errors.empty());
}

TEST(Jobs, MaxResultsStopsTheJobOnceThePointsFoundPassIt) {
  test_host::clear();
  Points pts = makePoints(DataKind::DuplicateHeavy, 200, 2, 24);
  Targets targets(pts, 2);
  QELdistance radius = qelDist(2, pts[0], pts[1]);
  for (const auto& target : targets.all()) {
    SCOPED_TRACE(target.first);
    long long total = static_cast<long long>(expected(pts, QEL_JOB_WITHIN, radius).query.size());
    // Starts as the opposite of the expected answer, so the check below also proves that runJob
    // wrote it.
    bool exceeded = true;
    // A limit equal to the number of finds is still allowed; one less, in the next run, must trip
    // it.
    EXPECT_EQ(runJob(target.second, QEL_JOB_WITHIN, radius, 2, total, &exceeded).index.size(),
              static_cast<size_t>(total));
    EXPECT_FALSE(exceeded);
    runJob(target.second, QEL_JOB_WITHIN, radius, 2, total - 1, &exceeded);
    EXPECT_TRUE(exceeded);
  }
}

// The k nearest other points of every point: copies at distance 0, never the
// point itself, in the batch of every target, whatever the threads.
TEST(Jobs, SelfJoinBatchPassesOverEachPointButNotItsCopies) {
  test_host::clear();
  Points pts = makePoints(DataKind::DuplicateHeavy, 150, 3, 77);
  Targets targets(pts, 3);
  const int k = 4;
  for (QELsearchKind kind : {QEL_SEARCH_STANDARD, QEL_SEARCH_PRIORITY}) {
    for (const auto& target : targets.all()) {
      SCOPED_TRACE(target.first);
      QELsearchParams params;
      params.kind = kind;
      params.k = k;
      // Row i of the output takes the k places from i * k on.
      std::vector<QELindex> idx1(pts.n() * k), idx2(pts.n() * k);
      std::vector<QELdistance> dist1(pts.n() * k), dist2(pts.n() * k);
      QELbatchOutput one, two;
      one.index = idx1.data();
      one.dist = dist1.data();
      two.index = idx2.data();
      two.dist = dist2.data();
      QELbatchQueries self = QELbatchQueries::selfJoinOf(target.second);
      ASSERT_TRUE(qelBatchSearch(target.second, self, params, 1, one));
      ASSERT_TRUE(qelBatchSearch(target.second, self, params, 3, two));
      // Thread count must not even change which of several equally distant points is chosen.
      EXPECT_EQ(idx1, idx2);
      EXPECT_EQ(dist1, dist2);
      // With the largest distance as radius, each query lists all its other points, nearest first,
      // in a block of exactly n - 1 entries.
      Found all = expected(pts, QEL_JOB_WITHIN, QEL_DIST_MAX);
      for (int i = 0; i < pts.n(); i++) {
        for (int j = 0; j < k; j++) {
          size_t at = static_cast<size_t>(i) * k + j;
          ASSERT_NE(idx1[at], i) << "point " << i;
          // Query 2, place 1 reads output entry 2 * 4 + 1 = 9 and scan entry 2 * 149 + 1 = 299.
          // Distances are compared with the scan rather than indices, since among ties another
          // point may be just as right.
          ASSERT_EQ(dist1[at], all.dist[static_cast<size_t>(i) * (pts.n() - 1) + j]);
          // Ties the index to its distance: the point named must really lie that far away.
          ASSERT_EQ(dist1[at], qelDist(3, pts[i], pts[idx1[at]]));
        }
      }
    }
  }
}

TEST(Jobs, RefusesPairsOverQueriesOfItsOwnAndANaNRadius) {
  test_host::clear();
  Points pts = randomPoints(10, 2, 5);
  QELbruteForce set(pts.pa(), pts.n(), pts.dim());
  std::vector<double> q = {0.5, 0.5};
  // One query of two coordinates, matching the dimension of the set, so the shape of the queries
  // gives no cause for refusal.
  QELbatchQueries rows(QELqueryMatrix::rowMajor(q.data(), 1, 2));
  QELjobParams params;
  params.kind = QEL_JOB_PAIRS;
  expectFatal([&] { qelCheckJob(set, rows, params, 1); },
              "A pairs job searches the target's own points: its queries must be the self-join");
  // This kind accepts separate queries, which leaves the radius as the reason for the second
  // refusal.
  params.kind = QEL_JOB_WITHIN;
  params.radius = std::nan("");
  expectFatal([&] { qelCheckJob(set, rows, params, 1); }, "radius must be a number, not NaN");
}

}  // namespace
