// What R reports about a tree object: the tree's statistics and the memory
// behind its external pointer.
#ifndef VORN_HOST_R_STATS_H
#define VORN_HOST_R_STATS_H

#define R_NO_REMAP
#include <Rinternals.h>

extern "C" {
SEXP vorn_stats(SEXP ptr);
// The bytes the object holds outside R's view of it, as c(nodes, coordinates,
// order): the tree's nodes and bounding box; the points' coordinates; the
// array of pointers to the points, the tree's permutation of them and the
// kept leaf order.
SEXP vorn_memory(SEXP ptr);
}

#endif
