# Trees sharded over a local two-worker PSOCK cluster, against one local tree
# and against brute force; then what happens when workers fail.

# A cluster whose workers load this package from where the tests found it.
start_cluster <- function(workers = 2) {
  cl <- tryCatch(parallel::makePSOCKcluster(workers), error = function(e) NULL)
  if (!is.null(cl)) parallel::clusterCall(cl, function(paths) .libPaths(paths), .libPaths())
  cl
}

stop_quietly <- function(cl) invisible(tryCatch(parallel::stopCluster(cl), error = function(e) NULL))

# What every worker holds in its registry.
held_ids <- function(cl) {
  parallel::clusterCall(cl, function() ls(asNamespace("vorn")$shard_registry))
}

# Among equal distances, the lower row number first.
rows_ordered <- function(nn) {
  all(vapply(seq_len(nrow(nn$index)), function(i) {
    ok <- !is.na(nn$index[i, ])
    o <- order(nn$dist[i, ok], nn$index[i, ok])
    identical(o, seq_along(o))
  }, logical(1)))
}

skip_on_cran()
cl <- start_cluster()
skip_if(is.null(cl), "a local PSOCK cluster cannot start here")

set.seed(170)
# Continuous coordinates (no ties) and a grid of few values (ties everywhere).
cases <- list(continuous = list(data = matrix(runif(1500 * 3, -5, 5), 1500, 3),
                                query = matrix(runif(60 * 3, -5, 5), 60, 3)),
              ties = list(data = matrix(sample(0:3, 800 * 2, TRUE), 800, 2),
                          query = matrix(sample(0:3, 50 * 2, TRUE), 50, 2)))

test_that("exact searches give brute force's distances, the local tree's, and the tie rule", {
  k <- 6
  for (case in names(cases)) for (type in c("kd", "bd")) {
    data <- cases[[case]]$data
    query <- cases[[case]]$query
    truth <- manhattan(query, data)
    sharded <- vorn_tree(data, type = type, cl = cl)
    local <- vorn_tree(data, type = type)
    for (search in c("standard", "priority")) {
      info <- paste(case, type, search)
      nn <- vorn_knn(sharded, query, k = k, search = search)
      expect_equal(nn$dist, smallest(truth, k), info = info)
      expect_equal(nn$dist, vorn_knn(local, query, k = k, search = search)$dist, info = info)
      # Every row reported is at its reported distance, and ties go by row.
      expect_equal(truth[cbind(c(row(nn$index)), c(nn$index))], c(nn$dist), info = info)
      expect_true(rows_ordered(nn), info = info)
      if (case == "continuous") expect_identical(nn$index, nearest(truth, k), info = info)
    }
    vorn_free(sharded)
  }
})

test_that("equal points in both shards come back in row order", {
  data <- matrix(1, 9, 2)
  tree <- vorn_tree(data, cl = cl)
  nn <- vorn_knn(tree, matrix(c(1, 1), 1), k = 9)
  expect_identical(nn$index, matrix(1:9, 1))
  expect_identical(vorn_radius(tree, matrix(c(1, 1), 1), radius = 0, k = 9)$index,
                   matrix(1:9, 1))
  vorn_free(tree)
})

test_that("brute-force sets shard too: brute force's results, counts and tie rule", {
  for (case in names(cases)) {
    data <- cases[[case]]$data
    query <- cases[[case]]$query
    truth <- manhattan(query, data)
    sharded <- vorn_tree(data, type = "brute", cl = cl)
    for (search in c("standard", "priority")) {
      expect_identical(unname(vorn_knn(sharded, query, k = 6, search = search)$index),
                       nearest(truth, 6), info = paste(case, search))
    }
    radius <- stats::quantile(truth, 0.02, names = FALSE)
    nn <- vorn_radius(sharded, query, radius = radius, k = 4)
    expect_identical(unname(nn$count), as.integer(rowSums(truth <= radius)), info = case)
    expect_identical(unname(nn$index), nearest(truth, 4, radius), info = case)
    shown <- utils::capture.output(print(sharded))
    expect_identical(shown[1:2],
                     c(paste0("VORN sharded brute-force set: ", nrow(data), " points in ",
                              ncol(data), " dimensions, 2 shards"),
                       "  no trees: every query measures every point of every shard, exactly"),
                     info = case)
    expect_identical(names(summary(sharded)$per_shard),
                     c("shard", "host", "pid", "first_row", "last_row", "rows", "build_s"))
    vorn_free(sharded)
  }
})

test_that("approximate searches stay within 1 + eps of the true k nearest", {
  data <- cases$continuous$data
  query <- cases$continuous$query
  k <- 5
  exact <- smallest(manhattan(query, data), k)
  for (type in c("kd", "bd")) {
    tree <- vorn_tree(data, type = type, cl = cl)
    for (search in c("standard", "priority")) for (eps in c(0.5, 3)) {
      nn <- vorn_knn(tree, query, k = k, eps = eps, search = search)
      expect_true(all(nn$dist <= (1 + eps) * exact + 1e-12), info = paste(type, search, eps))
      expect_true(all(nn$dist >= exact - 1e-12), info = paste(type, search, eps))
    }
    vorn_free(tree)
  }
})

test_that("radius searches add up the shards' counts and merge their closest", {
  for (case in names(cases)) for (type in c("kd", "bd")) {
    data <- cases[[case]]$data
    query <- cases[[case]]$query
    truth <- manhattan(query, data)
    radius <- stats::quantile(truth, 0.02, names = FALSE)
    tree <- vorn_tree(data, type = type, cl = cl)
    for (k in c(1, 4, 40)) {
      info <- paste(case, type, "k =", k)
      nn <- vorn_radius(tree, query, radius = radius, k = k)
      expect_identical(unname(nn$count), as.integer(rowSums(truth <= radius)), info = info)
      expect_equal(nn$dist, smallest(truth, k, radius), info = info)
      expect_true(rows_ordered(nn), info = info)
    }
    vorn_free(tree)
  }
})

test_that("a k above a shard's rows, or above all rows, is served like a local tree", {
  data <- matrix(c(0, 3, 1, 7, 2), 5, 1)
  query <- matrix(c(2.2, -1), 2, 1)
  tree <- vorn_tree(data, cl = cl)
  truth <- manhattan(query, data)
  expect_equal(vorn_knn(tree, query, k = 4)$dist, smallest(truth, 4))
  wide <- vorn_knn(tree, query, k = 7, search = "priority")
  expect_equal(wide$dist, smallest(truth, 7))
  expect_true(all(is.na(wide$index[, 6:7])))
  expect_error(vorn_knn(tree, query, k = 6), "k \\(6\\) must not exceed .* \\(5\\)")
  vorn_free(tree)
})

test_that("queries cross the cluster in chunks, keep their row names, and are checked", {
  data <- cases$continuous$data
  query <- cases$continuous$query
  rownames(query) <- paste0("q", seq_len(nrow(query)))
  tree <- vorn_tree(data, cl = cl)
  whole <- vorn_knn(tree, query, k = 3)
  old <- options(vorn.shard_chunk_results = 7)
  chunked <- vorn_knn(tree, query, k = 3)
  chunked_radius <- vorn_radius(tree, query, radius = 1, k = 3)
  options(old)
  expect_identical(chunked, whole)
  expect_identical(rownames(chunked$index), rownames(query))
  expect_identical(chunked_radius, vorn_radius(tree, query, radius = 1, k = 3))
  expect_identical(names(chunked_radius$count), rownames(query))
  expect_identical(dim(vorn_knn(tree, query[0, , drop = FALSE], k = 3)$index), c(0L, 3L))
  expect_error(vorn_knn(tree, query[, 1:2], k = 3), "query has 2 column\\(s\\) but data has 3")
  named <- data
  colnames(named) <- c("x", "y", "z")
  named_tree <- vorn_tree(named, cl = cl)
  swapped <- query
  colnames(swapped) <- c("y", "x", "z")
  expect_error(vorn_knn(named_tree, swapped), "column 1 is 'y' in query but 'x' in data")
  vorn_free(tree)
  vorn_free(named_tree)
})

test_that("print and summary show the shards and their rows", {
  tree <- vorn_tree(cases$continuous$data, type = "bd", cl = cl)
  shown <- capture.output(print(tree))
  expect_match(shown[1], "sharded bd-tree: 1500 points in 3 dimensions, 2 shards")
  expect_true(any(grepl("^ +1 .* +1 +750 +750", shown)))
  expect_true(any(grepl("^ +2 .* +751 +1500 +750", shown)))
  s <- summary(tree)
  expect_identical(s$per_shard$rows, c(750L, 750L))
  expect_identical(s$per_shard$pid, unlist(parallel::clusterCall(cl, Sys.getpid)))
  expect_length(s$stats, 2)
  expect_match(capture.output(print(s))[2], "rows per shard: 750, 750")
  vorn_free(tree)
})

test_that("knn_l1 with a cluster splits the queries and answers as a local call", {
  data <- cases$ties$data
  query <- cases$ties$query
  rownames(query) <- paste0("q", seq_len(nrow(query)))
  for (s in seq_len(nrow(all_setups))) {
    setup <- all_setups[s, ]
    radius <- if (setup$search == "radius") 1
    local <- knn_l1(data, query, k = 4, search = setup$search, tree = setup$tree,
                    radius = radius)
    expect_identical(knn_l1(data, query, k = 4, search = setup$search, tree = setup$tree,
                            radius = radius, cl = cl),
                     local, info = paste(setup$search, setup$tree))
  }
  # Fewer queries than workers, and queries defaulting to the data.
  expect_identical(knn_l1(data, query[1, , drop = FALSE], k = 2, cl = cl),
                   knn_l1(data, query[1, , drop = FALSE], k = 2))
  expect_identical(knn_l1(data[1:20, ], k = 2, cl = cl), knn_l1(data[1:20, ], k = 2))
  expect_error(knn_l1(data, query, k = 0, cl = cl), "k must be a single whole number")
})

test_that("freeing a sharded tree, by hand or by the garbage collector, empties the registries", {
  tree <- vorn_tree(cases$ties$data, cl = cl)
  id <- tree$state$id
  expect_identical(held_ids(cl), list(id, id))
  vorn_free(tree)
  expect_identical(held_ids(cl), list(character(0), character(0)))
  expect_error(vorn_knn(tree, cases$ties$query), "freed with vorn_free")
  expect_silent(vorn_free(tree))

  dropped <- vorn_tree(cases$ties$data, cl = cl)
  rm(dropped)
  gc()
  # The finalizer leaves the release to the next sharded call.
  kept <- vorn_tree(cases$ties$data, cl = cl)
  expect_identical(held_ids(cl), list(kept$state$id, kept$state$id))
  vorn_free(kept)
})

test_that("an error on a worker names the worker and its message", {
  tree <- vorn_tree(cases$ties$data, cl = cl)
  pid <- unlist(parallel::clusterCall(cl, Sys.getpid))
  parallel::clusterCall(cl[2], function() {
    registry <- asNamespace("vorn")$shard_registry
    rm(list = ls(registry), envir = registry)
  })
  expect_error(vorn_knn(tree, cases$ties$query),
               paste0("worker 2 of 2 \\(pid ", pid[2], " on .*\\) could not answer a ",
                      "k-nearest query: this worker holds no tree with id"))
  expect_error(vorn_tree(cases$ties$data[1, , drop = FALSE], cl = cl),
               "1 row\\(s\\), fewer than the 2 workers")
  expect_error(vorn_tree(cases$ties$data, cl = "cl"), "cl must be a cluster")
  vorn_free(tree)
})

stop_quietly(cl)

test_that("a build that fails on one worker names it and leaves no tree on the others", {
  broken <- start_cluster()
  skip_if(is.null(broken), "a local PSOCK cluster cannot start here")
  parallel::clusterCall(broken[2], function() {
    utils::assignInNamespace("vorn_tree", function(...) stop("no room for the tree"), "vorn")
  })
  expect_error(vorn_tree(cases$ties$data, cl = broken),
               "worker 2 of 2 could not build its tree: no room for the tree")
  expect_identical(held_ids(broken), list(character(0), character(0)))
  stop_quietly(broken)
})

test_that("a worker killed during a query gives an error, and the tree is then refused", {
  skip_on_os("windows")
  doomed <- start_cluster()
  skip_if(is.null(doomed), "a local PSOCK cluster cannot start here")
  set.seed(3)
  data <- matrix(runif(40000 * 8), 40000, 8)
  query <- matrix(runif(40000 * 8), 40000, 8)
  tree <- vorn_tree(data, cl = doomed)
  pid <- unlist(parallel::clusterCall(doomed, Sys.getpid))
  # A forked child stops worker 2 while the caller waits for the answers.
  killer <- parallel::mcparallel({
    Sys.sleep(0.3)
    tools::pskill(pid[2])
  })
  result <- "untouched"
  expect_error(result <- vorn_knn(tree, query, k = 10, threads = 1),
               paste0("worker 2 of 2 \\(pid ", pid[2], " on .*\\) stopped answering"))
  parallel::mccollect(killer)
  expect_identical(result, "untouched")
  expect_error(vorn_knn(tree, query[1:2, ]), "cannot be used: worker 2 of 2 .* stopped answering")
  stop_quietly(doomed)
})

test_that("a tree whose cluster was stopped is refused with a clear error", {
  gone <- start_cluster()
  skip_if(is.null(gone), "a local PSOCK cluster cannot start here")
  tree <- vorn_tree(cases$ties$data, cl = gone)
  parallel::stopCluster(gone)
  expect_error(vorn_knn(tree, cases$ties$query), "cluster of this sharded tree was stopped")
  expect_error(vorn_radius(tree, cases$ties$query, radius = 1), "was stopped")
  expect_error(vorn_tree(cases$ties$data, cl = gone), "the cluster is stopped")
  expect_silent(vorn_free(tree))
})
