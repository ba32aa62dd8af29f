// Building the tree of an R tree object, and building it again for an object
// that readRDS restored without it.
#ifndef VORN_HOST_R_BUILD_H
#define VORN_HOST_R_BUILD_H

#define R_NO_REMAP
#include <Rinternals.h>

extern "C" {
// A tree over the rows of x (a double matrix); type 0: kd, 1: bd, 2: a
// brute-force set (the other options are then checked but not used).
SEXP vorn_build(SEXP x, SEXP type, SEXP split, SEXP shrink, SEXP bucketSize);
// Rebuilds, in place, the tree of an external pointer that lost it (readRDS)
// from the coordinates it protects.
SEXP vorn_rebuild(SEXP ptr, SEXP type, SEXP split, SEXP shrink, SEXP bucketSize);
}

#endif
