// What an R tree object's external pointer owns and protects (internal to the
// R package's glue; the entries reach it through heldOf).
#ifndef VORN_HOST_R_HELD_H
#define VORN_HOST_R_HELD_H

#define R_NO_REMAP
#include <Rinternals.h>

#include "search/brute_force.h"
#include "tree/kd_tree.h"

namespace qel_r {

// What an external pointer owns. A brute-force set (then tree is null) reads
// the coordinates that the pointer protects through an array of pointers into
// them; a built tree reads them directly, in its leaves' order (see HeldSlot),
// and has such an array only once something that reads its points through
// entries asked for it (see qelTreeWithEntriesOfR); a tree read from a dump
// reads the points the reader made, and was built in room of our own (see
// vorn_load).
struct RTree {
  QELkd_tree* tree = nullptr;
  QELbruteForce* brute = nullptr;
  QELptArray points = nullptr;
  bool fromDump = false;

  ~RTree();
};

// What the external pointer of a built object protects, a list: the
// coordinates, one point per column, and, once a tree has moved them into its
// leaves' order, that order (0-based; the tree's pointIndex itself, which the
// tree reads in place), from which an object restored by readRDS puts them
// back in row order and builds the same tree again; null while they are in
// row order.
enum HeldSlot { HELD_COORDS = 0, HELD_ORDER = 1, HELD_SLOTS = 2 };

SEXP treeTag();
bool isTreePointer(SEXP ptr);
void finalizeTree(SEXP ptr);

// The coordinate matrix of what a pointer protects; an R error when there is none.
SEXP coordinatesOf(SEXP held);

// What a live pointer of ours holds; an R error otherwise.
const RTree& heldOf(SEXP ptr);

// The path of an R string, as the C library's file functions take it.
const char* filePath(SEXP path);

// A list of n elements with the given names, unprotected.
SEXP namedList(const char** names, int n);

}  // namespace qel_r

#endif
