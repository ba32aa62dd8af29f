// What the three searches' walks share.
#include "search/walk.h"

namespace qel_search {

void PendingStack::grow() {
  size_t room = 2 * room_;
  Pending* larger = new Pending[room];
  for (size_t i = 0; i < size_; i++) larger[i] = items_[i];
  if (items_ != inlineItems_) delete[] items_;
  items_ = larger;
  room_ = room;
}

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

ChildOrder shrinkSides(const QELbd_shrink& node, QELpt q, QELdistance boxDist) {
  QELdistance inDist = innerDist(q, node.numBounds, node.bounds);
  if (boxDist >= inDist) return {node.inChild, inDist, node.outChild, boxDist};
  return {node.outChild, boxDist, node.inChild, inDist};
}

}  // namespace qel_search
