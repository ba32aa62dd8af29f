// The node steps of the three searches as the searches themselves run them
// (internal to the search folder).
#ifndef VORN_SEARCH_NODE_STEPS_H
#define VORN_SEARCH_NODE_STEPS_H

#include <cstddef>
#include <mutex>

#include "core/kbest.h"
#include "search/box_queue.h"
#include "search/leaf_scan.h"
#include "tree/bd_tree.h"
#include "tree/kd_tree.h"

namespace qel_search {

// A subtree that a depth-first search has still to enter, with the lower bound of
// its distance from the query. The searches walk with a stack of these instead of
// recursing, so that the C stack stays bounded however deep the tree is; popping
// the latest first visits the nodes in exactly the recursion's order.
struct Pending {
  QELkd_node* node;
  QELdistance boxDist;
  bool onlyIfCloser;  // entered only if it could still hold a closer point
};

// The stack's storage outlives a query when a workspace holds it, so that a
// batch allocates it once per thread.
class PendingStack {
 public:
  PendingStack() = default;
  ~PendingStack() {
    if (items_ != inlineItems_) delete[] items_;
  }
  PendingStack(const PendingStack&) = delete;
  PendingStack& operator=(const PendingStack&) = delete;

  size_t size() const { return size_; }
  void push(const Pending& p) {
    if (size_ == room_) grow();
    items_[size_++] = p;
  }
  Pending pop() { return items_[--size_]; }
  size_t bytesHeld() const { return items_ == inlineItems_ ? 0 : room_ * sizeof(Pending); }

 private:
  // A query of its own, with no workspace, needs no allocation for a tree up
  // to this many levels of pending subtrees.
  static const size_t INLINE_ITEMS = 64;

  void grow();
  Pending inlineItems_[INLINE_ITEMS];
  Pending* items_ = inlineItems_;
  size_t size_ = 0;
  size_t room_ = INLINE_ITEMS;
};

}  // namespace qel_search

// A running query's state, passed down by reference: a step reads a field
// through one pointer rather than a global through its address. A legacy
// query copies it from its search's globals and puts the counters back when
// it is done. `block` is the tree's coordinate block, or null (see
// QELkd_tree::pointBlock); `leafCoords` the tree's coordinates in leaf order,
// or null (see QELkd_tree::leafCoords), and `order` its pointIndex, against
// which a bucket's place in that run is measured.

// Where a query finds the tree's points: through the entries of pts, or the
// coordinate block they lead into in index order (see QELkd_tree::pointBlock),
// or, where the coordinates are in leaf order, a bucket's own run of them.
struct QELpointsView {
  QELptArray pts;
  QELpt block;            // or null
  QELpt leafCoords;       // point at position j of order lies at leafCoords + j * dim; or null
  const QELindex* order;  // the tree's pointIndex
};

inline QELpointsView qelPointsOf(const QELkd_tree& tree) {
  return {tree.points, tree.coordinateBlock(), tree.leafOrderedCoords(), tree.pointIndex};
}

// Only the entries: for a node step called on its own.
inline QELpointsView qelEntriesOf(QELptArray pts) { return {pts, nullptr, nullptr, nullptr}; }

// Standard search.
struct QELkdQuery {
  QELpt q;
  int dim;
  double maxErr;  // |1 + eps|
  QELkBest* best;
  QELpointsView points;
  int limit;  // points visited before the search stops; 0: no limit
  int visited;
  qel_search::PendingStack* stack;
};

// Priority search; its loop tests the visit limit.
struct QELprQuery {
  QELpt q;
  int dim;
  double maxErr;  // |1 + eps|
  QELkBest* best;
  QELpointsView points;
  QELboxQueue* queue;
  int limit;
  int visited;
};

// Fixed-radius search.
struct QELfrQuery {
  QELpt q;
  int dim;
  QELdistance radius;
  double maxErr;  // |1 + eps|
  QELkBest* best;
  QELpointsView points;
  int limit;
  int visited;
  int inRange;
  qel_search::PendingStack* stack;
};

// Hands visit every point of the leaf in bucket order, its index and its
// coordinates: from the bucket's own run where the coordinates are in leaf
// order, otherwise through the point array (or its block).
// visit is called from one place, which lets the compiler inline it at -O2.
template <class Query, class Visit>
inline void qelEachBucketPoint(const Query& s, const QELkd_leaf& leaf, Visit visit) {
  // The shared empty leaf's bucket is not a stretch of the tree's pointIndex.
  if (leaf.count == 0) return;
  const QELpointsView& v = s.points;
  QELpt run = v.leafCoords != nullptr
                  ? v.leafCoords + static_cast<size_t>(leaf.bucket - v.order) * s.dim
                  : nullptr;
  for (int i = 0; i < leaf.count; i++) {
    QELindex idx = leaf.bucket[i];
    QELpt p = run != nullptr ? run + static_cast<size_t>(i) * s.dim
                             : qel_scan::pointAt(v.pts, v.block, idx, s.dim);
    visit(idx, p);
  }
}

// The leaf step of the two nearest-neighbour searches: every point closer than
// the list's worst is offered to it.
template <class Query>
inline void qelScanForNearest(Query& s, const QELkd_leaf& leaf) {
  QELdistance cutoff = s.best->worstKey();
  qelEachBucketPoint(s, leaf, [&](QELindex idx, QELpt p) {
    QELdistance dist;
    if (qel_scan::withinCutoff(s.q, p, s.dim, cutoff, dist)) {
      s.best->add(dist, idx);
      cutoff = s.best->worstKey();
    }
  });
  s.visited += leaf.count;
}

// A cut or a shrink as a query sees it: the child to enter first with its box
// distance, and the other child with its own.
struct QELchildOrder {
  QELkd_node* nearChild;
  QELdistance nearDist;
  QELkd_node* farChild;
  QELdistance farDist;
};

// The child on the query's side comes first (the high one when the query lies
// on the cut); the far child's distance replaces the cutting coordinate's
// share of the parent's, its excess, by the distance to the plane.
inline QELchildOrder qelCutSides(const QELkd_split& cut, QELpt q, QELdistance boxDist) {
  double qc = q[cut.cutDim];
  double offset = qc - cut.cutVal;
  if (offset < 0) {
    return {cut.lowChild, boxDist, cut.highChild,
            qel_scan::farChildDist(offset, qel_scan::excessBelow(cut.loBound, qc), boxDist)};
  }
  return {cut.highChild, boxDist, cut.lowChild,
          qel_scan::farChildDist(offset, qel_scan::excessAbove(cut.hiBound, qc), boxDist)};
}

// The nearer of the inner box and the rest comes first; ties go to the inner child.
QELchildOrder qelShrinkSides(const QELbd_shrink& node, QELpt q, QELdistance boxDist);

// A shrink as the depth-first searches enter it: the nearer side at once, the
// other left on the stack, to be entered in any case once the first is done.
// Most shrinks have the shared empty leaf on one side, and entering it does
// nothing: it is passed over, which leaves the visits as they were.
template <class Query>
inline void qelEnterShrink(Query& s, QELkd_node*& node, QELdistance& boxDist) {
  QELchildOrder c = qelShrinkSides(*static_cast<QELbd_shrink*>(node), s.q, boxDist);
  if (c.nearChild == KD_TRIVIAL) {
    node = c.farChild;
    boxDist = c.farDist;
    return;
  }
  if (c.farChild != KD_TRIVIAL) s.stack->push(qel_search::Pending{c.farChild, c.farDist, false});
  node = c.nearChild;
  boxDist = c.nearDist;
}

// Runs each search from node, whose cell lies at least boxDist from the query,
// taking node as of the given kind (its own virtual step knows its class even
// where its kind field does not say). Nodes below it of classes the library
// did not make take their own virtual steps.
void qelKdWalk(QELkdQuery& s, QELkd_node* node, QELdistance boxDist, QELkd_node::Kind kind);
void qelPrWalk(QELprQuery& s, QELkd_node* node, QELdistance boxDist, QELkd_node::Kind kind);
void qelFrWalk(QELfrQuery& s, QELkd_node* node, QELdistance boxDist, QELkd_node::Kind kind);

// The node steps called on their own: each runs its search from node for the
// query that the search's globals describe, reading the points through their
// entries, and puts the counters back.
void qelKdStepFromGlobals(QELkd_node* node, QELdistance boxDist, QELkd_node::Kind kind);
void qelPrStepFromGlobals(QELkd_node* node, QELdistance boxDist, QELkd_node::Kind kind);
void qelFrStepFromGlobals(QELkd_node* node, QELdistance boxDist, QELkd_node::Kind kind);

// A node of a class the library did not make takes its search's virtual step,
// which reads the search's globals: a query sets them for the step while it
// holds this lock, so that queries on other threads wait meanwhile. Recursive,
// since such a step may reach another such node below it.
std::recursive_mutex& qelForeignStepLock();

// The step of such a node in one search: the query's state goes into the
// search's globals and comes back out, with the counters, by Swap (which
// exchanges the two, so that the same call does both).
template <class Query, void (*Swap)(Query&), void (QELkd_node::*Step)(QELdistance)>
inline void qelStepForeign(Query& s, QELkd_node* node, QELdistance boxDist) {
  std::lock_guard<std::recursive_mutex> hold(qelForeignStepLock());
  Swap(s);
  (node->*Step)(boxDist);
  Swap(s);
}

// The priority search's loop: boxes leave the queue nearest first until none
// could hold a closer point or the visit limit is passed.
void qelPrDrain(QELprQuery& s);

#endif
