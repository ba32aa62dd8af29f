# Trees sharded over a local two-worker PSOCK cluster, against one local tree
# and against brute force; then what happens when workers fail.

clusters <- start_test_clusters()
cl <- clusters[["2 workers"]]
cl3 <- clusters[["3 workers"]]

set.seed(170)
# Continuous coordinates (no ties) and a grid of few values (ties everywhere).
cases <- list(continuous = list(data = matrix(runif(1500 * 3, -5, 5), 1500, 3),
                                query = matrix(runif(60 * 3, -5, 5), 60, 3)),
              ties = list(data = matrix(sample(0:3, 800 * 2, TRUE), 800, 2),
                          query = matrix(sample(0:3, 50 * 2, TRUE), 50, 2)))

test_that("equal points in both shards come back in row order", {
  data <- matrix(1, 9, 2)
  tree <- vorn_tree(data, cl = cl)
  nn <- vorn_knn(tree, matrix(c(1, 1), 1), k = 9)
  expect_identical(nn$index, matrix(1:9, 1))
  expect_identical(vorn_radius(tree, matrix(c(1, 1), 1), radius = 0, k = 9)$index,
                   matrix(1:9, 1))
  vorn_free(tree)
})

# A loader that gives worker i of w the i-th of w contiguous blocks of data's
# rows, so that the rows keep their numbers; its environment holds data only.
block_loader <- function(data) {
  force(data)
  function(worker, workers) {
    data[parallel::splitIndices(nrow(data), workers)[[worker]], , drop = FALSE]
  }
}

# A sharded tree over data on cl, made by the caller's spatial cells or by the
# workers' own loading.
shard_tree_by <- function(making, data, cl, ...) {
  if (making == "spatial") vorn_tree(data, cl = cl, ...)
  else vorn_tree(cl = cl, load = block_loader(data), ...)
}

test_that("sharded trees of every making answer as brute force and as one local tree", {
  k <- 6
  for (size in names(clusters)) for (making in c("spatial", "loaded"))
  for (case in names(cases)) for (type in c("kd", "bd", "brute")) {
    info <- paste(size, making, case, type)
    data <- cases[[case]]$data
    query <- cases[[case]]$query
    truth <- manhattan(query, data)
    sharded <- shard_tree_by(making, data, clusters[[size]], type = type)
    local <- vorn_tree(data, type = type)
    expect_identical(sharded$n, nrow(data), info = info)
    for (search in c("standard", "priority")) {
      nn <- vorn_knn(sharded, query, k = k, search = search)
      expect_equal(nn$dist, smallest(truth, k), info = paste(info, search))
      expect_equal(nn$dist, vorn_knn(local, query, k = k, search = search)$dist,
                   info = paste(info, search))
      # Every row reported is at its reported distance, and ties go by row.
      expect_equal(truth[cbind(c(row(nn$index)), c(nn$index))], c(nn$dist),
                   info = paste(info, search))
      expect_true(rows_ordered(nn), info = paste(info, search))
      if (case == "continuous") {
        expect_identical(nn$index, nearest(truth, k), info = paste(info, search))
      }
    }
    radius <- stats::quantile(truth, 0.02, names = FALSE)
    for (kr in c(1, 40)) {
      within <- vorn_radius(sharded, query, radius = radius, k = kr)
      expect_identical(unname(within$count), as.integer(rowSums(truth <= radius)), info = info)
      expect_equal(within$dist, smallest(truth, kr, radius), info = info)
      expect_true(rows_ordered(within), info = info)
      if (case == "continuous") {
        expect_identical(within$index, nearest(truth, kr, radius), info = info)
      }
    }
    vorn_free(sharded)
  }
})

test_that("approximate searches stay within 1 + eps of the true k nearest", {
  data <- cases$continuous$data
  query <- cases$continuous$query
  k <- 5
  exact <- smallest(manhattan(query, data), k)
  for (size in names(clusters)) for (making in c("spatial", "loaded"))
  for (type in c("kd", "bd")) {
    tree <- shard_tree_by(making, data, clusters[[size]], type = type)
    for (search in c("standard", "priority")) for (eps in c(0.5, 3)) {
      info <- paste(size, making, type, search, eps)
      nn <- vorn_knn(tree, query, k = k, eps = eps, search = search)
      expect_true(all(nn$dist <= (1 + eps) * exact + 1e-12), info = info)
      expect_true(all(nn$dist >= exact - 1e-12), info = info)
    }
    vorn_free(tree)
  }
})

test_that("cells are balanced, and rows equal to a cut go below it by the lower row first", {
  set.seed(171)
  # Large enough that the cut is found through a sample of its cell's values.
  large <- list(large = matrix(runif(80000 * 2), 80000, 2),
                large_ties = matrix(sample(0:3, 80000 * 2, TRUE), 80000, 2))
  data <- c(lapply(cases, `[[`, "data"), large)
  for (workers in c(2, 3, 5)) for (case in names(data)) {
    # As vorn_tree passes it: a double matrix.
    x <- data[[case]] + 0
    made <- vorn:::spatial_partition(x, workers)
    info <- paste(workers, case)
    expect_identical(sort(unlist(made$cells)), seq_len(nrow(x)), info = info)
    expect_true(all(vapply(made$cells, function(r) !is.unsorted(r), logical(1))), info = info)
    sizes <- lengths(made$cells)
    expect_lte(max(sizes) - min(sizes), 1, label = info)
    # The first cut splits all rows: its lower side is the first cells'.
    cut <- made$cuts[1, ]
    lower <- unlist(made$cells[seq_len(workers %/% 2)])
    upper <- setdiff(seq_len(nrow(x)), lower)
    expect_identical(length(lower), cut$lower_rows, info = info)
    expect_identical(cut$dim, which.max(apply(x, 2, function(v) diff(range(v)))), info = info)
    expect_true(all(x[lower, cut$dim] <= cut$value) && all(x[upper, cut$dim] >= cut$value),
                info = info)
    on_cut <- which(x[, cut$dim] == cut$value)
    expect_lt(max(intersect(on_cut, lower)), min(c(intersect(on_cut, upper), Inf)),
              label = info)
  }
})

test_that("queries on a cut, outside every box, and far from a shard are routed exactly", {
  set.seed(9)
  data <- matrix(runif(600 * 2), 600, 2)
  tree <- vorn_tree(data, cl = cl3)
  cuts <- tree$cuts
  expect_identical(nrow(cuts), 2L)
  # Queries exactly on each cut, at points of the data too, and far outside.
  on_cut <- t(vapply(seq_len(nrow(cuts)), function(i) {
    q <- c(0.5, 0.5)
    q[cuts$dim[i]] <- cuts$value[i]
    q
  }, numeric(2)))
  on_point <- data[data[, cuts$dim[1]] == cuts$value[1], , drop = FALSE]
  outside <- rbind(c(-3, 0.5), c(0.5, 7), c(9, -9), c(-1e3, 1e3))
  query <- rbind(on_cut, on_point, outside)
  truth <- manhattan(query, data)
  for (k in c(1, 7, 600)) {
    expect_identical(vorn_knn(tree, query, k = k)$index, nearest(truth, k), info = k)
  }
  expect_identical(unname(vorn_radius(tree, query, radius = 0.2, k = 3)$count),
                   as.integer(rowSums(truth <= 0.2)))
  vorn_free(tree)

  # Two far groups: queries in one never reach the other's shard.
  groups <- rbind(matrix(runif(100 * 2), 100, 2), matrix(runif(100 * 2) + 50, 100, 2))
  tree <- vorn_tree(groups, cl = cl)
  near <- matrix(runif(20 * 2), 20, 2)
  nn <- vorn_knn(tree, near, k = 3)
  expect_identical(nn$index, nearest(manhattan(near, groups), 3))
  expect_identical(summary(tree)$per_shard$routed, c(1, 0))
  expect_identical(tree$state$routed$beyond_one, 0)
  expect_identical(unname(vorn_radius(tree, near + 50, radius = 0.1)$count),
                   as.integer(rowSums(manhattan(near + 50, groups) <= 0.1)))
  expect_identical(summary(tree)$per_shard$routed, c(0, 1))
  # A radius that reaches no box asks no shard.
  none <- vorn_radius(tree, matrix(c(25, 25), 1), radius = 1, k = 2)
  expect_identical(unname(none$count), 0L)
  expect_identical(none$index, matrix(NA_integer_, 1, 2))
  expect_identical(summary(tree)$per_shard$routed, c(0, 0))
  vorn_free(tree)
})

test_that("self-joins stay on the workers and answer as one local tree, copies across cuts too", {
  set.seed(21)
  # Copies of points on both sides of every cut, and points far apart.
  base <- matrix(sample(0:4, 300 * 2, TRUE), 300, 2) + 0
  data <- rbind(base, base[1:40, ], matrix(runif(200 * 2, 0, 4), 200, 2))
  truth <- manhattan(data, data)
  diag(truth) <- Inf
  on.exit(options(vorn.shard_chunk_results = NULL))
  # Whole shards at once, and (chunks of 400 results) trees' shards in parts.
  for (results in list(NULL, 400))
  for (size in names(clusters)) for (making in c("spatial", "loaded"))
  for (type in c("kd", "bd", "brute")) {
    options(vorn.shard_chunk_results = results)
    info <- paste(size, making, type, "results", format(results))
    sharded <- shard_tree_by(making, data, clusters[[size]], type = type)
    local <- vorn_tree(data, type = type)
    for (k in c(1, 8)) {
      nn <- vorn_knn(sharded, k = k)
      expect_equal(nn$dist, smallest(truth, k), info = paste(info, k))
      expect_equal(nn$dist, vorn_knn(local, k = k)$dist, info = paste(info, k))
      expect_false(any(nn$index == row(nn$index), na.rm = TRUE), info = paste(info, k))
      expect_true(rows_ordered(nn), info = paste(info, k))
    }
    approx <- vorn_knn(sharded, k = 5, eps = 1)
    expect_true(all(approx$dist <= 2 * smallest(truth, 5) + 1e-12), info = info)
    radius <- c(0, 1, 1.5)[(seq_len(nrow(data)) %% 3) + 1]
    within <- vorn_radius(sharded, radius = radius, k = 4)
    expect_identical(unname(within$count), as.integer(rowSums(truth <= radius)), info = info)
    # Each point's own radius: distances beyond it count as none.
    expect_equal(within$dist, smallest(ifelse(truth <= radius, truth, Inf), 4), info = info)
    expect_identical(vorn_count(sharded, radius = 1), vorn_count(local, radius = 1), info = info)
    vorn_free(sharded)
  }
})

test_that("counts, k = 0 and a radius per query are routed by each query's own radius", {
  data <- cases$continuous$data
  query <- cases$continuous$query
  truth <- manhattan(query, data)
  radius <- stats::quantile(truth, c(0.001, 0.05), names = FALSE)[(seq_len(nrow(query)) %% 2) + 1]
  for (size in names(clusters)) {
    tree <- vorn_tree(data, cl = clusters[[size]])
    counts <- as.integer(rowSums(truth <= radius))
    expect_identical(unname(vorn_count(tree, query, radius)), counts, info = size)
    alone <- vorn_radius(tree, query, radius = radius, k = 0)
    expect_identical(unname(alone$count), counts, info = size)
    expect_identical(dim(alone$index), c(nrow(query), 0L), info = size)
    expect_equal(vorn_radius(tree, query, radius = radius, k = 3)$dist,
                 smallest(ifelse(truth <= radius, truth, Inf), 3), info = size)
    vorn_free(tree)
  }
})

test_that("all within a radius and pairs are routed by radius and answer as one local tree", {
  set.seed(22)
  # Copies of points on both sides of every cut, and radii equal to true distances.
  base <- matrix(sample(0:4, 200 * 2, TRUE), 200, 2) + 0
  data <- rbind(base, base[1:30, ], matrix(runif(150 * 2, 0, 4), 150, 2))
  query <- rbind(data[c(1, 250), ], matrix(runif(30 * 2, -1, 5), 30, 2), c(40, 40))
  per_query <- c(0, 1, 1.5)[(seq_len(nrow(query)) %% 3) + 1]
  per_point <- c(0, 1, 1.5)[(seq_len(nrow(data)) %% 3) + 1]
  for (size in names(clusters)) for (making in c("spatial", "loaded")) {
    info <- paste(size, making)
    sharded <- shard_tree_by(making, data, clusters[[size]])
    local <- vorn_tree(data)
    for (as in c("list", "sparse", "pairs")) {
      expect_identical(vorn_within(sharded, query, per_query, as = as),
                       vorn_within(local, query, per_query, as = as), info = paste(info, as))
      expect_identical(vorn_within(sharded, radius = per_point, as = as),
                       vorn_within(local, radius = per_point, as = as), info = paste(info, as))
    }
    for (as in c("data.frame", "sparse")) {
      expect_identical(vorn_pairs(sharded, 1, as = as), vorn_pairs(local, 1, as = as),
                       info = paste(info, as))
    }
    unsorted <- vorn_within(sharded, query, 1.5, sort = FALSE)
    expect_identical(lapply(unsorted$index, sort), lapply(vorn_within(local, query, 1.5)$index, sort),
                     info = info)
    approx <- vorn_within(sharded, query, 1.5, eps = 1)
    truth <- manhattan(query, data)
    expect_true(all(mapply(function(i, found) {
      all(truth[i, found] <= 1.5) && all(which(truth[i, ] <= 0.75) %in% found)
    }, seq_len(nrow(query)), approx$index)), info = info)
    vorn_free(sharded)
  }
})

test_that("max_results bounds the total over the shards, refused as a local tree refuses", {
  data <- cases$ties$data
  sharded <- vorn_tree(data, cl = cl)
  local <- vorn_tree(data)
  # Too many for one shard alone, and too many only all together.
  for (max_results in c(50, nrow(vorn_within(local, data[1:20, ], 1, as = "pairs")) - 1)) {
    refusal <- tryCatch(vorn_within(local, data[1:20, ], 1, max_results = max_results),
                        error = conditionMessage)
    expect_match(tryCatch(vorn_within(sharded, data[1:20, ], 1, max_results = max_results),
                          error = conditionMessage),
                 sub(" \\(.*", "", refusal), fixed = TRUE, info = max_results)
  }
  # Pairs count once each, though the shards find those across cuts twice.
  pairs <- nrow(vorn_pairs(local, 1))
  expect_identical(vorn_pairs(sharded, 1, max_results = pairs), vorn_pairs(local, 1))
  for (max_results in c(50, pairs - 1)) {
    expect_error(vorn_pairs(sharded, 1, max_results = max_results),
                 paste("more than max_results =", max_results, "results"), fixed = TRUE)
  }
  expect_identical(vorn_within(sharded, data[1:20, ], 1), vorn_within(local, data[1:20, ], 1))
  vorn_free(sharded)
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
  self_whole <- vorn_knn(tree, k = 3)
  old <- options(vorn.shard_chunk_results = 7)
  chunked <- vorn_knn(tree, query, k = 3)
  chunked_radius <- vorn_radius(tree, query, radius = 1, k = 3)
  chunked_self <- vorn_knn(tree, k = 3)
  options(old)
  expect_identical(chunked, whole)
  expect_identical(chunked_self, self_whole)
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

test_that("a search whose chunk fails leaves no reply behind for the next search", {
  data <- cases$continuous$data
  query <- cases$continuous$query
  tree <- vorn_tree(data, cl = cl)
  whole <- vorn_knn(tree, query, k = 3)
  old <- options(vorn.shard_chunk_results = 30)
  original <- parallel::clusterCall(cl[2], get, "shard_worker_search",
                                    envir = asNamespace("vorn"))[[1]]
  on.exit({
    options(old)
    parallel::clusterCall(cl[2], utils::assignInNamespace, "shard_worker_search", original,
                          "vorn")
  })
  # Worker 2 fails its third request, while the chunk after it is in flight.
  parallel::clusterCall(cl[2], function() {
    original <- get("shard_worker_search", envir = asNamespace("vorn"))
    calls <- 0
    utils::assignInNamespace("shard_worker_search", function(...) {
      calls <<- calls + 1
      if (calls == 3) stop("made to fail")
      original(...)
    }, "vorn")
  })
  expect_error(vorn_knn(tree, query, k = 3), "worker 2 of 2 .* could not answer .*: made to fail")
  expect_identical(vorn_knn(tree, query, k = 3), whole)
  expect_length(tree$state$kept, 0)
  vorn_free(tree)
})

test_that("a long sharded search shows the native batch's progress bar, on stderr", {
  data <- cases$continuous$data
  query <- cases$continuous$query
  tree <- vorn_tree(data, cl = cl)
  old <- options(vorn.shard_chunk_results = 20 * 3)
  on.exit(options(old))
  # Three chunks of 20 queries, each taking worker 1 half a second: the bar
  # appears after a second, as the native one does.
  shown <- with_slow_worker(cl, 1, "shard_worker_search", 0.5, {
    capture.output(quiet <- vorn_knn(tree, query, k = 3, progress = FALSE), type = "message")
    capture.output(nn <- vorn_knn(tree, query, k = 3, progress = TRUE), type = "message")
  })
  expect_identical(nn, quiet)
  bar <- paste(shown, collapse = "\n")
  expect_match(bar, "^(\r  \\|[= ]{50}\\| +[0-9]{1,3}%)+$")
  expect_match(bar, "\r  \\|={50}\\| 100%$")
  vorn_free(tree)
})

test_that("print and summary show the shards, their rows, boxes and routed shares", {
  data <- cases$continuous$data
  tree <- vorn_tree(data, type = "bd", cl = cl)
  shown <- capture.output(print(tree))
  expect_match(shown[1], "sharded bd-tree: 1500 points in 3 dimensions, 2 shards")
  expect_match(shown[3], "spatial cells of the data, by median cuts")
  s <- summary(tree)
  expect_identical(s$per_shard$rows, c(750L, 750L))
  expect_identical(s$per_shard$pid, unlist(parallel::clusterCall(cl, Sys.getpid)))
  expect_identical(s$per_shard$routed, c(NA_real_, NA_real_))
  expect_length(s$stats, 2)
  expect_match(capture.output(print(s))[2], "rows per shard: 750, 750")
  # The boxes are those of the shards' points, and cover the data between them.
  expect_identical(pmin(s$boxes$lo[1, ], s$boxes$lo[2, ]), apply(data, 2, min))
  expect_identical(pmax(s$boxes$hi[1, ], s$boxes$hi[2, ]), apply(data, 2, max))
  expect_match(s$per_shard$box[1], paste0("^\\[", format(signif(s$boxes$lo[1, 1], 4)), ", "))
  vorn_knn(tree, data[1:40, ], k = 1)
  s <- summary(tree)
  # A point of the data is its own nearest: no query goes beyond its shard.
  expect_identical(sum(s$per_shard$routed), 1)
  expect_match(capture.output(print(tree))[4], "last call: 40 queries, 0% of them routed to more")
  vorn_free(tree)

  brute <- vorn_tree(cases$ties$data, type = "brute", cl = cl3)
  shown <- capture.output(print(brute))
  expect_identical(shown[1:2],
                   c("VORN sharded brute-force set: 800 points in 2 dimensions, 3 shards",
                     paste0("  no trees: every query measures every point of the shards it is ",
                            "routed to, exactly")))
  expect_identical(names(summary(brute)$per_shard),
                   c("shard", "host", "pid", "rows", "build_s", "routed", "box"))
  vorn_free(brute)
  loaded <- vorn_tree(cl = cl3, load = block_loader(cases$ties$data))
  expect_identical(summary(loaded)$per_shard[c("rows", "first_row", "last_row")],
                   data.frame(rows = c(267L, 266L, 267L), first_row = c(1L, 268L, 534L),
                              last_row = c(267L, 533L, 800L)))
  expect_match(capture.output(print(loaded))[3], "the rows each worker loaded, numbered shard")
  vorn_free(loaded)
})

test_that("workers load their rows by a function or its name, and bad loads are named", {
  data <- cases$continuous$data
  query <- cases$continuous$query
  parallel::clusterCall(cl3, function(data) {
    assign("load_rows", function(worker, workers) {
      data[parallel::splitIndices(nrow(data), workers)[[worker]], , drop = FALSE]
    }, envir = globalenv())
  }, data)
  by_name <- vorn_tree(cl = cl3, load = "load_rows")
  expect_identical(vorn_knn(by_name, query, k = 4), vorn_knn(vorn_tree(data), query, k = 4))
  vorn_free(by_name)
  parallel::clusterCall(cl3, function() rm("load_rows", envir = globalenv()))
  expect_error(vorn_tree(cl = cl3, load = "load_rows"),
               "worker 1 of 3 .* could not build its tree: there is no function named 'load_rows'")
  expect_error(vorn_tree(cl = cl3, load = function(worker, workers) {
    matrix(0, if (worker == 2) 0 else 3, 2)
  }), "worker 2 of 3 .* could not build its tree: load returned no rows")
  expect_error(vorn_tree(cl = cl3, load = function(worker, workers) {
    matrix(0, 3, 1 + (worker == 3))
  }),
               "worker 3 of 3 \\(pid [0-9]+ on .*\\) loaded rows of 2 column\\(s\\), worker 1 of 3")
  expect_error(vorn_tree(cl = cl3, load = function(worker, workers) {
    matrix(c(0, if (worker == 2) NA else 1), 2, 1)
  }), "worker 2 of 3 .* the rows that load returned must hold finite values only: row 2")
  expect_identical(held_ids(cl3), rep(list(character(0)), 3))
  expect_error(vorn_tree(data, cl = cl3, load = "load_rows"), "give data or load")
  expect_error(vorn_tree(load = "load_rows"), "load is run by the workers of a cluster")
  expect_error(vorn_tree(cl = cl3, load = 3), "load must be a function\\(worker, workers\\)")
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

test_that("a reply left unread by an earlier call is never taken for the next call's", {
  skip_on_os("windows")
  data <- cases$continuous$data
  query <- cases$continuous$query
  tree <- vorn_tree(data, cl = cl)
  expected <- vorn_knn(vorn_tree(data), query[6:10, ], k = 3)
  state <- tree$state
  # Requests whose replies nobody reads, as an interrupted call leaves them.
  vorn:::send_requests(state, 1:2, rep(list(list(name = "shard_worker_search",
                                                 args = list(id = state$id, job = "knn",
                                                             query = query[1:5, ],
                                                             args = list(k = 3, threads = 1)),
                                                 tag = "left unread")), 2),
                       vorn:::elapsed_seconds() + 10, "test")
  expect_identical(vorn_knn(tree, query[6:10, ], k = 3), expected)

  # Ctrl-C while worker 2 still searches: its late reply is dropped.
  expect_true(with_slow_worker(cl, 2, "shard_worker_search", 1.5,
                               interrupted(vorn_knn(tree, query[1:5, ], k = 3))))
  expect_identical(vorn_knn(tree, query[6:10, ], k = 3), expected)
  expect_identical(summary(tree)$status, "live")
  vorn_free(tree)
})

test_that("a reply is read while a later request is written, so neither side waits for the other", {
  skip_on_os("windows")
  tree <- vorn_tree(cases$continuous$data, cl = cl)
  state <- tree$state
  # Without Nagle's delay on the workers' side, each reply of several pieces
  # would wait up to 40 ms for the caller's acknowledgement.
  expect_identical(state$nodelay, c(1L, 1L))
  # Where the caller's side does not give its port, a PSOCK worker knows it.
  expect_identical(parallel::clusterCall(cl, function() vorn:::shard_worker_whoami()$nodelay),
                   list(1L, 1L))
  # Both far beyond what the sockets buffer: the worker writes its reply
  # (32 MB) while the caller writes the next request (32 MB) to it.
  old <- options(vorn.worker_timeout = 60)
  on.exit(options(old))
  big_reply <- vorn:::post_requests(state, 1L, "rep", list(list(0.5, 4e6)), "send a long vector")
  big_request <- vorn:::post_requests(state, 1L, "length", list(list(numeric(4e6))),
                                      "take a long vector")
  expect_identical(vorn:::collect_replies(state, big_reply)[[1]], rep(0.5, 4e6))
  expect_identical(vorn:::collect_replies(state, big_request)[[1]], 4e6L)
  expect_identical(state$expected, character())
  expect_identical(vorn_knn(tree, cases$continuous$query, k = 3),
                   vorn_knn(vorn_tree(cases$continuous$data), cases$continuous$query, k = 3))
  vorn_free(tree)
})

test_that("a build interrupted halfway leaves no tree behind and no answer for the next build", {
  skip_on_os("windows")
  data <- cases$continuous$data
  expect_true(with_slow_worker(cl, 2, "shard_worker_build", 1.5,
                               interrupted(vorn_tree(data, cl = cl))))
  rebuilt <- vorn_tree(data[1:100, ], cl = cl)
  expect_identical(rebuilt$rows, c(50L, 50L))
  expect_identical(summary(rebuilt)$per_shard$pid, unlist(parallel::clusterCall(cl, Sys.getpid)))
  # The interrupted build's trees were freed by that next call, once built.
  expect_identical(held_ids(cl), list(rebuilt$state$id, rebuilt$state$id))
  query <- cases$continuous$query
  expect_identical(vorn_knn(rebuilt, query, k = 2),
                   vorn_knn(vorn_tree(data[1:100, ]), query, k = 2))
  vorn_free(rebuilt)
})

test_that("a stopped worker is named once the timeout passes, and its late reply is dropped", {
  skip_on_os("windows")
  data <- cases$continuous$data
  query <- cases$continuous$query
  tree <- vorn_tree(data, cl = cl)
  pid <- tree$state$pid
  tools::pskill(pid[2], tools::SIGSTOP)
  on.exit(tools::pskill(pid[2], tools::SIGCONT))
  old <- options(vorn.worker_timeout = 1)
  expect_error(vorn_knn(tree, query, k = 3),
               paste0("worker 2 of 2 \\(pid ", pid[2], " on .*\\) did not answer a request ",
                      "within 1 s .*vorn.worker_timeout.* while asked to answer a k-nearest query"))
  options(old)
  tools::pskill(pid[2], tools::SIGCONT)
  expect_identical(vorn_knn(tree, query, k = 3), vorn_knn(vorn_tree(data), query, k = 3))
  for (bad in list(0, -1, NA_real_, "10", c(1, 2))) {
    old <- options(vorn.worker_timeout = bad)
    expect_error(vorn_knn(tree, query, k = 3),
                 "getOption\\(\"vorn.worker_timeout\"\\) must be a positive number of seconds",
                 info = format(bad))
    options(old)
  }
  vorn_free(tree)
})

stop_quietly(cl)
stop_quietly(cl3)

test_that("a restored sharded tree is refused and writes nothing to the connections it names", {
  own <- start_cluster()
  skip_if(is.null(own), "a local PSOCK cluster cannot start here")
  tree <- vorn_tree(cases$ties$data, cl = own)
  file <- tempfile(fileext = ".rds")
  saveRDS(tree, file)
  # In a new session the tree's connection numbers are those of the user's files.
  script <- tempfile(fileext = ".R")
  writeLines(c(sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
               "library(vorn)",
               "paths <- replicate(4, tempfile())",
               "cons <- lapply(paths, file, open = \"a+b\")",
               sprintf("tree <- readRDS(%s)", deparse(file)),
               "refused <- tryCatch(vorn_knn(tree, matrix(0, 1, 2)), error = conditionMessage)",
               "vorn_free(tree)",
               "invisible(lapply(cons, close))",
               "cat(refused, file.size(paths), sep = \"\\n\")"), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE, stderr = TRUE)
  expect_match(out[1], "this sharded tree was restored by readRDS\\(\\)")
  expect_identical(out[-1], rep("0", 4))
  # In this session, restored on the cluster that built it or on a new one.
  expect_error(vorn_knn(readRDS(file), cases$ties$query), "restored by readRDS")
  parallel::stopCluster(own)
  other <- start_cluster()
  restored <- readRDS(file)
  expect_error(vorn_knn(restored, cases$ties$query), "restored by readRDS")
  expect_error(vorn_radius(restored, cases$ties$query, radius = 1), "restored by readRDS")
  expect_match(capture.output(print(restored))[1], "2 shards \\(restored\\)")
  expect_identical(held_ids(other), list(character(0), character(0)))
  expect_silent(vorn_free(restored))
  stop_quietly(other)
})

test_that("a worker that is gone before a build is named", {
  skip_on_os("windows")
  doomed <- start_cluster()
  skip_if(is.null(doomed), "a local PSOCK cluster cannot start here")
  pid <- unlist(parallel::clusterCall(doomed, Sys.getpid))
  tools::pskill(pid[2])
  for (wait in 1:50) if (vorn:::process_alive(pid[2])) Sys.sleep(0.1)
  # Its number and host, and what broke in the user's terms, with no warning.
  message <- tryCatch(vorn_tree(cases$ties$data, cl = doomed),
                      warning = function(w) paste("warning:", conditionMessage(w)),
                      error = conditionMessage)
  expect_match(message, paste0("^worker 2 of 2 \\(on localhost\\) has ended or cannot be ",
                               "reached: its connection (closed before it answered|is closed at ",
                               "the other end \\(writing to it failed\\)), while it was asked ",
                               "to start building its tree; stop the cluster"))
  stop_quietly(doomed)
})

test_that("a build that fails on one worker names it and leaves no tree on the others", {
  broken <- start_cluster()
  skip_if(is.null(broken), "a local PSOCK cluster cannot start here")
  parallel::clusterCall(broken[2], function() {
    utils::assignInNamespace("vorn_tree", function(...) stop("no room for the tree"), "vorn")
  })
  expect_error(vorn_tree(cases$ties$data, cl = broken),
               paste0("worker 2 of 2 \\(pid [0-9]+ on .*\\) could not build its tree: ",
                      "no room for the tree"))
  expect_identical(held_ids(broken), list(character(0), character(0)))
  stop_quietly(broken)
})

# How a killed worker is named: its process has usually gone by the time its
# connection is seen to break, but on a loaded machine it may still be ending.
killed <- "(has ended|cannot be reached)"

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
               paste0("worker 2 of 2 \\(pid ", pid[2], " on .*\\) ", killed, ": its connection ",
                      "closed before it answered"))
  parallel::mccollect(killer)
  expect_identical(result, "untouched")
  expect_error(vorn_knn(tree, query[1:2, ]), paste0("cannot be used: worker 2 of 2 .* ", killed))
  stop_quietly(doomed)
})

test_that("a worker killed while it answers the second round is named, never waited for", {
  skip_on_os("windows")
  doomed <- start_cluster()
  skip_if(is.null(doomed), "a local PSOCK cluster cannot start here")
  set.seed(5)
  data <- matrix(runif(400 * 2), 400, 2)
  tree <- vorn_tree(data, cl = doomed)
  cut <- tree$cuts
  # Queries in shard 1's cell, next to the cut: shard 2 is asked in the second round only.
  query <- matrix(0.5, 10, 2)
  query[, cut$dim] <- cut$value - 1e-3
  pid <- tree$state$pid
  vorn_knn(tree, query, k = 20)
  expect_identical(summary(tree)$per_shard$routed, c(1, 1))
  killer <- with_slow_worker(doomed, 2, "shard_worker_search", 1, {
    killer <- parallel::mcparallel({
      Sys.sleep(0.4)
      tools::pskill(pid[2])
    })
    expect_error(vorn_knn(tree, query, k = 20),
                 paste0("worker 2 of 2 \\(pid ", pid[2], " on .*\\) ", killed, ": its connection ",
                        "closed before it answered.*answer a k-nearest query"))
    killer
  })
  parallel::mccollect(killer)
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
