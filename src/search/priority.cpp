// The priority (best-cell-first) search: the far side of every cut or shrink
// waits in a queue, nearest first; its leaves scan as the standard search's.
#include "core/prefetch.h"
#include "core/visit.h"
#include "search/walk.h"

namespace qel_search {

// The near side is entered at once, down to a leaf.
void walkPriority(Query& s, QELkd_node* node, QELdistance boxDist, QELkd_node::Kind kind) {
  for (;;) {
    ChildOrder c;
    switch (kind) {
      case QELkd_node::NODE_LEAF: Nearest::scanLeaf(s, *static_cast<QELkd_leaf*>(node)); return;
      case QELkd_node::NODE_SPLIT:
        c = cutSides(*static_cast<QELkd_split*>(node), s.q, boxDist);
        break;
      case QELkd_node::NODE_SHRINK:
        c = shrinkSides(*static_cast<QELbd_shrink*>(node), s.q, boxDist);
        break;
      default: stepForeignPriority(s, node, boxDist); return;
    }
    if (c.farChild != KD_TRIVIAL) {
      // A box that could still hold a closer point will likely be entered
      // soon, from anywhere in the tree: its node is fetched meanwhile.
      if (likelyEntered<Nearest>(s, c.farDist)) qelPrefetch(c.farChild);
      s.queue->push(c.farDist, c.farChild);
    }
    node = c.nearChild;
    kind = node->kind;
    boxDist = c.nearDist;
  }
}

// Every box taken from the queue before the first one beyond the bound was
// searched, and every leaf in them; that first box lies within rounding of
// the bound, or beyond any point the search keeps.
void drainPriority(Query& s, QELkd_node* root, QELdistance rootDist) {
  while (!s.queue->isEmpty() && !qelVisitLimitReached(s.visited, s.limit)) {
    QELdistance d;
    QELkd_node* node;
    s.queue->popMin(d, node);
    if (likelyEntered<Nearest>(s, d)) {
      walkPriority(s, node, d, node->kind);
      continue;
    }
    if (Nearest::closeEnough(s, d * s.reach.factor)) finishPriority(s, root, rootDist);
    return;
  }
}

}  // namespace qel_search
