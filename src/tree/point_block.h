// Finding a point's coordinates during construction (internal to the tree folder).
#ifndef VORN_TREE_POINT_BLOCK_H
#define VORN_TREE_POINT_BLOCK_H

#include "core/point_address.h"
#include "core/types.h"

namespace qel_build {

// While a tree is built over an array whose point i starts at coordinate i x dim
// of one block (as qelAllocPts makes them), the partitions and rules compute a
// point's address instead of loading its entry: one dependent cache miss fewer
// per point and pass. Any other array is read through its entries.
struct PointBlock {
  QELptArray array = nullptr;
  QELpt block = nullptr;
  int dim = 0;
};
extern PointBlock activeBlock;

inline QELpt pointOf(QELptArray pa, QELindex idx) {
  if (pa == activeBlock.array)
    return activeBlock.block + static_cast<size_t>(idx) * activeBlock.dim;
  return pa[idx];
}

// Makes a tree's block the active one for the scope of its construction.
class BlockScope {
 public:
  BlockScope(QELptArray pa, QELpt block, int dim) {
    if (block != nullptr) activeBlock = PointBlock{pa, block, dim};
  }
  ~BlockScope() { activeBlock = PointBlock(); }
  BlockScope(const BlockScope&) = delete;
  BlockScope& operator=(const BlockScope&) = delete;
};

}  // namespace qel_build

#endif
