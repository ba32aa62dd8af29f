// Finding a point's coordinates during construction (internal to the tree folder).
#ifndef VORN_TREE_POINT_BLOCK_H
#define VORN_TREE_POINT_BLOCK_H

#include "core/point_address.h"
#include "core/types.h"

namespace qel_tree {

// The points a construction reads. When the array lies in one block as
// qelAllocPts makes it (point i at coordinate i x dim), the partitions and rules
// compute a point's address instead of loading its entry: one dependent cache
// miss fewer per point and pass. Any other array is read through its entries.
// Small enough to pass by value, which keeps it in registers in the hot loops.
struct PointBlock {
  QELptArray array;
  QELpt block;  // null: read the entries
  int dim;

  explicit PointBlock(QELptArray pa, QELpt b = nullptr, int d = 0) : array(pa), block(b), dim(d) {}
  QELpt operator[](QELindex idx) const { return qel_core::pointAt(array, block, idx, dim); }
};

}  // namespace qel_tree

#endif
