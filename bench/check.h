// Checking the rows' answers: a checksum that every exact row must share, a
// brute-force check of the first queries, the median of repeated timings and the
// summary of ratios over cases.
#ifndef VORN_BENCH_CHECK_H
#define VORN_BENCH_CHECK_H

#include <cmath>
#include <string>
#include <vector>

#include "rows.h"

// Queries checked against brute force in every case: enough to catch a wrong
// search, few enough to stay cheap at a million points.
const int ORACLE_QUERIES = 8;

double median(std::vector<double> v);

// Ratios over the cases of a run: their geometric mean and the worst, with where it was.
struct Ratio {
  double worst = 0.0;
  double logSum = 0.0;
  int count = 0;
  std::string where;
  // A ratio that is not a positive finite number (a row with no time) is left out.
  void add(double r, const std::string& at) {
    if (!(r > 0) || !std::isfinite(r)) return;
    logSum += std::log(r);
    count++;
    if (r > worst) {
      worst = r;
      where = at;
    }
  }
  double geomean() const { return std::exp(logSum / count); }
};

struct Check {
  double checksum = 0.0;
  bool oracleOk = true;
  long reportedMismatch = 0;  // VORN: reported distance differs from the recomputed one
};

// The checksum of r's first q.count queries (their neighbours' distances, recomputed
// in one order, summed per query in sorted order so that the order among ties does
// not count), the first queries against oracle, and for VORN rows the reported
// distances against the recomputed ones.
Check checkRow(const Problem& p, const QuerySet& q, const Results& r, int k, bool vorn,
               const std::vector<std::vector<double>>& oracle);

// The kMax smallest canonical distances of the first m queries, by brute force.
std::vector<std::vector<double>> bruteForce(const Problem& p, const QuerySet& q, int m, int kMax);

#endif
