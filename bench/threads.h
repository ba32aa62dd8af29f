// The benchmark's thread-scaling mode: VORN's batch search, nanoflann and FLANN
// answering the same queries on 1, 2, 4, 8 ... threads, side by side.
#ifndef VORN_BENCH_THREADS_H
#define VORN_BENCH_THREADS_H

#include <string>
#include <vector>

#include "datagen/generated_points.h"

struct ThreadOptions {
  std::vector<Distribution> data;
  int n = 0;
  std::vector<int> ds;
  int k = 0;
  int queries = 0;
  int runs = 0;
  std::vector<int> threads;  // thread counts, the first the base of the speed-ups
  std::string csv;           // appended to when not empty
};

// Runs every case and prints its table and a summary; returns 1 when the exact
// rows disagree anywhere, else 0.
int runThreadScaling(const ThreadOptions& o);

#endif
