// A running query's state and the steps the three searches' walks share
// (internal to the search folder).
#ifndef VORN_SEARCH_WALK_H
#define VORN_SEARCH_WALK_H

#include <cstddef>
#include <stdexcept>

#include "core/kbest.h"
#include "search/box_queue.h"
#include "search/found_lists.h"
#include "search/leaf_scan.h"
#include "search/query.h"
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

// Where a query finds the tree's points: through the entries of pts, or the
// coordinate block they lead into in index order (see QELkd_tree::pointBlock),
// or, where the coordinates are in leaf order, a bucket's own run of them.
struct PointsView {
  QELptArray pts;
  QELpt block;            // or null
  QELpt leafCoords;       // point at position j of order lies at leafCoords + j * dim; or null
  const QELindex* order;  // the tree's pointIndex
};

inline PointsView pointsOf(const QELkd_tree& tree) {
  return {tree.points, tree.coordinateBlock(), tree.leafOrderedCoords(), tree.pointIndex};
}

// Only the entries: for a node step called on its own.
inline PointsView entriesOf(QELptArray pts) { return {pts, nullptr, nullptr, nullptr}; }

// A running query's state, passed down by reference: a step reads a field
// through one pointer rather than a global through its address. Each search
// reads the fields it needs: the depth-first ones the stack, the fixed-radius
// one the radius and inRange, the priority one the queue.
struct Query {
  QELpt q;
  int dim;
  double maxErr;  // |1 + eps|
  QELkBest* best;
  PointsView points;
  int limit;  // points visited before the search stops; 0: no limit
  int visited;
  QELdistance radius;  // inclusive
  int inRange;         // points within the radius, even beyond k
  PendingStack* stack;
  QELboxQueue* queue;
  QELindex skip = QEL_NO_INDEX;  // a point the query passes over: a self-join's own
  QELindex from = 0;             // the all-within jobs keep only points from this index on
  FoundLists* found = nullptr;   // where the collecting job puts what it keeps
};

// Runs one search of the kind params give over the whole tree, with the list,
// the stack (depth-first kinds) and the queue (priority kind, emptied by the
// caller) the caller provides: the one road of every query, legacy or batched.
QELqueryCounts searchTree(const QELkd_tree& tree, QELpt q, const QELsearchParams& params,
                          QELkBest& best, PendingStack* stack, QELboxQueue* queue);

// What qelCheckSearch refuses, for any target of numPoints points.
void checkParams(int numPoints, const QELsearchParams& params);

// Hands visit every point of the leaf in bucket order, its index and its
// coordinates: from the bucket's own run where the coordinates are in leaf
// order, otherwise through the point array (or its block).
// visit is called from one place, which lets the compiler inline it at -O2.
template <class Visit>
inline void eachBucketPoint(const Query& s, const QELkd_leaf& leaf, Visit visit) {
  // The shared empty leaf's bucket is not a stretch of the tree's pointIndex.
  if (leaf.count == 0) return;
  const PointsView& v = s.points;
  QELpt run = v.leafCoords != nullptr
                  ? v.leafCoords + static_cast<size_t>(leaf.bucket - v.order) * s.dim
                  : nullptr;
  for (int i = 0; i < leaf.count; i++) {
    QELindex idx = leaf.bucket[i];
    QELpt p =
        run != nullptr ? run + static_cast<size_t>(i) * s.dim : pointAt(v.pts, v.block, idx, s.dim);
    visit(idx, p);
  }
}

// A node of a class the library did not make takes its search's own virtual
// step, through the legacy layer (see legacy.h).
void stepForeignNearest(Query& s, QELkd_node* node, QELdistance boxDist);
void stepForeignPriority(Query& s, QELkd_node* node, QELdistance boxDist);
void stepForeignRadius(Query& s, QELkd_node* node, QELdistance boxDist);

// The k-nearest searches (standard and priority): every point closer than the
// list's worst is offered to it, and a far side is worth entering while its
// cell could still hold a closer point. The bound shrinks as the near side is
// searched, so a far side left for later is tested again when it is taken up.
struct Nearest {
  static const bool BOUND_SHRINKS = true;

  static void scanLeaf(Query& s, const QELkd_leaf& leaf) {
    QELdistance cutoff = s.best->worstKey();
    eachBucketPoint(s, leaf, [&](QELindex idx, QELpt p) {
      QELdistance dist;
      if (withinCutoff(s.q, p, s.dim, cutoff, dist) && idx != s.skip) {
        s.best->add(dist, idx);
        cutoff = s.best->worstKey();
      }
    });
    s.visited += leaf.count;
  }
  static bool worthEntering(const Query& s, QELdistance boxDist) {
    return boxDist * s.maxErr < s.best->worstKey();
  }
  static void stepOther(Query& s, QELkd_node* node, QELdistance boxDist) {
    stepForeignNearest(s, node, boxDist);
  }
};

// The fixed-radius search: every point within the radius is counted and
// offered, the list keeping the k smallest; a far side is entered when its
// cell reaches into the radius, which does not change while the search runs.
struct WithinRadius {
  static const bool BOUND_SHRINKS = false;

  static void scanLeaf(Query& s, const QELkd_leaf& leaf) {
    eachBucketPoint(s, leaf, [&](QELindex idx, QELpt p) {
      QELdistance dist;
      if (withinCutoff(s.q, p, s.dim, s.radius, dist) && idx != s.skip) {
        s.best->add(dist, idx);
        s.inRange++;
      }
    });
    s.visited += leaf.count;
  }
  static bool worthEntering(const Query& s, QELdistance boxDist) {
    return boxDist * s.maxErr <= s.radius;
  }
  static void stepOther(Query& s, QELkd_node* node, QELdistance boxDist) {
    stepForeignRadius(s, node, boxDist);
  }
};

// The all-within jobs: every point within the radius that the query keeps
// (not skip, from index `from` on) is counted, and with Collect added to the
// found lists; the cells they enter are the fixed-radius search's. A node of
// a class the library did not make has only the legacy searches' steps, which
// keep k points at most: a job cannot run on it, and says so.
template <bool Collect>
struct AllWithin {
  static const bool BOUND_SHRINKS = false;

  static void scanLeaf(Query& s, const QELkd_leaf& leaf) {
    eachBucketPoint(s, leaf, [&](QELindex idx, QELpt p) {
      QELdistance dist;
      if (withinCutoff(s.q, p, s.dim, s.radius, dist) && idx != s.skip && idx >= s.from) {
        if (Collect) s.found->add(dist, idx);
        s.inRange++;
      }
    });
    s.visited += leaf.count;
  }
  static bool worthEntering(const Query& s, QELdistance boxDist) {
    return WithinRadius::worthEntering(s, boxDist);
  }
  static void stepOther(Query&, QELkd_node*, QELdistance) {
    throw std::logic_error("the tree holds a node of a class the library did not make");
  }
};

// Runs each search from node, whose cell lies at least boxDist from the query,
// taking node as of the given kind (its own virtual step knows its class even
// where its kind field does not say). Nodes below it of classes the library
// did not make take their own virtual steps.
void walkNearest(Query& s, QELkd_node* node, QELdistance boxDist, QELkd_node::Kind kind);
void walkWithinRadius(Query& s, QELkd_node* node, QELdistance boxDist, QELkd_node::Kind kind);
void walkCollecting(Query& s, QELkd_node* node, QELdistance boxDist, QELkd_node::Kind kind);
void walkCounting(Query& s, QELkd_node* node, QELdistance boxDist, QELkd_node::Kind kind);
void walkPriority(Query& s, QELkd_node* node, QELdistance boxDist, QELkd_node::Kind kind);

// The priority search's loop: boxes leave the queue nearest first until none
// could hold a closer point or the visit limit is passed.
void drainPriority(Query& s);

// A cut or a shrink as a query sees it: the child to enter first with its box
// distance, and the other child with its own.
struct ChildOrder {
  QELkd_node* nearChild;
  QELdistance nearDist;
  QELkd_node* farChild;
  QELdistance farDist;
};

// The child on the query's side comes first (the high one when the query lies
// on the cut); the far child's distance replaces the cutting coordinate's
// share of the parent's, its excess, by the distance to the plane.
inline ChildOrder cutSides(const QELkd_split& cut, QELpt q, QELdistance boxDist) {
  double qc = q[cut.cutDim];
  double offset = qc - cut.cutVal;
  if (offset < 0) {
    return {cut.lowChild, boxDist, cut.highChild,
            farChildDist(offset, excessBelow(cut.loBound, qc), boxDist)};
  }
  return {cut.highChild, boxDist, cut.lowChild,
          farChildDist(offset, excessAbove(cut.hiBound, qc), boxDist)};
}

// The nearer of the inner box and the rest comes first; ties go to the inner child.
ChildOrder shrinkSides(const QELbd_shrink& node, QELpt q, QELdistance boxDist);

}  // namespace qel_search

#endif
