// What the search and job entries of R's tree objects share: the target
// behind the pointer, the queries, and a run that catches every failure
// (internal to the R package's glue).
#ifndef VORN_HOST_R_QUERIES_H
#define VORN_HOST_R_QUERIES_H

#define R_NO_REMAP
#include <Rinternals.h>

#include <cstdio>
#include <new>

#include "host/r_tree.h"
#include "search/batch.h"

namespace qel_r {

// What a query runs on: a tree, or else a brute-force set. Raises an R error
// as qelTreeOfR does, so call it before holding anything with a destructor.
QELsearchTarget targetOf(SEXP ptr);

// The rows of the double matrix query, or with query NULL the target's own
// points (the self-join); radius is one double for every query or one per
// query (radii). Raises an R error for anything else.
QELbatchQueries batchQueries(const QELsearchTarget& target, SEXP query, SEXP radius);

// Runs a batch through run(QELbatchFailure&), catching everything: how it
// ended, and on failure its message in failure (R_MESSAGE_SIZE characters).
template <class Run>
QELbatchEnd runCaught(Run run, char* failure) {
  QELbatchFailure batchFailure;
  try {
    QELbatchEnd end = run(batchFailure);
    if (end == QEL_BATCH_FAILED) std::snprintf(failure, R_MESSAGE_SIZE, "%s", batchFailure.message);
    return end;
  } catch (const std::bad_alloc&) {
    std::snprintf(failure, R_MESSAGE_SIZE, "Out of memory while searching");
  } catch (...) {
    std::snprintf(failure, R_MESSAGE_SIZE, "Unexpected internal failure while searching");
  }
  return QEL_BATCH_FAILED;
}

}  // namespace qel_r

#endif
