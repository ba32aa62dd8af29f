# knn_l1 over a cluster: the queries, not the data, are split across the
# workers; each worker gets the data and one contiguous block of the queries
# and answers it with knn_l1. x and q are point matrices, `args` knn_l1's other
# arguments, all checked; a radius per query goes with its query.
knn_l1_on_cluster <- function(cl, x, q, args) {
  check_cluster(cl)
  blocks <- Filter(length, parallel::splitIndices(nrow(q), length(cl)))
  if (length(blocks) == 0) return(do.call(knn_l1, c(list(x, q), args)))
  link <- greet(new_link(cl[seq_along(blocks)]), "start answering its block of queries")
  answers <- round_trip(link, seq_along(blocks), "knn_l1",
                        lapply(blocks, function(b) {
                          c(list(data = x, query = q[b, , drop = FALSE]), query_args(args, b))
                        }),
                        "answer its block of queries")
  stats::setNames(lapply(names(answers[[1]]), function(part) {
    pieces <- lapply(answers, `[[`, part)
    if (is.matrix(pieces[[1]])) do.call(rbind, pieces) else do.call(c, pieces)
  }), names(answers[[1]]))
}

# The self-join of knn_l1 over a cluster: a tree sharded over the spatial
# cells of x (one per worker, or per row when there are fewer rows) answers it
# on the workers, where each point is searched against its own cell and only
# the points whose bound reaches another cell cross the sockets. The shards
# are freed at the end, or when a worker reported an error; after an interrupt
# or a timeout, when workers may still be searching, by the next sharded call,
# which waits for them, so that Ctrl-C returns at once.
knn_l1_self_on_cluster <- function(cl, x, args) {
  check_cluster(cl)
  tree <- shard_tree(x, cl[seq_len(min(length(cl), nrow(x)))], type = args$tree,
                     split = args$split, shrink = args$shrink, bucket_size = args$bucket_size)
  idle <- FALSE
  on.exit(if (idle) vorn_free(tree) else forget_shard_tree(tree$state))
  nn <- withCallingHandlers(if (args$search == "radius") {
    vorn_radius(tree, radius = args$radius, k = args$k, eps = args$eps, threads = args$threads,
                progress = interactive())
  } else {
    vorn_knn(tree, k = args$k, eps = args$eps, search = args$search, threads = args$threads,
             progress = interactive())
  }, vorn_worker_failed = function(e) idle <<- TRUE)
  idle <- TRUE
  nn
}
