# Every point within a radius, and pairs within a radius, over a sharded tree.
# Each query goes only to the shards whose boxes its radius reaches; a
# self-join sends no query points: each worker answers its own points, and
# only those whose radius reaches another shard's box go there. The shards
# answer in global rows, and the caller merges what they found into the
# result one tree over all the rows gives.

# The within or pairs job whose arguments run_job has checked, as the native
# job returns it: triples (query, index, dist), or with per_query the lists of
# each query's index and dist.
shard_job <- function(tree, q, job, args, per_query) {
  check_usable(tree)
  free_pending()
  found <- if (is.null(q)) shard_within_self(tree, args, job == "pairs")
           else shard_within_query(tree, q, args)
  if (job == "pairs") {
    o <- order(found$query, found$index, method = "radix")
  } else {
    o <- if (args$sort) order(found$query, found$dist, found$index, method = "radix")
         else order(found$query, method = "radix")
  }
  found <- found_subset(found, o)
  if (!per_query) return(found)
  by_query <- factor(found$query, levels = seq_len(if (is.null(q)) tree$n else nrow(q)))
  list(index = unname(split(found$index, by_query)), dist = unname(split(found$dist, by_query)))
}

found_subset <- function(found, which) {
  list(query = found$query[which], index = found$index[which], dist = found$dist[which])
}

# Each query asked of the shards whose boxes lie within its radius.
shard_within_query <- function(tree, q, args) {
  asked <- box_distances(unname(q), tree$lo, tree$hi) <= args$radius
  tree$state$routed <- list(queries = nrow(q), asked = colSums(asked),
                            beyond_one = sum(rowSums(asked) > 1))
  ask_within(tree, unname(q), args, asked)
}

# Each worker's own points against its own tree, then the points whose radius
# reaches other shards' boxes against those shards. For pairs, each worker
# gives its own pairs i < j, and a pair across shards, found from both sides,
# is kept from the side of its lower row; a shard may then collect up to twice
# max_results, since the pairs it finds across are at most twice those kept.
shard_within_self <- function(tree, args, pairs) {
  shards <- seq_along(tree$rows)
  own <- round_trip(tree$state, shards, "shard_worker_within_self",
                    lapply(shards, function(s) {
                      list(id = tree$state$id, args = args, pairs = pairs, shard = s,
                           lo = tree$lo, hi = tree$hi)
                    }),
                    "answer an all-within self-join over its own points")
  found <- bind_found(own, args$max_results)
  reach <- reaching_points(own)
  tree$state$routed <- list(queries = tree$n, asked = tree$rows + colSums(reach$asked),
                            beyond_one = length(reach$ids))
  if (length(reach$ids) == 0) return(found)
  limit <- args$max_results
  args$radius <- reach$bound
  if (pairs) args$max_results <- min(2 * limit, size_limit - 1)
  more <- ask_within(tree, reach$points, args, reach$asked, limit)
  more$query <- reach$ids[more$query]
  if (pairs) more <- found_subset(more, more$query < more$index)
  bind_found(list(found, more), limit)
}

# One round: every shard gets the queries of its column of `asked`, and the
# triples they find come back with the rows of q as queries. A shard's refusal
# is given with `limit`, the caller's max_results.
ask_within <- function(tree, q, args, asked, limit = args$max_results) {
  shards <- which(colSums(asked) > 0)
  if (length(shards) == 0) return(bind_found(list(), limit))
  queries <- lapply(shards, function(s) which(asked[, s]))
  answers <- round_trip(tree$state, shards, "shard_worker_within",
                        lapply(queries, function(rows) {
                          list(id = tree$state$id, query = q[rows, , drop = FALSE],
                               args = query_args(args, rows))
                        }),
                        "answer an all-within query")
  for (j in seq_along(shards)) answers[[j]]$query <- queries[[j]][answers[[j]]$query]
  bind_found(answers, limit)
}

# How the native job's refusal of more than max_results results begins.
beyond_max_results <- "VORN: the job found more than max_results"

# The triples of several answers as one, refused as the local job refuses
# more than max_results of them, by one shard (which reports how many it had
# found when it stopped) or all together.
bind_found <- function(answers, max_results) {
  reached <- unlist(lapply(answers, `[[`, "refused"))
  if (length(reached) > 0) refuse_beyond(max_results, reached[1])
  found <- lapply(c(query = "query", index = "index", dist = "dist"), function(name) {
    unlist(lapply(answers, `[[`, name))
  })
  if (is.null(found$dist)) found <- list(query = integer(), index = integer(), dist = double())
  if (length(found$query) > max_results) refuse_beyond(max_results, length(found$query))
  found
}

refuse_beyond <- function(max_results, reached) {
  stop(sprintf(paste0(beyond_max_results, " = %.0f results (%.0f when it stopped); ",
                      "raise max_results or lower the radius"), max_results, reached),
       call. = FALSE)
}
