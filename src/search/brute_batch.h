// The brute-force set's engine for a batch: many queries at once against
// cached blocks of points, spread over threads (internal to the search folder).
#ifndef VORN_SEARCH_BRUTE_BATCH_H
#define VORN_SEARCH_BRUTE_BATCH_H

#include "search/batch.h"
#include "search/brute_force.h"
#include "search/chunk_runner.h"

namespace qel_search {

// Answers every query of a checked batch on `threads` threads (1: the calling
// thread alone): the standard kind (and any kind but the radius one) what
// qelkSearch gives, the radius kind what qelkFRSearch gives (inRange: its
// count), bit for bit, whatever the number of threads; visited is the number
// of points. A self-join's query passes over its own point, and a radius per
// query replaces the params' radius. Never reports: a failure comes back in the outcome once every
// thread has been joined and everything the batch held is released.
Outcome runBruteBatch(const QELbruteForce& set, const QELbatchQueries& queries,
                      const QELsearchParams& params, int threads, const QELbatchOutput& out,
                      QELcontrol* control);

}  // namespace qel_search

#endif
