# What a worker of a sharded tree runs. A worker is an R process of its own:
# the caller sends it one of these functions' names and arguments (see
# shard_link.R), and it keeps its trees between calls in its registry.

# The trees a worker holds, by the sharded tree's id. The id is random, so a
# worker holds no tree for a caller that did not build it there.
shard_registry <- new.env(parent = emptyenv())

# Runs one package function on a worker. It lives in the global environment so
# that sending it needs nothing of the package on the worker before it loads
# it; a failure comes back as a value, for the caller to name the worker.
on_worker <- function(name, ...) {
  tryCatch({
    if (!requireNamespace("vorn", quietly = TRUE)) {
      stop("package vorn cannot be loaded (library paths: ",
           paste(.libPaths(), collapse = ", "), ")")
    }
    get(name, envir = asNamespace("vorn"))(...)
  }, error = function(e) structure(list(message = conditionMessage(e)),
                                   class = "vorn_worker_failure"))
}
environment(on_worker) <- globalenv()

# Who a worker is, for the caller's messages, and the byte order it reads
# without XDR; turns Nagle's algorithm off on its connection to the caller,
# whose port is `port` (or, where the caller could not tell, the PORT= that a
# PSOCK worker was started with), and says on how many sockets.
shard_worker_whoami <- function(port = NA_integer_) {
  if (is.na(port)) {
    given <- sub("^PORT=", "", grep("^PORT=[0-9]+$", commandArgs(), value = TRUE))
    if (length(given) == 1) port <- as.integer(given)
  }
  list(pid = Sys.getpid(), host = Sys.info()[["nodename"]], endian = .Platform$endian,
       nodelay = .Call(C_vorn_tcp_nodelay, port))
}

# Builds and keeps a tree over rows, whose global row numbers are ids;
# reports the box of its points (by which the caller routes queries) and the
# rows' column names.
shard_worker_build <- function(rows, ids, id, args) {
  # Not system.time(), whose collection before it starts costs as much as a
  # third of a build of a million rows.
  started <- elapsed_seconds()
  tree <- do.call(vorn_tree, c(list(rows), args))
  seconds <- elapsed_seconds() - started
  assign(id, list(tree = tree, ids = ids, rows = nrow(rows)), envir = shard_registry)
  list(rows = nrow(rows), build_seconds = seconds, box = point_box(rows),
       colnames = colnames(rows), stats = unclass(summary(tree)))
}

# Builds and keeps a tree over the rows that load(worker, workers) makes or
# reads on this worker; they are numbered once the caller knows every
# worker's count (shard_worker_number).
shard_worker_load <- function(load, worker, workers, id, args) {
  if (is.character(load)) {
    if (!exists(load, envir = globalenv(), mode = "function")) {
      stop("there is no function named '", load, "' on this worker to load its rows")
    }
    load <- get(load, envir = globalenv(), mode = "function")
  }
  rows <- as_point_matrix(load(worker, workers), "the rows that load returned")
  if (nrow(rows) < 1) stop("load returned no rows: every shard needs at least one")
  shard_worker_build(rows, NULL, id, args)
}

# Numbers the rows of a loaded shard from `first` on, in their order.
shard_worker_number <- function(id, first) {
  entry <- shard_worker_entry(id)
  entry$ids <- first - 1L + seq_len(entry$rows)
  assign(id, entry, envir = shard_registry)
  invisible()
}

shard_worker_entry <- function(id) {
  entry <- shard_registry[[id]]
  if (is.null(entry)) {
    stop("this worker holds no tree with id '", id,
         "': it was freed, or this is not the worker that built it")
  }
  entry
}

# The searches a shard answers, by the caller's name for them: each is called
# as f(tree, query, ...) with the search's own arguments and returns index and
# dist matrices (and whatever else the job reports per query, such as count).
shard_worker_jobs <- list(knn = function(...) vorn_knn(...),
                          radius = function(...) vorn_radius(...),
                          knn_within = function(...) knn_within(...))

# The k nearest of each query within its own bound (the caller has no use for
# points beyond it): one exact radius search, each query at its own radius,
# which looks only inside the bound. A query without a finite bound gets the
# plain k-nearest search.
knn_within <- function(tree, query, k, bound, threads, progress) {
  res <- list(index = matrix(NA_integer_, nrow(query), k), dist = matrix(Inf, nrow(query), k))
  finite <- is.finite(bound)
  for (bounded in c(TRUE, FALSE)) {
    rows <- which(finite == bounded)
    if (length(rows) == 0) next
    part <- if (bounded) {
      vorn_radius(tree, query[rows, , drop = FALSE], radius = bound[rows], k = k,
                  threads = threads, progress = progress)
    } else {
      vorn_knn(tree, query[rows, , drop = FALSE], k = k, threads = threads, progress = progress)
    }
    res$index[rows, ] <- part$index
    res$dist[rows, ] <- part$dist
  }
  res
}

# Answers a job on the tree with this id. A shard is asked for at most as many
# neighbours as it has rows, so that a small shard serves any k.
shard_worker_search <- function(id, job, query, args) {
  entry <- shard_worker_entry(id)
  k <- args$k
  args$k <- min(k, entry$rows)
  res <- do.call(shard_worker_jobs[[job]], c(list(entry$tree, query, progress = FALSE), args))
  global_answers(res, entry$ids, k)
}

# A shard's answers in global row numbers, padded to k places and sorted as
# merged answers are: equal distances by the lower global row, here rather
# than on the caller, which then takes an answer that is the only one for its
# queries as it is.
global_answers <- function(res, ids, k) {
  nq <- nrow(res$index)
  pad <- k - ncol(res$index)
  res$index <- cbind(matrix(ids[res$index], nq, ncol(res$index)), matrix(NA_integer_, nq, pad))
  res$dist <- cbind(unname(res$dist), matrix(Inf, nq, pad))
  if (!is.null(res$count)) res$count <- unname(res$count)
  res[c("index", "dist")] <- merge_answers(list(res), k)
  res
}

shard_worker_free <- function(id) {
  held <- exists(id, envir = shard_registry, inherits = FALSE)
  if (held) rm(list = id, envir = shard_registry)
  # The native tree goes with its external pointer's finalizer: collect now, so
  # that its memory is back before the next build on this worker.
  gc(verbose = FALSE)
  held
}

# Answers a self-join over this worker's own points, those of shard `shard`
# of the shards whose boxes are the rows of lo and hi, or over part `part` of
# `parts` of them (see self_stretch): each point against this shard's tree,
# skipping itself (a shard of fewer than k + 1 rows gives each point all its
# other rows); then, for the points whose bound (the k-th distance found
# divided by 1 + eps, or the radius) reaches another shard's box, their global
# rows, coordinates, bounds and the shards they reach.
shard_worker_self <- function(id, job, args, shard, lo, hi, part = 1L, parts = 1L) {
  entry <- shard_worker_entry(id)
  k <- args$k
  if (length(args$radius) > 1) args$radius <- args$radius[entry$ids]
  args$k <- min(k, entry$rows - 1L)
  stretch <- self_stretch(entry, part, parts)
  res <- if (args$k == 0 && job != "radius") {
    list(index = matrix(NA_integer_, length(stretch$rows), 0),
         dist = matrix(Inf, length(stretch$rows), 0))
  } else if (parts == 1) {
    do.call(shard_worker_jobs[[job]], c(list(entry$tree, progress = FALSE), args))
  } else {
    radius <- job == "radius"
    native_search(native_ptr(entry$tree),
                  list(q = c(stretch$first, length(stretch$rows)),
                       search = if (radius) "radius" else args$search, k = args$k,
                       eps = args$eps, radius = if (radius) args$radius else 0,
                       max_visit = if (radius) 0L else args$max_visit, last = FALSE,
                       threads = args$threads, progress = FALSE))
  }
  res <- global_answers(res, entry$ids, k)
  bound <- if (job == "radius") rep_len(args$radius, entry$rows)[stretch$rows]
           else res$dist[, k] / (1 + args$eps)
  c(res, list(ids = entry$ids[stretch$rows]),
    reaching_own(entry, bound, shard, lo, hi, stretch$rows, stretch$points))
}

# Part `part` of `parts` of a shard's self-join: all its points in row order
# (parts = 1), or a stretch of its tree's points in the order of its leaves,
# which keeps each part's queries close together: the place of its first
# point in that order, and its points' rows and coordinates (one per column).
self_stretch <- function(entry, part, parts) {
  ptr <- native_ptr(entry$tree)
  if (parts == 1) {
    return(list(first = 1L, rows = seq_len(entry$rows), points = .Call(C_vorn_points, ptr)))
  }
  edges <- floor(entry$rows * (0:parts) / parts)
  first <- as.integer(edges[part] + 1)
  c(list(first = first), .Call(C_vorn_leaf_stretch, ptr, first, edges[part + 1] - edges[part]))
}

# The points among this worker's rows `rows` (whose coordinates are the
# columns of `points`) whose bounds reach the box of another shard than its
# own, `shard` (the boxes are the rows of lo and hi): their global rows,
# coordinates, bounds and the shards they reach.
reaching_own <- function(entry, bound, shard, lo, hi, rows = seq_len(entry$rows),
                         points = .Call(C_vorn_points, native_ptr(entry$tree))) {
  points <- t(points)
  reach <- box_distances(points, lo, hi) <= bound
  reach[, shard] <- FALSE
  at <- which(rowSums(reach) > 0)
  list(reach_ids = entry$ids[rows[at]], reach_points = points[at, , drop = FALSE],
       reach_bound = bound[at], reach_asked = reach[at, , drop = FALSE])
}

# Every point of this worker's tree within each query's radius, as triples
# (query, index, dist) with global rows as index; query NULL is the self-join
# over its own points (or with job "pairs" their pairs i < j), whose query
# rows are local too. A shard that alone finds more than max_results reports
# how many it had found when it stopped, for the caller to refuse the call as a
# local tree does.
shard_worker_within <- function(id, query, args, job = "within") {
  entry <- shard_worker_entry(id)
  found <- tryCatch(run_job(entry$tree, query, args$radius, job, FALSE, args$max_results,
                            args$eps, args$threads, FALSE)$found,
                    error = function(e) {
                      message <- conditionMessage(e)
                      if (!startsWith(message, beyond_max_results)) stop(e)
                      list(refused = as.numeric(sub(".*\\(([0-9]+) when it stopped.*", "\\1",
                                                    message)))
                    })
  if (!is.null(found$refused)) return(found)
  found$index <- entry$ids[found$index]
  found
}

# The all-within self-join (or the pairs) over this worker's own points, those
# of shard `shard`, each skipping itself, in global rows, a pair as (lower
# row, higher row); then the points whose radius reaches another shard's box
# (see reaching_own).
shard_worker_within_self <- function(id, args, pairs, shard, lo, hi) {
  entry <- shard_worker_entry(id)
  if (length(args$radius) > 1) args$radius <- args$radius[entry$ids]
  found <- shard_worker_within(id, NULL, args, if (pairs) "pairs" else "within")
  if (!is.null(found$refused)) return(found)
  found$query <- entry$ids[found$query]
  if (pairs) {
    low <- pmin(found$query, found$index)
    found$index <- pmax(found$query, found$index)
    found$query <- low
  }
  c(found, reaching_own(entry, rep_len(args$radius, entry$rows), shard, lo, hi))
}
