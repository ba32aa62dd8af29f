// What the three searches' legacy layers share: the globals as a query and
// back, the run of a tree member, the node steps.
#include "search/legacy.h"

#include <cmath>
#include <mutex>
#include <utility>

#include "core/visit.h"
#include "search/results.h"

namespace qel_search {

namespace {

// Exchanges the query's state with the globals', so that the same call both
// shows the query and gives the globals their values back.
void swapWithGlobals(Query& s, const LegacyGlobals& g) {
  std::swap(s.q, *g.q);
  std::swap(s.dim, *g.dim);
  std::swap(s.maxErr, *g.maxErr);
  std::swap(s.best, *g.best);
  std::swap(s.points.pts, *g.pts);
  std::swap(s.limit, QELmaxPtsVisited);
  std::swap(s.visited, *g.visited);
  if (g.radius != nullptr) std::swap(s.radius, *g.radius);
  if (g.inRange != nullptr) std::swap(s.inRange, *g.inRange);
  if (g.queue != nullptr) std::swap(s.queue, *g.queue);
}

void countersToGlobals(const QELqueryCounts& counts, const LegacyGlobals& g) {
  *g.visited = counts.visited;
  if (g.inRange != nullptr) *g.inRange = counts.inRange;
}

// Held while the globals describe a query on some thread. Recursive, since a
// foreign node's step may reach another such node below it.
std::recursive_mutex& foreignStepLock() {
  static std::recursive_mutex lock;
  return lock;
}

}  // namespace

void showQuery(const LegacyGlobals& g, const QELkd_tree& tree, QELpt q) {
  countersToGlobals(QELqueryCounts{}, g);
  *g.q = q;
  *g.dim = tree.dim;
  *g.pts = tree.points;
}

QELqueryCounts runMember(const QELkd_tree& tree, const LegacyGlobals& g, QELsearchParams params,
                         QELkBest& best, QELboxQueue* queue, QELindexArray indexOut,
                         QELdistanceArray distOut) {
  params.maxVisit = QELmaxPtsVisited;
  *g.maxErr = std::fabs(1.0 + params.eps);
  if (g.radius != nullptr) *g.radius = params.radius;
  *g.best = &best;
  if (g.queue != nullptr) *g.queue = queue;
  PendingStack stack;
  CellPath path;
  QELqueryCounts counts = searchTree(tree, *g.q, params, best, &stack, queue, path);
  countersToGlobals(counts, g);
  qelCopyResults(best, params.k, indexOut, distOut);
  *g.best = nullptr;
  if (g.queue != nullptr) *g.queue = nullptr;
  return counts;
}

void stepFromGlobals(const LegacyGlobals& g, Walk walk, QELkd_node* node, QELdistance boxDist,
                     QELkd_node::Kind kind) {
  PendingStack stack;
  CellPath path;  // the node's cell is not known: start() is not called
  Query s{*g.q,
          *g.dim,
          *g.maxErr,
          *g.best,
          entriesOf(*g.pts),
          QELmaxPtsVisited,
          *g.visited,
          g.radius != nullptr ? *g.radius : 0.0,
          g.inRange != nullptr ? *g.inRange : 0,
          &stack,
          g.queue != nullptr ? *g.queue : nullptr,
          Reach{},
          &path};
  startReach(s);
  walk(s, node, boxDist, kind);
  countersToGlobals(QELqueryCounts{s.visited, s.inRange}, g);
}

void stepForeign(Query& s, const LegacyGlobals& g, void (QELkd_node::*step)(QELdistance),
                 QELkd_node* node, QELdistance boxDist) {
  std::lock_guard<std::recursive_mutex> hold(foreignStepLock());
  swapWithGlobals(s, g);
  (node->*step)(boxDist);
  swapWithGlobals(s, g);
}

}  // namespace qel_search
