/*
 * Answers one radius query by filling a Query and running the collecting or the counting walk over
 * it, which leaves its total in inRange.
 */
#include "search/within.h"

#include <cmath>

#include "tree/geometry.h"

int qel_search::treeWithin(const QELkd_tree& tree, const WithinQuery& w, FoundLists* lists,
                           WithinWorkspace& workspace) {
  if (tree.root == nullptr) return 0;
  Query s{w.q,
          tree.dim,
          std::fabs(1.0 + w.eps),
          nullptr,
          pointsOf(tree),
          0,
          0,
          w.radius,
          0,
          &workspace.stack,
          nullptr,
          Reach{},
          &workspace.path};
  s.skip = w.skip;
  s.from = w.from;
  s.found = lists;
  startReach(s);
  workspace.path.start(tree.boxLo, tree.boxHi, tree.dim);
  QELdistance rootDist = qelBoxDistance(w.q, tree.boxLo, tree.boxHi, tree.dim);
  if (lists != nullptr) {
    walkCollecting(s, tree.root, rootDist, tree.root->kind);
  } else {
    // Comes after skip and from are set, since the constructor reads both: with from at 5, say, no
    // cell is taken whole.
    WholeCells whole(s, tree.boxLo, tree.boxHi, w.skipAt);
    walkCounting(s, tree.root, rootDist, tree.root->kind, workspace.counting, whole);
    if (s.metForeign) return -1;
  }
  return s.inRange;
}
