// The priority search's legacy layer: its globals, the tree member and the
// nodes' virtual steps, each a run of the reentrant best-cell-first walk.
#include <cmath>
#include <utility>

#include "core/error.h"
#include "core/visit.h"
#include "search/legacy.h"
#include "search/legacy_globals.h"
#include "search/results.h"

int QELprDim = 0;
QELpt QELprQ = nullptr;
double QELprMaxErr = 0.0;
QELkBest* QELprPointMK = nullptr;
QELptArray QELprPts = nullptr;
QELboxQueue* QELprBoxPQ = nullptr;
double QELprEps = 0.0;

namespace {

using qel_search::Query;

// A node of a class the search does not know takes its own step, which reads
// the globals: they describe this query while it runs, and get their own
// values back afterwards, the query its counter. Swapping both ways does both.
void swapWithGlobals(Query& s) {
  std::swap(s.q, QELprQ);
  std::swap(s.dim, QELprDim);
  std::swap(s.maxErr, QELprMaxErr);
  std::swap(s.best, QELprPointMK);
  std::swap(s.points.pts, QELprPts);
  std::swap(s.queue, QELprBoxPQ);
  std::swap(s.limit, QELmaxPtsVisited);
  std::swap(s.visited, QELptsVisited);
}

// A node step called on its own runs the walk from node for the query the
// globals describe, reading the points through their entries, and puts the
// counter back.
void stepFromGlobals(QELkd_node* node, QELdistance boxDist, QELkd_node::Kind kind) {
  Query s{QELprQ,
          QELprDim,
          QELprMaxErr,
          QELprPointMK,
          qel_search::entriesOf(QELprPts),
          QELmaxPtsVisited,
          QELptsVisited,
          0.0,
          0,
          nullptr,
          QELprBoxPQ};
  qel_search::walkPriority(s, node, boxDist, kind);
  QELptsVisited = s.visited;
}

}  // namespace

void qel_search::stepForeignPriority(Query& s, QELkd_node* node, QELdistance boxDist) {
  stepForeign<swapWithGlobals, &QELkd_node::qel_pri_search>(s, node, boxDist);
}

void QELkd_tree::qelkPriSearch(QELpt queryPt, int k, QELindexArray indexOut,
                               QELdistanceArray distOut, double eps) {
  QELptsVisited = 0;
  // The root's push would overflow a queue of capacity 0; said before anything
  // is allocated, so that the fatal report leaves nothing behind.
  if (numPoints <= 0) qelError("Priority queue overflow.", QELerrFatal);
  QELprMaxErr = std::fabs(1.0 + eps);
  QELprQ = queryPt;
  QELprDim = dim;
  QELprPts = points;
  QELkBest best(k, numPoints, nullptr);  // shown by the global while the query runs
  QELprPointMK = &best;
  QELboxQueue queue(numPoints);
  QELprBoxPQ = &queue;
  QELsearchParams params;
  params.kind = QEL_SEARCH_PRIORITY;
  params.k = k;
  params.eps = eps;
  params.maxVisit = QELmaxPtsVisited;
  QELptsVisited = qel_search::searchTree(*this, queryPt, params, best, nullptr, &queue).visited;
  qelCopyResults(best, k, indexOut, distOut);
  QELprPointMK = nullptr;
  QELprBoxPQ = nullptr;
}

void QELkd_split::qel_pri_search(QELdistance boxDist) {
  stepFromGlobals(this, boxDist, NODE_SPLIT);
}

void QELkd_leaf::qel_pri_search(QELdistance boxDist) { stepFromGlobals(this, boxDist, NODE_LEAF); }

void QELbd_shrink::qel_pri_search(QELdistance boxDist) {
  stepFromGlobals(this, boxDist, NODE_SHRINK);
}
