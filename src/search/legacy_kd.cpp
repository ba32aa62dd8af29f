// The standard search's legacy layer: its globals, the tree member and the
// nodes' virtual steps, each a run of the reentrant depth-first walk.
#include "core/error.h"
#include "core/visit.h"
#include "search/legacy.h"
#include "search/legacy_globals.h"

int QELkdDim = 0;
QELpt QELkdQ = nullptr;
double QELkdMaxErr = 0.0;
QELkBest* QELkdPointMK = nullptr;
QELptArray QELkdPts = nullptr;

namespace qel_search {

const LegacyGlobals STANDARD_GLOBALS = {&QELkdQ,       &QELkdDim, &QELkdMaxErr,
                                        &QELkdPointMK, &QELkdPts, &QELptsVisited,
                                        nullptr,       nullptr,   nullptr};

void stepForeignNearest(Query& s, QELkd_node* node, QELdistance boxDist) {
  stepForeign(s, STANDARD_GLOBALS, &QELkd_node::qel_search, node, boxDist);
}

}  // namespace qel_search

using qel_search::STANDARD_GLOBALS;

void QELkd_tree::qelkSearch(QELpt queryPt, int k, QELindexArray indexOut, QELdistanceArray distOut,
                            double eps) {
  qel_search::showQuery(STANDARD_GLOBALS, *this, queryPt);
  if (numPoints < k) qelReportTooManyNeighbors(k, numPoints);
  QELkBest best(k);  // the query's list, shown by the global while the query runs
  QELsearchParams params;
  params.kind = QEL_SEARCH_STANDARD;
  params.k = k;
  params.eps = eps;
  qel_search::runMember(*this, STANDARD_GLOBALS, params, best, nullptr, indexOut, distOut);
}

void QELkd_split::qel_search(QELdistance boxDist) {
  qel_search::stepFromGlobals(STANDARD_GLOBALS, qel_search::walkNearest, this, boxDist, NODE_SPLIT);
}

void QELkd_leaf::qel_search(QELdistance boxDist) {
  qel_search::stepFromGlobals(STANDARD_GLOBALS, qel_search::walkNearest, this, boxDist, NODE_LEAF);
}

void QELbd_shrink::qel_search(QELdistance boxDist) {
  qel_search::stepFromGlobals(STANDARD_GLOBALS, qel_search::walkNearest, this, boxDist,
                              NODE_SHRINK);
}
