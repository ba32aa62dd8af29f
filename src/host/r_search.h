// The query entry of R's tree objects.
#ifndef VORN_HOST_R_SEARCH_H
#define VORN_HOST_R_SEARCH_H

#define R_NO_REMAP
#include <Rinternals.h>

extern "C" {
// Runs one kind of search (1 standard, 2 priority, 3 radius) on a tree or a
// brute-force set for every row of the double matrix query, or with query
// NULL for the target's own points, each passing over itself (the self-join);
// radius is one double or one per query. Returns list(index, dist) of
// nrow(query) x k matrices, 1-based with NA and Inf where no point was found
// (with last TRUE only the k-th column, as vectors), and for the radius search
// count, the points within the radius of each query (k may then be 0); each
// named by rowNames when that is not NULL.
SEXP vorn_search(SEXP ptr, SEXP query, SEXP kind, SEXP k, SEXP eps, SEXP radius, SEXP maxVisit,
                 SEXP last, SEXP threads, SEXP progress, SEXP rowNames);
}

#endif
