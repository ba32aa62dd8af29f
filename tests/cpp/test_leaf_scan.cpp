// The leaf scan tests its cutoff every few terms; it must abandon exactly the
// points that a test after every term abandons, and report the same sums.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "core/points.h"
#include "search/leaf_scan.h"

namespace {

// The rule as stated: abandon after the first addition whose sum exceeds the cutoff.
bool referenceWithin(const double* q, const double* p, int dim, double cutoff, double& dist) {
  double sum = 0.0;
  for (int d = 0; d < dim; d++) {
    sum += std::fabs(q[d] - p[d]);
    if (sum > cutoff) return false;
  }
  dist = sum;
  return true;
}

double specialOr(std::mt19937& rng, double value) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  switch (rng() % 40) {
    case 0: return nan;
    case 1: return inf;
    case 2: return -inf;
    default: return value;
  }
}

}  // namespace

TEST(LeafScan, AbandonsExactlyWhereTheTermByTermTestDoes) {
  std::mt19937 rng(20261221);
  std::uniform_real_distribution<double> coord(-4.0, 4.0);
  int disagreements = 0, within = 0, abandoned = 0, nanSums = 0;
  for (int trial = 0; trial < 20000; trial++) {
    int dim = static_cast<int>(rng() % 14);
    std::vector<double> q(dim), p(dim);
    for (int d = 0; d < dim; d++) {
      q[d] = specialOr(rng, coord(rng));
      p[d] = specialOr(rng, coord(rng));
    }
    double cutoff = rng() % 10 == 0 ? specialOr(rng, 0.0) : coord(rng) * dim * 0.8 + dim;
    double refDist = -1, dist = -1;
    bool ref = referenceWithin(q.data(), p.data(), dim, cutoff, refDist);
    bool got = qel_search::withinCutoff(q.data(), p.data(), dim, cutoff, dist);
    if (ref != got) {
      disagreements++;
      ADD_FAILURE() << "dim " << dim << " cutoff " << cutoff << ": expected " << ref;
    }
    if (ref && got) {
      if (std::isnan(refDist)) {
        EXPECT_TRUE(std::isnan(dist));
        nanSums++;
      } else {
        EXPECT_EQ(dist, refDist);
        EXPECT_EQ(dist, qelDist(dim, p.data(), q.data()));
      }
    }
    (ref ? within : abandoned)++;
  }
  EXPECT_EQ(disagreements, 0);
  // The trials reach every kind of outcome, NaN sums that survive included.
  EXPECT_GT(within, 1000);
  EXPECT_GT(abandoned, 1000);
  EXPECT_GT(nanSums, 10);
}

// A NaN after a prefix that already exceeds the cutoff: the point was abandoned
// before the NaN arrived, although every later comparison with the sum fails.
TEST(LeafScan, NaNAfterAnExceedingPrefixStillAbandons) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  double q[5] = {0, 0, 0, 0, 0};
  double p[5] = {10, 0, 0, nan, 0};
  double dist = -1;
  EXPECT_FALSE(qel_search::withinCutoff(q, p, 5, 5.0, dist));
  double early[5] = {nan, 10, 0, 0, 0};  // NaN first: no comparison ever succeeds
  EXPECT_TRUE(qel_search::withinCutoff(q, early, 5, 5.0, dist));
  EXPECT_TRUE(std::isnan(dist));
}
