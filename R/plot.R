# A tree drawn with base graphics: its cells in two dimensions, or its points
# projected onto two of their columns.

# max_points: more points than 10,000 only darken the picture and slow the
# device.
plot.vorn_tree <- function(x, query = NULL, k = 1, dims = NULL, max_points = 10000,
                           col = "black", pch = 20, main = NULL, sub = NULL, xlab = NULL,
                           ylab = NULL, xlim = NULL, ylim = NULL, asp = 1,
                           legend = "topright", ...) {
  check_tree(x)
  dims <- check_plot_dims(dims, x$d)
  max_points <- check_whole(max_points, "max_points", least = 0)
  ptr <- native_ptr(x)
  cells <- vorn_cells(x)
  pts <- .Call(C_vorn_points, ptr)
  knn <- NULL
  if (!is.null(query)) {
    query <- as_query_matrix(query, x$d, x$colnames)
    knn <- vorn_knn(x, query, k, search = "priority", threads = 1, progress = FALSE)
  }
  shown <- shown_rows(x$n, max_points)
  labels <- if (is.null(x$colnames)) paste("column", dims) else x$colnames[dims]
  q <- if (!is.null(query)) query[, dims, drop = FALSE]
  range <- plot_range(pts[dims, , drop = FALSE], q)
  graphics::plot.new()
  graphics::plot.window(xlim = if (is.null(xlim)) range[, 1] else xlim,
                        ylim = if (is.null(ylim)) range[, 2] else ylim, asp = asp, ...)
  graphics::title(main = if (is.null(main)) paste0(kind_text(x$type), ", ", x$n, " points")
                         else main,
                  sub = if (is.null(sub)) plot_subtitle(x, dims, length(shown)) else sub,
                  xlab = if (is.null(xlab)) labels[1] else xlab,
                  ylab = if (is.null(ylab)) labels[2] else ylab)
  graphics::axis(1)
  graphics::axis(2)
  graphics::box()
  drawn <- if (x$d == 2 && x$type != "brute") draw_cells(cells, dims) else character(0)
  graphics::points(pts[dims[1], shown], pts[dims[2], shown], pch = per_point(pch, x$n, shown),
                   col = per_point(col, x$n, shown), cex = 0.6)
  if (!is.null(knn)) draw_neighbours(q, knn, pts[dims, , drop = FALSE])
  if (!is.null(legend) && !isFALSE(legend)) {
    plot_legend(legend, drawn, col, pch, !is.null(knn))
  }
  invisible(list(cells = cells, knn = knn, shown = shown))
}

plot.vorn_shard_tree <- function(x, ...) {
  stop_arg("plot() draws a tree held in this R session; the points of a sharded tree stay on ",
           "the cluster's workers: plot a tree over a sample of the rows instead, for ",
           "instance plot(vorn_tree(data[sample(nrow(data), 10000), ]))")
}

# Two different columns of a d-dimensional tree, as integers: by default the
# two of a tree over two-dimensional points.
check_plot_dims <- function(dims, d) {
  if (d < 2) {
    stop_arg("plot() draws trees over 2-dimensional points; this tree's points have ", d,
             " dimension", if (d != 1) "s")
  }
  if (is.null(dims)) {
    if (d == 2) return(1:2)
    stop_arg("plot() draws trees over 2-dimensional points; this tree's points have ", d,
             " dimensions: give dims = c(i, j) to draw them projected onto columns i and j")
  }
  if (!is.numeric(dims) || length(dims) != 2 || anyNA(dims) || any(dims != round(dims)) ||
      any(dims < 1) || any(dims > d) || dims[1] == dims[2]) {
    stop_arg("dims must be two different column numbers from 1 to ", d, " (the columns ",
             "drawn across and up), not ", shown(dims))
  }
  as.integer(dims)
}

# At most max_points rows, evenly spaced, in row order; none with max_points 0.
shown_rows <- function(n, max_points) {
  if (n <= max_points) return(seq_len(n))
  unique(round(seq(1, n, length.out = max_points)))
}

# A colour or symbol for every row, or one for all, for the rows shown.
per_point <- function(value, n, shown) if (length(value) == n) value[shown] else value

# The x and y ranges of the points and the queries: a unit square around 0
# when there is nothing to draw.
plot_range <- function(pts, q) {
  xy <- cbind(pts, if (!is.null(q)) t(q))
  if (ncol(xy) == 0) return(cbind(c(0, 1), c(0, 1)))
  cbind(range(xy[1, ]), range(xy[2, ]))
}

plot_subtitle <- function(x, dims, shown) {
  sample <- if (shown < x$n) paste0(shown, " of the ", x$n, " points drawn (max_points)")
  projected <- if (x$d > 2) {
    paste0("projected onto columns ", dims[1], " and ", dims[2], " of ", x$d, "; cells not drawn")
  }
  text <- paste(c(sample, projected), collapse = "; ")
  if (nzchar(text)) text else NULL
}

# The bounding box, the cuts and the inner boxes of the shrinking nodes of a
# tree over two-dimensional points, dims[1] across; the kinds drawn.
draw_cells <- function(cells, dims) {
  if (nrow(cells) == 0) return(character(0))
  lo <- as.matrix(cells[paste0("lo_", dims)])
  hi <- as.matrix(cells[paste0("hi_", dims)])
  graphics::rect(lo[1, 1], lo[1, 2], hi[1, 1], hi[1, 2], border = "grey40")
  split <- cells$kind == "split"
  across <- cells$cut_dim[split] == dims[1]
  cut <- cells$cut_val[split]
  graphics::segments(ifelse(across, cut, lo[split, 1]), ifelse(across, lo[split, 2], cut),
                     ifelse(across, cut, hi[split, 1]), ifelse(across, hi[split, 2], cut),
                     col = "grey40")
  # A shrinking node's inner box is the cell of its first child, the next row.
  inner <- which(cells$kind == "shrink") + 1
  graphics::rect(lo[inner, 1], lo[inner, 2], hi[inner, 1], hi[inner, 2], border = "red", lty = 2,
                 lwd = 1.5)
  c(if (any(split)) "cut", if (length(inner) > 0) "shrink")
}

# Each query, its neighbours, and its L1 ball (a diamond) at the distance of
# its last neighbour found: in a projection, the ball's shadow is the same
# diamond.
draw_neighbours <- function(q, knn, pts) {
  for (i in seq_len(nrow(q))) {
    found <- knn$index[i, !is.na(knn$index[i, ])]
    graphics::points(pts[1, found], pts[2, found], col = "blue", cex = 1.4)
    r <- max(knn$dist[i, is.finite(knn$dist[i, ])], 0)
    graphics::polygon(q[i, 1] + c(r, 0, -r, 0), q[i, 2] + c(0, r, 0, -r), border = "blue")
    graphics::points(q[i, 1], q[i, 2], pch = 4, col = "blue", cex = 1.4, lwd = 2)
  }
}

# A legend of what was drawn, at a position graphics::legend takes. With the
# points' symbol a character, the queries' and neighbours' are "x" and "o".
plot_legend <- function(position, drawn, col, pch, queries) {
  symbol <- function(number, letter) if (is.character(pch)) letter else number
  label <- "points"
  colour <- if (length(col) == 1) col else "black"
  symbols <- if (length(pch) == 1) pch else symbol(20, "*")
  line <- 0  # no line
  add <- function(what, c, p, l) {
    label <<- c(label, what)
    colour <<- c(colour, c)
    symbols <<- c(symbols, p)
    line <<- c(line, l)
  }
  if ("cut" %in% drawn) add("cuts", "grey40", NA, 1)
  if ("shrink" %in% drawn) add("shrinking boxes", "red", NA, 2)
  if (queries) {
    add("queries", "blue", symbol(4, "x"), 0)
    add("their neighbours", "blue", symbol(1, "o"), 0)
    add("L1 ball of the k-th", "blue", NA, 1)
  }
  graphics::legend(position, legend = label, col = colour, pch = symbols, lty = line,
                   bg = "white", cex = 0.8)
}
