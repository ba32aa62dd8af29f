// Many queries on one tree at once, spread over threads.
#ifndef VORN_SEARCH_BATCH_H
#define VORN_SEARCH_BATCH_H

#include <cstddef>

#include "core/control.h"
#include "search/query.h"

// Query i's coordinate j is at coords[i * rowStride + j * colStride].
struct QELqueryMatrix {
  const double* coords;
  int numQueries;
  int dim;
  size_t rowStride;
  size_t colStride;

  // One query after the other, each with its dim coordinates together.
  static QELqueryMatrix rowMajor(const double* coords, int numQueries, int dim) {
    return {coords, numQueries, dim, static_cast<size_t>(dim), 1};
  }
  // A matrix with one query per row stored column by column, as R stores it.
  static QELqueryMatrix columnMajor(const double* coords, int numQueries, int dim) {
    return {coords, numQueries, dim, 1, static_cast<size_t>(numQueries)};
  }
};

// Query i's k results go to places i * k .. i * k + k - 1 of index and dist,
// its counts to place i of inRange and visited. Only index and dist are needed.
struct QELbatchOutput {
  QELindexArray index = nullptr;
  QELdistanceArray dist = nullptr;
  int* inRange = nullptr;
  int* visited = nullptr;
};

// How a batch ended, for callers that report failures themselves.
enum QELbatchEnd { QEL_BATCH_DONE, QEL_BATCH_STOPPED, QEL_BATCH_FAILED };
struct QELbatchFailure {
  char message[160] = {0};
};

// Reports through qelError on the calling thread what a batch would refuse: a
// thread count below 1, a negative number of queries, queries whose dimension
// is not the tree's, and whatever qelCheckSearch refuses.
void qelCheckBatch(const QELkd_tree& tree, const QELqueryMatrix& queries,
                   const QELsearchParams& params, int threads);

// Runs every query of a batch that qelCheckBatch accepted with qelSearchTree on
// `threads` threads (1: the calling thread alone); each query's results and
// counts are those of the single-threaded search, whatever the number of
// threads. Never reports: a failure on any thread (for instance memory) comes
// back in failure once every thread has been joined and everything the batch
// held is released. When the control asks to stop, the results of unfinished
// queries are unspecified, and the tree is as it was.
QELbatchEnd qelRunBatch(const QELkd_tree& tree, const QELqueryMatrix& queries,
                        const QELsearchParams& params, int threads, const QELbatchOutput& out,
                        QELcontrol* control, QELbatchFailure& failure);

// qelCheckBatch and qelRunBatch, with a failure reported through qelError on the
// calling thread. Returns false when the control asked to stop.
bool qelBatchSearch(const QELkd_tree& tree, const QELqueryMatrix& queries,
                    const QELsearchParams& params, int threads, const QELbatchOutput& out,
                    QELcontrol* control = nullptr);

#endif
