# Self-joins over a sharded tree: no query points are sent. Each worker answers
# its own points against its own tree, each point skipping itself, and only the
# points whose bound (the k-th distance found, divided by 1 + eps, or the
# radius) reaches the box of another shard go there, through the caller, in a
# second round batched per shard.

# A self-join search whose arguments run_search has checked: the result one
# tree over all the rows gives, row by row.
shard_self_join <- function(tree, search, args) {
  check_usable(tree)
  free_pending()
  job <- if (search == "radius") "radius" else "knn"
  own_args <- if (job == "radius") {
    list(radius = args$radius, k = args$k, eps = args$eps, threads = args$threads)
  } else {
    list(k = args$k, eps = args$eps, search = search, max_visit = args$max_visit,
         threads = args$threads)
  }
  n <- tree$n
  shards <- seq_along(tree$rows)
  bar <- progress_bar(args$progress, n)
  finished <- FALSE
  on.exit(bar$close(finished))
  own <- round_trip(tree$state, shards, "shard_worker_self",
                    lapply(shards, function(s) {
                      list(id = tree$state$id, job = job, args = own_args, shard = s,
                           lo = tree$lo, hi = tree$hi)
                    }),
                    "answer a self-join over its own points")
  res <- empty_answers(n, args$k, shard_jobs[[job]]$counts)
  for (answer in own) {
    res$index[answer$ids, ] <- answer$index
    res$dist[answer$ids, ] <- answer$dist
    if (!is.null(res$count)) res$count[answer$ids] <- answer$count
  }
  reach <- reaching_points(own)
  bar$step(n - length(reach$ids))
  res <- second_rounds(tree, reach, job, own_args, res, bar, n)
  finished <- TRUE
  tree$state$routed <- list(queries = n, asked = tree$rows + colSums(reach$asked),
                            beyond_one = length(reach$ids))
  res
}

# The points of every shard that reach other shards: their global rows, their
# coordinates, their bounds and the shards they reach.
reaching_points <- function(own) {
  list(ids = unlist(lapply(own, `[[`, "reach_ids")),
       points = do.call(rbind, lapply(own, `[[`, "reach_points")),
       bound = unlist(lapply(own, `[[`, "reach_bound")),
       asked = do.call(rbind, lapply(own, `[[`, "reach_asked")))
}

# The reaching points sent, a chunk at a time (two in flight), to the shards
# they reach, and the answers merged into their rows of res: for a k-nearest search the k
# nearest within each point's bound (or under the visit limit), for a radius
# search those within its radius.
second_rounds <- function(tree, reach, job, args, res, bar, n) {
  total <- length(reach$ids)
  if (total == 0) return(res)
  per_chunk <- queries_per_chunk(max(args$k, tree$d))
  if (job == "radius") {
    round_job <- "radius"
    round_args <- c(args[c("k", "eps", "threads")], list(radius = reach$bound))
  } else if (args$max_visit > 0) {
    round_job <- "knn"
    round_args <- args
  } else {
    round_job <- "knn_within"
    round_args <- list(k = args$k, threads = args$threads, bound = reach$bound)
  }
  starts <- (seq_len(ceiling(total / per_chunk)) - 1) * per_chunk + 1
  in_flight(tree, length(starts), function(c) {
    rows <- starts[c]:min(total, starts[c] + per_chunk - 1)
    list(rows = rows, round = post_round(tree, reach$points[rows, , drop = FALSE], round_job,
                                         query_args(round_args, rows),
                                         reach$asked[rows, , drop = FALSE]))
  }, function(started) {
    ids <- reach$ids[started$rows]
    part <- list(index = res$index[ids, , drop = FALSE], dist = res$dist[ids, , drop = FALSE],
                 count = res$count[ids])
    part <- take_round(tree, started$round, part)
    res$index[ids, ] <<- part$index
    res$dist[ids, ] <<- part$dist
    if (!is.null(res$count)) res$count[ids] <<- part$count
    bar$step(n - total + max(started$rows))
  })
  res
}
