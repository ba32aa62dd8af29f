// The benchmark's visits mode: the trees get_NN_2Set builds, searched by the
// standard and the priority search beside nanoflann's leaf-size-1 tree, or the
// library's kd-tree at a larger bucket size beside FLANN's at that leaf size,
// with the points each visits per query and the time each takes per point visited.
#ifndef VORN_BENCH_VISITS_H
#define VORN_BENCH_VISITS_H

#include <vector>

#include "datagen/generated_points.h"

struct VisitOptions {
  std::vector<Distribution> data;
  std::vector<int> ns;
  std::vector<int> ds;
  std::vector<int> ks;
  int queries = 0;      // the most a case runs; slow cases run fewer
  int runs = 0;         // timed runs per row, the best one kept
  double budget = 0.0;  // seconds one timed run of a case's slowest row should take
  // 0: the trees of get_NN_2Set beside nanoflann's; else the library's kd-tree
  // at this bucket size beside FLANN's at this leaf size.
  int bucket = 0;
};

// Runs every case and prints the tables and a summary; returns 1 when the rows
// disagree anywhere, else 0.
int runVisits(const VisitOptions& o);

#endif
