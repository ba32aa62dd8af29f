# A tree sharded over the workers of a `parallel` cluster: each worker holds a
# contiguous block of the data's rows and its own tree over them; every query
# goes to every shard and the shards' answers are merged on the caller.

# The trees a worker holds, by id. A worker is an R process of its own, so this
# environment of the package namespace is that worker's registry.
shard_registry <- new.env(parent = emptyenv())

# Sharded trees that were garbage collected, as (cluster, id) pairs. A
# finalizer may run while a cluster is in the middle of another exchange, where
# a message of its own would be taken for that exchange's answer; so it only
# notes the tree, and the next sharded call releases the workers' trees.
pending_frees <- new.env(parent = emptyenv())
pending_frees$items <- list()

# Numbers the caller's sharded trees; with the caller's host and process id it
# makes tree ids unique among all callers that share workers.
shard_counter <- new.env(parent = emptyenv())
shard_counter$value <- 0

# Results per shard in one chunk of queries (an index and a distance each):
# bounds what a chunk costs on every worker and on the caller (about 12 bytes a
# result and shard) while keeping chunks long enough that round trips are few.
shard_chunk_results <- 2^20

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

# ---- on the workers ---------------------------------------------------------

shard_worker_build <- function(rows, offset, id, args) {
  seconds <- system.time(tree <- do.call(vorn_tree, c(list(rows), args)))[["elapsed"]]
  assign(id, list(tree = tree, offset = offset, rows = nrow(rows)), envir = shard_registry)
  list(pid = Sys.getpid(), host = Sys.info()[["nodename"]], build_seconds = seconds,
       stats = unclass(summary(tree)))
}

shard_worker_entry <- function(id) {
  entry <- shard_registry[[id]]
  if (is.null(entry)) {
    stop("this worker holds no tree with id '", id,
         "': it was freed, or this is not the worker that built it")
  }
  entry
}

# The searches ask a shard for at most as many neighbours as it has rows, so
# that a small shard serves any k, and pad its answer to k places.
shard_worker_knn <- function(id, query, k, eps, search, max_visit, threads) {
  entry <- shard_worker_entry(id)
  res <- vorn_knn(entry$tree, query, k = min(k, entry$rows), eps = eps, search = search,
                  max_visit = max_visit, threads = threads, progress = FALSE)
  globalize(res, entry$offset, k)
}

shard_worker_radius <- function(id, query, radius, k, eps, threads) {
  entry <- shard_worker_entry(id)
  res <- vorn_radius(entry$tree, query, radius = radius, k = min(k, entry$rows), eps = eps,
                     threads = threads, progress = FALSE)
  c(globalize(res, entry$offset, k), list(count = res$count))
}

# A shard's index and dist with global row numbers, padded with NA and Inf.
globalize <- function(res, offset, k) {
  nq <- nrow(res$index)
  pad <- k - ncol(res$index)
  list(index = cbind(unname(res$index) + as.integer(offset), matrix(NA_integer_, nq, pad)),
       dist = cbind(unname(res$dist), matrix(Inf, nq, pad)))
}

shard_worker_free <- function(id) {
  held <- exists(id, envir = shard_registry, inherits = FALSE)
  if (held) rm(list = id, envir = shard_registry)
  # The native tree goes with its external pointer's finalizer: collect now, so
  # that its memory is back before the next build on this worker.
  gc(verbose = FALSE)
  held
}

# ---- on the caller ----------------------------------------------------------

# Builds one tree per worker, each over a contiguous block of the rows of the
# point matrix x, the blocks' sizes differing by at most one. `...` are the
# tree's arguments, checked by vorn_tree.
shard_tree <- function(x, cl, ...) {
  check_cluster(cl)
  free_pending()
  workers <- length(cl)
  if (nrow(x) < workers) {
    stop_arg("data has ", nrow(x), " row(s), fewer than the ", workers,
             " workers of the cluster: every shard needs at least one row")
  }
  blocks <- parallel::splitIndices(nrow(x), workers)
  offsets <- vapply(blocks, function(b) b[1] - 1L, integer(1))
  d <- ncol(x)
  col_names <- colnames(x)
  # One worker takes the matrix as it is; more take copies of their rows.
  shards <- if (workers == 1) list(x) else lapply(blocks, function(b) x[b, , drop = FALSE])
  shard_counter$value <- shard_counter$value + 1
  state <- new_state(cl, sprintf("%s-%d-%.0f", Sys.info()[["nodename"]], Sys.getpid(),
                                 shard_counter$value))
  args <- list(...)
  built <- tryCatch(exchange(state, "build its tree", function() {
    parallel::clusterMap(cl, on_worker, rows = shards, offset = offsets,
                         MoreArgs = list(name = "shard_worker_build", id = state$id,
                                         args = args), SIMPLIFY = FALSE, USE.NAMES = FALSE)
  }), error = function(e) {
    # The workers that did build keep nothing of a tree that failed elsewhere.
    if (state$status != "lost") release_trees(cl, state$id)
    stop(e)
  })
  state$pid <- vapply(built, `[[`, integer(1), "pid")
  state$host <- vapply(built, `[[`, character(1), "host")
  state$status <- "live"
  reg.finalizer(state, forget_shard_tree, onexit = TRUE)
  structure(list(state = state, n = sum(lengths(blocks)), d = d, colnames = col_names,
                 args = args, offsets = offsets, rows = lengths(blocks),
                 build_seconds = vapply(built, `[[`, numeric(1), "build_seconds"),
                 stats = lapply(built, `[[`, "stats")),
            class = "vorn_shard_tree")
}

# What the caller knows of a sharded tree's workers, in an environment that
# outlives copies of the tree object and carries its finalizer.
new_state <- function(cl, id) {
  state <- new.env(parent = emptyenv())
  state$cl <- cl
  state$id <- id
  state$status <- "building"
  state
}

# A search whose arguments vorn_knn or vorn_radius have checked, q included.
shard_search <- function(tree, q, search, k, eps, radius, max_visit, threads, progress) {
  check_usable(tree)
  free_pending()
  if (search == "radius") {
    run_chunks(tree, q, k, "answer a radius query", "shard_worker_radius",
               list(radius = radius, k = k, eps = eps, threads = threads), progress)
  } else {
    run_chunks(tree, q, k, "answer a k-nearest query", "shard_worker_knn",
               list(k = k, eps = eps, search = search, max_visit = max_visit,
                    threads = threads), progress)
  }
}

# Sends the queries to every shard a chunk at a time and merges each chunk's
# answers. The result is assembled here and returned whole, or not at all.
run_chunks <- function(tree, q, k, what, worker_fun, args, progress) {
  nq <- nrow(q)
  out_names <- if (is.null(rownames(q))) NULL else list(rownames(q), NULL)
  index <- matrix(NA_integer_, nq, k, dimnames = out_names)
  dist <- matrix(Inf, nq, k, dimnames = out_names)
  count <- if (worker_fun == "shard_worker_radius") integer(nq)
  chunk_results <- getOption("vorn.shard_chunk_results", shard_chunk_results)
  per_chunk <- max(1, floor(chunk_results / max(k, ncol(q))))
  bar <- progress_bar(progress, nq)
  for (first in (seq_len(ceiling(nq / per_chunk)) - 1) * per_chunk + 1) {
    rows <- first:min(nq, first + per_chunk - 1)
    chunk <- unname(q[rows, , drop = FALSE])
    answers <- exchange(tree$state, what, function() {
      do.call(parallel::clusterCall,
              c(list(tree$state$cl, on_worker, worker_fun, id = tree$state$id, query = chunk),
                args))
    })
    merged <- merge_shards(answers, k)
    index[rows, ] <- merged$index
    dist[rows, ] <- merged$dist
    if (!is.null(count)) count[rows] <- Reduce(`+`, lapply(answers, `[[`, "count"))
    bar$step(max(rows))
  }
  bar$close()
  res <- list(index = index, dist = dist)
  if (!is.null(count)) res$count <- stats::setNames(count, rownames(q))
  res
}

# The k best of the shards' sorted answers: by distance, and among equal
# distances by the lower global row number; unfilled places (NA, Inf) last.
merge_shards <- function(answers, k) {
  index <- do.call(cbind, lapply(answers, `[[`, "index"))
  dist <- do.call(cbind, lapply(answers, `[[`, "dist"))
  nq <- nrow(index)
  # Ordered by query first, each query's candidates form one run of the order.
  o <- order(row(dist), dist, index, method = "radix")
  keep <- o[rep(seq_len(ncol(index)) <= k, nq)]
  list(index = matrix(index[keep], nq, k, byrow = TRUE),
       dist = matrix(dist[keep], nq, k, byrow = TRUE))
}

# A text bar on stderr that appears once a batch has run for a second.
progress_bar <- function(progress, total) {
  started <- Sys.time()
  bar <- NULL
  list(step = function(done) {
         if (isTRUE(progress) && is.null(bar) && done < total &&
             difftime(Sys.time(), started, units = "secs") > 1) {
           bar <<- utils::txtProgressBar(max = total, style = 3, file = stderr())
         }
         if (!is.null(bar)) utils::setTxtProgressBar(bar, done)
       },
       close = function() if (!is.null(bar)) close(bar))
}

# Runs one round of calls on the workers and returns their answers, or stops
# with an error that names the worker at fault. A worker that no longer
# answers leaves the others' answers unread in their connections, so the tree
# is marked as lost for good.
exchange <- function(state, what, call) {
  answers <- tryCatch(call(), error = function(e) lost_worker(state, what, e))
  failed <- which(vapply(answers, inherits, logical(1), "vorn_worker_failure"))
  if (length(failed) > 0) {
    i <- failed[1]
    stop_arg(worker_name(state, i), " could not ", what, ": ", answers[[i]]$message)
  }
  answers
}

lost_worker <- function(state, what, e) {
  gone <- which(!worker_alive(state))
  who <- if (length(gone) > 0) worker_name(state, gone[1]) else "a worker"
  state$status <- "lost"
  state$lost <- paste0(who, " stopped answering while asked to ", what, " (",
                       conditionMessage(e), ")")
  stop_arg(state$lost, "; stop the cluster and build the tree again on a new one")
}

worker_name <- function(state, i) {
  where <- if (!is.null(state$pid)) paste0(" (pid ", state$pid[i], " on ", state$host[i], ")")
  paste0("worker ", i, " of ", length(state$cl), where)
}

# Whether each worker's process is still there, as far as the caller can tell:
# only processes on the caller's own host can be looked at.
worker_alive <- function(state) {
  alive <- rep(TRUE, length(state$cl))
  if (is.null(state$pid)) return(alive)
  local <- state$host == Sys.info()[["nodename"]]
  alive[local] <- vapply(state$pid[local], process_alive, logical(1))
  alive
}

# A process that was killed but not yet reaped still takes signals: where
# /proc tells, a zombie counts as gone.
process_alive <- function(pid) {
  status <- file.path("/proc", pid, "status")
  if (file.exists(status)) {
    state <- grep("^State:", readLines(status, warn = FALSE), value = TRUE)
    return(!any(grepl("^State:\\s*[ZX]", state)))
  }
  tools::pskill(pid, 0L)
}

check_cluster <- function(cl) {
  if (!inherits(cl, "cluster") || length(cl) < 1) {
    stop_arg("cl must be a cluster of the parallel package with at least one worker, ",
             "as made by parallel::makeCluster(), not ", class(cl)[1])
  }
  closed <- which(!cluster_open(cl))
  if (length(closed) > 0) {
    stop_arg("the cluster is stopped: the connection to worker ", closed[1], " of ", length(cl),
             " is closed")
  }
}

# Whether each node's connection is still open; nodes without a connection of
# their own (clusters of other kinds) are taken as open.
cluster_open <- function(cl) {
  vapply(cl, function(node) {
    is.null(node$con) || tryCatch(isOpen(node$con), error = function(e) FALSE)
  }, logical(1))
}

check_usable <- function(tree) {
  state <- tree$state
  if (state$status == "freed") {
    stop_arg("this sharded tree was freed with vorn_free(); build it again")
  }
  if (state$status == "lost") {
    stop_arg("this sharded tree cannot be used: ", state$lost,
             "; stop the cluster and build the tree again on a new one")
  }
  if (!all(cluster_open(state$cl))) {
    stop_arg("the cluster of this sharded tree was stopped; start a new cluster and ",
             "build the tree again")
  }
}

# The finalizer: notes the workers' trees for the next sharded call to free.
forget_shard_tree <- function(state) {
  if (state$status == "live") {
    pending_frees$items <- c(pending_frees$items, list(list(cl = state$cl, id = state$id)))
  }
  state$status <- "freed"
}

# Releases the workers' trees of sharded trees that were garbage collected.
# Clusters stopped since then took their trees with them.
free_pending <- function() {
  items <- pending_frees$items
  pending_frees$items <- list()
  for (item in items) if (all(cluster_open(item$cl))) release_trees(item$cl, item$id)
}

# Frees the tree with this id on every worker that holds one, as far as the
# workers still answer: nobody waits for the outcome.
release_trees <- function(cl, id) {
  invisible(tryCatch(parallel::clusterCall(cl, on_worker, "shard_worker_free", id),
                     error = function(e) NULL))
}

vorn_free <- function(tree) {
  if (!inherits(tree, "vorn_shard_tree")) {
    stop_arg("vorn_free() releases sharded trees (built with vorn_tree(..., cl = )), not ",
             class(tree)[1], " objects; a local tree is freed when it is garbage collected")
  }
  free_pending()
  state <- tree$state
  if (state$status == "live" && all(cluster_open(state$cl))) {
    exchange(state, "free its tree", function() {
      parallel::clusterCall(state$cl, on_worker, "shard_worker_free", state$id)
    })
  }
  state$status <- "freed"
  invisible(NULL)
}

print.vorn_shard_tree <- function(x, ...) {
  status <- x$state$status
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
                 shards = length(object$rows), status = object$state$status,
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

# Splits the queries, not the data, across the workers of cl: each worker gets
# the data and one contiguous block of the queries and answers it with knn_l1.
# x and q are point matrices, `args` knn_l1's other arguments, all checked.
knn_l1_on_cluster <- function(cl, x, q, args) {
  check_cluster(cl)
  blocks <- Filter(length, parallel::splitIndices(nrow(q), length(cl)))
  if (length(blocks) == 0) return(do.call(knn_l1, c(list(x, q), args)))
  state <- new_state(cl[seq_along(blocks)], "knn_l1")
  answers <- exchange(state, "answer its block of queries", function() {
    parallel::clusterMap(state$cl, on_worker,
                         query = lapply(blocks, function(b) q[b, , drop = FALSE]),
                         MoreArgs = c(list(name = "knn_l1", data = x), args),
                         SIMPLIFY = FALSE, USE.NAMES = FALSE)
  })
  stats::setNames(lapply(names(answers[[1]]), function(part) {
    pieces <- lapply(answers, `[[`, part)
    if (is.matrix(pieces[[1]])) do.call(rbind, pieces) else do.call(c, pieces)
  }), names(answers[[1]]))
}
