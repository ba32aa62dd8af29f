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
  found <- if (is.null(q)) shard_within_self(tree, args) else shard_within_query(tree, q, args)
  if (job == "pairs") {
    found <- found_subset(found, found$query < found$index)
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
# reaches other shards' boxes against those shards.
shard_within_self <- function(tree, args) {
  shards <- seq_along(tree$rows)
  own <- round_trip(tree$state, shards, "shard_worker_within_self",
                    lapply(shards, function(s) {
                      list(id = tree$state$id, args = args, shard = s, lo = tree$lo,
                           hi = tree$hi)
                    }),
                    "answer an all-within self-join over its own points")
  found <- bind_found(own, args$max_results)
  reach <- reaching_points(own)
  tree$state$routed <- list(queries = tree$n, asked = tree$rows + colSums(reach$asked),
                            beyond_one = length(reach$ids))
  if (length(reach$ids) == 0) return(found)
  args$radius <- reach$bound
  more <- ask_within(tree, reach$points, args, reach$asked)
  more$query <- reach$ids[more$query]
  bind_found(list(found, more), args$max_results)
}

# One round: every shard gets the queries of its column of `asked`, and the
# triples they find come back with the rows of q as queries.
ask_within <- function(tree, q, args, asked) {
  shards <- which(colSums(asked) > 0)
  if (length(shards) == 0) return(bind_found(list(), args$max_results))
  queries <- lapply(shards, function(s) which(asked[, s]))
  answers <- round_trip(tree$state, shards, "shard_worker_within",
                        lapply(queries, function(rows) {
                          list(id = tree$state$id, query = q[rows, , drop = FALSE],
                               args = query_args(args, rows))
                        }),
                        "answer an all-within query")
  for (j in seq_along(shards)) answers[[j]]$query <- queries[[j]][answers[[j]]$query]
  bind_found(answers, args$max_results)
}

# How the native job's refusal of more than max_results results begins.
beyond_max_results <- "VORN: the job found more than max_results"

# The triples of several answers as one, refused as the local job refuses
# more than max_results of them, by one shard or all together.
bind_found <- function(answers, max_results) {
  for (answer in answers) if (!is.null(answer$refused)) stop(answer$refused, call. = FALSE)
  found <- lapply(c(query = "query", index = "index", dist = "dist"), function(name) {
    unlist(lapply(answers, `[[`, name))
  })
  if (is.null(found$dist)) found <- list(query = integer(), index = integer(), dist = double())
  if (length(found$query) > max_results) {
    stop(sprintf(paste0(beyond_max_results, " = %.0f results (%.0f when it stopped); ",
                        "raise max_results or lower the radius"),
                 max_results, length(found$query)), call. = FALSE)
  }
  found
}
