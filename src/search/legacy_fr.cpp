// The fixed-radius search's legacy layer: its globals, the tree member and
// the nodes' virtual steps, each a run of the reentrant depth-first walk.
#include <cmath>
#include <utility>

#include "core/visit.h"
#include "search/legacy.h"
#include "search/legacy_globals.h"
#include "search/results.h"

int QELkdFRDim = 0;
QELpt QELkdFRQ = nullptr;
double QELkdFRSqRad = 0.0;
double QELkdFRMaxErr = 0.0;
QELkBest* QELkdFRPointMK = nullptr;
QELptArray QELkdFRPts = nullptr;
int QELkdFRPtsVisited = 0;
int QELkdFRPtsInRange = 0;

namespace {

using qel_search::Query;

// A node of a class the search does not know takes its own step, which reads
// the globals: they describe this query while it runs, and get their own
// values back afterwards, the query its counters. Swapping both ways does both.
void swapWithGlobals(Query& s) {
  std::swap(s.q, QELkdFRQ);
  std::swap(s.dim, QELkdFRDim);
  std::swap(s.radius, QELkdFRSqRad);
  std::swap(s.maxErr, QELkdFRMaxErr);
  std::swap(s.best, QELkdFRPointMK);
  std::swap(s.points.pts, QELkdFRPts);
  std::swap(s.limit, QELmaxPtsVisited);
  std::swap(s.visited, QELkdFRPtsVisited);
  std::swap(s.inRange, QELkdFRPtsInRange);
}

// A node step called on its own runs the walk from node for the query the
// globals describe, reading the points through their entries, and puts the
// counters back.
void stepFromGlobals(QELkd_node* node, QELdistance boxDist, QELkd_node::Kind kind) {
  qel_search::PendingStack stack;
  Query s{QELkdFRQ,
          QELkdFRDim,
          QELkdFRMaxErr,
          QELkdFRPointMK,
          qel_search::entriesOf(QELkdFRPts),
          QELmaxPtsVisited,
          QELkdFRPtsVisited,
          QELkdFRSqRad,
          QELkdFRPtsInRange,
          &stack,
          nullptr};
  qel_search::walkWithinRadius(s, node, boxDist, kind);
  QELkdFRPtsVisited = s.visited;
  QELkdFRPtsInRange = s.inRange;
}

}  // namespace

void qel_search::stepForeignRadius(Query& s, QELkd_node* node, QELdistance boxDist) {
  stepForeign<swapWithGlobals, &QELkd_node::qel_FR_search>(s, node, boxDist);
}

int QELkd_tree::qelkFRSearch(QELpt queryPt, QELdistance radius, int k, QELindexArray indexOut,
                             QELdistanceArray distOut, double eps) {
  QELkdFRPtsVisited = 0;
  QELkdFRPtsInRange = 0;
  QELkdFRSqRad = radius;
  QELkdFRQ = queryPt;
  QELkdFRDim = dim;
  QELkdFRPts = points;
  QELkdFRMaxErr = std::fabs(1.0 + eps);
  QELkBest best(k, numPoints, nullptr);  // shown by the global while the query runs
  QELkdFRPointMK = &best;
  QELsearchParams params;
  params.kind = QEL_SEARCH_RADIUS;
  params.k = k;
  params.eps = eps;
  params.radius = radius;
  params.maxVisit = QELmaxPtsVisited;
  qel_search::PendingStack stack;
  QELqueryCounts counts = qel_search::searchTree(*this, queryPt, params, best, &stack, nullptr);
  QELkdFRPtsVisited = counts.visited;
  QELkdFRPtsInRange = counts.inRange;
  qelCopyResults(best, k, indexOut, distOut);
  QELkdFRPointMK = nullptr;
  return QELkdFRPtsInRange;
}

void QELkd_split::qel_FR_search(QELdistance boxDist) { stepFromGlobals(this, boxDist, NODE_SPLIT); }

void QELkd_leaf::qel_FR_search(QELdistance boxDist) { stepFromGlobals(this, boxDist, NODE_LEAF); }

void QELbd_shrink::qel_FR_search(QELdistance boxDist) {
  stepFromGlobals(this, boxDist, NODE_SHRINK);
}
