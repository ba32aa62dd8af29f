// Many queries against a brute-force set at once, spread over threads: the
// exact answers of its members, query by query, at the speed of the machine.
#ifndef VORN_SEARCH_BRUTE_BATCH_H
#define VORN_SEARCH_BRUTE_BATCH_H

#include "search/batch.h"
#include "search/brute_force.h"

// Reports through qelError on the calling thread what a brute-force batch would
// refuse: a thread count below 1, a negative number of queries, queries whose
// dimension is not the set's, more neighbours than points for the standard and
// priority kinds (as qelkSearch), a NaN radius for the radius kind.
void qelCheckBruteBatch(const QELbruteForce& set, const QELqueryMatrix& queries,
                        const QELsearchParams& params, int threads);

// Answers every query of a batch that qelCheckBruteBatch accepted, on `threads`
// threads (1: the calling thread alone). The standard and priority kinds give
// what qelkSearch gives, the radius kind what qelkFRSearch gives (inRange: its
// count); indices and distances are bit for bit those of the member, whatever
// the number of threads. eps and maxVisit are ignored: every point is measured
// exactly, so visited is the number of points. Never reports: a failure comes
// back in failure once every thread has been joined and everything the batch
// held is released. When the control asks to stop, the results of unfinished
// queries are unspecified.
QELbatchEnd qelRunBruteBatch(const QELbruteForce& set, const QELqueryMatrix& queries,
                             const QELsearchParams& params, int threads, const QELbatchOutput& out,
                             QELcontrol* control, QELbatchFailure& failure);

// qelCheckBruteBatch and qelRunBruteBatch, with a failure reported through
// qelError on the calling thread. Returns false when the control asked to stop.
bool qelBruteBatch(const QELbruteForce& set, const QELqueryMatrix& queries,
                   const QELsearchParams& params, int threads, const QELbatchOutput& out,
                   QELcontrol* control = nullptr);

#endif
