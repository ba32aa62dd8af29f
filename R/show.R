# Looking at a tree: a short block, the statistics, the library's printout.

print.vorn_tree <- function(x, full = FALSE, points = FALSE, ...) {
  full <- check_flag(full, "full")
  points <- check_flag(points, "points")
  if (!is.null(x$file) && !.Call(C_vorn_is_live, x$ptr)) {
    cat("<vorn_tree> read from '", x$file, "'; its native part is gone: call vorn_load() again\n",
        sep = "")
    return(invisible(x))
  }
  ptr <- native_ptr(x)
  if (x$type == "brute") {
    # No tree, so no printout beyond this block.
    cat("<vorn_tree> ", kind_text(x$type), " over ", points_text(x$n, x$d), "\n",
        "  no tree: every query measures every point, exactly\n", sep = "")
    return(invisible(x))
  }
  if (full) {
    # The library writes its printout to a file, which R then shows.
    out <- tempfile("vorn-print-")
    on.exit(unlink(out))
    .Call(C_vorn_write, ptr, out, if (points) 2L else 1L)
    writeLines(readLines(out))
    return(invisible(x))
  }
  st <- .Call(C_vorn_stats, ptr)
  cat("<vorn_tree> ", kind_text(x$type), " over ", points_text(x$n, x$d), "\n", sep = "")
  cat("  split rule: ", rule_text(x$split, "split"),
      if (x$type == "bd") paste0(", shrink rule: ", rule_text(x$shrink, "shrink")),
      ", bucket size: ", x$bucket_size, "\n", sep = "")
  cat("  ", st$n_leaves, " leaves (", st$n_empty_leaves, " empty), ", st$n_splits, " splits",
      if (x$type == "bd") paste0(", ", st$n_shrinks, " shrinks"), ", depth ", st$max_depth,
      "\n", sep = "")
  if (!is.null(x$file)) cat("  read from '", x$file, "'\n", sep = "")
  invisible(x)
}

# What a tree object is: "kd-tree", "bd-tree" or "brute-force set".
kind_text <- function(type) if (type == "brute") "brute-force set" else paste0(type, "-tree")

points_text <- function(n, d) {
  paste0(n, " point", if (n != 1) "s", " in ", d, " dimension", if (d != 1) "s")
}

rule_text <- function(rule, what) {
  if (is.na(rule)) "not recorded in the file"
  else if (rule == "suggest") paste0("suggest (", suggested[[what]], ")")
  else rule
}

# A brute-force set has no tree statistics: only its size.
summary.vorn_tree <- function(object, ...) {
  ptr <- native_ptr(object)
  stats <- if (object$type == "brute") list(dim = object$d, n_points = object$n)
           else .Call(C_vorn_stats, ptr)
  structure(stats, class = "summary.vorn_tree")
}

print.summary.vorn_tree <- function(x, ...) {
  labels <- c(dim = "dimension", n_points = "points", bucket_size = "bucket size",
              n_leaves = "leaves", n_empty_leaves = "empty leaves", n_splits = "splits",
              n_shrinks = "shrinks", max_depth = "depth", aspect_sum = "aspect ratio sum",
              aspect_mean = "aspect ratio mean")
  values <- vapply(unclass(x), function(v) format(v, digits = 6), "")
  cat(if (is.null(x$n_leaves)) "vorn brute-force set statistics\n" else "vorn tree statistics\n")
  cat(paste0("  ", format(labels[names(values)]), "  ", values, "\n"), sep = "")
  invisible(x)
}
