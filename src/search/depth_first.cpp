// The depth-first walk of the standard and fixed-radius searches, the
// all-within jobs, and the finish of every search: one walk, with the policy
// (Nearest, WithinRadius or AllWithin) saying what a leaf does and whether a
// far side is entered, and the way (Unkept or Kept) saying whether it keeps
// its path.
#include "core/prefetch.h"
#include "core/visit.h"
#include "search/walk.h"
#include "search/whole_cells.h"

namespace qel_search {

namespace {

// A first walk: no path; a box passed over within rounding of the bound is
// noted (see worthEntering).
template <class Policy>
struct Unkept {
  typedef Pending Item;
  PendingStack& stack;

  bool worth(Query& s, QELdistance boxDist, const QELkd_node* /* step */) {
    return worthEntering<Policy>(s, boxDist);
  }
  void enter(Query&, const QELkd_node* /* step */, QELdistance /* boxDist */, bool /* cut */) {}
  Item later(Query&, QELkd_node* node, QELdistance boxDist, const QELkd_node* /* step */,
             bool /* cut */, bool onlyIfCloser) {
    return Pending{node, boxDist, onlyIfCloser};
  }
  bool resume(Query& s, const Item& p) {
    return !(Policy::BOUND_SHRINKS && p.onlyIfCloser && !worthEntering<Policy>(s, p.boxDist));
  }
  void split(Query&, const QELkd_split&) {}
  bool takeWhole(Query&, const QELkd_node*) { return false; }
  void scan(Query& s, const QELkd_leaf& leaf, QELdistance /* boxDist */) {
    Policy::scanLeaf(s, leaf);
  }
  void other(Query& s, QELkd_node* node, QELdistance boxDist) {
    Policy::stepOther(s, node, boxDist);
  }
};

// The counting job's first walk: Unkept's, knowing how far the farthest point
// of the cell it stands in can lie, so that a cell whose points all lie
// within the radius is counted whole instead of entered (see WholeCells).
template <class Policy>
struct Counting {
  typedef PendingCounted Item;
  CountingStack& stack;
  const WholeCells& whole;
  FarBound at;     // of the node the walk stands in
  FarBound farAt;  // of the far child of the last cut

  bool worth(Query& s, QELdistance boxDist, const QELkd_node* /* step */) {
    return worthEntering<Policy>(s, boxDist);
  }
  // The near child comes first, as cutSides has it.
  void split(Query& s, const QELkd_split& cut) {
    bool nearHigh = !(s.q[cut.cutDim] - cut.cutVal < 0);
    farAt = whole.child(at, cut, s.q, !nearHigh);
    at = whole.child(at, cut, s.q, nearHigh);
  }
  // A shrink's parts keep its bound.
  void enter(Query&, const QELkd_node* /* step */, QELdistance /* boxDist */, bool cut) {
    if (cut) at = farAt;
  }
  Item later(Query&, QELkd_node* node, QELdistance boxDist, const QELkd_node* /* step */, bool cut,
             bool onlyIfCloser) {
    return PendingCounted{node, boxDist, cut ? farAt : at, onlyIfCloser};
  }
  bool resume(Query& s, const Item& p) {
    at = p.bound;
    return !(Policy::BOUND_SHRINKS && p.onlyIfCloser && !worthEntering<Policy>(s, p.boxDist));
  }
  bool takeWhole(Query& s, const QELkd_node* node) {
    int count = whole.wholeCount(at, node);
    if (count < 0) return false;
    s.inRange += count;
    return true;
  }
  void scan(Query& s, const QELkd_leaf& leaf, QELdistance /* boxDist */) {
    if (takeWhole(s, &leaf)) return;
    if (!whole.countsRuns() || leaf.count == 0) {
      Policy::scanLeaf(s, leaf);
      return;
    }
    QELindex first = static_cast<QELindex>(leaf.bucket - s.points.order);
    QELpt run = s.points.leafCoords + static_cast<size_t>(first) * s.dim;
    s.inRange +=
        countInRun(s.q, run, leaf.count, s.dim, s.radius) - whole.ownIn(s, first, leaf.count);
    s.visited += leaf.count;
  }
  // Its own steps keep k points at most: the caller counts such a tree otherwise.
  void other(Query& s, QELkd_node*, QELdistance) { s.metForeign = true; }
};

// A finishing walk, once the first walk has passed over a box within
// rounding of the bound: its path is the cell of every box it tests, which
// decides a box within rounding of the bound. It also knows whether the first
// walk searched the box it stands in: one whose way down took only sides
// within the bound, and, where the first walk queued them (QUEUED_SHRINKS,
// the priority search), only shrinks' sides within it. It scans only the
// other leaves, within rounding of the bound, and leaves a node of a class
// the library did not make alone, which took its own step in the first walk.
template <class Policy, bool QUEUED_SHRINKS>
struct Kept {
  typedef PendingOnPath Item;
  InlineStack<PendingOnPath, 64> stack;
  bool searched = true;

  bool worth(Query& s, QELdistance boxDist, const QELkd_node* step) {
    return worthEnteringOnPath<Policy>(s, boxDist, step);
  }
  bool sideSearched(Query& s, QELdistance boxDist, bool cut) {
    return searched && (!(cut || QUEUED_SHRINKS) || likelyEntered<Policy>(s, boxDist));
  }
  void enter(Query& s, const QELkd_node* step, QELdistance boxDist, bool cut) {
    searched = sideSearched(s, boxDist, cut);
    if (step != nullptr) s.path->push(s.q, step);
  }
  Item later(Query& s, QELkd_node* node, QELdistance boxDist, const QELkd_node* step, bool cut,
             bool onlyIfCloser) {
    return PendingOnPath{node,         boxDist,
                         step,         static_cast<int32_t>(s.path->height()),
                         onlyIfCloser, sideSearched(s, boxDist, cut)};
  }
  // The path below an item's height is as it was when the item was left:
  // every step since lies above it.
  bool resume(Query& s, const Item& p) {
    s.path->cutTo(p.height);
    if (Policy::BOUND_SHRINKS && p.onlyIfCloser &&
        !worthEnteringOnPath<Policy>(s, p.boxDist, p.step)) {
      return false;
    }
    if (p.step != nullptr) s.path->push(s.q, p.step);
    searched = p.searched;
    return true;
  }
  void split(Query&, const QELkd_split&) {}
  bool takeWhole(Query&, const QELkd_node*) { return false; }
  void scan(Query& s, const QELkd_leaf& leaf, QELdistance /* boxDist */) {
    if (!searched && cellCloseEnough<Policy>(s, nullptr)) {
      Policy::scanLeafAgain(s, leaf);
    }
  }
  void other(Query&, QELkd_node*, QELdistance) {}
};

// A shrink as the depth-first searches enter it: the nearer side at once, the
// other left on the stack, to be entered in any case once the first is done.
// Most shrinks have the shared empty leaf on one side, and entering it does
// nothing: it is passed over, which leaves the visits as they were. The inner
// box is a step of a kept path.
template <class Way>
void enterShrink(Query& s, Way& way, QELkd_node*& node, QELdistance& boxDist) {
  const QELbd_shrink* shrink = static_cast<QELbd_shrink*>(node);
  ChildOrder c = shrinkSides(*shrink, s.q, boxDist);
  auto stepTo = [&](QELkd_node* child) { return child == shrink->inChild ? shrink : nullptr; };
  if (c.nearChild == KD_TRIVIAL) {
    node = c.farChild;
    boxDist = c.farDist;
    way.enter(s, stepTo(c.farChild), c.farDist, false);
    return;
  }
  if (c.farChild != KD_TRIVIAL) {
    way.stack.push(way.later(s, c.farChild, c.farDist, stepTo(c.farChild), false, false));
  }
  node = c.nearChild;
  boxDist = c.nearDist;
  if (node == shrink->inChild) way.enter(s, shrink, boxDist, false);
}

// Follows the near children down to a leaf, leaving on the stack the far side
// of every cut that the policy may enter once the near side is done, and both
// sides of a shrink. Where the policy's bound shrinks meanwhile, every far side
// waits there, to be tested again when it is taken up.
template <class Policy, class Way>
void descend(Query& s, Way& way, QELkd_node* node, QELdistance boxDist, QELkd_node::Kind kind) {
  for (;;) {
    switch (kind) {
      case QELkd_node::NODE_LEAF: way.scan(s, *static_cast<QELkd_leaf*>(node), boxDist); return;
      case QELkd_node::NODE_SPLIT: {
        if (qelVisitLimitReached(s.visited, s.limit)) return;
        const QELkd_split* cut = static_cast<QELkd_split*>(node);
        if (way.takeWhole(s, cut)) return;
        ChildOrder c = cutSides(*cut, s.q, boxDist);
        way.split(s, *cut);
        if (c.nearChild->kind == QELkd_node::NODE_LEAF) {
          // A leaf is done at once: the far side's test needs no stack.
          way.scan(s, *static_cast<QELkd_leaf*>(c.nearChild), boxDist);
          if (!way.worth(s, c.farDist, cut)) return;
          way.enter(s, cut, c.farDist, true);
          node = c.farChild;
          boxDist = c.farDist;
        } else if (Policy::BOUND_SHRINKS) {
          // A far side likely to be entered once the near side is done is
          // fetched meanwhile; the test is made when it is taken up.
          if (likelyEntered<Policy>(s, c.farDist)) qelPrefetch(c.farChild);
          way.stack.push(way.later(s, c.farChild, c.farDist, cut, true, true));
          node = c.nearChild;
        } else {
          if (way.worth(s, c.farDist, cut)) {
            qelPrefetch(c.farChild);  // entered once the near side is done
            way.stack.push(way.later(s, c.farChild, c.farDist, cut, true, false));
          }
          node = c.nearChild;
        }
        kind = node->kind;
        break;
      }
      case QELkd_node::NODE_SHRINK:
        if (qelVisitLimitReached(s.visited, s.limit)) return;
        if (way.takeWhole(s, node)) return;
        enterShrink(s, way, node, boxDist);
        kind = node->kind;
        break;
      default: way.other(s, node, boxDist); return;
    }
  }
}

template <class Policy, class Way>
void walk(Query& s, Way& way, QELkd_node* node, QELdistance boxDist, QELkd_node::Kind kind) {
  size_t base = way.stack.size();
  descend<Policy>(s, way, node, boxDist, kind);
  while (way.stack.size() > base) {
    typename Way::Item p = way.stack.pop();
    if (way.resume(s, p)) descend<Policy>(s, way, p.node, p.boxDist, p.node->kind);
  }
}

// A walk that keeps its path, from node, which the first walk entered.
template <class Policy, bool QUEUED_SHRINKS>
void finish(Query& s, QELkd_node* node, QELdistance boxDist, QELkd_node::Kind kind) {
  Kept<Policy, QUEUED_SHRINKS> way;
  s.path->begin(s.q);
  walk<Policy>(s, way, node, boxDist, kind);
}

// The first walk, then, where it passed over a box within rounding of the
// bound, the finish from the same node.
template <class Policy, class First>
void firstThenFinish(Query& s, First& first, QELkd_node* node, QELdistance boxDist,
                     QELkd_node::Kind kind) {
  walk<Policy>(s, first, node, boxDist, kind);
  QELdistance passed = s.reach.nearestPassed;
  if (passed < QEL_DIST_MAX && Policy::closeEnough(s, passed * s.reach.factor)) {
    finish<Policy, false>(s, node, boxDist, kind);
  }
}

}  // namespace

template <class Policy>
void walkAndFinish(Query& s, QELkd_node* node, QELdistance boxDist, QELkd_node::Kind kind) {
  Unkept<Policy> first{*s.stack};
  firstThenFinish<Policy>(s, first, node, boxDist, kind);
}

void walkNearest(Query& s, QELkd_node* node, QELdistance boxDist, QELkd_node::Kind kind) {
  walkAndFinish<Nearest>(s, node, boxDist, kind);
}

void walkWithinRadius(Query& s, QELkd_node* node, QELdistance boxDist, QELkd_node::Kind kind) {
  walkAndFinish<WithinRadius>(s, node, boxDist, kind);
}

void finishPriority(Query& s, QELkd_node* root, QELdistance rootDist) {
  finish<Nearest, true>(s, root, rootDist, root->kind);
}

void walkCollecting(Query& s, QELkd_node* node, QELdistance boxDist, QELkd_node::Kind kind) {
  walkAndFinish<AllWithin<true>>(s, node, boxDist, kind);
}

void walkCounting(Query& s, QELkd_node* node, QELdistance boxDist, QELkd_node::Kind kind,
                  CountingStack& stack, const WholeCells& whole) {
  Counting<AllWithin<false>> first{stack, whole, whole.root(), whole.root()};
  firstThenFinish<AllWithin<false>>(s, first, node, boxDist, kind);
}

}  // namespace qel_search
