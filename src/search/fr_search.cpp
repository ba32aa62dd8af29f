#include "search/fr_search.h"

#include <cmath>

#include "core/visit.h"
#include "search/leaf_scan.h"
#include "search/node_steps.h"
#include "search/results.h"
#include "tree/geometry.h"
#include "tree/kd_tree.h"

namespace {
// The running query's coordinate block (see QELkd_tree::pointBlock); null
// outside a query, so that a node step called on its own reads the entries.
QELpt frBlock = nullptr;

inline void step(QELfrQuery& s, QELkd_node* node, QELdistance boxDist);

// Every point within the radius is counted and offered; the list keeps the k
// smallest of them.
inline void scanLeaf(QELfrQuery& s, const QELkd_leaf& leaf) {
  for (int i = 0; i < leaf.count; i++) {
    QELdistance dist;
    if (qel_scan::withinCutoff(s.q, qel_scan::pointAt(s.pts, s.block, leaf.bucket[i], s.dim), s.dim,
                               s.radius, dist)) {
      s.best->add(dist, leaf.bucket[i]);
      s.inRange++;
    }
  }
  s.visited += leaf.count;
}

// The query's side first; the far side only if its cell reaches into the radius.
void searchSplit(QELfrQuery& s, const QELkd_split& cut, QELdistance boxDist) {
  if (qelVisitLimitReached(s.visited, s.limit)) return;
  QELcutSides c = qelCutSides(cut, s.q, boxDist);
  step(s, c.nearChild, boxDist);
  if (c.farDist * s.maxErr <= s.radius) step(s, c.farChild, c.farDist);
}

// A node of a class the search does not know takes its own step, which reads
// the globals.
void searchOther(QELfrQuery& s, QELkd_node* node, QELdistance boxDist) {
  qelFrStoreCounters(s);
  node->qel_FR_search(boxDist);
  s.visited = QELkdFRPtsVisited;
  s.inRange = QELkdFRPtsInRange;
}

// Inline, so that a cut reaches its children in one call.
inline void step(QELfrQuery& s, QELkd_node* node, QELdistance boxDist) {
  qelStepInto<QELfrQuery, scanLeaf, searchSplit, qelFrShrinkStep, searchOther>(s, node, boxDist);
}

}  // namespace

int QELkdFRDim = 0;
QELpt QELkdFRQ = nullptr;
double QELkdFRSqRad = 0.0;
double QELkdFRMaxErr = 0.0;
QELkBest* QELkdFRPointMK = nullptr;
QELptArray QELkdFRPts = nullptr;
int QELkdFRPtsVisited = 0;
int QELkdFRPtsInRange = 0;

QELfrQuery qelFrQueryOfGlobals() {
  return QELfrQuery{QELkdFRQ,   QELkdFRDim, QELkdFRSqRad,     QELkdFRMaxErr,     QELkdFRPointMK,
                    QELkdFRPts, frBlock,    QELmaxPtsVisited, QELkdFRPtsVisited, QELkdFRPtsInRange};
}

void qelFrStoreCounters(const QELfrQuery& s) {
  QELkdFRPtsVisited = s.visited;
  QELkdFRPtsInRange = s.inRange;
}

void qelFrStep(QELfrQuery& s, QELkd_node* node, QELdistance boxDist) { step(s, node, boxDist); }

int QELkd_tree::qelkFRSearch(QELpt queryPt, QELdistance radius, int k, QELindexArray indexOut,
                             QELdistanceArray distOut, double eps) {
  QELkdFRPtsVisited = 0;
  QELkdFRPtsInRange = 0;
  QELkdFRSqRad = radius;
  QELkdFRQ = queryPt;
  QELkdFRDim = dim;
  QELkdFRPts = points;
  frBlock = pointBlock;
  QELkdFRMaxErr = std::fabs(1.0 + eps);
  QELkBest best(k);  // the query's list, shown by the global while the query runs
  QELkdFRPointMK = &best;
  if (root != nullptr) {
    QELfrQuery s = qelFrQueryOfGlobals();
    qelFrStep(s, root, qelBoxDistance(queryPt, boxLo, boxHi, dim));
    qelFrStoreCounters(s);
  }
  qelCopyResults(*QELkdFRPointMK, k, indexOut, distOut);
  QELkdFRPointMK = nullptr;
  frBlock = nullptr;
  return QELkdFRPtsInRange;
}

void QELkd_split::qel_FR_search(QELdistance boxDist) {
  QELfrQuery s = qelFrQueryOfGlobals();
  searchSplit(s, *this, boxDist);
  qelFrStoreCounters(s);
}

void QELkd_leaf::qel_FR_search(QELdistance /*boxDist*/) {
  QELfrQuery s = qelFrQueryOfGlobals();
  scanLeaf(s, *this);
  qelFrStoreCounters(s);
}
