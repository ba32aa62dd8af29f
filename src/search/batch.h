// Many queries on one search target at once, spread over threads.
#ifndef VORN_SEARCH_BATCH_H
#define VORN_SEARCH_BATCH_H

#include <cstddef>

#include "core/control.h"
#include "search/brute_force.h"
#include "search/query.h"

// What a batch searches: a tree, with its three searches, or a brute-force
// set, which measures every point and so answers each kind exactly. Made from
// either where a batch function takes one; it refers to it, never owns it.
class QELsearchTarget {
 public:
  QELsearchTarget(const QELkd_tree& tree) : tree_(&tree), set_(nullptr) {}
  QELsearchTarget(const QELbruteForce& set) : tree_(nullptr), set_(&set) {}

  const QELkd_tree* tree() const { return tree_; }          // or null
  const QELbruteForce* bruteForce() const { return set_; }  // or null
  int dim() const { return tree_ != nullptr ? tree_->dim : set_->dim; }
  int numPoints() const { return tree_ != nullptr ? tree_->numPoints : set_->numPoints; }

 private:
  const QELkd_tree* tree_;
  const QELbruteForce* set_;
};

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

// The queries of a batch: the rows of a matrix, or the target's own points (a
// self-join: query i is point i, which it passes over as if it were not there,
// while it finds point i's copies at distance 0); and for the radius kinds,
// one radius per query if wanted.
struct QELbatchQueries {
  QELqueryMatrix rows;  // a self-join's: the number of points and their dimension only
  bool selfJoin = false;
  const QELdistance* radii = nullptr;  // one per query, or null: every query the params' radius
  // The rows of a matrix in the order a batch takes them (the j-th taken is
  // row order[j]), or null: one after the other. Not for a self-join.
  const int* order = nullptr;
  // A self-join over part of a tree's points: from the first-th in the order
  // of its leaves on, count() of them, whose results go to places 0 ..
  // count() - 1 in that order (radii, if given, are one per point of the
  // tree); or -1: every point, each to its own place.
  int stretchFirst = -1;

  // Any matrix is a batch of its rows.
  QELbatchQueries(const QELqueryMatrix& matrix) : rows(matrix) {}
  static QELbatchQueries selfJoinOf(const QELsearchTarget& target);
  // Points first .. first + count - 1 of a tree's pointIndex, as above: the
  // parts of a self-join that the caller wants one at a time.
  static QELbatchQueries selfJoinStretch(const QELkd_tree& tree, int first, int count);

  int count() const { return rows.numQueries; }
  // The query taken j-th. A self-join on a tree takes its points in the order
  // of its leaves, so that queries one after the other walk the same cells
  // while they are in cache.
  int queryAt(const QELsearchTarget& target, int j) const {
    if (order != nullptr) return order[j];
    return selfJoin && target.tree() != nullptr ? target.tree()->pointIndex[leafAt(j)] : j;
  }
  // Where in a tree's pointIndex a self-join's j-th query is.
  int leafAt(int j) const { return stretchFirst >= 0 ? stretchFirst + j : j; }
  // The place of the results of query i, taken j-th.
  int resultAt(int j, int i) const { return stretchFirst >= 0 ? j : i; }
  // The coordinates of query i = queryAt(target, j): the target's point i
  // (where a tree keeps its coordinates in leaf order, its j-th), or the
  // matrix's row gathered into scratch (room for dim coordinates).
  const double* point(const QELsearchTarget& target, int j, int i, double* scratch) const;
  // The points the searches may find: in a self-join, all but the query's own.
  int pointsOffered(const QELsearchTarget& target) const {
    return target.numPoints() - (selfJoin ? 1 : 0);
  }
};

// Query i's k results go to places i * k .. i * k + k - 1 of index and dist,
// or with byColumn its j-th to place j * numQueries + i (the layout of R's
// matrices, which then need no copy of their own); its counts go to place i of
// inRange and visited. Only index and dist are needed.
struct QELbatchOutput {
  QELindexArray index = nullptr;
  QELdistanceArray dist = nullptr;
  int* inRange = nullptr;
  int* visited = nullptr;
  bool byColumn = false;

  size_t place(int i, int j, int k, int numQueries) const {
    return byColumn ? static_cast<size_t>(j) * numQueries + i : static_cast<size_t>(i) * k + j;
  }
};

// How a batch ended, for callers that report failures themselves.
enum QELbatchEnd { QEL_BATCH_DONE, QEL_BATCH_STOPPED, QEL_BATCH_FAILED };
struct QELbatchFailure {
  char message[160] = {0};
};

// Reports through qelError on the calling thread what a batch would refuse: a
// thread count below 1, a negative number of queries, queries whose dimension
// is not the target's, whatever qelCheckSearch refuses (for a brute-force set
// as for a tree; in a self-join, more neighbours than the other points for the
// standard search), a NaN among the queries' radii, and a query coordinate
// that is NaN or of magnitude above QEL_COORD_LIMIT (core/domain.h). More than
// 1024 threads run as 1024; a self-join stretch that does not lie within a
// tree's points, or that is asked of a brute-force set.
void qelCheckBatch(const QELsearchTarget& target, const QELbatchQueries& queries,
                   const QELsearchParams& params, int threads);

// Runs every query of a batch that qelCheckBatch accepted on `threads` threads
// (1: the calling thread alone); each query's results and counts are those of
// the single-threaded search, whatever the number of threads. A tree runs
// qelSearchTree (in a self-join passing over the query's own point, with the
// query's radius where the queries give one each). A brute-force set gives, bit for bit, what its
// qelkSearch gives for the standard kind and its qelkFRSearch for the radius kind (inRange: its
// count); the priority kind is the standard one, which, asked for more neighbours than points,
// fills the places beyond them as a tree's priority search does; eps and maxVisit are ignored, and
// visited is the number of points. Never reports: a failure on any thread (for instance memory)
// comes back in failure once every thread has been joined and everything the batch held is
// released. When the control asks to stop, the results of unfinished queries are unspecified, and
// the target is as it was.
QELbatchEnd qelRunBatch(const QELsearchTarget& target, const QELbatchQueries& queries,
                        const QELsearchParams& params, int threads, const QELbatchOutput& out,
                        QELcontrol* control, QELbatchFailure& failure);

// qelCheckBatch and qelRunBatch, with a failure reported through qelError on the
// calling thread. Returns false when the control asked to stop.
bool qelBatchSearch(const QELsearchTarget& target, const QELbatchQueries& queries,
                    const QELsearchParams& params, int threads, const QELbatchOutput& out,
                    QELcontrol* control = nullptr);

#endif
