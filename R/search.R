# Queries on a tree object.

search_kinds <- c(standard = 1L, priority = 2L, radius = 3L)

vorn_knn <- function(tree, query, k = 1, eps = 0, search = c("standard", "priority"),
                     max_visit = 0, threads = vorn_threads(), progress = interactive(),
                     as = c("list", "sparse"), mode = c("directed", "union", "mutual"),
                     last = FALSE) {
  search <- choose_option(search, c("standard", "priority"), "search")
  as <- choose_option(as, c("list", "sparse"), "as")
  mode <- choose_option(mode, c("directed", "union", "mutual"), "mode")
  self <- missing(query)
  if (!self && mode != "directed") {
    stop_arg("mode = \"", mode, "\" needs a self-join (query left out); a graph from ",
             "queries to data is directed")
  }
  if (as == "sparse" && isTRUE(last)) {
    stop_arg("last = TRUE gives one neighbour per query; use as = \"list\"")
  }
  nn <- run_search(tree, if (self) NULL else query, search, k, eps, 0, max_visit, threads,
                   progress, last = last)
  if (as == "list") return(nn)
  if (self) return(knn_graph(nn, tree$n, mode))
  rows <- row(nn$index)[!is.na(nn$index)]
  sparse_result(rows, nn$index[!is.na(nn$index)], nn$dist[!is.na(nn$index)], nrow(nn$index),
                tree$n, rownames(nn$index))
}

vorn_radius <- function(tree, query, radius, k = 1, eps = 0, threads = vorn_threads(),
                        progress = interactive()) {
  if (missing(radius)) stop_arg("radius must be given")
  run_search(tree, if (missing(query)) NULL else query, "radius", k, eps, radius, 0, threads,
             progress)
}

# Every argument is checked here, before native code runs: the native batch
# then has nothing to refuse. A NULL query is the self-join: the tree's own
# points, each skipping itself by row.
run_search <- function(tree, query, search, k, eps, radius, max_visit, threads, progress,
                       last = FALSE) {
  sharded <- inherits(tree, "vorn_shard_tree")
  if (sharded) check_shard_tree(tree) else ptr <- native_ptr(tree)
  q <- if (is.null(query)) NULL else as_query_matrix(query, tree$d, tree$colnames)
  args <- check_search(tree, q, search, k, eps, radius, max_visit, threads, progress, last)
  if (sharded) {
    nn <- if (args$self) shard_self_join(tree, search, args)
          else shard_search(tree, q, search, args$k, args$eps, args$radius, args$max_visit,
                            args$threads, args$progress)
    return(if (args$last) last_neighbour(nn, args$k) else nn)
  }
  native_search(ptr, args)
}

# The native batch over the tree of ptr, with arguments check_search has checked
# (a shard's worker also passes a stretch of its self-join as q: see
# shard_worker_self).
native_search <- function(ptr, args) {
  .Call(C_vorn_search, ptr, args$q, search_kinds[[args$search]], args$k, args$eps, args$radius,
        args$max_visit, args$last, args$threads, args$progress, rownames(args$q))
}

# The k-th column of a result, as vectors: what last = TRUE returns.
last_neighbour <- function(nn, k) {
  res <- list(index = nn$index[, k], dist = nn$dist[, k])
  res$count <- nn$count
  res
}
