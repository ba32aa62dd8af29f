// The priority search's legacy layer: its globals, the tree member and the
// nodes' virtual steps, each a run of the reentrant best-cell-first walk.
#include "core/error.h"
#include "core/visit.h"
#include "search/legacy.h"
#include "search/legacy_globals.h"

int QELprDim = 0;
QELpt QELprQ = nullptr;
double QELprMaxErr = 0.0;
QELkBest* QELprPointMK = nullptr;
QELptArray QELprPts = nullptr;
QELboxQueue* QELprBoxPQ = nullptr;
double QELprEps = 0.0;

namespace qel_search {

const LegacyGlobals PRIORITY_GLOBALS = {&QELprQ,       &QELprDim, &QELprMaxErr,
                                        &QELprPointMK, &QELprPts, &QELptsVisited,
                                        nullptr,       nullptr,   &QELprBoxPQ};

void stepForeignPriority(Query& s, QELkd_node* node, QELdistance boxDist) {
  stepForeign(s, PRIORITY_GLOBALS, &QELkd_node::qel_pri_search, node, boxDist);
}

}  // namespace qel_search

using qel_search::PRIORITY_GLOBALS;

void QELkd_tree::qelkPriSearch(QELpt queryPt, int k, QELindexArray indexOut,
                               QELdistanceArray distOut, double eps) {
  qel_search::showQuery(PRIORITY_GLOBALS, *this, queryPt);
  // The root's push would overflow a queue of capacity 0; said before anything
  // is allocated, so that the fatal report leaves nothing behind.
  if (numPoints <= 0) qelError("Priority queue overflow.", QELerrFatal);
  QELkBest best(k, numPoints, nullptr);  // shown by the global while the query runs
  QELboxQueue queue(numPoints);
  QELsearchParams params;
  params.kind = QEL_SEARCH_PRIORITY;
  params.k = k;
  params.eps = eps;
  qel_search::runMember(*this, PRIORITY_GLOBALS, params, best, &queue, indexOut, distOut);
}

void QELkd_split::qel_pri_search(QELdistance boxDist) {
  qel_search::stepFromGlobals(PRIORITY_GLOBALS, qel_search::walkPriority, this, boxDist,
                              NODE_SPLIT);
}

void QELkd_leaf::qel_pri_search(QELdistance boxDist) {
  qel_search::stepFromGlobals(PRIORITY_GLOBALS, qel_search::walkPriority, this, boxDist, NODE_LEAF);
}

void QELbd_shrink::qel_pri_search(QELdistance boxDist) {
  qel_search::stepFromGlobals(PRIORITY_GLOBALS, qel_search::walkPriority, this, boxDist,
                              NODE_SHRINK);
}
