# Spatial shards: the data's rows split into one cell per worker by median cuts,
# and the bounding box of each shard's points, by which queries are routed.

# Splits the rows of the point matrix x into `workers` cells balanced in rows:
# a cell meant for w > 1 workers is cut across the coordinate of its widest
# spread, at the rank that gives each side rows in proportion to its workers,
# until every cell is meant for one. Points whose coordinate equals the cut's
# value may lie on either side. Returns the cells' rows (each increasing, so
# that a shard numbers its points in the order of their global rows), left to
# right, and the cuts, each with its dimension and the largest value on its
# lower side.
spatial_partition <- function(x, workers) {
  pending <- list(list(rows = seq_len(nrow(x)), workers = workers))
  cells <- list()
  cuts <- list()
  while (length(pending) > 0) {
    cell <- pending[[length(pending)]]
    pending[[length(pending)]] <- NULL
    if (cell$workers == 1) {
      cells[[length(cells) + 1]] <- cell$rows
      next
    }
    rows <- cell$rows
    spread <- vapply(seq_len(ncol(x)), function(j) diff(range(x[rows, j])), numeric(1))
    dim <- which.max(spread)
    lower_workers <- cell$workers %/% 2
    # At least one row per worker on each side, since the cell has at least
    # as many rows as workers.
    lower_rows <- round(length(rows) * lower_workers / cell$workers)
    o <- order(x[rows, dim], method = "radix")
    lower <- sort(rows[o[seq_len(lower_rows)]])
    upper <- sort(rows[o[-seq_len(lower_rows)]])
    cuts[[length(cuts) + 1]] <- data.frame(dim = dim, value = x[rows[o[lower_rows]], dim],
                                           lower_rows = lower_rows,
                                           upper_rows = length(rows) - lower_rows)
    # The lower side is taken first, so that cells come out left to right.
    pending[[length(pending) + 1]] <- list(rows = upper, workers = cell$workers - lower_workers)
    pending[[length(pending) + 1]] <- list(rows = lower, workers = lower_workers)
  }
  list(cells = cells, cuts = do.call(rbind, cuts))
}

# The bounding box of the points of x, as the rows lo and hi of a matrix.
point_box <- function(x) {
  rbind(lo = vapply(seq_len(ncol(x)), function(j) min(x[, j]), numeric(1)),
        hi = vapply(seq_len(ncol(x)), function(j) max(x[, j]), numeric(1)))
}

# The L1 distance from each query (a row of q) to each shard's box (rows of lo
# and hi), summed in coordinate order in double as a point's own distance is.
# It never exceeds the computed distance of any point in the box: each term
# (lo - q, q - hi or 0) is the rounding of a value no larger than that point's
# |p - q| in the same coordinate, rounding is monotonic, and so are the rounded
# sums of terms no larger, taken in the same order. A shard whose box distance
# exceeds a bound thus holds no point within it, and skipping it is exact.
box_distances <- function(q, lo, hi) {
  D <- matrix(0, nrow(q), nrow(lo))
  for (s in seq_len(nrow(lo))) {
    total <- numeric(nrow(q))
    for (j in seq_len(ncol(q))) {
      total <- total + pmax(lo[s, j] - q[, j], q[, j] - hi[s, j], 0)
    }
    D[, s] <- total
  }
  D
}
