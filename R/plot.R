# A two-dimensional tree drawn with base graphics.
plot.vorn_tree <- function(x, query = NULL, k = 1, main = NULL, ...) {
  check_tree(x)
  if (x$d != 2) {
    stop_arg("plot() draws trees over 2-dimensional points; this tree's points have ", x$d,
             " dimension", if (x$d != 1) "s")
  }
  ptr <- native_ptr(x)
  cells <- vorn_cells(x)
  pts <- .Call(C_vorn_points, ptr)
  knn <- NULL
  if (!is.null(query)) knn <- vorn_knn(x, query, k, search = "priority", threads = 1,
                                       progress = FALSE)
  root <- cells[1, ]
  graphics::plot.new()
  graphics::plot.window(xlim = c(root$lo_1, root$hi_1), ylim = c(root$lo_2, root$hi_2),
                        asp = 1, ...)
  graphics::title(main = if (is.null(main)) paste0(kind_text(x$type), ", ", x$n, " points")
                         else main)
  graphics::axis(1)
  graphics::axis(2)
  # A brute-force set's one cell is no partition: its points are drawn alone.
  if (x$type != "brute") {
    graphics::rect(root$lo_1, root$lo_2, root$hi_1, root$hi_2, border = "grey40")
  }
  splits <- cells[cells$kind == "split", ]
  vertical <- splits$cut_dim == 1
  graphics::segments(ifelse(vertical, splits$cut_val, splits$lo_1),
                     ifelse(vertical, splits$lo_2, splits$cut_val),
                     ifelse(vertical, splits$cut_val, splits$hi_1),
                     ifelse(vertical, splits$hi_2, splits$cut_val), col = "grey40")
  # A shrinking node's inner box is the cell of its first child, the next row.
  inner <- cells[which(cells$kind == "shrink") + 1, ]
  graphics::rect(inner$lo_1, inner$lo_2, inner$hi_1, inner$hi_2, border = "red", lty = 2,
                 lwd = 1.5)
  graphics::points(pts[1, ], pts[2, ], pch = 20, cex = 0.6)
  if (!is.null(knn)) draw_neighbours(as_point_matrix(query, "query"), knn, pts)
  invisible(list(cells = cells, knn = knn))
}

# Each query, its neighbours, and its L1 ball (a diamond) at the distance of
# its last neighbour found.
draw_neighbours <- function(q, knn, pts) {
  for (i in seq_len(nrow(q))) {
    found <- knn$index[i, !is.na(knn$index[i, ])]
    graphics::points(pts[1, found], pts[2, found], col = "blue", cex = 1.4)
    r <- max(knn$dist[i, is.finite(knn$dist[i, ])], 0)
    graphics::polygon(q[i, 1] + c(r, 0, -r, 0), q[i, 2] + c(0, r, 0, -r), border = "blue")
    graphics::points(q[i, 1], q[i, 2], pch = 4, col = "blue", cex = 1.4, lwd = 2)
  }
}
