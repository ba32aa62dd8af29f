#include "search/kd_search.h"

#include <cmath>

#include "core/error.h"
#include "core/visit.h"
#include "search/leaf_scan.h"
#include "search/node_steps.h"
#include "search/results.h"
#include "tree/bd_tree.h"
#include "tree/geometry.h"
#include "tree/kd_tree.h"

namespace {
// The running query's coordinate block (see QELkd_tree::pointBlock); null
// outside a query, so that a node step called on its own reads the entries.
QELpt kdBlock = nullptr;

inline void step(QELkdQuery& s, QELkd_node* node, QELdistance boxDist);

inline void scanLeaf(QELkdQuery& s, const QELkd_leaf& leaf) {
  QELdistance cutoff = s.best->worstKey();
  for (int i = 0; i < leaf.count; i++) {
    QELdistance dist;
    if (qel_scan::withinCutoff(s.q, qel_scan::pointAt(s.pts, s.block, leaf.bucket[i], s.dim), s.dim,
                               cutoff, dist)) {
      s.best->add(dist, leaf.bucket[i]);
      cutoff = s.best->worstKey();
    }
  }
  s.visited += leaf.count;
}

// The query's side first; the far side only if it could still hold a closer point.
void searchSplit(QELkdQuery& s, const QELkd_split& cut, QELdistance boxDist) {
  if (qelVisitLimitReached(s.visited, s.limit)) return;
  double qc = s.q[cut.cutDim];
  double offset = qc - cut.cutVal;
  if (offset < 0) {
    QELdistance farDist =
        qel_scan::farChildDist(offset, qel_scan::excessBelow(cut.loBound, qc), boxDist);
    step(s, cut.lowChild, boxDist);
    if (farDist * s.maxErr < s.best->worstKey()) step(s, cut.highChild, farDist);
  } else {
    QELdistance farDist =
        qel_scan::farChildDist(offset, qel_scan::excessAbove(cut.hiBound, qc), boxDist);
    step(s, cut.highChild, boxDist);
    if (farDist * s.maxErr < s.best->worstKey()) step(s, cut.lowChild, farDist);
  }
}

// A node of a class the search does not know takes its own step, which reads
// the globals.
void searchOther(QELkdQuery& s, QELkd_node* node, QELdistance boxDist) {
  QELptsVisited = s.visited;
  node->qel_search(boxDist);
  s.visited = QELptsVisited;
}

// The step of any node; inline, so that a cut reaches its children in one call.
inline void step(QELkdQuery& s, QELkd_node* node, QELdistance boxDist) {
  switch (node->kind) {
    case QELkd_node::NODE_LEAF: scanLeaf(s, *static_cast<QELkd_leaf*>(node)); break;
    case QELkd_node::NODE_SPLIT: searchSplit(s, *static_cast<QELkd_split*>(node), boxDist); break;
    case QELkd_node::NODE_SHRINK:
      qelKdShrinkStep(s, *static_cast<QELbd_shrink*>(node), boxDist);
      break;
    default: searchOther(s, node, boxDist); break;
  }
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
  scanLeaf(s, *this);
  QELptsVisited = s.visited;
}
