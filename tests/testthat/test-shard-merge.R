# The caller's side of a sharded search without a cluster: merging shards'
# answers, distances to the shards' boxes, and the bytes of a request.

ns <- asNamespace("vorn")

# The k best of each row of candidates by R's own ordering: distance, then row,
# NA (an unfilled place) last.
ordered_k <- function(index, dist, k) {
  o <- order(row(dist), dist, index)
  keep <- o[rep(seq_len(ncol(index)) <= k, nrow(index))]
  list(index = matrix(index[keep], nrow(index), k, byrow = TRUE),
       dist = matrix(dist[keep], nrow(index), k, byrow = TRUE))
}

test_that("merged answers are ordered by distance, then row, unfilled places last", {
  set.seed(7)
  cases <- list(
    # Few distances, so that most candidates tie; rows in any order.
    ties = list(index = matrix(sample(1000L, 400), 40, 10),
                dist = matrix(sample(c(0, 1, 2), 400, TRUE), 40, 10), k = 10),
    # Each half already sorted, as two shards' answers are; fewer kept than given.
    sorted_halves = local({
      d <- matrix(sort(runif(30)), 3, 10, byrow = TRUE)
      d[, 6:10] <- t(apply(matrix(runif(15), 3, 5), 1, sort))
      d[, 1:5] <- t(apply(d[, 1:5], 1, sort))
      list(index = matrix(1:30, 3, 10), dist = d, k = 5)
    }),
    # Unfilled places (NA at Inf) among rows at Inf and finite ones.
    unfilled = list(index = matrix(c(NA, 4L, NA, 2L, 9L, NA, 3L, NA), 2, 4),
                    dist = matrix(c(Inf, Inf, Inf, 1, Inf, Inf, 0.5, Inf), 2, 4), k = 3),
    nothing_kept = list(index = matrix(1:6, 3, 2), dist = matrix(runif(6), 3, 2), k = 0),
    no_queries = list(index = matrix(integer(), 0, 4), dist = matrix(numeric(), 0, 4), k = 2)
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    m <- ncol(case$index)
    halves <- list(list(index = case$index[, seq_len(m / 2), drop = FALSE],
                        dist = case$dist[, seq_len(m / 2), drop = FALSE]),
                   list(index = case$index[, m / 2 + seq_len(m / 2), drop = FALSE],
                        dist = case$dist[, m / 2 + seq_len(m / 2), drop = FALSE]))
    expect_identical(ns$merge_answers(halves, case$k),
                     ordered_k(case$index, case$dist, case$k), info = name)
  }
  expect_error(ns$merge_answers(list(list(index = matrix(1:4, 2), dist = matrix(0, 2, 2))), 3),
               "internal error")
})

test_that("distances to boxes are the sums, in coordinate order, of each coordinate's gap", {
  set.seed(8)
  lo <- rbind(c(0, 0, 0), c(0.5, -1, 0.25), c(0.3, 0.3, 0.3))
  hi <- rbind(c(0.5, 1, 1), c(2, 0, 0.75), c(0.3, 0.3, 0.3))
  # Inside, outside, on faces and corners, and far away.
  q <- rbind(matrix(runif(60, -1, 2), 20, 3), lo, hi, c(0.5, 0, 0.25), c(1e300, -1e300, 0))
  expected <- matrix(0, nrow(q), nrow(lo))
  for (s in seq_len(nrow(lo))) {
    for (j in seq_len(ncol(q))) {
      expected[, s] <- expected[, s] + pmax(lo[s, j] - q[, j], q[, j] - hi[s, j], 0)
    }
  }
  expect_identical(ns$box_distances(q, lo, hi), expected)
  expect_identical(ns$box_distances(q[0, , drop = FALSE], lo, hi), matrix(0, 0, 3))
  expect_error(ns$box_distances(q[, 1:2], lo, hi), "internal error")
})

test_that("a request's pieces hold the bytes serialize() gives, in either byte order", {
  request <- list(type = "EXEC",
                  data = list(fun = ns$on_worker,
                              args = list("shard_worker_search", id = "a-1",
                                          query = matrix(c(runif(6), NA, -Inf), 4, 2),
                                          args = list(k = 3L, bound = c(1, Inf), x = NULL)),
                              return = TRUE, tag = "vorn-1-1"),
                  tag = NULL)
  for (xdr in c(TRUE, FALSE)) {
    bytes <- serialize(request, NULL, xdr = xdr)
    # One byte a piece, pieces that split numbers, one piece of just the bytes, one larger.
    for (size in c(1, 7, length(bytes), 2^20)) {
      pieces <- .Call(ns$C_vorn_serialize, request, xdr, size)
      expect_identical(lengths(pieces)[-length(pieces)], rep(as.integer(size), length(pieces) - 1))
      expect_identical(do.call(c, pieces), bytes)
    }
  }
  expect_error(.Call(ns$C_vorn_serialize, request, TRUE, 0), "internal error")
})

test_that("arguments made one worker after the other reach each its own worker", {
  skip_on_cran()
  cl <- tryCatch(parallel::makePSOCKcluster(3), error = function(e) NULL)
  skip_if(is.null(cl), "a local PSOCK cluster cannot start here")
  on.exit(parallel::stopCluster(cl))
  parallel::clusterCall(cl, function(paths) .libPaths(paths), .libPaths())
  link <- ns$new_link(cl)
  ns$greet(link, "say who it is")
  made <- integer()
  # The process and the arguments it got, from each worker.
  echo <- function(j) c(Sys.getpid(), j)
  environment(echo) <- globalenv()
  # Worker 3 first: the order of the workers given, not of the cluster.
  values <- ns$round_trip(link, c(3L, 1L, 2L), "do.call", function(j) {
    made <<- c(made, j)
    list(echo, list(10L * j))
  }, "echo its arguments")
  expect_equal(made, 1:3)
  expect_equal(do.call(rbind, values), cbind(link$pid[c(3, 1, 2)], c(10, 20, 30)))
})

test_that("replies to requests posted together reach their own collections in any order", {
  skip_on_cran()
  cl <- tryCatch(parallel::makePSOCKcluster(2), error = function(e) NULL)
  skip_if(is.null(cl), "a local PSOCK cluster cannot start here")
  on.exit(parallel::stopCluster(cl))
  parallel::clusterCall(cl, function(paths) .libPaths(paths), .libPaths())
  link <- ns$new_link(cl)
  post <- function(values) ns$post_requests(link, 1:2, "identity", as.list(values), "echo")
  first <- post(c(1, 2))
  second <- post(c(3, 4))
  given_up <- post(c(5, 6))
  ns$forget_requests(link, given_up)
  # The later requests first: the replies to the earlier ones are kept meanwhile.
  expect_identical(ns$collect_replies(link, second), list(3, 4))
  expect_identical(sort(names(link$kept)), sort(first$tags))
  expect_identical(ns$collect_replies(link, first), list(1, 2))
  # The replies given up are dropped when they come; nothing stays behind.
  expect_identical(ns$round_trip(link, 1:2, "identity", list(7, 8), "echo"), list(7, 8))
  expect_identical(link$expected, character())
  expect_length(link$kept, 0)
})
