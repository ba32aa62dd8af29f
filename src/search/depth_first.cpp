// The depth-first walk of the standard and fixed-radius searches: one walk,
// with the policy (Nearest, WithinRadius or AllWithin) saying what a leaf does and
// whether a far side is entered.
#include "core/prefetch.h"
#include "core/visit.h"
#include "search/walk.h"

namespace qel_search {

namespace {

// A shrink as the depth-first searches enter it: the nearer side at once, the
// other left on the stack, to be entered in any case once the first is done.
// Most shrinks have the shared empty leaf on one side, and entering it does
// nothing: it is passed over, which leaves the visits as they were.
void enterShrink(Query& s, QELkd_node*& node, QELdistance& boxDist) {
  ChildOrder c = shrinkSides(*static_cast<QELbd_shrink*>(node), s.q, boxDist);
  if (c.nearChild == KD_TRIVIAL) {
    node = c.farChild;
    boxDist = c.farDist;
    return;
  }
  if (c.farChild != KD_TRIVIAL) s.stack->push(Pending{c.farChild, c.farDist, false});
  node = c.nearChild;
  boxDist = c.nearDist;
}

// Follows the near children down to a leaf, leaving on the stack the far side
// of every cut that the policy may enter once the near side is done, and both
// sides of a shrink. Where the policy's bound shrinks meanwhile, every far side
// waits there, to be tested again when it is taken up.
template <class Policy>
void descend(Query& s, QELkd_node* node, QELdistance boxDist, QELkd_node::Kind kind) {
  for (;;) {
    switch (kind) {
      case QELkd_node::NODE_LEAF: Policy::scanLeaf(s, *static_cast<QELkd_leaf*>(node)); return;
      case QELkd_node::NODE_SPLIT: {
        if (qelVisitLimitReached(s.visited, s.limit)) return;
        ChildOrder c = cutSides(*static_cast<QELkd_split*>(node), s.q, boxDist);
        bool worthIt = Policy::worthEntering(s, c.farDist);
        if (c.nearChild->kind == QELkd_node::NODE_LEAF) {
          // A leaf is done at once: the far side's test needs no stack.
          Policy::scanLeaf(s, *static_cast<QELkd_leaf*>(c.nearChild));
          if (Policy::BOUND_SHRINKS) worthIt = Policy::worthEntering(s, c.farDist);
          if (!worthIt) return;
          node = c.farChild;
          boxDist = c.farDist;
        } else {
          // A far side worth entering now is likely to be entered once the
          // near side is done: its node is fetched meanwhile.
          if (worthIt) qelPrefetch(c.farChild);
          if (worthIt || Policy::BOUND_SHRINKS) {
            s.stack->push(Pending{c.farChild, c.farDist, Policy::BOUND_SHRINKS});
          }
          node = c.nearChild;
        }
        kind = node->kind;
        break;
      }
      case QELkd_node::NODE_SHRINK:
        if (qelVisitLimitReached(s.visited, s.limit)) return;
        enterShrink(s, node, boxDist);
        kind = node->kind;
        break;
      default: Policy::stepOther(s, node, boxDist); return;
    }
  }
}

template <class Policy>
void walk(Query& s, QELkd_node* node, QELdistance boxDist, QELkd_node::Kind kind) {
  size_t base = s.stack->size();
  descend<Policy>(s, node, boxDist, kind);
  while (s.stack->size() > base) {
    Pending p = s.stack->pop();
    if (Policy::BOUND_SHRINKS && p.onlyIfCloser && !Policy::worthEntering(s, p.boxDist)) continue;
    descend<Policy>(s, p.node, p.boxDist, p.node->kind);
  }
}

}  // namespace

void walkNearest(Query& s, QELkd_node* node, QELdistance boxDist, QELkd_node::Kind kind) {
  walk<Nearest>(s, node, boxDist, kind);
}

void walkWithinRadius(Query& s, QELkd_node* node, QELdistance boxDist, QELkd_node::Kind kind) {
  walk<WithinRadius>(s, node, boxDist, kind);
}

void walkCollecting(Query& s, QELkd_node* node, QELdistance boxDist, QELkd_node::Kind kind) {
  walk<AllWithin<true>>(s, node, boxDist, kind);
}

void walkCounting(Query& s, QELkd_node* node, QELdistance boxDist, QELkd_node::Kind kind) {
  walk<AllWithin<false>>(s, node, boxDist, kind);
}

}  // namespace qel_search
