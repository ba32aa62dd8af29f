// What the caller of a sharded tree does natively (internal to the R
// package's glue): the spatial cells of its rows, the box of a shard's
// points and the distances from queries to the shards' boxes.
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
// rows below and rows above. The cuts of one depth run on up to `threads`
// threads.
SEXP vorn_partition(SEXP x, SEXP workers, SEXP threads);

// The smallest and largest value in each column of the double matrix x: a
// 2 x ncol(x) matrix whose rows are lo and hi.
SEXP vorn_point_box(SEXP x);

// The rows `rows` (1-based integers) of the double matrix x, in that order,
// with its column names: what x[rows, , drop = FALSE] gives, in a single pass
// per column.
SEXP vorn_rows(SEXP x, SEXP rows);

// The L1 distance from each query (a row of the double matrix q) to each box
// (the rows of lo and hi, its corners): an nrow(q) x nrow(lo) matrix. Each
// term is max(lo - q, q - hi, 0), summed over the coordinates in order.
SEXP vorn_box_distances(SEXP q, SEXP lo, SEXP hi);
}

#endif
