// What the caller of a sharded tree does natively (internal to the R
// package's glue): the box of a cell's rows, and the pieces in which a
// request is written to a worker's socket.
#ifndef VORN_HOST_R_SHARD_H
#define VORN_HOST_R_SHARD_H

#define R_NO_REMAP
#include <Rinternals.h>

extern "C" {
// The smallest and largest value in each column of the double matrix x over
// the 1-based rows `rows` (an integer vector), or over every row when rows is
// NULL: a 2 x ncol(x) matrix whose rows are lo and hi.
SEXP vorn_row_box(SEXP x, SEXP rows);

// The count bytes of the raw vector bytes from the 0-based offset from.
SEXP vorn_raw_piece(SEXP bytes, SEXP from, SEXP count);
}

#endif
