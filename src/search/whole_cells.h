// Cells whose every point lies within a counting query's radius, counted
// without scanning their buckets (internal to the search folder).
#ifndef VORN_SEARCH_WHOLE_CELLS_H
#define VORN_SEARCH_WHOLE_CELLS_H

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "search/inline_stack.h"
#include "search/walk.h"

namespace qel_search {

// How far, along a cell's way down, the farthest point of the cell can lie
// from the query: the sum `far` of the root box's farthest sides, one term per
// coordinate, updated at each of `cuts` cuts (see WholeCells).
struct FarBound {
  QELdistance far;
  int32_t cuts;
};

// A subtree the counting walk has still to enter, with its far bound.
struct PendingCounted {
  QELkd_node* node;
  QELdistance boxDist;
  FarBound bound;
  bool onlyIfCloser;
};
typedef InlineStack<PendingCounted, 64> CountingStack;

// Why a cell taken whole holds no point that the walk would not count, and
// none that it would count elsewhere. u = 2^-53.
//
// For a cell and the query q, let a_j = fl max(|q_j - lo_j|, |q_j - hi_j|) on
// each coordinate: rounding is monotone, so every point p of the closed cell
// has fl|q_j - p_j| <= a_j, and its distance D as qelDist sums it is at most
// (sum a_j) (1 + 2 d u). The walk keeps the sum incrementally: the root box's
// terms summed, then at each cut on coordinate k the cut's term for
// [loBound, hiBound] taken off and the child's added. A shrink keeps its
// parent's sum: both its parts lie in the parent's cell, so the sum stays
// at least that of the part's own terms. In exact arithmetic the sum T
// never grows and bounds sum a_j; each rounded step adds an error of at most
// 3 u (T_root + error), so after F cuts the computed far differs from T by at
// most (4 d + 8 F) u far_root, while that is far below 1.
//
// A cell is taken whole when fl((far + (4 d + 8 F) u far_root) m h) <= radius,
// m = max(1, |1 + eps|), h = 1 + 8 (d + 2^32) u: then T m <= radius
// (1 - 4 (d + 2^32) u). So every point's D is within the radius, and every box
// below the cell, whose distance b the walk computes with at most
// 2 (d + F') rounded steps (see roundingFactor, F' < 2^32), has
// fl(b |1 + eps|) <= radius: the first walk would enter every one of them and
// pass over none within rounding of the bound, and the finishing walk (see
// depth_first.cpp) takes them as searched and scans none of their leaves
// again. The count is thus the one the walk would give, for any eps.
//
// The points below a node of the library's own fill one stretch of the tree's
// pointIndex (its builders and its dump reader lay out each subtree so, the
// low or inner child's before the high or outer child's): its count is the
// stretch's length, less one where the query skips its own point (a
// self-join's, at a known position) and the point lies in the stretch.
class WholeCells {
 public:
  // For the query s in the tree's box [lo, hi]; skipAt: the position in the
  // tree's pointIndex of the point s skips, or -1 when it skips none. A query
  // that keeps points only from an index on, or skips a point at a position
  // not known, takes no cell whole.
  WholeCells(const Query& s, QELpt lo, QELpt hi, QELindex skipAt);

  FarBound root() const { return FarBound{rootFar_, 0}; }
  // The bound of the high or the low child of the cut.
  FarBound child(const FarBound& parent, const QELkd_split& cut, QELpt q, bool high) const {
    double qc = q[cut.cutDim];
    QELdistance side =
        high ? farSide(qc, cut.cutVal, cut.hiBound) : farSide(qc, cut.loBound, cut.cutVal);
    return FarBound{(parent.far - farSide(qc, cut.loBound, cut.hiBound)) + side, parent.cuts + 1};
  }
  // How many points of the node the query counts, when they all lie within
  // the radius; otherwise -1.
  int wholeCount(const FarBound& bound, const QELkd_node* node) const {
    double steps = 4.0 * dim_ + 8.0 * bound.cuts;
    if (!enabled_ || !((bound.far + steps * slackPerStep_) * factor_ <= radius_)) return -1;
    return countOf(node);
  }
  // Whether a leaf that is not whole may be counted from its run of
  // coordinates in leaf order, without reading its indices (see countInRun).
  bool countsRuns() const { return enabled_ && leafCoords_ != nullptr; }
  // 1 where the query's own point lies at positions [at, at + count) and is
  // within the radius, so that a count of the run took it in; otherwise 0.
  int ownIn(const Query& s, QELindex at, int count) const {
    if (skipAt_ < at || skipAt_ >= at + count) return 0;
    QELdistance dist;
    return withinCutoff(s.q, leafCoords_ + static_cast<size_t>(skipAt_) * s.dim, s.dim, s.radius,
                        dist)
               ? 1
               : 0;
  }

 private:
  // How far the farther end of [lo, hi] lies from qc.
  static QELdistance farSide(double qc, double lo, double hi) {
    return std::max(std::fabs(qc - lo), std::fabs(qc - hi));
  }
  // The points of the node the query counts, or -1 where its stretch is not known.
  int countOf(const QELkd_node* node) const;

  bool enabled_;
  QELdistance rootFar_;
  double slackPerStep_;  // u far_root
  double factor_;        // m h
  int dim_;
  QELdistance radius_;
  const QELindex* order_;
  QELpt leafCoords_;
  QELindex skipAt_;
};

}  // namespace qel_search

#endif
