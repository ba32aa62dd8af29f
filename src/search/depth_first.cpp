// The depth-first walk of the standard and fixed-radius searches: one walk,
// with the policy (Nearest, WithinRadius or AllWithin) saying what a leaf does and
// whether a far side is entered.
#include "core/prefetch.h"
#include "core/visit.h"
#include "search/walk.h"

namespace qel_search {

namespace {

// Where the walk stands: a node, the lower bound of its distance, its cell.
struct Place {
  QELkd_node* node;
  QELdistance boxDist;
  int32_t cell;
};

// A shrink as the depth-first searches enter it: the nearer side at once, the
// other left on the stack, to be entered in any case once the first is done.
// Most shrinks have the shared empty leaf on one side, and entering it does
// nothing: it is passed over, which leaves the visits as they were.
void enterShrink(Query& s, Place& at) {
  const QELbd_shrink& shrink = *static_cast<QELbd_shrink*>(at.node);
  ChildOrder c = shrinkSides(shrink, s.q, at.boxDist);
  auto cellOf = [&](QELkd_node* child) {
    return child == shrink.inChild ? s.cells->add(CellRef{at.cell, &shrink}) : at.cell;
  };
  if (c.nearChild == KD_TRIVIAL) {
    at = Place{c.farChild, c.farDist, cellOf(c.farChild)};
    return;
  }
  if (c.farChild != KD_TRIVIAL) {
    s.stack->push(Pending{c.farChild, c.farDist, cellOf(c.farChild), false});
  }
  at = Place{c.nearChild, c.nearDist, cellOf(c.nearChild)};
}

// Follows the near children down to a leaf, leaving on the stack the far side
// of every cut that the policy may enter once the near side is done, and both
// sides of a shrink. Where the policy's bound shrinks meanwhile, every far side
// waits there, to be tested again when it is taken up.
template <class Policy>
void descend(Query& s, Place at, QELkd_node::Kind kind) {
  for (;;) {
    switch (kind) {
      case QELkd_node::NODE_LEAF: Policy::scanLeaf(s, *static_cast<QELkd_leaf*>(at.node)); return;
      case QELkd_node::NODE_SPLIT: {
        if (qelVisitLimitReached(s.visited, s.limit)) return;
        passInnerNode(s);
        const QELkd_split* cut = static_cast<QELkd_split*>(at.node);
        ChildOrder c = cutSides(*cut, s.q, at.boxDist);
        CellRef farCell{at.cell, cut};
        if (c.nearChild->kind == QELkd_node::NODE_LEAF) {
          // A leaf is done at once: the far side's test needs no stack.
          Policy::scanLeaf(s, *static_cast<QELkd_leaf*>(c.nearChild));
          if (!worthEntering<Policy>(s, c.farDist, farCell)) return;
          at = Place{c.farChild, c.farDist, s.cells->add(farCell)};
        } else if (Policy::BOUND_SHRINKS) {
          // A far side likely to be entered once the near side is done is
          // fetched meanwhile; the test is made when it is taken up.
          if (likelyEntered<Policy>(s, c.farDist)) qelPrefetch(c.farChild);
          s.stack->push(Pending{c.farChild, c.farDist, s.cells->add(farCell), true});
          at.node = c.nearChild;
        } else {
          if (worthEntering<Policy>(s, c.farDist, farCell)) {
            qelPrefetch(c.farChild);  // entered once the near side is done
            s.stack->push(Pending{c.farChild, c.farDist, s.cells->add(farCell), false});
          }
          at.node = c.nearChild;
        }
        kind = at.node->kind;
        break;
      }
      case QELkd_node::NODE_SHRINK:
        if (qelVisitLimitReached(s.visited, s.limit)) return;
        passInnerNode(s);
        enterShrink(s, at);
        kind = at.node->kind;
        break;
      default: Policy::stepOther(s, at.node, at.boxDist); return;
    }
  }
}

template <class Policy>
void walk(Query& s, QELkd_node* node, QELdistance boxDist, QELkd_node::Kind kind) {
  size_t base = s.stack->size();
  descend<Policy>(s, Place{node, boxDist, ROOT_CELL}, kind);
  while (s.stack->size() > base) {
    Pending p = s.stack->pop();
    if (Policy::BOUND_SHRINKS && p.onlyIfCloser &&
        !worthEntering<Policy>(s, p.boxDist, CellRef{p.cell, nullptr})) {
      continue;
    }
    descend<Policy>(s, Place{p.node, p.boxDist, p.cell}, p.node->kind);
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
