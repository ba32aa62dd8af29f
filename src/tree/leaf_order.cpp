#include "tree/leaf_order.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace {

QELpt row(QELpt block, size_t position, int dim) { return block + position * dim; }

// Puts old row order[j] at row j for every j by following each cycle of the
// permutation once: a row is read just before it is overwritten, and the
// cycle's first row waits in one point's worth of scratch.
void permuteRows(QELpt block, const QELindex* order, int n, int dim) {
  std::vector<bool> placed(static_cast<size_t>(n), false);
  std::vector<QELcoord> first(static_cast<size_t>(dim));
  for (int start = 0; start < n; start++) {
    if (placed[start]) continue;
    std::copy_n(row(block, start, dim), dim, first.begin());
    int to = start;
    for (;;) {
      placed[to] = true;
      int from = order[to];
      if (from == start) break;
      std::copy_n(row(block, from, dim), dim, row(block, to, dim));
      to = from;
    }
    std::copy_n(first.begin(), dim, row(block, to, dim));
  }
}

// The block's rows are in leaf order: the entries, if any, follow them.
void pointEntriesAt(QELkd_tree& tree, QELpt block) {
  if (tree.points == nullptr) return;
  for (int j = 0; j < tree.numPoints; j++)
    tree.points[tree.pointIndex[j]] = row(block, j, tree.dim);
}

}  // namespace

QELpt qelStoreInLeafOrder(QELkd_tree& tree) {
  if (tree.leafCoords != nullptr) return tree.leafCoords;
  QELpt block = tree.pointBlock;
  if (block == nullptr) return nullptr;
  permuteRows(block, tree.pointIndex, tree.numPoints, tree.dim);
  pointEntriesAt(tree, block);
  tree.pointBlock = nullptr;
  tree.leafCoords = block;
  return block;
}

// Row j goes to row order[j], each cycle followed once: the row in hand is
// swapped with the one at its destination, which is then the row in hand.
void qelRestoreIndexOrder(QELpt block, const QELindex* order, int n, int dim) {
  std::vector<bool> placed(static_cast<size_t>(n), false);
  std::vector<QELcoord> carried(static_cast<size_t>(dim));
  for (int start = 0; start < n; start++) {
    if (placed[start]) continue;
    std::copy_n(row(block, start, dim), dim, carried.begin());
    int from = start;
    do {
      int to = order[from];
      std::swap_ranges(carried.begin(), carried.end(), row(block, to, dim));
      placed[to] = true;
      from = to;
    } while (from != start);
  }
}
