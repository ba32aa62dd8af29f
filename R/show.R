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
  if (full) {
    # The library writes its printout to a file, which R then shows.
    out <- tempfile("vorn-print-")
    on.exit(unlink(out))
    .Call(C_vorn_write, ptr, out, if (points) 2L else 1L)
    writeLines(readLines(out))
    return(invisible(x))
  }
  st <- .Call(C_vorn_stats, ptr)
  cat("<vorn_tree> ", x$type, "-tree over ", x$n, " point", if (x$n != 1) "s", " in ", x$d,
      " dimension", if (x$d != 1) "s", "\n", sep = "")
  cat("  split rule: ", rule_text(x$split, "split"),
      if (x$type == "bd") paste0(", shrink rule: ", rule_text(x$shrink, "shrink")),
      ", bucket size: ", x$bucket_size, "\n", sep = "")
  cat("  ", st$n_leaves, " leaves (", st$n_empty_leaves, " empty), ", st$n_splits, " splits",
      if (x$type == "bd") paste0(", ", st$n_shrinks, " shrinks"), ", depth ", st$max_depth,
      "\n", sep = "")
  if (!is.null(x$file)) cat("  read from '", x$file, "'\n", sep = "")
  invisible(x)
}

rule_text <- function(rule, what) {
  if (is.na(rule)) "not recorded in the file"
  else if (rule == "suggest") paste0("suggest (", suggested[[what]], ")")
  else rule
}

summary.vorn_tree <- function(object, ...) {
  structure(.Call(C_vorn_stats, native_ptr(object)), class = "summary.vorn_tree")
}

print.summary.vorn_tree <- function(x, ...) {
  labels <- c(dim = "dimension", n_points = "points", bucket_size = "bucket size",
              n_leaves = "leaves", n_empty_leaves = "empty leaves", n_splits = "splits",
              n_shrinks = "shrinks", max_depth = "depth", aspect_sum = "aspect ratio sum",
              aspect_mean = "aspect ratio mean")
  values <- vapply(unclass(x), function(v) format(v, digits = 6), "")
  cat("vorn tree statistics\n")
  cat(paste0("  ", format(labels[names(values)]), "  ", values, "\n"), sep = "")
  invisible(x)
}
