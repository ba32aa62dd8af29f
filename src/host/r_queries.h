// What the search and job entries of R's tree objects share: the target
// behind the pointer, the queries, and a run that catches every failure
// (internal to the R package's glue).
#ifndef VORN_HOST_R_QUERIES_H
#define VORN_HOST_R_QUERIES_H

#define R_NO_REMAP
#include <Rinternals.h>

#include "host/r_tree.h"
#include "search/batch.h"

namespace qel_r {

// What a query runs on: a tree, or else a brute-force set. Raises an R error
// as qelTreeOfR does, so call it before holding anything with a destructor.
QELsearchTarget targetOf(SEXP ptr);

// The rows of the double matrix query, or with query NULL the target's own
// points (the self-join), or with query an integer c(first, count) a stretch
// of a tree's self-join: its points first .. first + count - 1 (1-based) in
// the order of its leaves (vorn_leaf_stretch). radius is one double for every
// query or one per query (for a stretch: one per point of the tree). Raises an
// R error for anything else.
QELbatchQueries batchQueries(const QELsearchTarget& target, SEXP query, SEXP radius);

}  // namespace qel_r

#endif
