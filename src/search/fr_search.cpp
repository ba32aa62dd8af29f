#include "search/fr_search.h"

#include <cmath>
#include <utility>

#include "core/prefetch.h"
#include "core/visit.h"
#include "search/leaf_scan.h"
#include "search/node_steps.h"
#include "search/results.h"
#include "tree/geometry.h"
#include "tree/kd_tree.h"

using qel_search::Pending;

int QELkdFRDim = 0;
QELpt QELkdFRQ = nullptr;
double QELkdFRSqRad = 0.0;
double QELkdFRMaxErr = 0.0;
QELkBest* QELkdFRPointMK = nullptr;
QELptArray QELkdFRPts = nullptr;
int QELkdFRPtsVisited = 0;
int QELkdFRPtsInRange = 0;

namespace {

// Every point within the radius is counted and offered; the list keeps the k
// smallest of them.
inline void scanLeaf(QELfrQuery& s, const QELkd_leaf& leaf) {
  qelEachBucketPoint(s, leaf, [&](QELindex idx, QELpt p) {
    QELdistance dist;
    if (qel_scan::withinCutoff(s.q, p, s.dim, s.radius, dist)) {
      s.best->add(dist, idx);
      s.inRange++;
    }
  });
  s.visited += leaf.count;
}

// A node of a class the search does not know takes its own step, which reads
// the globals: they describe this query while it runs, and get their own
// values back afterwards, the query its counters. Swapping both ways does both.
void swapWithGlobals(QELfrQuery& s) {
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

void searchOther(QELfrQuery& s, QELkd_node* node, QELdistance boxDist) {
  qelStepForeign<QELfrQuery, swapWithGlobals, &QELkd_node::qel_FR_search>(s, node, boxDist);
}

// Follows the near children down to a leaf, leaving on the stack every far
// side of a cut whose cell reaches into the radius, and both sides of a shrink.
void descend(QELfrQuery& s, QELkd_node* node, QELdistance boxDist, QELkd_node::Kind kind) {
  for (;;) {
    switch (kind) {
      case QELkd_node::NODE_LEAF: scanLeaf(s, *static_cast<QELkd_leaf*>(node)); return;
      case QELkd_node::NODE_SPLIT: {
        if (qelVisitLimitReached(s.visited, s.limit)) return;
        QELchildOrder c = qelCutSides(*static_cast<QELkd_split*>(node), s.q, boxDist);
        bool farInRange = c.farDist * s.maxErr <= s.radius;
        if (c.nearChild->kind == QELkd_node::NODE_LEAF) {
          // A leaf is done at once: the far side needs no stack.
          scanLeaf(s, *static_cast<QELkd_leaf*>(c.nearChild));
          if (!farInRange) return;
          node = c.farChild;
          boxDist = c.farDist;
        } else {
          if (farInRange) {
            qelPrefetch(c.farChild);  // entered once the near side is done
            s.stack->push(Pending{c.farChild, c.farDist, false});
          }
          node = c.nearChild;
        }
        kind = node->kind;
        break;
      }
      case QELkd_node::NODE_SHRINK:
        if (qelVisitLimitReached(s.visited, s.limit)) return;
        qelEnterShrink(s, node, boxDist);
        kind = node->kind;
        break;
      default: searchOther(s, node, boxDist); return;
    }
  }
}

}  // namespace

void qelFrStepFromGlobals(QELkd_node* node, QELdistance boxDist, QELkd_node::Kind kind) {
  qel_search::PendingStack stack;
  QELfrQuery s{QELkdFRQ,          QELkdFRDim,
               QELkdFRSqRad,      QELkdFRMaxErr,
               QELkdFRPointMK,    qelEntriesOf(QELkdFRPts),
               QELmaxPtsVisited,  QELkdFRPtsVisited,
               QELkdFRPtsInRange, &stack};
  qelFrWalk(s, node, boxDist, kind);
  QELkdFRPtsVisited = s.visited;
  QELkdFRPtsInRange = s.inRange;
}

void qelFrWalk(QELfrQuery& s, QELkd_node* node, QELdistance boxDist, QELkd_node::Kind kind) {
  size_t base = s.stack->size();
  descend(s, node, boxDist, kind);
  while (s.stack->size() > base) {
    Pending p = s.stack->pop();
    descend(s, p.node, p.boxDist, p.node->kind);
  }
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
  if (root != nullptr) {
    qel_search::PendingStack stack;
    QELfrQuery s{queryPt,          dim, radius, QELkdFRMaxErr, &best, qelPointsOf(*this),
                 QELmaxPtsVisited, 0,   0,      &stack};
    qelFrWalk(s, root, qelBoxDistance(queryPt, boxLo, boxHi, dim), root->kind);
    QELkdFRPtsVisited = s.visited;
    QELkdFRPtsInRange = s.inRange;
  }
  qelCopyResults(best, k, indexOut, distOut);
  QELkdFRPointMK = nullptr;
  return QELkdFRPtsInRange;
}

void QELkd_split::qel_FR_search(QELdistance boxDist) {
  qelFrStepFromGlobals(this, boxDist, QELkd_node::NODE_SPLIT);
}

void QELkd_leaf::qel_FR_search(QELdistance boxDist) {
  qelFrStepFromGlobals(this, boxDist, QELkd_node::NODE_LEAF);
}
