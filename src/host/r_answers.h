// How the shards' answers to the same queries become one answer (internal to
// the R package's glue): the best k candidates of each query, in the order one
// tree over all the rows gives them.
#ifndef VORN_HOST_R_ANSWERS_H
#define VORN_HOST_R_ANSWERS_H

#define R_NO_REMAP
#include <Rinternals.h>

extern "C" {
// The k best candidates of each row of the nq x m matrices index (integer,
// global rows, NA for an unfilled place) and dist (double): by distance, then
// by the lower row, unfilled places last. Returns list(index, dist), nq x k
// each (k <= m). A row that is already in that order is taken as it is.
SEXP vorn_best_k(SEXP index, SEXP dist, SEXP k);
}

#endif
