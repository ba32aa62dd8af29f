// Closed axis-aligned rectangle owning its two corner points.
#ifndef VORN_CORE_RECT_H
#define VORN_CORE_RECT_H

#include "core/points.h"

class QELorthRect {
 public:
  QELpt lo;
  QELpt hi;

  explicit QELorthRect(int dim) : lo(qelAllocPt(dim, 0.0)), hi(qelAllocPt(dim, 0.0)) {}
  QELorthRect(int dim, QELpt l, QELpt h) : lo(qelCopyPt(dim, l)), hi(qelCopyPt(dim, h)) {}
  ~QELorthRect() {
    qelDeallocPt(lo);
    qelDeallocPt(hi);
  }
  QELorthRect(const QELorthRect&) = delete;             // corners are owned: use
  QELorthRect& operator=(const QELorthRect&) = delete;  // qelAssignRect instead

  // Both bounds are inclusive; a NaN coordinate fails neither comparison.
  QELbool inside(int dim, QELpt p) const;
};

// Copies the corner coordinates; each rectangle keeps its own corner points.
void qelAssignRect(int dim, QELorthRect& dest, const QELorthRect& source);

#endif
