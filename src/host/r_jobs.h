// The neighbour jobs of R's tree objects beyond the k nearest.
#ifndef VORN_HOST_R_JOBS_H
#define VORN_HOST_R_JOBS_H

#define R_NO_REMAP
#include <Rinternals.h>

extern "C" {
// Runs one job (1 within, 2 pairs, 3 count) on a tree or a brute-force set for
// every row of the double matrix query, or with query NULL for the tree's own
// points, each skipping itself. radius is one double or one per query. A count
// gives an integer vector of one count per query; the others list(query,
// index, dist), 1-based, query by query (within: sorted by distance then row
// when sort is TRUE; pairs: i < j, by row), or with perQuery list(index, dist)
// of one vector per query; refused with an error once they pass maxResults.
SEXP vorn_job(SEXP ptr, SEXP query, SEXP kind, SEXP radius, SEXP sort, SEXP maxResults, SEXP eps,
              SEXP perQuery, SEXP threads, SEXP progress);
}

#endif
