// Where a point's coordinates lie (internal to the library).
#ifndef VORN_CORE_POINT_ADDRESS_H
#define VORN_CORE_POINT_ADDRESS_H

#include <cstddef>

#include "core/types.h"

namespace qel_core {

// Point idx of pts. When pts is laid out as qelAllocPts lays it out, block is
// its coordinate block and the address is computed, saving the dependent load
// of the entry; with block null the entry is read.
inline QELpt pointAt(QELptArray pts, QELpt block, QELindex idx, int dim) {
  return block != nullptr ? block + static_cast<size_t>(idx) * dim : pts[idx];
}

}  // namespace qel_core

#endif
