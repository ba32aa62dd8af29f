// What the caller of a sharded tree does natively (internal to the R
// package's glue): the spatial cells of its rows, the box of a shard's
// points, and the pieces in which a request is written to a worker's socket.
#ifndef VORN_HOST_R_SHARD_H
#define VORN_HOST_R_SHARD_H

#define R_NO_REMAP
#include <Rinternals.h>

extern "C" {
// Splits the rows of the double matrix x into `workers` cells balanced in
// rows: a cell meant for w > 1 workers is cut across the first column of its
// widest spread, its round(rows * (w %/% 2) / w) smallest rows by (value, row)
// going to the lower side, until every cell is meant for one worker. Returns
// list(rows, sizes, cuts): the cells' 1-based rows, each cell's increasing,
// cell after cell left to right; the cells' sizes; and one row per cut, in
// the order made, of column (1-based), value (the largest on its lower side),
// rows below and rows above.
SEXP vorn_partition(SEXP x, SEXP workers);

// The smallest and largest value in each column of the double matrix x: a
// 2 x ncol(x) matrix whose rows are lo and hi.
SEXP vorn_point_box(SEXP x);

// The count bytes of the raw vector bytes from the 0-based offset from.
SEXP vorn_raw_piece(SEXP bytes, SEXP from, SEXP count);
}

#endif
