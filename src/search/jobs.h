// The neighbour jobs beyond "the k nearest of each query": every point within
// a radius of each query, every pair within a radius, and counts alone, over a
// tree or a brute-force set, spread over threads.
#ifndef VORN_SEARCH_JOBS_H
#define VORN_SEARCH_JOBS_H

#include "core/control.h"
#include "search/batch.h"
#include "search/found_lists.h"

enum QELjobKind {
  QEL_JOB_WITHIN = 1,  // every point within the radius of each query
  QEL_JOB_PAIRS = 2,   // self-join: for point i, the points j > i within the radius
  QEL_JOB_COUNT = 3    // how many points lie within the radius of each query
};

struct QELjobParams {
  QELjobKind kind = QEL_JOB_WITHIN;
  QELdistance radius = 0.0;  // inclusive, for every query unless the queries give radii
  double eps = 0.0;          // cells beyond radius / (1 + eps) may be skipped
  bool sort = true;          // within: each query's points by distance, then index; pairs: by index
};

// Reports through qelError on the calling thread what a job would refuse: a
// thread count below 1, a negative number of queries, queries whose dimension
// is not the target's, a stretch of a self-join, a pairs job that is not a
// self-join, a NaN radius or eps.
void qelCheckJob(const QELsearchTarget& target, const QELbatchQueries& queries,
                 const QELjobParams& params, int threads);

// Runs a job that qelCheckJob accepted on `threads` threads (1: the calling
// thread alone). A counting job writes each query's count to counts; the others
// collect into found, made for as many queries, and stop once found's bound is
// passed (found.exceeded()). The points found are exactly those whose L1
// distance, summed in coordinate order, is within the radius (with eps = 0),
// whatever the number of threads. Never reports: a failure comes back in
// failure once every thread has been joined. When the control asks to stop,
// the results are unspecified and the target is as it was.
QELbatchEnd qelRunJob(const QELsearchTarget& target, const QELbatchQueries& queries,
                      const QELjobParams& params, int threads, qel_search::FoundJob* found,
                      int* counts, QELcontrol* control, QELbatchFailure& failure);

#endif
