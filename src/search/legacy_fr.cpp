// The fixed-radius search's legacy layer: its globals, the tree member and
// the nodes' virtual steps, each a run of the reentrant depth-first walk.
#include "search/legacy.h"
#include "search/legacy_globals.h"

int QELkdFRDim = 0;
QELpt QELkdFRQ = nullptr;
double QELkdFRSqRad = 0.0;
double QELkdFRMaxErr = 0.0;
QELkBest* QELkdFRPointMK = nullptr;
QELptArray QELkdFRPts = nullptr;
int QELkdFRPtsVisited = 0;
int QELkdFRPtsInRange = 0;

namespace qel_search {

// The entries are matched to LegacyGlobals by position, so their order must follow its fields. The
// last is null because this search has no queue, and the shared layer tests for that before
// touching it.
const LegacyGlobals RADIUS_GLOBALS = {&QELkdFRQ,       &QELkdFRDim,        &QELkdFRMaxErr,
                                      &QELkdFRPointMK, &QELkdFRPts,        &QELkdFRPtsVisited,
                                      &QELkdFRSqRad,   &QELkdFRPtsInRange, nullptr};

void stepForeignRadius(Query& s, QELkd_node* node, QELdistance boxDist) {
  stepForeign(s, RADIUS_GLOBALS, &QELkd_node::qel_FR_search, node, boxDist);
}

}  // namespace qel_search

using qel_search::RADIUS_GLOBALS;

int QELkd_tree::qelkFRSearch(QELpt queryPt, QELdistance radius, int k, QELindexArray indexOut,
                             QELdistanceArray distOut, double eps) {
  // Must come before runMember, which reads the query point back from the globals.
  qel_search::showQuery(RADIUS_GLOBALS, *this, queryPt);
  QELkBest best(k, numPoints, nullptr);  // shown by the global while the query runs
  QELsearchParams params;
  params.kind = QEL_SEARCH_RADIUS;
  params.k = k;
  params.eps = eps;
  params.radius = radius;
  // The result is the walk's in-range counter, not the length of the list, so nothing here caps it
  // at k. The global's pointer to best is null again on return, before best goes out of scope.
  return qel_search::runMember(*this, RADIUS_GLOBALS, params, best, nullptr, indexOut, distOut)
      .inRange;
}

// Relies on the globals already describing a query. The counters carry on rather than restart:
// entered with 40 points visited, the walk begins at 40.
void QELkd_split::qel_FR_search(QELdistance boxDist) {
  qel_search::stepFromGlobals(RADIUS_GLOBALS, qel_search::walkWithinRadius, this, boxDist,
                              NODE_SPLIT);
}

void QELkd_leaf::qel_FR_search(QELdistance boxDist) {
  qel_search::stepFromGlobals(RADIUS_GLOBALS, qel_search::walkWithinRadius, this, boxDist,
                              NODE_LEAF);
}

void QELbd_shrink::qel_FR_search(QELdistance boxDist) {
  qel_search::stepFromGlobals(RADIUS_GLOBALS, qel_search::walkWithinRadius, this, boxDist,
                              NODE_SHRINK);
}
