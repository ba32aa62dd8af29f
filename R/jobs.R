# The jobs beyond "the k nearest of these queries": self-joins, every point
# within a radius, pairs within a radius, k-NN graphs and counts. A job without
# a query searches the tree's own points, and each point skips itself by row
# number: copies of a point are each other's neighbours at distance 0.

# The native jobs, by the number the native entry knows them by. Their
# default max_results, 1e8, bounds a job whose size depends on the data: 1e8
# points found take 1.2 GB while searching and up to 2.4 GB more on the way to
# R's result, far beyond an ordinary answer and still short of what exhausts a
# workstation.
job_kinds <- c(within = 1L, pairs = 2L, count = 3L)

vorn_within <- function(tree, query, radius, sort = TRUE, as = c("list", "sparse", "pairs"),
                        max_results = 1e8, eps = 0, threads = vorn_threads(),
                        progress = interactive()) {
  as <- choose_option(as, c("list", "sparse", "pairs"), "as")
  sort <- check_flag(sort, "sort")
  job <- run_job(tree, if (missing(query)) NULL else query, radius, "within", sort,
                 max_results, eps, threads, progress, per_query = as == "list")
  found <- job$found
  switch(as,
         list = lapply(found, `names<-`, job$names),
         sparse = sparse_result(found$query, found$index, found$dist, job$nq, tree$n,
                                job$names),
         pairs = data.frame(query = found$query, index = found$index, dist = found$dist))
}

vorn_pairs <- function(tree, radius, as = c("data.frame", "sparse"),
                       max_results = 1e8, eps = 0, threads = vorn_threads(),
                       progress = interactive()) {
  as <- choose_option(as, c("data.frame", "sparse"), "as")
  if (missing(radius)) stop_arg("radius must be given")
  radius <- check_nonnegative(radius, "radius")
  found <- run_job(tree, NULL, radius, "pairs", FALSE, max_results, eps, threads,
                   progress)$found
  if (as == "data.frame") return(data.frame(i = found$query, j = found$index, dist = found$dist))
  # The upper triangle of a symmetric matrix: each pair is stored once, as found.
  o <- order(found$index, found$query, method = "radix")
  methods::new(matrix_class("dsCMatrix"), i = found$query[o] - 1L,
               p = column_starts(found$index[o], tree$n), x = found$dist[o],
               Dim = c(tree$n, tree$n), uplo = "U")
}

vorn_count <- function(tree, query, radius, eps = 0, threads = vorn_threads(),
                       progress = interactive()) {
  if (inherits(tree, "vorn_shard_tree")) {
    # The radius search without neighbours: each query goes to the shards its
    # radius reaches, whose counts add up.
    if (missing(radius)) stop_arg("radius must be given")
    return(run_search(tree, if (missing(query)) NULL else query, "radius", 0, eps, radius, 0,
                      threads, progress)$count)
  }
  job <- run_job(tree, if (missing(query)) NULL else query, radius, "count", FALSE, 0, eps,
                 threads, progress)
  stats::setNames(job$found, job$names)
}

# A job, every argument checked first: the rows of query, or with query NULL
# the tree's own points (self-join). A sharded tree answers the within and
# pairs jobs through its shards (shard_within.R).
run_job <- function(tree, query, radius, job, sort, max_results, eps, threads, progress,
                    per_query = FALSE) {
  sharded <- inherits(tree, "vorn_shard_tree")
  if (sharded) check_shard_tree(tree) else ptr <- native_ptr(tree)
  q <- if (is.null(query)) NULL else as_query_matrix(query, tree$d, tree$colnames)
  nq <- if (is.null(q)) tree$n else nrow(q)
  radius <- check_radius(radius, nq)
  max_results <- check_whole(max_results, "max_results", least = 0)
  eps <- check_nonnegative(eps, "eps")
  threads <- check_threads(threads)
  progress <- check_flag(progress, "progress")
  found <- if (sharded) {
    shard_job(tree, q, job, list(radius = radius, sort = sort, max_results = max_results,
                                 eps = eps, threads = threads), per_query, progress)
  } else {
    .Call(C_vorn_job, ptr, q, job_kinds[[job]], radius, sort, max_results, eps, per_query,
          threads, progress)
  }
  list(found = found, nq = nq, names = rownames(q))
}

# Triples (row, column, value) as an nrow x ncol dgCMatrix. Explicit zeros are
# kept: a neighbour at distance 0 (a copy of the query) is a stored entry, so
# the pattern of stored entries is the neighbour relation.
sparse_result <- function(row, col, value, nrow, ncol, rownames = NULL) {
  o <- order(col, row, method = "radix")
  methods::new(matrix_class("dgCMatrix"), i = as.integer(row[o]) - 1L,
               p = column_starts(col[o], ncol), x = as.double(value[o]),
               Dim = c(as.integer(nrow), as.integer(ncol)), Dimnames = list(rownames, NULL))
}

# A class of the Matrix package, whose namespace loads only now: it takes about
# 150 MB, which a session that asks for no sparse result should not pay.
matrix_class <- function(name) methods::getClass(name, where = asNamespace("Matrix"))

# The p slot of a compressed column matrix whose entries are sorted by column.
column_starts <- function(col, ncol) c(0L, cumsum(tabulate(col, nbins = ncol)))

# The k-NN graph of a self-join as a matrix: directed (row i lists the
# neighbours of i), union (i and j linked when either lists the other) or
# mutual (when both do). Distances are symmetric, so either direction's value
# serves.
knn_graph <- function(nn, n, mode) {
  k <- ncol(nn$index)
  from <- rep(seq_len(n), times = k)
  to <- as.vector(nn$index)
  dist <- as.vector(nn$dist)
  found <- !is.na(to)
  from <- from[found]
  to <- to[found]
  dist <- dist[found]
  if (mode != "directed") {
    edges <- data.frame(from = c(from, to), to = c(to, from), dist = c(dist, dist))
    o <- order(edges$from, edges$to, method = "radix")
    edges <- edges[o, ]
    twice <- duplicated(edges[c("from", "to")])
    keep <- if (mode == "union") !twice else twice
    from <- edges$from[keep]
    to <- edges$to[keep]
    dist <- edges$dist[keep]
  }
  sparse_result(from, to, dist, n, n)
}
