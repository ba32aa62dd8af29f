// The priority (best-cell-first) search: the far side of every cut or shrink
// waits in a queue, nearest first; its leaves scan as the standard search's.
#include "core/prefetch.h"
#include "core/visit.h"
#include "search/walk.h"

namespace qel_search {

namespace {

// The near side is entered at once, down to a leaf, from a node of the given
// cell.
void descend(Query& s, QELkd_node* node, QELdistance boxDist, QELkd_node::Kind kind, int32_t cell) {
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
    passInnerNode(s);
    // A cut's far side, and a shrink's inner box, lie in a cell of their own.
    bool cutOrInner =
        kind == QELkd_node::NODE_SPLIT || c.farChild == static_cast<QELbd_shrink*>(node)->inChild;
    if (c.farChild != KD_TRIVIAL) {
      // A box that could still hold a closer point will likely be entered
      // soon, from anywhere in the tree: its node is fetched meanwhile.
      if (likelyEntered<Nearest>(s, c.farDist)) qelPrefetch(c.farChild);
      s.queue->push(c.farDist, c.farChild, cutOrInner ? s.cells->add(CellRef{cell, node}) : cell);
    }
    if (!cutOrInner) cell = s.cells->add(CellRef{cell, node});
    node = c.nearChild;
    kind = node->kind;
    boxDist = c.nearDist;
  }
}

}  // namespace

void walkPriority(Query& s, QELkd_node* node, QELdistance boxDist, QELkd_node::Kind kind) {
  descend(s, node, boxDist, kind, ROOT_CELL);
}

void drainPriority(Query& s) {
  while (!s.queue->isEmpty() && !qelVisitLimitReached(s.visited, s.limit)) {
    QELdistance d;
    QELkd_node* node;
    int32_t cell;
    s.queue->popMin(d, node, cell);
    if (!worthEntering<Nearest>(s, d, CellRef{cell, nullptr})) break;
    descend(s, node, d, node->kind, cell);
  }
}

}  // namespace qel_search
