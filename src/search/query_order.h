// The order in which a batch takes the rows of a query matrix (internal to
// the search folder).
#ifndef VORN_SEARCH_QUERY_ORDER_H
#define VORN_SEARCH_QUERY_ORDER_H

#include <vector>

#include "search/batch.h"

namespace qel_search {

// Points queries (a copy the caller runs the batch on) at order, filled with
// the rows of a query matrix on a tree along a Z-order curve over the tree's
// bounding box: queries taken one after the other then lie near each other and
// walk the same nodes and buckets while they are still in cache, which at a
// million points makes a batch two to three times as fast as rows taken in a
// random order. No query's answer depends on when it is taken. A self-join
// (already in leaf order), a brute-force set and a single query are left as
// they are. Returns false, with the failure's message set, when memory for
// the order cannot be had.
bool takeInSpatialOrder(const QELsearchTarget& target, QELbatchQueries& queries,
                        std::vector<int>& order, QELbatchFailure& failure);

}  // namespace qel_search

#endif
