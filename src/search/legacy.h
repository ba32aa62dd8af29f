// The legacy layer over the reentrant searches (internal to the search
// folder): the tree members and the nodes' virtual steps run the walks once
// and fill their search's globals.
#ifndef VORN_SEARCH_LEGACY_H
#define VORN_SEARCH_LEGACY_H

#include "search/walk.h"

namespace qel_search {

// Where one search's globals live; null for the fields a search has none of.
struct LegacyGlobals {
  QELpt* q;
  int* dim;
  double* maxErr;
  QELkBest** best;
  QELptArray* pts;
  int* visited;
  QELdistance* radius;  // the fixed-radius search's
  int* inRange;         // the fixed-radius search's
  QELboxQueue** queue;  // the priority search's
};

extern const LegacyGlobals STANDARD_GLOBALS;
extern const LegacyGlobals PRIORITY_GLOBALS;
extern const LegacyGlobals RADIUS_GLOBALS;

// A member's first step: its counters at 0, and the globals showing the query
// on tree, its point, the tree's dimension and points.
void showQuery(const LegacyGlobals& g, const QELkd_tree& tree, QELpt q);

// The rest of a member, once showQuery is done and the member has refused
// what it refuses: the search of params (at the process-wide visit limit)
// over the whole tree, with the list and the queue the member made, which the
// globals show while it runs; then the counters in the globals and the
// results in the outputs that are not null.
QELqueryCounts runMember(const QELkd_tree& tree, const LegacyGlobals& g, QELsearchParams params,
                         QELkBest& best, QELboxQueue* queue, QELindexArray indexOut,
                         QELdistanceArray distOut);

// The search's walk from one node, as a node step called on its own runs it.
typedef void (*Walk)(Query& s, QELkd_node* node, QELdistance boxDist, QELkd_node::Kind kind);

// A node step called on its own: walks from node, taken as of the given kind,
// for the query the globals describe, reading the points through their
// entries, and puts the counters back.
void stepFromGlobals(const LegacyGlobals& g, Walk walk, QELkd_node* node, QELdistance boxDist,
                     QELkd_node::Kind kind);

// A node of a class the library did not make takes its search's virtual step,
// which reads the search's globals: they describe the running query while the
// step runs and get their own values back afterwards, the query its counters.
// Queries on other threads wait meanwhile.
void stepForeign(Query& s, const LegacyGlobals& g, void (QELkd_node::*step)(QELdistance),
                 QELkd_node* node, QELdistance boxDist);

}  // namespace qel_search

#endif
