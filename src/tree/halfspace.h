// Axis-aligned half-space: the walls with which a shrink node cuts out its inner box.
#ifndef VORN_TREE_HALFSPACE_H
#define VORN_TREE_HALFSPACE_H

#include <cmath>

#include "core/types.h"

class QELorthHalfSpace {
 public:
  // The double first: 16 bytes a wall rather than 24, and a shrink's walls,
  // which a search reads at every shrink it enters, take fewer cache lines.
  double cutVal = 0.0;
  int cutDim = 0;
  int side = 0;  // +1: at and above cutVal; -1: at and below; 0: everything

  QELorthHalfSpace() = default;
  QELorthHalfSpace(int cd, double cv, int sd) : cutVal(cv), cutDim(cd), side(sd) {}

  // A point on the hyperplane is never excluded.
  bool excludes(QELpt p) const { return (p[cutDim] - cutVal) * static_cast<double>(side) < 0; }
  // The L1 share of the distance from p to the hyperplane.
  QELdistance distTo(QELpt p) const { return std::fabs(p[cutDim] - cutVal); }
};

typedef QELorthHalfSpace* QELorthHSArray;

#endif
