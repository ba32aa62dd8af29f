# Self-joins over a sharded tree: no query points are sent. Each worker answers
# its own points against its own tree, each point skipping itself, and only the
# points whose bound (the k-th distance found, divided by 1 + eps, or the
# radius) reaches the box of another shard go there, through the caller, in a
# second round batched per shard.

# A self-join search whose arguments run_search has checked: the result one
# tree over all the rows gives, row by row. The workers answer their points in
# parts, shard_chunks_ahead parts in flight (see in_flight): while they search
# the next parts, the caller takes in the last part's answers and sends its
# reaching points on.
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
  parts <- self_join_parts(tree, args$k)
  bar <- progress_bar(args$progress, n)
  finished <- FALSE
  on.exit(bar$close(finished))
  # Made once the first parts are posted: filling it takes a while.
  res <- NULL
  asked <- tree$rows
  beyond_one <- 0
  done <- 0
  in_flight(tree, max(parts), function(c) {
    shards <- which(parts >= c)
    list(round = list(posted = post_requests(tree$state, shards, "shard_worker_self",
                                             lapply(shards, function(s) {
                                               list(id = tree$state$id, job = job,
                                                    args = own_args, shard = s, lo = tree$lo,
                                                    hi = tree$hi, part = c, parts = parts[s])
                                             }),
                                             "answer a self-join over its own points")))
  }, middle = function(started) {
    if (is.null(res)) res <<- empty_answers(n, args$k, shard_jobs[[job]]$counts)
    own <- collect_replies(tree$state, started$round$posted)
    for (answer in own) {
      res$index[answer$ids, ] <<- answer$index
      res$dist[answer$ids, ] <<- answer$dist
      if (!is.null(res$count)) res$count[answer$ids] <<- answer$count
    }
    reach <- reaching_points(own)
    asked <<- asked + colSums(reach$asked)
    beyond_one <<- beyond_one + length(reach$ids)
    done <<- done + sum(lengths(lapply(own, `[[`, "ids")))
    list(reach = reach, second = post_second_rounds(tree, reach, job, own_args), done = done)
  }, finish = function(started) {
    ids <- started$reach$ids
    if (length(ids) > 0) {
      merged <- take_second_rounds(tree, started$second,
                                   list(index = res$index[ids, , drop = FALSE],
                                        dist = res$dist[ids, , drop = FALSE],
                                        count = res$count[ids]))
      res$index[ids, ] <<- merged$index
      res$dist[ids, ] <<- merged$dist
      if (!is.null(res$count)) res$count[ids] <<- merged$count
    }
    bar$step(started$done)
  })
  finished <- TRUE
  tree$state$routed <- list(queries = n, asked = asked, beyond_one = beyond_one)
  res
}

# How many parts each shard's self-join is answered in: one for a brute-force
# shard or one small enough, else as many as keep a part's answers (k each) to
# about the results of a chunk of queries (queries_per_chunk).
self_join_parts <- function(tree, k) {
  if (identical(tree$args$type, "brute")) return(rep(1L, length(tree$rows)))
  as.integer(pmax(1, ceiling(tree$rows / queries_per_chunk(max(k, tree$d)))))
}

# The points of every shard that reach other shards: their global rows, their
# coordinates, their bounds and the shards they reach.
reaching_points <- function(own) {
  list(ids = unlist(lapply(own, `[[`, "reach_ids")),
       points = do.call(rbind, lapply(own, `[[`, "reach_points")),
       bound = unlist(lapply(own, `[[`, "reach_bound")),
       asked = do.call(rbind, lapply(own, `[[`, "reach_asked")))
}

# The reaching points sent, in rounds of a chunk of queries each, all posted
# at once, to the shards they reach: for a k-nearest search for the k nearest
# within each point's bound (or under the visit limit), for a radius search
# for those within its radius. Each round records the reaching points it
# carries (`rows`).
post_second_rounds <- function(tree, reach, job, args) {
  total <- length(reach$ids)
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
  lapply(starts, function(first) {
    rows <- first:min(total, first + per_chunk - 1)
    c(post_round(tree, reach$points[rows, , drop = FALSE], round_job,
                 query_args(round_args, rows), reach$asked[rows, , drop = FALSE]),
      list(rows = rows))
  })
}

# The reaching points' answers so far (`found`, a row per reaching point)
# merged with those of the rounds post_second_rounds posted.
take_second_rounds <- function(tree, rounds, found) {
  for (round in rounds) {
    part <- take_round(tree, round, list(index = found$index[round$rows, , drop = FALSE],
                                         dist = found$dist[round$rows, , drop = FALSE],
                                         count = found$count[round$rows]))
    found$index[round$rows, ] <- part$index
    found$dist[round$rows, ] <- part$dist
    if (!is.null(found$count)) found$count[round$rows] <- part$count
  }
  found
}
