// The shrink node's steps in the three searches.
#include "core/visit.h"
#include "search/fr_search.h"
#include "search/kd_search.h"
#include "search/pr_search.h"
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

}  // namespace

// The node prunes nothing itself; ties go to the inner child.
void QELbd_shrink::qel_search(QELdistance boxDist) {
  if (qelVisitLimitReached(QELptsVisited)) return;
  QELdistance inDist = innerDist(QELkdQ, numBounds, bounds);
  if (boxDist >= inDist) {
    inChild->qel_search(inDist);
    outChild->qel_search(boxDist);
  } else {
    outChild->qel_search(boxDist);
    inChild->qel_search(inDist);
  }
}

void QELbd_shrink::qel_pri_search(QELdistance boxDist) {
  QELdistance inDist = innerDist(QELprQ, numBounds, bounds);
  if (boxDist >= inDist) {
    if (outChild != KD_TRIVIAL) QELprBoxPQ->push(boxDist, outChild);
    inChild->qel_pri_search(inDist);
  } else {
    if (inChild != KD_TRIVIAL) QELprBoxPQ->push(inDist, inChild);
    outChild->qel_pri_search(boxDist);
  }
}

void QELbd_shrink::qel_FR_search(QELdistance boxDist) {
  if (qelVisitLimitReached(QELkdFRPtsVisited)) return;
  QELdistance inDist = innerDist(QELkdFRQ, numBounds, bounds);
  if (boxDist >= inDist) {
    inChild->qel_FR_search(inDist);
    outChild->qel_FR_search(boxDist);
  } else {
    outChild->qel_FR_search(boxDist);
    inChild->qel_FR_search(inDist);
  }
}
