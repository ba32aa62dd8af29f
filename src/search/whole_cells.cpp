#include "search/whole_cells.h"

#include <algorithm>
#include <cmath>

#include "tree/bd_tree.h"

namespace qel_search {

namespace {

const double UNIT_ROUNDOFF = 0x1p-53;

// The first (or last) non-empty leaf below node, following the low or inner
// children first (or the high or outer ones); null where the way meets a node
// of a class the library did not make, or ends in the shared empty leaf.
const QELkd_leaf* endLeaf(const QELkd_node* node, bool last) {
  for (;;) {
    const QELkd_node *first, *second;
    switch (node->kind) {
      case QELkd_node::NODE_LEAF: {
        const QELkd_leaf* leaf = static_cast<const QELkd_leaf*>(node);
        return leaf->count > 0 ? leaf : nullptr;
      }
      case QELkd_node::NODE_SPLIT: {
        const QELkd_split* cut = static_cast<const QELkd_split*>(node);
        first = cut->lowChild;
        second = cut->highChild;
        break;
      }
      case QELkd_node::NODE_SHRINK: {
        const QELbd_shrink* shrink = static_cast<const QELbd_shrink*>(node);
        first = shrink->inChild;
        second = shrink->outChild;
        break;
      }
      default: return nullptr;
    }
    if (last) std::swap(first, second);
    node = first != KD_TRIVIAL ? first : second;
  }
}

}  // namespace

WholeCells::WholeCells(const Query& s, QELpt lo, QELpt hi, QELindex skipAt)
    : enabled_(s.from == 0 && (s.skip == QEL_NO_INDEX || skipAt >= 0) &&
               s.points.order != nullptr && lo != nullptr),
      rootFar_(0.0),
      dim_(s.dim > 0 ? s.dim : 0),
      radius_(s.radius),
      order_(s.points.order),
      leafCoords_(s.points.leafCoords),
      skipAt_(s.skip == QEL_NO_INDEX ? -1 : skipAt) {
  for (int j = 0; enabled_ && j < dim_; j++) rootFar_ += farSide(s.q[j], lo[j], hi[j]);
  slackPerStep_ = UNIT_ROUNDOFF * rootFar_;
  factor_ = std::max(1.0, s.maxErr) * (1.0 + 8.0 * (dim_ + 0x1p32) * UNIT_ROUNDOFF);
}

int WholeCells::countOf(const QELkd_node* node) const {
  const QELkd_leaf* first = endLeaf(node, false);
  const QELkd_leaf* last = endLeaf(node, true);
  if (first == nullptr || last == nullptr) return -1;
  QELindex begin = static_cast<QELindex>(first->bucket - order_);
  QELindex end = static_cast<QELindex>(last->bucket - order_) + last->count;
  return end - begin - (skipAt_ >= begin && skipAt_ < end ? 1 : 0);
}

}  // namespace qel_search
