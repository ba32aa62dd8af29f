// The node steps of the three searches as the searches themselves run them
// (internal to the search folder).
#ifndef VORN_SEARCH_NODE_STEPS_H
#define VORN_SEARCH_NODE_STEPS_H

#include "core/kbest.h"
#include "search/box_queue.h"

class QELkd_node;
class QELbd_shrink;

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
