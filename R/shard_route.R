# Searching a sharded tree: each chunk of queries goes only to the shards whose
# boxes its bound reaches, batched per shard and round, and the shards' answers
# are merged into the answers one tree over all the data gives.

# Results per shard in one chunk of queries (an index and a distance each):
# bounds what a chunk costs on every worker and on the caller (about 12 bytes a
# result and shard) while keeping chunks long enough that round trips are few.
shard_chunk_results <- 2^20

# The queries in one chunk when each brings about `width` results (or
# coordinates): chunk_results of them in all, or the option that replaces it,
# and at least one query.
queries_per_chunk <- function(width) {
  max(1, floor(getOption("vorn.shard_chunk_results", shard_chunk_results) / max(width, 1)))
}

# What the caller asks the shards for, by the job's name on the workers
# (shard_worker_jobs): the words of the messages, whether the answers carry
# per-query counts that add up over the shards, and the bound that picks the
# shards from the job's arguments. A job without a bound of its own is a
# k-nearest search, bounded by the k-th distance the nearest shard finds.
shard_jobs <- list(knn = list(what = "answer a k-nearest query", counts = FALSE, bound = NULL),
                   radius = list(what = "answer a radius query", counts = TRUE,
                                 bound = function(args) args$radius),
                   knn_within = list(what = "answer a k-nearest query", counts = FALSE))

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

# Chunks of queries in flight at once: the next chunks' first rounds are
# posted before the answers to the one before them are merged and its second
# round sent, so that the workers always have a first round to search while
# the caller routes and merges. A search of at least 2 * shard_least_chunk
# queries is cut into shard_pipeline_chunks chunks or more, so that the caller
# merges the first while the workers search the second; no more, since a
# shard answers a large batch faster per query than a small one (its queries
# go through the tree in Z-order, and the larger the batch the closer they are).
shard_chunks_ahead <- 4
shard_pipeline_chunks <- 2
shard_least_chunk <- 1000

# Routes the queries a chunk at a time and assembles the result, returned
# whole or not at all. Records how many queries each shard was asked.
run_chunks <- function(tree, q, job, args, progress) {
  nq <- nrow(q)
  out_names <- if (is.null(rownames(q))) NULL else list(rownames(q), NULL)
  res <- empty_answers(nq, args$k, shard_jobs[[job]]$counts)
  asked <- numeric(length(tree$rows))
  beyond_one <- 0
  per_chunk <- queries_per_chunk(max(args$k, ncol(q)))
  per_chunk <- min(per_chunk, max(shard_least_chunk, ceiling(nq / shard_pipeline_chunks)))
  bar <- progress_bar(progress, nq)
  finished <- FALSE
  on.exit(bar$close(finished))
  starts <- (seq_len(ceiling(nq / per_chunk)) - 1) * per_chunk + 1
  in_flight(tree, length(starts), function(c) {
    rows <- starts[c]:min(nq, starts[c] + per_chunk - 1)
    start_chunk(tree, unname(q[rows, , drop = FALSE]), job, query_args(args, rows), rows)
  }, middle = function(started) second_round(tree, started), finish = function(started) {
    chunk <- finish_chunk(tree, started)
    res$index[chunk$rows, ] <<- chunk$index
    res$dist[chunk$rows, ] <<- chunk$dist
    if (!is.null(res$count)) res$count[chunk$rows] <<- chunk$count
    asked <<- asked + colSums(chunk$asked)
    beyond_one <<- beyond_one + sum(rowSums(chunk$asked) > 1)
    bar$step(max(chunk$rows))
  })
  finished <- TRUE
  tree$state$routed <- list(queries = nq, asked = asked, beyond_one = beyond_one)
  dimnames(res$index) <- dimnames(res$dist) <- out_names
  if (!is.null(res$count)) names(res$count) <- rownames(q)
  res
}

# Runs chunks 1 to count of a search, shard_chunks_ahead at a time: start(c)
# posts chunk c's first round and returns what the rest needs, with that round
# as `round` (see post_round); middle(started) takes its answers and may post
# more rounds, which what it returns lists as `second`; finish(started) takes
# the last answers. The chunks after c are started before chunk c's first
# answers are taken, and the next one again before its last answers are
# waited for, so that the workers never run out of work while the caller
# merges. Should any step fail, the requests of every chunk started are given
# up.
in_flight <- function(tree, count, start, finish, middle = identity) {
  pending <- list()
  current <- NULL
  on.exit(for (started in c(pending, list(current))) forget_rounds(tree, started))
  upcoming <- 1
  refill <- function() {
    while (upcoming <= count && length(pending) < shard_chunks_ahead) {
      pending[[length(pending) + 1]] <<- start(upcoming)
      upcoming <<- upcoming + 1
    }
  }
  while (upcoming <= count || length(pending) > 0) {
    refill()
    current <- pending[[1]]
    pending <- pending[-1]
    current <- middle(current)
    refill()
    finish(current)
    current <- NULL
  }
}

# Gives up the requests of a chunk's rounds that are still posted.
forget_rounds <- function(tree, started) {
  for (round in c(list(started$round), started$second)) {
    if (!is.null(round$posted)) forget_requests(tree$state, round$posted)
  }
}

# No neighbours yet: NA rows at Inf, and no counts.
empty_answers <- function(nq, k, counts) {
  res <- list(index = matrix(NA_integer_, nq, k), dist = matrix(Inf, nq, k))
  if (counts) res$count <- integer(nq)
  res
}

# One chunk, the queries `rows` of the search: a job with a bound of its own
# goes, in one round, to the shards whose boxes lie within it; a k-nearest
# search first to the shard nearest each query, then to the shards whose boxes
# lie within the k-th distance found (divided by 1 + eps, which keeps the
# 1 + eps bound), for their k nearest within that bound (exact: any point
# beyond it is no better than the k found), or for their k nearest under the
# same visit limit when there is one. A shard with a box distance equal to the
# bound is asked, for the lower rows among equal distances. start_chunk posts
# the first round; second_round takes a k-nearest search's first answers and
# posts the second round; finish_chunk merges the last answers and returns the
# chunk's, with `asked` saying which shards answered which queries.
start_chunk <- function(tree, q, job, args, rows) {
  spec <- shard_jobs[[job]]
  D <- box_distances(q, tree$lo, tree$hi)
  if (!is.null(spec$bound)) {
    asked <- D <= spec$bound(args)
  } else {
    asked <- matrix(FALSE, nrow(D), ncol(D))
    asked[cbind(seq_len(nrow(q)), max.col(-D, ties.method = "first"))] <- TRUE
  }
  list(q = q, job = job, args = args, rows = rows, D = D, asked = asked,
       round = post_round(tree, q, job, args, asked),
       res = empty_answers(nrow(q), args$k, spec$counts))
}

second_round <- function(tree, chunk) {
  if (!is.null(shard_jobs[[chunk$job]]$bound)) return(chunk)
  args <- chunk$args
  chunk$res <- take_round(tree, chunk$round, chunk$res, first = TRUE)
  chunk$round <- NULL
  bound <- chunk$res$dist[, args$k] / (1 + args$eps)
  more <- !chunk$asked & chunk$D <= bound
  chunk$second <- list(if (args$max_visit > 0) post_round(tree, chunk$q, chunk$job, args, more)
                       else post_round(tree, chunk$q, "knn_within",
                                       list(k = args$k, threads = args$threads, bound = bound),
                                       more))
  chunk$asked <- chunk$asked | more
  chunk
}

finish_chunk <- function(tree, chunk) {
  last <- if (is.null(chunk$second)) chunk$round else chunk$second[[1]]
  res <- take_round(tree, last, chunk$res)
  res$asked <- chunk$asked
  res$rows <- chunk$rows
  res
}

# One round: post_round sends every shard the queries of its column of
# `asked`, all shards before any answers, with their own values of per-query
# arguments; take_round merges their answers into res, or, in a `first` round
# that asks one shard per query, takes them as they come (sorted by the shards
# as a merge sorts).
post_round <- function(tree, q, job, args, asked) {
  shards <- which(colSums(asked) > 0)
  queries <- lapply(shards, function(s) which(asked[, s]))
  posted <- if (length(shards) > 0) {
    post_requests(tree$state, shards, "shard_worker_search", lapply(queries, function(rows) {
      list(id = tree$state$id, job = job, query = q[rows, , drop = FALSE],
           args = query_args(args, rows))
    }), shard_jobs[[job]]$what)
  }
  list(queries = queries, posted = posted, k = args$k)
}

take_round <- function(tree, round, res, first = FALSE) {
  if (is.null(round$posted)) return(res)
  answers <- collect_replies(tree$state, round$posted)
  for (j in seq_along(round$queries)) {
    rows <- round$queries[[j]]
    if (first) {
      res$index[rows, ] <- answers[[j]]$index
      res$dist[rows, ] <- answers[[j]]$dist
      next
    }
    merged <- merge_answers(list(list(index = res$index[rows, , drop = FALSE],
                                      dist = res$dist[rows, , drop = FALSE]),
                                 answers[[j]]), round$k)
    res$index[rows, ] <- merged$index
    res$dist[rows, ] <- merged$dist
    if (!is.null(res$count)) res$count[rows] <- res$count[rows] + answers[[j]]$count
  }
  res
}

# Arguments that may hold one value per query (a radius each, the bounds of a
# second round) rather than one for all.
per_query_args <- c("radius", "bound")

# The arguments for the queries `rows` of those that args are for.
query_args <- function(args, rows) {
  for (name in intersect(per_query_args, names(args))) {
    if (length(args[[name]]) > 1) args[[name]] <- args[[name]][rows]
  }
  args
}

# The k best of answers to the same queries: by distance, and among equal
# distances by the lower global row number; unfilled places (NA, Inf) last
# (natively: src/host/r_answers.cpp).
merge_answers <- function(answers, k) {
  index <- do.call(cbind, lapply(answers, `[[`, "index"))
  dist <- do.call(cbind, lapply(answers, `[[`, "dist"))
  .Call(C_vorn_best_k, index, dist, as.integer(k))
}
