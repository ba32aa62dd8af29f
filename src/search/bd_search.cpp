// The shrink node's steps in the three searches.
#include "core/visit.h"
#include "search/node_steps.h"
#include "tree/bd_tree.h"

namespace {

// L1 distance from q to the inner box: the walls that q lies outside of.
QELdistance innerDist(QELpt q, int numBounds, const QELorthHalfSpace* bounds) {
  QELdistance dist = 0.0;
  for (int i = 0; i < numBounds; i++) {
    if (bounds[i].excludes(q)) dist += bounds[i].distTo(q);
  }
  return dist;
}

// The step of the two depth-first searches: the node prunes nothing itself,
// and ties go to the inner child.
template <class Query, void (*Step)(Query&, QELkd_node*, QELdistance)>
void descendBoth(Query& s, const QELbd_shrink& node, QELdistance boxDist) {
  if (qelVisitLimitReached(s.visited, s.limit)) return;
  QELdistance inDist = innerDist(s.q, node.numBounds, node.bounds);
  if (boxDist >= inDist) {
    Step(s, node.inChild, inDist);
    Step(s, node.outChild, boxDist);
  } else {
    Step(s, node.outChild, boxDist);
    Step(s, node.inChild, inDist);
  }
}

}  // namespace

void qelKdShrinkStep(QELkdQuery& s, const QELbd_shrink& node, QELdistance boxDist) {
  descendBoth<QELkdQuery, qelKdStep>(s, node, boxDist);
}

void QELbd_shrink::qel_search(QELdistance boxDist) {
  QELkdQuery s = qelKdQueryOfGlobals();
  qelKdShrinkStep(s, *this, boxDist);
  QELptsVisited = s.visited;
}

// The farther child waits in the queue; ties enter the inner child at once.
void qelPrShrinkStep(QELprQuery& s, const QELbd_shrink& node, QELdistance boxDist) {
  QELdistance inDist = innerDist(s.q, node.numBounds, node.bounds);
  if (boxDist >= inDist) {
    if (node.outChild != KD_TRIVIAL) s.queue->push(boxDist, node.outChild);
    qelPrStep(s, node.inChild, inDist);
  } else {
    if (node.inChild != KD_TRIVIAL) s.queue->push(inDist, node.inChild);
    qelPrStep(s, node.outChild, boxDist);
  }
}

void QELbd_shrink::qel_pri_search(QELdistance boxDist) {
  QELprQuery s = qelPrQueryOfGlobals();
  qelPrShrinkStep(s, *this, boxDist);
  QELptsVisited = s.visited;
}

void qelFrShrinkStep(QELfrQuery& s, const QELbd_shrink& node, QELdistance boxDist) {
  descendBoth<QELfrQuery, qelFrStep>(s, node, boxDist);
}

void QELbd_shrink::qel_FR_search(QELdistance boxDist) {
  QELfrQuery s = qelFrQueryOfGlobals();
  qelFrShrinkStep(s, *this, boxDist);
  qelFrStoreCounters(s);
}
