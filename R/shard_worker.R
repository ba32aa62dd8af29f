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

# Who a worker is, for the caller's messages.
shard_worker_whoami <- function() list(pid = Sys.getpid(), host = Sys.info()[["nodename"]])

# Builds and keeps a tree over rows, whose global row numbers are ids.
shard_worker_build <- function(rows, ids, id, args) {
  seconds <- system.time(tree <- do.call(vorn_tree, c(list(rows), args)))[["elapsed"]]
  assign(id, list(tree = tree, ids = ids, rows = nrow(rows)), envir = shard_registry)
  c(shard_worker_whoami(), list(rows = nrow(rows), build_seconds = seconds,
                                stats = unclass(summary(tree))))
}

# Builds and keeps a tree over the rows that load(worker, workers) makes or
# reads on this worker; they are numbered once the caller knows every
# worker's count (shard_worker_number). Reports their box and column names.
shard_worker_load <- function(load, worker, workers, id, args) {
  if (is.character(load)) {
    if (!exists(load, envir = globalenv(), mode = "function")) {
      stop("there is no function named '", load, "' on this worker to load its rows")
    }
    load <- get(load, envir = globalenv(), mode = "function")
  }
  rows <- as_point_matrix(load(worker, workers), "the rows that load returned")
  if (nrow(rows) < 1) stop("load returned no rows: every shard needs at least one")
  c(shard_worker_build(rows, NULL, id, args),
    list(box = point_box(rows), colnames = colnames(rows)))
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
                          radius = function(...) vorn_radius(...))

# Answers a job on the tree with this id. A shard is asked for at most as many
# neighbours as it has rows, so that a small shard serves any k, and its answer
# is padded to k places, in global row numbers.
shard_worker_search <- function(id, job, query, args) {
  entry <- shard_worker_entry(id)
  k <- args$k
  args$k <- min(k, entry$rows)
  res <- do.call(shard_worker_jobs[[job]], c(list(entry$tree, query, progress = FALSE), args))
  nq <- nrow(query)
  pad <- k - ncol(res$index)
  res$index <- cbind(matrix(entry$ids[res$index], nq, ncol(res$index)), matrix(NA_integer_, nq, pad))
  res$dist <- cbind(unname(res$dist), matrix(Inf, nq, pad))
  if (!is.null(res$count)) res$count <- unname(res$count)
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
