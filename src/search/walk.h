// A running query's state and the steps the three searches' walks share
// (internal to the search folder).
#ifndef VORN_SEARCH_WALK_H
#define VORN_SEARCH_WALK_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "core/kbest.h"
#include "search/box_queue.h"
#include "search/cells.h"
#include "search/found_lists.h"
#include "search/inline_stack.h"
#include "search/leaf_scan.h"
#include "search/query.h"
#include "tree/bd_tree.h"
#include "tree/kd_tree.h"

namespace qel_search {

struct PendingCounted;
class WholeCells;

// A subtree that a depth-first search has still to enter, with the lower bound of
// its distance from the query. The searches walk with a stack of these instead of
// recursing, so that the C stack stays bounded however deep the tree is; popping
// the latest first visits the nodes in exactly the recursion's order.
struct Pending {
  QELkd_node* node;
  QELdistance boxDist;
  bool onlyIfCloser;  // entered only if it could still hold a closer point
};

// The same for a walk that keeps its path (see CellPath), with the node's
// cell: the path's first `height` steps, then `step` (the cut or the shrink it
// is the far side or the inner box of) when not null.
struct PendingOnPath {
  QELkd_node* node;
  QELdistance boxDist;
  const QELkd_node* step;
  int32_t height;
  bool onlyIfCloser;
  bool searched;  // by the first walk (see depth_first.cpp)
};

// The stack's storage outlives a query when a workspace holds it, so that a
// batch allocates it once per thread. A query of its own, with no workspace,
// needs no allocation for a tree up to 64 levels of pending subtrees.
typedef InlineStack<Pending, 64> PendingStack;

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

// A query's note of the boxes it passed over within rounding of the bound
// (see noteFactor).
struct Reach {
  double factor;              // |1 + eps| (1 - 2 (d + 2^32) u)
  QELdistance nearestPassed;  // of those passed over within rounding; QEL_DIST_MAX: none
};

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
  Reach reach;
  CellPath* path;                // the finishing walk's way down
  QELindex skip = QEL_NO_INDEX;  // a point the query passes over: a self-join's own
  QELindex from = 0;             // the all-within jobs keep only points from this index on
  FoundLists* found = nullptr;   // where the collecting job puts what it keeps
  bool metForeign = false;       // the counting walk passed a node it cannot count
};

// Why the pruning tests never lose a point of an exact search (eps = 0) whose
// own distance is within the bound. u = 2^-53, the doubles' unit roundoff.
//
// For a cell and the query q, let c_j = fl|q_j - b_j| on each coordinate j on
// which q lies beyond the cell's side b_j, and 0 on the others. Rounding is
// monotone, so every point p of the closed cell has fl|q_j - p_j| >= c_j: the
// exact sum P of its terms is at least C = sum c_j, and its distance as
// qelDist sums it, D, with d - 1 rounded additions of terms >= 0, is at least
// P (1 - u)^(d-1) >= P (1 - (d - 1) u).
//
// A box distance b is a rounded sum as well: the terms c_j of the root's box
// (or of a shrink's inner box), then for each far side taken on the way down
// fl(|offset| - |excess|), the new side's c_j less the old side's (exactly
// those floats: a cut's bounds are its ancestors' cuts), rounded once and then
// added. Each term is >= 0 and the exact terms sum to at most C (an inner box
// leaves out the sides it shares with its parent), so with F far sides
// b <= C (1 + u)^m <= C / (1 - m u), m = d - 1 + 2F. The error grows with F,
// not with d alone: cuts closing in on copies of a point, as midpoint cuts do,
// take hundreds of far sides.
//
// The tests compare fl(b f) with the bound, f = 1 - 2 (d + F) u (exact for any
// int d and F below 2^51). As 1 / (1 + u) >= 1 - u,
// fl(b f) <= b f (1 + u) <= P f (1 + u) / (1 - m u) <= P (1 - (d - 1) u) <= D:
// a box holding a point within the radius, or nearer than the list's worst,
// passes the test. With eps > 0 f multiplies |1 + eps|.
//
// So a search enters a box when b |1 + eps| is within the bound, as it always
// did, and notes the nearest it passes over that the test with F = 2^32 would
// enter: a box within rounding of the bound for any way down of fewer than
// 2^32 far sides (a tree that deep would need more than 100 GB of nodes).
// Only when that box is still within rounding of the final bound does a
// second walk finish the search (see depth_first.cpp): from
// the same node, it keeps its path (see CellPath), whose length is F, enters
// what the first walk entered, passes over a box that fails the test, decides
// one within rounding of the bound on the sum, rounded as D is, of the doubles
// c_j of its cell, and scans only the leaves the first walk may not have. No
// point of the cell has a smaller D, and a cell of copies of one point has
// exactly their D, so copies at the bound are still passed over. A box whose
// way down took only sides within the final bound was searched by the first
// walk, which tested them against bounds no smaller. Visits change only for
// boxes within rounding of the bound; points keep their distances exactly as
// qelDist computes them.
double roundingFactor(const Query& s, double farSides);

// A query that has passed over no box yet.
inline void startReach(Query& s) {
  s.reach.factor = roundingFactor(s, 0x1p32);
  s.reach.nearestPassed = QEL_DIST_MAX;
}

// Runs one search of the kind params give over the whole tree, with the list,
// the stack (depth-first kinds), the queue (priority kind, emptied by the
// caller) and the room for the path that the caller provides: the one road of
// every query, legacy or batched.
QELqueryCounts searchTree(const QELkd_tree& tree, QELpt q, const QELsearchParams& params,
                          QELkBest& best, PendingStack* stack, QELboxQueue* queue, CellPath& path);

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
  // A leaf the first walk may have scanned (see depth_first.cpp): a point the
  // list holds is not offered again; one it let go is no nearer than its worst.
  static void scanLeafAgain(Query& s, const QELkd_leaf& leaf) {
    QELdistance cutoff = s.best->worstKey();
    eachBucketPoint(s, leaf, [&](QELindex idx, QELpt p) {
      QELdistance dist;
      if (withinCutoff(s.q, p, s.dim, cutoff, dist) && idx != s.skip && !holds(*s.best, idx)) {
        s.best->add(dist, idx);
        cutoff = s.best->worstKey();
      }
    });
    s.visited += leaf.count;
  }
  static bool holds(const QELkBest& best, QELindex idx) {
    for (int i = 0; i < best.numHeld; i++) {
      if (best.slots[i].info == idx) return true;
    }
    return false;
  }
  // Whether a box whose distance, times the factor, is `reach` may hold a
  // point the search keeps.
  static bool closeEnough(const Query& s, QELdistance reach) { return reach < s.best->worstKey(); }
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
  // The finish scans only leaves the first walk did not (see depth_first.cpp).
  static void scanLeafAgain(Query& s, const QELkd_leaf& leaf) { scanLeaf(s, leaf); }
  static bool closeEnough(const Query& s, QELdistance reach) { return reach <= s.radius; }
  static void stepOther(Query& s, QELkd_node* node, QELdistance boxDist) {
    stepForeignRadius(s, node, boxDist);
  }
};

// A node of a class the library did not make has only the legacy searches'
// steps, which keep k points at most: a job cannot run on it, and says so.
[[noreturn]] inline void refuseForeignNode() {
  throw std::logic_error("the tree holds a node of a class the library did not make");
}

// The all-within jobs: every point within the radius that the query keeps
// (not skip, from index `from` on) is counted, and with Collect added to the
// found lists; the cells they enter are the fixed-radius search's.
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
  // The finish scans only leaves the first walk did not (see depth_first.cpp).
  static void scanLeafAgain(Query& s, const QELkd_leaf& leaf) { scanLeaf(s, leaf); }
  static bool closeEnough(const Query& s, QELdistance reach) {
    return WithinRadius::closeEnough(s, reach);
  }
  static void stepOther(Query&, QELkd_node*, QELdistance) { refuseForeignNode(); }
};

// The exact decision for a box within rounding of the bound (see roundingFactor).
template <class Policy>
bool cellCloseEnough(Query& s, const QELkd_node* step) {
  return Policy::closeEnough(s, s.path->distance(s.q, step) * s.maxErr);
}

// Whether a box boxDist from the query is entered, noting one passed over
// within rounding of the bound.
// Most boxes tested lie beyond rounding of the bound: that test comes first.
template <class Policy>
inline bool worthEntering(Query& s, QELdistance boxDist) {
  if (!Policy::closeEnough(s, boxDist * s.reach.factor)) return false;
  if (Policy::closeEnough(s, boxDist * s.maxErr)) return true;
  if (boxDist < s.reach.nearestPassed) s.reach.nearestPassed = boxDist;
  return false;
}

// Whether the box boxDist from the query whose cell is the path's, narrowed
// by `step` when not null, may hold a point the search keeps.
template <class Policy>
inline bool worthEnteringOnPath(Query& s, QELdistance boxDist, const QELkd_node* step) {
  if (Policy::closeEnough(s, boxDist * s.maxErr)) return true;
  double farSides = static_cast<double>(s.path->height()) + (step != nullptr ? 1 : 0);
  if (!Policy::closeEnough(s, boxDist * roundingFactor(s, farSides))) return false;
  return cellCloseEnough<Policy>(s, step);
}

// Whether the box is likely to be entered: cheap, for fetching its node early.
// For the priority search, whether it is searched.
template <class Policy>
inline bool likelyEntered(const Query& s, QELdistance boxDist) {
  return Policy::closeEnough(s, boxDist * s.maxErr);
}

// Runs each search from node, whose cell lies at least boxDist from the query,
// taking node as of the given kind (its own virtual step knows its class even
// where its kind field does not say). Nodes below it of classes the library
// did not make take their own virtual steps.
void walkNearest(Query& s, QELkd_node* node, QELdistance boxDist, QELkd_node::Kind kind);
void walkWithinRadius(Query& s, QELkd_node* node, QELdistance boxDist, QELkd_node::Kind kind);
void walkCollecting(Query& s, QELkd_node* node, QELdistance boxDist, QELkd_node::Kind kind);
// The counting walk takes cells whole where it can (see whole_cells.h).
void walkCounting(Query& s, QELkd_node* node, QELdistance boxDist, QELkd_node::Kind kind,
                  InlineStack<PendingCounted, 64>& stack, const WholeCells& whole);
void walkPriority(Query& s, QELkd_node* node, QELdistance boxDist, QELkd_node::Kind kind);
// The finish of a priority search from the root (see drainPriority).
void finishPriority(Query& s, QELkd_node* root, QELdistance rootDist);

// The priority search's loop: boxes leave the queue nearest first until none
// could hold a closer point or the visit limit is passed; the root and its
// distance are where its finish starts.
void drainPriority(Query& s, QELkd_node* root, QELdistance rootDist);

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
