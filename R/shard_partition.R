# Spatial shards: the data's rows split into one cell per worker by median cuts,
# and the bounding box of each shard's points, by which queries are routed.

# Splits the rows of the point matrix x into `workers` cells balanced in rows:
# a cell meant for w > 1 workers is cut across the coordinate of its widest
# spread, at the rank that gives each side rows in proportion to its workers,
# until every cell is meant for one (natively: src/host/r_shard.cpp). Among
# points whose coordinate equals the cut's value, the lower rows go to the
# lower side. Returns the cells' rows (each increasing, so that a shard numbers
# its points in the order of their global rows), left to right, and the cuts,
# each with its dimension and the largest value on its lower side. The cuts of
# one depth run on up to vorn_threads() threads.
spatial_partition <- function(x, workers) {
  if (workers == 1) return(list(cells = list(seq_len(nrow(x))), cuts = NULL))
  made <- .Call(C_vorn_partition, x, as.integer(workers), vorn_threads())
  ends <- cumsum(made$sizes)
  cells <- lapply(seq_len(workers), function(i) made$rows[(ends[i] - made$sizes[i] + 1):ends[i]])
  cuts <- data.frame(dim = as.integer(made$cuts[, 1]), value = made$cuts[, 2],
                     lower_rows = as.integer(made$cuts[, 3]),
                     upper_rows = as.integer(made$cuts[, 4]))
  list(cells = cells, cuts = cuts)
}

# The bounding box of the points of x, as the rows lo and hi of a matrix.
point_box <- function(x) .Call(C_vorn_point_box, x)

# The L1 distance from each query (a row of q) to each shard's box (rows of lo
# and hi), summed in coordinate order in double as a point's own distance is.
# It never exceeds the computed distance of any point in the box: each term
# (lo - q, q - hi or 0) is the rounding of a value no larger than that point's
# |p - q| in the same coordinate, rounding is monotonic, and so are the rounded
# sums of terms no larger, taken in the same order. A shard whose box distance
# exceeds a bound thus holds no point within it, and skipping it is exact.
# Natively: src/host/r_shard.cpp.
box_distances <- function(q, lo, hi) .Call(C_vorn_box_distances, q, lo, hi)
