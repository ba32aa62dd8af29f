// The nodes of a tree and their cells, for R's vorn_cells.
#ifndef VORN_HOST_R_CELLS_H
#define VORN_HOST_R_CELLS_H

#define R_NO_REMAP
#include <Rinternals.h>

extern "C" {
// A list of the nodes in preorder: depth, kind (1 leaf, 2 split, 3 shrink),
// the parent's 1-based row, the points below, the 1-based cut dimension and
// the cut value, and the cells' corners as numNodes x dim matrices lo and hi.
SEXP vorn_cells(SEXP ptr);
}

#endif
