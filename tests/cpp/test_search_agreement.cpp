// At eps = 0 and without a visit limit the three tree searches are exact: they
// agree with the brute-force set on every kind of tree and data.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_host.h"
#include "tree_fixtures.h"
#include "vorn.h"

using namespace tree_fixtures;

namespace {

struct TreeKind {
  const char* name;
  bool bd;
  QELshrinkRule shrink;
};

const TreeKind TREE_KINDS[] = {{"kd", false, QEL_SHRINK_NONE},
                               {"bd-none", true, QEL_SHRINK_NONE},
                               {"bd-simple", true, QEL_SHRINK_SIMPLE},
                               {"bd-centroid", true, QEL_SHRINK_CENTROID},
                               {"bd-suggest", true, QEL_SHRINK_SUGGEST}};

const DataKind DATA_KINDS[] = {DataKind::Random, DataKind::Clustered, DataKind::DuplicateHeavy,
                               DataKind::TieHeavy};

// The exact answer for one query: every point, nearest first, equal distances
// in index order.
struct Oracle {
  std::vector<QELindex> idx;
  std::vector<QELdistance> dist;
  // Whether the point at rank i is the only one at its distance, so that its
  // index is fixed whatever order the search offered the points in.
  bool uniqueAt(size_t i) const {
    return (i == 0 || dist[i - 1] != dist[i]) && (i + 1 == dist.size() || dist[i + 1] != dist[i]);
  }
};

Oracle bruteForce(const Points& pts, QELpt q) {
  Oracle o;
  o.idx.resize(pts.n());
  o.dist.resize(pts.n());
  QELbruteForce bf(pts.pa(), pts.n(), pts.dim());
  bf.qelkSearch(q, pts.n(), o.idx.data(), o.dist.data(), 0.0);
  return o;
}

// The first way in which k reported neighbours fall short of the exact answer,
// or "" when they match: the same distances, indices of real points at those
// distances, no point twice, and the oracle's index wherever it is determined.
// Places at and beyond `found` must hold the empty sentinels.
std::string compare(const Points& pts, QELpt q, const Oracle& o, int k, int found,
                    const std::vector<QELindex>& idx, const std::vector<QELdistance>& dist) {
  std::ostringstream why;
  std::set<QELindex> seen;
  for (int i = 0; i < k; i++) {
    if (i >= found) {
      if (dist[i] != QEL_DIST_MAX || idx[i] != QEL_NO_INDEX) {
        why << "place " << i << " should be empty";
        return why.str();
      }
      continue;
    }
    if (dist[i] != o.dist[i]) {
      why << "place " << i << ": distance " << dist[i] << ", exact " << o.dist[i];
      return why.str();
    }
    if (idx[i] < 0 || idx[i] >= pts.n() || !seen.insert(idx[i]).second) {
      why << "place " << i << ": index " << idx[i] << " invalid or repeated";
      return why.str();
    }
    if (qelDist(pts.dim(), pts[idx[i]], q) != dist[i]) {
      why << "place " << i << ": point " << idx[i] << " is not at the reported distance";
      return why.str();
    }
    if (o.uniqueAt(i) && idx[i] != o.idx[i]) {
      why << "place " << i << ": index " << idx[i] << ", exact " << o.idx[i];
      return why.str();
    }
  }
  return "";
}

// Queries: two anywhere around the data, one on a data point, one halfway
// between two data points (on many cuts for integer data).
std::vector<std::vector<double>> queriesFor(const Points& pts, Rng& rng) {
  int dim = pts.dim();
  std::vector<double> lo(pts[0], pts[0] + dim), hi = lo;
  for (int i = 1; i < pts.n(); i++) {
    for (int d = 0; d < dim; d++) {
      lo[d] = std::min(lo[d], pts[i][d]);
      hi[d] = std::max(hi[d], pts[i][d]);
    }
  }
  std::vector<std::vector<double>> qs(4, std::vector<double>(dim));
  int a = rng.below(pts.n()), b = rng.below(pts.n());
  for (int d = 0; d < dim; d++) {
    double pad = 0.25 * (hi[d] - lo[d]) + 1.0;
    qs[0][d] = rng.uniform(lo[d] - pad, hi[d] + pad);
    qs[1][d] = rng.uniform(lo[d], hi[d]);
    qs[2][d] = pts[a][d];
    qs[3][d] = 0.5 * (pts[a][d] + pts[b][d]);
  }
  return qs;
}

}  // namespace

// The grid of data kinds, splitting rules and tree kinds is covered fully; the
// bucket sizes 1 to 8 are all taken for each of its cells, and the dimension
// (1 to 16) and the size move with them so that every dimension meets every
// rule and tree kind. For each query the k-nearest searches run with several k
// from 1 to n and the fixed-radius search with a radius equal to one of the
// exact distances, so that points lie on its boundary.
TEST(SearchAgreement, TreeSearchesMatchBruteForceAtEpsZero) {
  test_host::clear();
  qelMaxPtsVisit(0);
  const int sizes[] = {1, 2, 7, 33, 90, 150};
  int failures = 0;
  int cell = 0;
  uint32_t seed = 1000;
  for (DataKind kind : DATA_KINDS) {
    for (QELsplitRule split : ALL_SPLIT_RULES) {
      for (const TreeKind& tk : TREE_KINDS) {
        cell++;
        for (int bs = 1; bs <= 8; bs++) {
          int dim = 1 + (cell * 7 + bs * 3) % 16;
          int n = sizes[(cell + bs) % 6];
          Points pts = makePoints(kind, n, dim, ++seed);
          QELkd_tree* tree = tk.bd ? new QELbd_tree(pts.pa(), n, dim, bs, split, tk.shrink)
                                   : new QELkd_tree(pts.pa(), n, dim, bs, split);
          Rng rng(seed);
          for (std::vector<double>& qv : queriesFor(pts, rng)) {
            QELpt q = qv.data();
            Oracle o = bruteForce(pts, q);
            std::vector<int> ks = {1, n, std::max(1, n / 2), 1 + rng.below(n)};
            for (int k : ks) {
              std::ostringstream where;
              where << kindName(kind) << " split " << split << " " << tk.name << " bs " << bs
                    << " dim " << dim << " n " << n << " k " << k << " seed " << seed;
              SCOPED_TRACE(where.str());
              std::vector<QELindex> idx(k);
              std::vector<QELdistance> dist(k);
              tree->qelkSearch(q, k, idx.data(), dist.data(), 0.0);
              std::string s = compare(pts, q, o, k, k, idx, dist);
              EXPECT_EQ(s, "") << "standard search";
              failures += !s.empty();
              tree->qelkPriSearch(q, k, idx.data(), dist.data(), 0.0);
              s = compare(pts, q, o, k, k, idx, dist);
              EXPECT_EQ(s, "") << "priority search";
              failures += !s.empty();
            }
            int rank = rng.below(n);
            QELdistance radius = o.dist[rank];
            if (kind != DataKind::TieHeavy) {
              // Cell bounds are updated incrementally down the tree and may round
              // an ulp above a point's exact distance; only with small integer
              // coordinates is all arithmetic exact, so elsewhere the radius lies
              // strictly between two distances.
              auto next = std::upper_bound(o.dist.begin(), o.dist.end(), radius);
              radius = next == o.dist.end() ? radius * 1.5 + 1.0 : 0.5 * (radius + *next);
            }
            int inRange = static_cast<int>(std::upper_bound(o.dist.begin(), o.dist.end(), radius) -
                                           o.dist.begin());
            int k = rng.below(n + 3);
            std::vector<QELindex> idx(k);
            std::vector<QELdistance> dist(k);
            int count = tree->qelkFRSearch(q, radius, k, idx.data(), dist.data(), 0.0);
            std::ostringstream where;
            where << kindName(kind) << " split " << split << " " << tk.name << " bs " << bs
                  << " dim " << dim << " n " << n << " radius rank " << rank << " k " << k
                  << " seed " << seed;
            SCOPED_TRACE(where.str());
            EXPECT_EQ(count, inRange) << "fixed-radius count";
            std::string s = compare(pts, q, o, k, std::min(k, inRange), idx, dist);
            EXPECT_EQ(s, "") << "fixed-radius search";
            failures += !s.empty() || count != inRange;
          }
          delete tree;
          ASSERT_LT(failures, 20) << "stopping after many failures";
        }
      }
    }
  }
  EXPECT_TRUE(test_host::errors.empty());
}
