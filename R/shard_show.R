# Looking at a sharded tree: its kind and rules, and one line per shard with
# its rows, its box and its share of the last call's queries.

print.vorn_shard_tree <- function(x, ...) {
  check_shard_tree(x)
  status <- shard_status(x$state)
  cat("VORN sharded ", kind_text(x$args$type), ": ", x$n, " points in ", x$d, " dimension",
      if (x$d != 1) "s", ", ", length(x$rows), " shard", if (length(x$rows) != 1) "s",
      if (status != "live") paste0(" (", status, ")"), "\n", sep = "")
  if (x$args$type == "brute") {
    cat("  no trees: every query measures every point of the shards it is routed to, exactly\n")
  } else {
    cat("  split rule: ", rule_text(x$args$split, "split"),
        if (x$args$type == "bd") paste0(", shrink rule: ", rule_text(x$args$shrink, "shrink")),
        ", bucket size: ", x$args$bucket_size, "\n", sep = "")
  }
  cat("  ", shards_text(x), "\n", sep = "")
  routed <- routed_text(x$state$routed)
  if (!is.null(routed)) cat("  ", routed, "\n", sep = "")
  print(shard_table(x), row.names = FALSE)
  invisible(x)
}

# How the shards were made.
shards_text <- function(x) {
  if (is.null(x$first_row)) {
    "shards: spatial cells of the data, by median cuts; rows as given to vorn_tree"
  } else {
    "shards: the rows each worker loaded, numbered shard by shard in the workers' order"
  }
}

routed_text <- function(routed) {
  if (is.null(routed)) return(NULL)
  paste0("last call: ", routed$queries, " quer", if (routed$queries == 1) "y" else "ies",
         if (routed$queries > 0) {
           paste0(", ", format(round(100 * routed$beyond_one / routed$queries, 1)),
                  "% of them routed to more than one shard")
         })
}

# One row per shard: where it lives, how many rows it holds (and which, for
# loaded shards), how long its build took, the share of the last call's
# queries it answered, its box, and the shape of its tree (brute-force sets
# have none).
shard_table <- function(x) {
  routed <- x$state$routed
  share <- if (is.null(routed) || routed$queries == 0) NA_real_
           else round(routed$asked / routed$queries, 3)
  table <- data.frame(shard = seq_along(x$rows), host = x$state$host, pid = x$state$pid,
                      rows = x$rows, check.names = FALSE)
  if (!is.null(x$first_row)) {
    table$first_row <- x$first_row
    table$last_row <- x$first_row + x$rows - 1L
  }
  table$build_s <- round(x$build_seconds, 3)
  table$routed <- share
  table$box <- vapply(seq_along(x$rows), function(s) {
    paste0("[", format(signif(x$lo[s, ], 4)), ", ", format(signif(x$hi[s, ], 4)), "]",
           collapse = " x ")
  }, character(1))
  shape <- c("n_leaves", "n_empty_leaves", "n_splits", "n_shrinks", "max_depth")
  stats <- lapply(x$stats, function(s) s[intersect(shape, names(s))])
  if (length(stats[[1]]) == 0) return(table)
  cbind(table, do.call(rbind, lapply(stats, as.data.frame)))
}

summary.vorn_shard_tree <- function(object, ...) {
  check_shard_tree(object)
  structure(list(type = object$args$type, n = object$n, d = object$d,
                 shards = length(object$rows), status = shard_status(object$state),
                 args = object$args, per_shard = shard_table(object),
                 boxes = list(lo = object$lo, hi = object$hi), cuts = object$cuts,
                 routed = object$state$routed, stats = object$stats),
            class = "summary.vorn_shard_tree")
}

print.summary.vorn_shard_tree <- function(x, ...) {
  cat("VORN sharded ", kind_text(x$type), " (", x$status, "): ", x$n, " points in ", x$d,
      " dimension", if (x$d != 1) "s", " over ", x$shards, " shard", if (x$shards != 1) "s",
      "\n", sep = "")
  cat("rows per shard: ", paste(x$per_shard$rows, collapse = ", "), "\n", sep = "")
  routed <- routed_text(x$routed)
  if (!is.null(routed)) cat(routed, "\n", sep = "")
  print(x$per_shard, row.names = FALSE)
  invisible(x)
}
