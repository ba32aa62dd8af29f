// The node steps of the three searches as the searches themselves run them
// (internal to the search folder).
#ifndef VORN_SEARCH_NODE_STEPS_H
#define VORN_SEARCH_NODE_STEPS_H

#include "core/kbest.h"
#include "search/box_queue.h"
#include "search/leaf_scan.h"
#include "tree/bd_tree.h"
#include "tree/kd_tree.h"

// A running query's state, copied from its search's globals when the query (or
// a node step called on its own) starts and passed down by reference: a step
// then reads a field through one pointer rather than a global through its
// address. Only the counters change; they go back to the globals when the
// steps are done. `block` is the tree's coordinate block, or null (see
// QELkd_tree::pointBlock).

// Standard search.
struct QELkdQuery {
  QELpt q;
  int dim;
  double maxErr;  // |1 + eps|
  QELkBest* best;
  QELptArray pts;
  QELpt block;
  int limit;  // QELmaxPtsVisited
  int visited;
};

// Priority search; its loop tests the visit limit.
struct QELprQuery {
  QELpt q;
  int dim;
  QELkBest* best;
  QELptArray pts;
  QELpt block;
  QELboxQueue* queue;
  int visited;
};

// Fixed-radius search.
struct QELfrQuery {
  QELpt q;
  int dim;
  QELdistance radius;
  double maxErr;  // |1 + eps|
  QELkBest* best;
  QELptArray pts;
  QELpt block;
  int limit;  // QELmaxPtsVisited
  int visited;
  int inRange;
};

// The leaf step of the two nearest-neighbour searches: every point closer than
// the list's worst is offered to it.
template <class Query>
inline void qelScanForNearest(Query& s, const QELkd_leaf& leaf) {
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

// A cut as a query sees it: the child on its side (the high one when it lies on
// the cut), the other child, and the other child's box distance.
struct QELcutSides {
  QELkd_node* nearChild;
  QELkd_node* farChild;
  QELdistance farDist;
};

inline QELcutSides qelCutSides(const QELkd_split& cut, QELpt q, QELdistance boxDist) {
  double qc = q[cut.cutDim];
  double offset = qc - cut.cutVal;
  if (offset < 0) {
    return {cut.lowChild, cut.highChild,
            qel_scan::farChildDist(offset, qel_scan::excessBelow(cut.loBound, qc), boxDist)};
  }
  return {cut.highChild, cut.lowChild,
          qel_scan::farChildDist(offset, qel_scan::excessAbove(cut.hiBound, qc), boxDist)};
}

// The step of any node in one search: the library's own kinds go straight to
// the search's step for them, a node of any other class to Other, which takes
// it through its virtual step.
template <class Query, void (*Leaf)(Query&, const QELkd_leaf&),
          void (*Split)(Query&, const QELkd_split&, QELdistance),
          void (*Shrink)(Query&, const QELbd_shrink&, QELdistance),
          void (*Other)(Query&, QELkd_node*, QELdistance)>
inline void qelStepInto(Query& s, QELkd_node* node, QELdistance boxDist) {
  switch (node->kind) {
    case QELkd_node::NODE_LEAF: Leaf(s, *static_cast<QELkd_leaf*>(node)); break;
    case QELkd_node::NODE_SPLIT: Split(s, *static_cast<QELkd_split*>(node), boxDist); break;
    case QELkd_node::NODE_SHRINK: Shrink(s, *static_cast<QELbd_shrink*>(node), boxDist); break;
    default: Other(s, node, boxDist); break;
  }
}

// The state the globals describe, with the running query's coordinate block.
QELkdQuery qelKdQueryOfGlobals();
QELprQuery qelPrQueryOfGlobals();
QELfrQuery qelFrQueryOfGlobals();
// The fixed-radius search's two counters back into its globals.
void qelFrStoreCounters(const QELfrQuery& s);

// The step of any node, without a virtual call for the library's own kinds.
void qelKdStep(QELkdQuery& s, QELkd_node* node, QELdistance boxDist);
void qelPrStep(QELprQuery& s, QELkd_node* node, QELdistance boxDist);
void qelFrStep(QELfrQuery& s, QELkd_node* node, QELdistance boxDist);

// The shrink node's steps, with the rest of the bd-tree's search code.
void qelKdShrinkStep(QELkdQuery& s, const QELbd_shrink& node, QELdistance boxDist);
void qelPrShrinkStep(QELprQuery& s, const QELbd_shrink& node, QELdistance boxDist);
void qelFrShrinkStep(QELfrQuery& s, const QELbd_shrink& node, QELdistance boxDist);

#endif
