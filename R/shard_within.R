# Every point within a radius, and pairs within a radius, over a sharded tree.
# Each query goes only to the shards whose boxes its radius reaches; a
# self-join sends no query points: each worker answers its own points, and
# only those whose radius reaches another shard's box go there. Queries cross
# the cluster a chunk at a time, with the native batch's progress bar, and an
# interrupt is taken between chunks. The shards answer in global rows, and the
# caller merges what they found into the result one tree over all the rows
# gives.

# The within or pairs job whose arguments run_job has checked, as the native
# job returns it: triples (query, index, dist), or with per_query the lists of
# each query's index and dist.
shard_job <- function(tree, q, job, args, per_query, progress) {
  check_usable(tree)
  free_pending()
  nq <- if (is.null(q)) tree$n else nrow(q)
  bar <- progress_bar(progress, nq)
  finished <- FALSE
  on.exit(bar$close(finished))
  found <- if (is.null(q)) shard_within_self(tree, args, job == "pairs", bar)
           else shard_within_query(tree, unname(q), args, bar)
  finished <- TRUE
  if (job == "pairs") {
    o <- order(found$query, found$index, method = "radix")
  } else {
    o <- if (args$sort) order(found$query, found$dist, found$index, method = "radix")
         else order(found$query, method = "radix")
  }
  found <- found_subset(found, o)
  if (!per_query) return(found)
  # The queries are already the codes 1..nq of a factor: made directly, it
  # spares factor() matching every one of them as text.
  by_query <- structure(as.integer(found$query), levels = as.character(seq_len(nq)),
                        class = "factor")
  list(index = unname(split(found$index, by_query)), dist = unname(split(found$dist, by_query)))
}

found_subset <- function(found, which) {
  list(query = found$query[which], index = found$index[which], dist = found$dist[which])
}

# Each query asked of the shards whose boxes lie within its radius.
shard_within_query <- function(tree, q, args, bar) {
  asked <- box_distances(q, tree$lo, tree$hi) <= args$radius
  tree$state$routed <- list(queries = nrow(q), asked = colSums(asked),
                            beyond_one = sum(rowSums(asked) > 1))
  within_chunks(tree, q, asked, args, bar)
}

# Each worker's own points against its own tree, in one round, then the points
# whose radius reaches other shards' boxes against those shards, in chunks.
# For pairs, each worker gives its own pairs i < j, and a pair across shards,
# found from both sides, is kept from the side of its lower row.
shard_within_self <- function(tree, args, pairs, bar) {
  shards <- seq_along(tree$rows)
  own <- round_trip(tree$state, shards, "shard_worker_within_self",
                    lapply(shards, function(s) {
                      list(id = tree$state$id, args = args, pairs = pairs, shard = s,
                           lo = tree$lo, hi = tree$hi)
                    }),
                    "answer an all-within self-join over its own points")
  found <- within_limit(bind_found(own), args$max_results)
  reach <- reaching_points(own)
  tree$state$routed <- list(queries = tree$n, asked = tree$rows + colSums(reach$asked),
                            beyond_one = length(reach$ids))
  if (length(reach$ids) == 0) return(found)
  bar$step(tree$n - length(reach$ids))
  args$radius <- reach$bound
  more <- within_chunks(tree, reach$points, reach$asked, args, bar,
                        list(ids = reach$ids, pairs = pairs, kept = length(found$query),
                             done = tree$n - length(reach$ids)))
  bind_found(list(found, more))
}

# The points within each query's radius, each row of q asked of the shards
# its row of `asked` names, a chunk of queries at a time: triples with the
# rows of q as queries. `from` describes the queries of a self-join's second
# round: their global rows (ids), whether pairs are wanted (only those whose
# query is the lower row are kept), the results kept already and the bar's
# units done already.
#
# max_results bounds all that is kept. A pair across shards is found from both
# sides, so that what the shards find of pairs in all is twice what is kept:
# each chunk's shards may find up to `scale` times the results still allowed,
# less what earlier chunks found, and a call finds too many as soon as what is
# kept, or what was found over `scale`, exceeds what is allowed.
within_chunks <- function(tree, q, asked, args, bar,
                          from = list(ids = NULL, pairs = FALSE, kept = 0, done = 0)) {
  limit <- args$max_results
  scale <- if (from$pairs) 2 else 1
  allowed <- scale * (limit - from$kept)
  parts <- list()
  kept <- from$kept
  seen <- 0
  last <- 0L
  while (last < nrow(q)) {
    rows <- last + seq_len(min(nrow(q) - last, within_chunk_queries(tree$d, seen, last)))
    chunk_args <- query_args(args, rows)
    chunk_args$max_results <- min(allowed - seen, size_limit - 1)
    part <- ask_within(tree, q[rows, , drop = FALSE], chunk_args, asked[rows, , drop = FALSE])
    if (!is.null(part$refused)) {
      refuse_beyond(limit, ceiling(from$kept + (seen + part$refused) / scale))
    }
    seen <- seen + length(part$query)
    part$query <- if (is.null(from$ids)) rows[part$query] else from$ids[rows[part$query]]
    if (from$pairs) part <- found_subset(part, part$query < part$index)
    kept <- kept + length(part$query)
    reached <- max(kept, ceiling(from$kept + seen / scale))
    if (reached > limit) refuse_beyond(limit, reached)
    parts <- c(parts, list(part))
    last <- max(rows)
    bar$step(from$done + last)
  }
  bind_found(parts)
}

# The queries of the next chunk of a job whose size the data decide: about
# the results of a chunk of k-nearest searches with k = d, at the rate found
# so far (`seen` results for the first `done` queries).
within_chunk_queries <- function(d, seen, done) {
  queries_per_chunk(max(d, if (done > 0) seen / done))
}

# One round: every shard gets the queries of its column of `asked`, and the
# triples they find come back with the rows of q as queries; a shard that
# found more than max_results gives, as `refused`, how many it had found.
ask_within <- function(tree, q, args, asked) {
  shards <- which(colSums(asked) > 0)
  if (length(shards) == 0) return(bind_found(list()))
  queries <- lapply(shards, function(s) which(asked[, s]))
  answers <- round_trip(tree$state, shards, "shard_worker_within",
                        lapply(queries, function(rows) {
                          list(id = tree$state$id, query = q[rows, , drop = FALSE],
                               args = query_args(args, rows))
                        }),
                        "answer an all-within query")
  for (j in seq_along(shards)) answers[[j]]$query <- queries[[j]][answers[[j]]$query]
  bind_found(answers)
}

# How the native job's refusal of more than max_results results begins.
beyond_max_results <- "VORN: the job found more than max_results"

# The triples of several answers as one, with the count of the first shard
# that refused, if one did, as `refused`.
bind_found <- function(answers) {
  found <- lapply(c(query = "query", index = "index", dist = "dist"), function(name) {
    unlist(lapply(answers, `[[`, name))
  })
  if (is.null(found$dist)) found <- list(query = integer(), index = integer(), dist = double())
  found$refused <- unlist(lapply(answers, `[[`, "refused"))[1]
  found
}

# Found triples refused as the local job refuses more than max_results of them,
# by one shard (which reports how many it had found when it stopped) or all
# together.
within_limit <- function(found, max_results) {
  if (!is.null(found$refused)) refuse_beyond(max_results, found$refused)
  if (length(found$query) > max_results) refuse_beyond(max_results, length(found$query))
  found
}

refuse_beyond <- function(max_results, reached) {
  stop(sprintf(paste0(beyond_max_results, " = %.0f results (%.0f when it stopped); ",
                      "raise max_results or lower the radius"), max_results, reached),
       call. = FALSE)
}
