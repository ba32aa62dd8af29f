// What the three searches' walks share.
#include "search/walk.h"

namespace qel_search {

double roundingFactor(const Query& s, double farSides) {
  double terms = static_cast<double>(s.dim > 0 ? s.dim : 0) + farSides;
  return s.maxErr * (1.0 - 2.0 * terms * 0x1p-53);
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
