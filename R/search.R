# Queries on a tree object.

search_kinds <- c(standard = 1L, priority = 2L, radius = 3L)

vorn_knn <- function(tree, query, k = 1, eps = 0, search = c("standard", "priority"),
                     max_visit = 0, threads = vorn_threads(), progress = interactive(),
                     as = c("list", "sparse"), mode = c("directed", "union", "mutual"),
                     last = FALSE) {
  search <- choose_option(search, c("standard", "priority"), "search")
  as <- choose_option(as, c("list", "sparse"), "as")
  mode <- choose_option(mode, c("directed", "union", "mutual"), "mode")
  last <- check_flag(last, "last")
  self <- missing(query)
  if (!self && mode != "directed") {
    stop_arg("mode = \"", mode, "\" needs a self-join (query left out); a graph from ",
             "queries to data is directed")
  }
  if (as == "sparse" && last) stop_arg("last = TRUE gives one neighbour per query; use as = \"list\"")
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
  k <- check_whole(k, "k", least = 0)
  run_search(tree, if (missing(query)) NULL else query, "radius", k, eps, radius, 0, threads,
             progress)
}

# Every argument is checked here, before native code runs: the native batch
# then has nothing to refuse. A NULL query is the self-join: the tree's own
# points, each skipping itself.
run_search <- function(tree, query, search, k, eps, radius, max_visit, threads, progress,
                       last = FALSE) {
  sharded <- inherits(tree, "vorn_shard_tree")
  self <- is.null(query)
  if (!sharded) ptr <- native_ptr(tree)
  if (self) {
    if (sharded) stop_arg("a self-join (query left out) is not yet supported for sharded trees")
    nq <- tree$n
    q <- NULL
  } else {
    q <- as_point_matrix(query, "query")
    check_query_columns(q, tree$d, tree$colnames)
    nq <- nrow(q)
  }
  k <- if (search == "radius") check_whole(k, "k", least = 0) else check_k(k)
  check_k_for_search(k, tree$n - self, search, self)
  check_results_size(nq, k)
  eps <- check_nonnegative(eps, "eps")
  if (search == "radius") radius <- check_radius(radius, nq)
  max_visit <- check_whole(max_visit, "max_visit", least = 0)
  threads <- check_threads(threads)
  progress <- check_flag(progress, "progress")
  if (sharded) {
    if (length(radius) > 1) {
      stop_arg("one radius per query is not yet supported for sharded trees")
    }
    nn <- shard_search(tree, q, search, k, eps, radius, max_visit, threads, progress)
    return(if (last) last_neighbour(nn, k) else nn)
  }
  .Call(C_vorn_search, ptr, q, search_kinds[[search]], k, eps, radius, max_visit, last,
        threads, progress, rownames(q))
}

# The k-th column of a result, as vectors: what last = TRUE returns.
last_neighbour <- function(nn, k) {
  res <- list(index = nn$index[, k], dist = nn$dist[, k])
  res$count <- nn$count
  res
}
