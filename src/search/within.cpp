#include "search/within.h"

#include <cmath>
#include <stdexcept>

#include "tree/geometry.h"

namespace {

using qel_search::Pending;

struct Collect {
  QELpt q;
  int dim;
  double maxErr;
  QELpointsView points;
  const qel_search::WithinQuery* w;
  qel_search::FoundLists* lists;
  qel_search::PendingStack* stack;
  int inRange;
};

void scanLeaf(Collect& s, const QELkd_leaf& leaf) {
  qelEachBucketPoint(s, leaf, [&](QELindex idx, QELpt p) {
    QELdistance dist;
    if (qel_scan::withinCutoff(s.q, p, s.dim, s.w->radius, dist) && s.w->keeps(idx)) {
      if (s.lists != nullptr) s.lists->add(dist, idx);
      s.inRange++;
    }
  });
}

void descend(Collect& s, QELkd_node* node, QELdistance boxDist, QELkd_node::Kind kind) {
  for (;;) {
    switch (kind) {
      case QELkd_node::NODE_LEAF: scanLeaf(s, *static_cast<QELkd_leaf*>(node)); return;
      case QELkd_node::NODE_SPLIT: {
        QELchildOrder c = qelCutSides(*static_cast<QELkd_split*>(node), s.q, boxDist);
        if (c.farDist * s.maxErr <= s.w->radius)
          s.stack->push(Pending{c.farChild, c.farDist, false});
        node = c.nearChild;
        kind = node->kind;
        break;
      }
      case QELkd_node::NODE_SHRINK:
        qelEnterShrink(s, node, boxDist);
        kind = node->kind;
        break;
      default: throw std::logic_error("a node of a class the library did not make cannot collect");
    }
  }
}

}  // namespace

int qel_search::treeWithin(const QELkd_tree& tree, const WithinQuery& w, FoundLists* lists,
                           WithinWorkspace& workspace) {
  if (tree.root == nullptr) return 0;
  Collect s{w.q, tree.dim, std::fabs(1.0 + w.eps), qelPointsOf(tree),
            &w,  lists,    &workspace.stack,       0};
  descend(s, tree.root, qelBoxDistance(w.q, tree.boxLo, tree.boxHi, tree.dim), tree.root->kind);
  while (s.stack->size() > 0) {
    Pending p = s.stack->pop();
    descend(s, p.node, p.boxDist, p.node->kind);
  }
  return s.inRange;
}
