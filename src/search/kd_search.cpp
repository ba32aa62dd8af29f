#include "search/kd_search.h"

#include <cmath>

#include "core/error.h"
#include "core/visit.h"
#include "search/node_steps.h"
#include "search/results.h"
#include "tree/geometry.h"
#include "tree/kd_tree.h"

namespace {
// The running query's coordinate block (see QELkd_tree::pointBlock); null
// outside a query, so that a node step called on its own reads the entries.
QELpt kdBlock = nullptr;

inline void step(QELkdQuery& s, QELkd_node* node, QELdistance boxDist);

// The query's side first; the far side only if it could still hold a closer point.
void searchSplit(QELkdQuery& s, const QELkd_split& cut, QELdistance boxDist) {
  if (qelVisitLimitReached(s.visited, s.limit)) return;
  QELcutSides c = qelCutSides(cut, s.q, boxDist);
  step(s, c.nearChild, boxDist);
  if (c.farDist * s.maxErr < s.best->worstKey()) step(s, c.farChild, c.farDist);
}

// A node of a class the search does not know takes its own step, which reads
// the globals.
void searchOther(QELkdQuery& s, QELkd_node* node, QELdistance boxDist) {
  QELptsVisited = s.visited;
  node->qel_search(boxDist);
  s.visited = QELptsVisited;
}

// Inline, so that a cut reaches its children in one call.
inline void step(QELkdQuery& s, QELkd_node* node, QELdistance boxDist) {
  qelStepInto<QELkdQuery, qelScanForNearest<QELkdQuery>, searchSplit, qelKdShrinkStep, searchOther>(
      s, node, boxDist);
}

}  // namespace

int QELkdDim = 0;
QELpt QELkdQ = nullptr;
double QELkdMaxErr = 0.0;
QELkBest* QELkdPointMK = nullptr;
QELptArray QELkdPts = nullptr;

QELkdQuery qelKdQueryOfGlobals() {
  return QELkdQuery{QELkdQ,   QELkdDim, QELkdMaxErr,      QELkdPointMK,
                    QELkdPts, kdBlock,  QELmaxPtsVisited, QELptsVisited};
}

void qelKdStep(QELkdQuery& s, QELkd_node* node, QELdistance boxDist) { step(s, node, boxDist); }

void QELkd_tree::qelkSearch(QELpt queryPt, int k, QELindexArray indexOut, QELdistanceArray distOut,
                            double eps) {
  QELptsVisited = 0;
  QELkdQ = queryPt;
  QELkdDim = dim;
  QELkdPts = points;
  if (numPoints < k) qelError("Requesting more near neighbors than data points", QELerrFatal);
  kdBlock = pointBlock;
  QELkdMaxErr = std::fabs(1.0 + eps);
  QELkBest best(k);  // the query's list, shown by the global while the query runs
  QELkdPointMK = &best;
  if (root != nullptr) {
    QELkdQuery s = qelKdQueryOfGlobals();
    qelKdStep(s, root, qelBoxDistance(queryPt, boxLo, boxHi, dim));
    QELptsVisited = s.visited;
  }
  qelCopyResults(*QELkdPointMK, k, indexOut, distOut);
  QELkdPointMK = nullptr;
  kdBlock = nullptr;
}

void QELkd_split::qel_search(QELdistance boxDist) {
  QELkdQuery s = qelKdQueryOfGlobals();
  searchSplit(s, *this, boxDist);
  QELptsVisited = s.visited;
}

void QELkd_leaf::qel_search(QELdistance /*boxDist*/) {
  QELkdQuery s = qelKdQueryOfGlobals();
  qelScanForNearest(s, *this);
  QELptsVisited = s.visited;
}
