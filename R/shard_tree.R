# A tree sharded over the workers of a `parallel` cluster: each worker holds a
# contiguous block of the data's rows and its own tree over them; every query
# goes to every shard and the shards' answers are merged on the caller.

# Sharded trees that were garbage collected, or whose build was interrupted,
# as (cluster, id) pairs. A finalizer may run while a cluster is in the middle
# of another exchange, and an interrupted build may still be running on the
# workers; so they are only noted, and the next sharded call frees their trees.
pending_frees <- new.env(parent = emptyenv())
pending_frees$items <- list()

# Numbers the caller's sharded trees; with the caller's host and process id
# and a random part it makes tree ids unique among all callers and sessions.
shard_counter <- new.env(parent = emptyenv())
shard_counter$value <- 0

# Made once per session: a tree's state that holds another environment than
# this one was restored by readRDS (or came from another session), and its
# connections are no longer its workers'.
session_marker <- new.env(parent = emptyenv())

# Results per shard in one chunk of queries (an index and a distance each):
# bounds what a chunk costs on every worker and on the caller (about 12 bytes a
# result and shard) while keeping chunks long enough that round trips are few.
shard_chunk_results <- 2^20

# What the caller asks the shards for, by the job's name on the workers
# (shard_worker_jobs): the words of the messages, and whether the job's
# answers carry per-query counts that add up over the shards.
shard_jobs <- list(knn = list(what = "answer a k-nearest query", counts = FALSE),
                   radius = list(what = "answer a radius query", counts = TRUE))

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
  # One worker takes the matrix as it is; more take copies of their rows.
  shards <- if (workers == 1) list(x) else lapply(blocks, function(b) x[b, , drop = FALSE])
  state <- new_shard_state(cl)
  args <- list(...)
  requests <- lapply(seq_len(workers), function(i) {
    list(rows = shards[[i]], ids = blocks[[i]], id = state$id, args = args)
  })
  built <- build_shards(state, requests)
  state$pid <- vapply(built, `[[`, integer(1), "pid")
  state$host <- vapply(built, `[[`, character(1), "host")
  reg.finalizer(state, forget_shard_tree, onexit = TRUE)
  structure(list(state = state, n = nrow(x), d = ncol(x), colnames = colnames(x), args = args,
                 offsets = vapply(blocks, function(b) b[1] - 1L, integer(1)),
                 rows = lengths(blocks),
                 build_seconds = vapply(built, `[[`, numeric(1), "build_seconds"),
                 stats = lapply(built, `[[`, "stats")),
            class = "vorn_shard_tree")
}

# The caller's side of a sharded tree: a link to its workers (shard_link.R)
# with the tree's id, in an environment that outlives copies of the tree
# object and carries its finalizer.
new_shard_state <- function(cl) {
  state <- new_link(cl)
  shard_counter$value <- shard_counter$value + 1
  state$id <- sprintf("%s-%d-%.0f-%s", Sys.info()[["nodename"]], Sys.getpid(),
                      shard_counter$value, basename(tempfile("")))
  state$made_here <- session_marker
  state$status <- "building"
  state
}

# Has every worker build its shard's tree. A build that fails leaves nothing
# on the workers: on an error from a worker their trees are freed at once; on
# an interrupt or a timeout, when the workers may still be building, by the
# next sharded call, which waits for them.
build_shards <- function(state, requests) {
  done <- FALSE
  on.exit(if (!done && state$status != "lost") note_free(state))
  built <- tryCatch(round_trip(state, seq_along(requests), "shard_worker_build", requests,
                               "build its tree"),
                    vorn_worker_failed = function(e) {
                      done <<- TRUE
                      release_trees(state$cl, state$id)
                      stop(e)
                    })
  done <- TRUE
  state$status <- "live"
  built
}

# A search whose arguments vorn_knn or vorn_radius have checked, q included.
shard_search <- function(tree, q, search, k, eps, radius, max_visit, threads, progress) {
  check_usable(tree)
  free_pending()
  if (search == "radius") {
    run_chunks(tree, q, "radius", list(radius = radius, k = k, eps = eps, threads = threads),
               progress)
  } else {
    run_chunks(tree, q, "knn", list(k = k, eps = eps, search = search, max_visit = max_visit,
                                    threads = threads), progress)
  }
}

# Sends the queries to every shard a chunk at a time and merges each chunk's
# answers. The result is assembled here and returned whole, or not at all.
run_chunks <- function(tree, q, job, args, progress) {
  nq <- nrow(q)
  k <- args$k
  out_names <- if (is.null(rownames(q))) NULL else list(rownames(q), NULL)
  index <- matrix(NA_integer_, nq, k, dimnames = out_names)
  dist <- matrix(Inf, nq, k, dimnames = out_names)
  count <- if (shard_jobs[[job]]$counts) integer(nq)
  chunk_results <- getOption("vorn.shard_chunk_results", shard_chunk_results)
  per_chunk <- max(1, floor(chunk_results / max(k, ncol(q))))
  bar <- progress_bar(progress, nq)
  finished <- FALSE
  on.exit(bar$close(finished))
  for (first in (seq_len(ceiling(nq / per_chunk)) - 1) * per_chunk + 1) {
    rows <- first:min(nq, first + per_chunk - 1)
    answers <- round_trip_all(tree$state, "shard_worker_search",
                              list(id = tree$state$id, job = job,
                                   query = unname(q[rows, , drop = FALSE]), args = args),
                              shard_jobs[[job]]$what)
    merged <- merge_shards(answers, k)
    index[rows, ] <- merged$index
    dist[rows, ] <- merged$dist
    if (!is.null(count)) count[rows] <- Reduce(`+`, lapply(answers, `[[`, "count"))
    bar$step(max(rows))
  }
  finished <- TRUE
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

# What a sharded tree's state says of it; "restored" for one that readRDS
# brought back, whatever it was when saved.
shard_status <- function(state) {
  if (!identical(state$made_here, session_marker)) "restored" else state$status
}

# Refuses a tree that cannot reach its workers, before anything is written to
# its connections.
check_usable <- function(tree) {
  state <- tree$state
  status <- shard_status(state)
  if (status == "restored") {
    stop_arg("this sharded tree was restored by readRDS() (or comes from another R session): ",
             "its workers' trees stay with the cluster it was built on, which it cannot ",
             "reach from here; build the tree again with vorn_tree(..., cl = )")
  }
  if (status == "freed") stop_arg("this sharded tree was freed with vorn_free(); build it again")
  if (status == "lost") {
    stop_arg("this sharded tree cannot be used: ", state$lost,
             "; stop the cluster and build the tree again on a new one")
  }
  if (!all(cluster_live(state$cl))) {
    stop_arg("the cluster of this sharded tree was stopped; start a new cluster and ",
             "build the tree again")
  }
}

# The finalizer: notes the workers' trees for the next sharded call to free.
forget_shard_tree <- function(state) {
  if (shard_status(state) == "live") note_free(state)
  state$status <- "freed"
}

note_free <- function(state) {
  pending_frees$items <- c(pending_frees$items, list(list(cl = state$cl, id = state$id)))
}

# Releases the workers' trees of sharded trees that were garbage collected or
# whose build was interrupted. Clusters stopped since then took their trees
# with them.
free_pending <- function() {
  items <- pending_frees$items
  pending_frees$items <- list()
  for (item in items) {
    if (all(cluster_live(item$cl))) release_trees(item$cl, item$id)
  }
}

# Frees the tree with this id on every worker that holds one, as far as the
# workers still answer.
release_trees <- function(cl, id) {
  invisible(tryCatch(round_trip_all(new_link(cl), "shard_worker_free", list(id), "free its tree"),
                     error = function(e) NULL))
}

vorn_free <- function(tree) {
  if (!inherits(tree, "vorn_shard_tree")) {
    stop_arg("vorn_free() releases sharded trees (built with vorn_tree(..., cl = )), not ",
             class(tree)[1], " objects; a local tree is freed when it is garbage collected")
  }
  state <- tree$state
  if (shard_status(state) == "live" && all(cluster_live(state$cl))) {
    free_pending()
    round_trip_all(state, "shard_worker_free", list(state$id), "free its tree")
  }
  state$status <- "freed"
  invisible(NULL)
}
