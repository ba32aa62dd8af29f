/*
 * Tests points against boxes and copies boxes, over dim coordinates that both corners must hold;
 * dim 0 accepts every point.
 */
#include "core/rect.h"

QELbool QELorthRect::inside(int dim, QELpt p) const {
  for (int i = 0; i < dim; i++) {
    if (p[i] < lo[i] || p[i] > hi[i]) return QELfalse;
  }
  return QELtrue;
}

void qelAssignRect(int dim, QELorthRect& dest, const QELorthRect& source) {
  for (int i = 0; i < dim; i++) {
    dest.lo[i] = source.lo[i];
    dest.hi[i] = source.hi[i];
  }
}
