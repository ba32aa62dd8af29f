#include "check.h"

#include <algorithm>
#include <cmath>

namespace {

// L1 distance summed in coordinate order: the reference every row's answer is
// recomputed with, so that rows that sum in another order still compare.
double canonicalDist(const double* q, const double* x, int d) {
  double s = 0.0;
  for (int j = 0; j < d; j++) s += std::fabs(q[j] - x[j]);
  return s;
}

// The sorted canonical distances of query i's reported neighbours.
std::vector<double> canonicalOf(const Problem& p, const QuerySet& q, const Results& r, int k,
                                int i) {
  std::vector<double> out;
  for (int j = 0; j < k; j++) {
    int64_t idx = r.index[static_cast<size_t>(i) * k + j];
    if (idx < 0 || idx >= p.n) {
      out.push_back(-1.0);  // no point, or a bad one: it will not match
      continue;
    }
    out.push_back(canonicalDist(q.rowMajor + static_cast<size_t>(i) * p.d,
                                p.rowMajor + static_cast<size_t>(idx) * p.d, p.d));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t m = v.size() / 2;
  return v.size() % 2 == 1 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

Check checkRow(const Problem& p, const QuerySet& q, const Results& r, int k, bool vorn,
               const std::vector<std::vector<double>>& oracle) {
  Check c;
  for (int i = 0; i < q.count; i++) {
    std::vector<double> dists = canonicalOf(p, q, r, k, i);
    // Summed per query in sorted order, so that the order among ties does not count.
    for (double v : dists) c.checksum += v;
    if (i < static_cast<int>(oracle.size())) {
      for (int j = 0; j < k; j++) {
        if (dists[j] != oracle[i][j]) c.oracleOk = false;
      }
    }
    if (vorn) {
      for (int j = 0; j < k; j++) {
        size_t at = static_cast<size_t>(i) * k + j;
        int64_t idx = r.index[at];
        if (idx < 0 || idx >= p.n) {
          c.reportedMismatch++;
          continue;
        }
        double exact = canonicalDist(q.rowMajor + static_cast<size_t>(i) * p.d,
                                     p.rowMajor + static_cast<size_t>(idx) * p.d, p.d);
        if (r.dist[at] != exact) c.reportedMismatch++;
      }
    }
  }
  return c;
}

std::vector<std::vector<double>> bruteForce(const Problem& p, const QuerySet& q, int m, int kMax) {
  std::vector<std::vector<double>> out;
  std::vector<double> all(p.n);
  for (int i = 0; i < std::min(m, q.count); i++) {
    const double* qp = q.rowMajor + static_cast<size_t>(i) * p.d;
    for (int x = 0; x < p.n; x++)
      all[x] = canonicalDist(qp, p.rowMajor + static_cast<size_t>(x) * p.d, p.d);
    int kk = std::min(kMax, p.n);
    std::nth_element(all.begin(), all.begin() + (kk - 1), all.end());
    std::vector<double> best(all.begin(), all.begin() + kk);
    std::sort(best.begin(), best.end());
    out.push_back(best);
  }
  return out;
}
