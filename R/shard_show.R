# Looking at a sharded tree: its kind and rules, and one line per shard.

print.vorn_shard_tree <- function(x, ...) {
  status <- shard_status(x$state)
  cat("VORN sharded ", kind_text(x$args$type), ": ", x$n, " points in ", x$d, " dimension",
      if (x$d != 1) "s", ", ", length(x$rows), " shard", if (length(x$rows) != 1) "s",
      if (status != "live") paste0(" (", status, ")"), "\n", sep = "")
  if (x$args$type == "brute") {
    cat("  no trees: every query measures every point of every shard, exactly\n")
  } else {
    cat("  split rule: ", rule_text(x$args$split, "split"),
        if (x$args$type == "bd") paste0(", shrink rule: ", rule_text(x$args$shrink, "shrink")),
        ", bucket size: ", x$args$bucket_size, "\n", sep = "")
  }
  print(shard_table(x), row.names = FALSE)
  invisible(x)
}

# One row per shard: where it lives, which rows it holds, how long its build
# took, and the shape of its tree (brute-force sets have none).
shard_table <- function(x) {
  shape <- c("n_leaves", "n_empty_leaves", "n_splits", "n_shrinks", "max_depth")
  stats <- lapply(x$stats, function(s) s[intersect(shape, names(s))])
  table <- data.frame(shard = seq_along(x$rows), host = x$state$host, pid = x$state$pid,
                      first_row = x$offsets + 1L, last_row = x$offsets + x$rows, rows = x$rows,
                      build_s = round(x$build_seconds, 3), check.names = FALSE)
  if (length(stats[[1]]) == 0) return(table)
  cbind(table, do.call(rbind, lapply(stats, as.data.frame)))
}

summary.vorn_shard_tree <- function(object, ...) {
  structure(list(type = object$args$type, n = object$n, d = object$d,
                 shards = length(object$rows), status = shard_status(object$state),
                 args = object$args, per_shard = shard_table(object),
                 stats = object$stats),
            class = "summary.vorn_shard_tree")
}

print.summary.vorn_shard_tree <- function(x, ...) {
  cat("VORN sharded ", kind_text(x$type), " (", x$status, "): ", x$n, " points in ", x$d,
      " dimension", if (x$d != 1) "s", " over ", x$shards, " shard", if (x$shards != 1) "s",
      "\n", sep = "")
  cat("rows per shard: ", paste(x$per_shard$rows, collapse = ", "), "\n", sep = "")
  print(x$per_shard, row.names = FALSE)
  invisible(x)
}
