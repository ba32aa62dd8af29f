// The steps of the two midpoint rules, shared by the rules themselves and by the
// kd-tree builder that measures each cell's spreads while splitting its parent
// (internal to the tree folder).
#ifndef VORN_TREE_MIDPT_RULE_H
#define VORN_TREE_MIDPT_RULE_H

#include "core/rect.h"
#include "tree/kd_tree.h"

namespace qel_midpt {

// The side a cell is cut on and the extent of its points along that side.
struct CutSide {
  int cutDim = 0;
  double lowest = 0.0;
  double highest = 0.0;
};

// Collects the cell's long sides from side d on, at most maxSides of them,
// leaving d after the last side looked at.
int longSides(const QELorthRect& cell, int dim, double threshold, int& d, int* sides,
              int maxSides);

// The length from which a side of the cell counts as long.
double longThreshold(const QELorthRect& cell, int dim);

// Offered the long sides in increasing order with the points' extent on each,
// keeps the one along which they spread most; the initial best of -1 lets even
// a spread of 0 win, and ties go to the lowest coordinate.
class MostSpread {
 public:
  void offer(int d, double lowest, double highest) {
    double s = highest - lowest;
    if (s > best_) {
      best_ = s;
      side_ = CutSide{d, lowest, highest};
      measured_ = true;
    }
  }
  // False when no side won (no long side, or NaN spreads).
  bool measured() const { return measured_; }
  const CutSide& side() const { return side_; }

 private:
  double best_ = -1.0;
  CutSide side_;
  bool measured_ = false;
};

// The rules' choice of side, measured over the cell's points.
CutSide longSideOfMostSpread(QELptArray pa, QELindexArray indices, const QELorthRect& cell, int n,
                             int dim);

// Where the rule cuts the chosen side: its midpoint, or for the sliding rule
// the nearest point when the midpoint misses them all.
double cutValue(bool sliding, const QELorthRect& cell, const CutSide& side);

// How many points the rule sends low after the plane split at cutValue.
int lowCount(bool sliding, const QELorthRect& cell, const CutSide& side, int n, int numBelow,
             int numNotAbove);

// The subtree that rkd_tree builds with midpt_split (sliding false) or
// sl_midpt_split (sliding true), node for node the same.
QELkd_ptr measuredTree(QELptArray pa, QELindexArray indices, int n, int dim, int bsp,
                       QELorthRect& box, bool sliding);

}  // namespace qel_midpt

#endif
