// Steps shared by the splitting rules (internal to the rule files).
#ifndef VORN_TREE_SPLIT_COMMON_H
#define VORN_TREE_SPLIT_COMMON_H

#include "core/rect.h"

namespace qel_tree {

inline double sideLength(const QELorthRect& bnds, int d) { return bnds.hi[d] - bnds.lo[d]; }

// The longest side length; only a strictly longer side replaces the current one.
inline double longestSide(const QELorthRect& bnds, int dim) {
  double longest = sideLength(bnds, 0);
  for (int d = 1; d < dim; d++) {
    if (sideLength(bnds, d) > longest) longest = sideLength(bnds, d);
  }
  return longest;
}

// After a plane split, brings the low side as close to half of the points as the
// points lying on the cut allow.
inline int balancedCount(int n, int numBelow, int numNotAbove) {
  if (numBelow > n / 2) return numBelow;
  if (numNotAbove < n / 2) return numNotAbove;
  return n / 2;
}

}  // namespace qel_tree

#endif
