// The standard search's legacy layer: its globals, the tree member and the
// nodes' virtual steps, each a run of the reentrant depth-first walk.
#include <cmath>
#include <utility>

#include "core/error.h"
#include "core/visit.h"
#include "search/legacy.h"
#include "search/legacy_globals.h"
#include "search/results.h"

int QELkdDim = 0;
QELpt QELkdQ = nullptr;
double QELkdMaxErr = 0.0;
QELkBest* QELkdPointMK = nullptr;
QELptArray QELkdPts = nullptr;

namespace {

using qel_search::Query;

// A node of a class the search does not know takes its own step, which reads
// the globals: they describe this query while it runs, and get their own
// values back afterwards, the query its counter. Swapping both ways does both.
void swapWithGlobals(Query& s) {
  std::swap(s.q, QELkdQ);
  std::swap(s.dim, QELkdDim);
  std::swap(s.maxErr, QELkdMaxErr);
  std::swap(s.best, QELkdPointMK);
  std::swap(s.points.pts, QELkdPts);
  std::swap(s.limit, QELmaxPtsVisited);
  std::swap(s.visited, QELptsVisited);
}

// A node step called on its own runs the walk from node for the query the
// globals describe, reading the points through their entries, and puts the
// counter back.
void stepFromGlobals(QELkd_node* node, QELdistance boxDist, QELkd_node::Kind kind) {
  qel_search::PendingStack stack;
  Query s{QELkdQ,
          QELkdDim,
          QELkdMaxErr,
          QELkdPointMK,
          qel_search::entriesOf(QELkdPts),
          QELmaxPtsVisited,
          QELptsVisited,
          0.0,
          0,
          &stack,
          nullptr};
  qel_search::walkNearest(s, node, boxDist, kind);
  QELptsVisited = s.visited;
}

}  // namespace

void qel_search::stepForeignNearest(Query& s, QELkd_node* node, QELdistance boxDist) {
  stepForeign<swapWithGlobals, &QELkd_node::qel_search>(s, node, boxDist);
}

void QELkd_tree::qelkSearch(QELpt queryPt, int k, QELindexArray indexOut, QELdistanceArray distOut,
                            double eps) {
  QELptsVisited = 0;
  QELkdQ = queryPt;
  QELkdDim = dim;
  QELkdPts = points;
  if (numPoints < k) qelReportTooManyNeighbors(k, numPoints);
  QELkdMaxErr = std::fabs(1.0 + eps);
  QELkBest best(k);  // the query's list, shown by the global while the query runs
  QELkdPointMK = &best;
  QELsearchParams params;
  params.kind = QEL_SEARCH_STANDARD;
  params.k = k;
  params.eps = eps;
  params.maxVisit = QELmaxPtsVisited;
  qel_search::PendingStack stack;
  QELptsVisited = qel_search::searchTree(*this, queryPt, params, best, &stack, nullptr).visited;
  qelCopyResults(best, k, indexOut, distOut);
  QELkdPointMK = nullptr;
}

void QELkd_split::qel_search(QELdistance boxDist) { stepFromGlobals(this, boxDist, NODE_SPLIT); }

void QELkd_leaf::qel_search(QELdistance boxDist) { stepFromGlobals(this, boxDist, NODE_LEAF); }

void QELbd_shrink::qel_search(QELdistance boxDist) { stepFromGlobals(this, boxDist, NODE_SHRINK); }
