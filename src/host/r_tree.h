// The native side of R's tree objects: an external pointer to a tree and the
// point array it reads, freed by a finalizer. The entries that build, read,
// write and describe the objects are declared beside their files (r_build.h,
// r_dump.h, r_print.h, r_cells.h, r_stats.h).
#ifndef VORN_HOST_R_TREE_H
#define VORN_HOST_R_TREE_H

#define R_NO_REMAP
#include <Rinternals.h>

#include "host/caught.h"
#include "search/brute_force.h"
#include "tree/kd_tree.h"

// The tree behind an R tree object's external pointer. Raises an R error when
// the pointer is null (an object restored by readRDS), is no tree of ours or
// holds a brute-force set, so call it before holding anything with a destructor.
QELkd_tree& qelTreeOfR(SEXP ptr);
// qelTreeOfR's tree, with an array of entries leading to its points, made on
// the first call for a tree built without one (an R error when there is no
// room for it). For what reads points through entries: dumps, printouts.
QELkd_tree& qelTreeWithEntriesOfR(SEXP ptr);
// The brute-force set behind the pointer, or null when it holds a tree. Raises
// an R error as qelTreeOfR does for pointers that are null or not ours.
const QELbruteForce* qelBruteOfR(SEXP ptr);

extern "C" {
SEXP vorn_is_live(SEXP ptr);
// Frees the tree now rather than when R collects the object.
SEXP vorn_release(SEXP ptr);
// What the pointer holds, for checking the object's fields against it: an
// integer vector of whether it is a brute-force set, its points and its dimension.
SEXP vorn_shape(SEXP ptr);
// The largest magnitude of a coordinate the library answers for.
SEXP vorn_coord_limit();
// The points as a d x n matrix (one point per column), in row order.
SEXP vorn_points(SEXP ptr);
// Points first .. first + count - 1 (1-based) of a tree in the order of its
// leaves, in which a self-join takes them: list(rows, points), their rows
// (1-based) and their coordinates as a d x count matrix.
SEXP vorn_leaf_stretch(SEXP ptr, SEXP first, SEXP count);
}

#endif
