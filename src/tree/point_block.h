// Finding a point's coordinates during construction (internal to the tree folder).
#ifndef VORN_TREE_POINT_BLOCK_H
#define VORN_TREE_POINT_BLOCK_H

#include <algorithm>
#include <cstddef>
#include <utility>

#include "core/point_address.h"
#include "core/types.h"

namespace qel_tree {

// The points a construction reads. When the array lies in one block as
// qelAllocPts makes it (point i at coordinate i x dim), the partitions and rules
// compute a point's address instead of loading its entry: one dependent cache
// miss fewer per point and pass. Any other array is read through its entries.
//
// When rowsOf is set (the index array the construction orders), the block's
// rows travel with the indices instead: the point at entry p of that array
// is row p - rowsOf, and every exchange of two entries exchanges their rows.
// The passes then read the rows one after the other rather than wherever the
// indices lead, and the block ends in the order of the leaves. Since the row
// at an entry always holds the point its index names, every rule sees the
// same coordinates in the same places and makes the same exchanges.
// Small enough to pass by value, which keeps it in registers in the hot loops.
struct PointBlock {
  QELptArray array;
  QELpt block;  // null: read the entries
  int dim;
  const QELindex* rowsOf = nullptr;

  explicit PointBlock(QELptArray pa, QELpt b = nullptr, int d = 0) : array(pa), block(b), dim(d) {}
  // Point idx, for a block whose rows stay in index order.
  QELpt operator[](QELindex idx) const { return qel_core::pointAt(array, block, idx, dim); }
  // The point whose index lies at entry.
  QELpt at(const QELindex* entry) const {
    if (rowsOf != nullptr) return block + static_cast<size_t>(entry - rowsOf) * dim;
    return (*this)[*entry];
  }
};

// The two ways to the point at an entry, for loops that choose once (see
// withPoints) rather than at every point.
struct IndexedPoints {
  PointBlock pts;
  QELpt at(const QELindex* entry) const { return pts[*entry]; }
  void exchange(QELindex* a, QELindex* b) const { std::swap(*a, *b); }
};

struct FollowingRows {
  QELpt block;
  const QELindex* rowsOf;
  int dim;
  QELpt at(const QELindex* entry) const {
    return block + static_cast<size_t>(entry - rowsOf) * dim;
  }
  void exchange(QELindex* a, QELindex* b) const {
    std::swap(*a, *b);
    std::swap_ranges(at(a), at(a) + dim, at(b));
  }
};

// Runs work with the reader that fits pts.
template <class Work>
auto withPoints(PointBlock pts, Work work) {
  if (pts.rowsOf != nullptr) return work(FollowingRows{pts.block, pts.rowsOf, pts.dim});
  return work(IndexedPoints{pts});
}

}  // namespace qel_tree

#endif
