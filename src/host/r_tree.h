// The native side of R's tree objects: an external pointer to a tree and the
// point array it reads, freed by a finalizer.
#ifndef VORN_HOST_R_TREE_H
#define VORN_HOST_R_TREE_H

#define R_NO_REMAP
#include <Rinternals.h>

#include "search/brute_force.h"
#include "tree/kd_tree.h"

// The tree behind an R tree object's external pointer. Raises an R error when
// the pointer is null (an object restored by readRDS), is no tree of ours or
// holds a brute-force set, so call it before holding anything with a destructor.
QELkd_tree& qelTreeOfR(SEXP ptr);
// The brute-force set behind the pointer, or null when it holds a tree. Raises
// an R error as qelTreeOfR does for pointers that are null or not ours.
const QELbruteForce* qelBruteOfR(SEXP ptr);

// Room for every message the R entries report, with the values they quote.
const int R_MESSAGE_SIZE = 256;

extern "C" {
// A tree over the rows of x (a double matrix); type 0: kd, 1: bd, 2: a
// brute-force set (the other options are then checked but not used).
SEXP vorn_build(SEXP x, SEXP type, SEXP split, SEXP shrink, SEXP bucketSize);
// Rebuilds, in place, the tree of an external pointer that lost it (readRDS)
// from the coordinates it protects.
SEXP vorn_rebuild(SEXP ptr, SEXP type, SEXP split, SEXP shrink, SEXP bucketSize);
SEXP vorn_is_live(SEXP ptr);
// Frees the tree now rather than when R collects the object.
SEXP vorn_release(SEXP ptr);
// The points as a d x n matrix (one point per column), in row order.
SEXP vorn_points(SEXP ptr);
// A tree read from a dump file; the tree owns the points it read.
SEXP vorn_load(SEXP path);
// Writes the dump (what 0), the printout without points (1) or with them (2).
SEXP vorn_write(SEXP ptr, SEXP path, SEXP what);
SEXP vorn_stats(SEXP ptr);
SEXP vorn_cells(SEXP ptr);
}

#endif
