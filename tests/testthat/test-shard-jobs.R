# The neighbour jobs of sharded trees on local two- and three-worker PSOCK
# clusters, against one local tree and brute force: the self-join of knn_l1,
# and the all-within lists and pairs, which cross the cluster in chunks of
# queries with a progress bar and stop between chunks on Ctrl-C.

clusters <- start_test_clusters()
cl <- clusters[["2 workers"]]
cl3 <- clusters[["3 workers"]]

set.seed(180)
# Copies of points on both sides of every cut, points on a grid (ties
# everywhere, radii equal to true distances) and points spread between.
base <- matrix(sample(0:4, 200 * 2, TRUE), 200, 2) + 0
data <- rbind(base, base[1:30, ], matrix(runif(150 * 2, 0, 4), 150, 2))
truth <- manhattan(data, data)
diag(truth) <- Inf
query <- rbind(data[c(1, 250), ], matrix(runif(30 * 2, -1, 5), 30, 2), c(40, 40))
per_query <- c(0, 1, 1.5)[(seq_len(nrow(query)) %% 3) + 1]
per_point <- c(0, 1, 1.5)[(seq_len(nrow(data)) %% 3) + 1]

# The number of points of data whose copies the sharded tree over data holds
# in more than one shard.
copies_across <- function(tree, data) {
  ids <- parallel::clusterCall(tree$state$cl, function(id) {
    get(id, envir = asNamespace("vorn")$shard_registry)$ids
  }, tree$state$id)
  shard <- integer(nrow(data))
  for (i in seq_along(ids)) shard[ids[[i]]] <- i
  sum(tapply(shard, paste(data[, 1], data[, 2]), function(s) length(unique(s)) > 1))
}

test_that("knn_l1 with exclude_self on a cluster answers as the local self-join", {
  # knn_l1 cuts the data as vorn_tree does: copies of points fall on both sides.
  for (size in names(clusters)) {
    tree <- vorn_tree(data, cl = clusters[[size]])
    expect_gt(copies_across(tree, data), 0, label = size)
    vorn_free(tree)
  }

  k <- 6
  searches <- c("standard", "priority", "radius")
  # Every kind of tree and every search on each cluster, in turn.
  for (size in seq_along(clusters)) for (t in 1:3) {
    type <- c("kd", "bd", "brute")[t]
    search <- searches[(t + size) %% 3 + 1]
    info <- paste(names(clusters)[size], type, search)
    radius <- if (search == "radius") per_point
    local <- knn_l1(data, k = k, exclude_self = TRUE, tree = type, search = search,
                    radius = radius)
    sharded <- knn_l1(data, k = k, exclude_self = TRUE, tree = type, search = search,
                      radius = radius, cl = clusters[[size]])
    expect_identical(sharded$dist, local$dist, info = info)
    expect_identical(sharded$count, local$count, info = info)
    # No point is its own neighbour (its distance to itself is Inf here), its
    # copies are found at 0, and among equal distances the lower row comes first.
    expect_brute_force(sharded, truth, k, info = info,
                       expected = smallest(if (is.null(radius)) truth
                                           else ifelse(truth <= radius, truth, Inf), k))
    expect_true(rows_ordered(sharded), info = info)
    # Brute force breaks ties by row locally too: the whole result is the same.
    if (type == "brute") expect_identical(sharded, local, info = info)
    expect_identical(held_ids(clusters[[size]]), rep(list(character(0)), length(clusters[[size]])),
                     info = info)
  }
  approx <- knn_l1(data, k = 5, eps = 1, exclude_self = TRUE, cl = cl)
  expect_true(all(approx$dist <= 2 * smallest(truth, 5) + 1e-12))
  # Fewer rows than workers: one shard per row.
  two <- data[c(1, 300), ]
  expect_identical(knn_l1(two, k = 1, exclude_self = TRUE, cl = cl3),
                   knn_l1(two, k = 1, exclude_self = TRUE))
  expect_error(knn_l1(data, query, exclude_self = TRUE, cl = cl),
               "exclude_self = TRUE skips each data point itself, so query must be left out")
  expect_error(knn_l1(data[1, , drop = FALSE], exclude_self = TRUE, cl = cl),
               "k \\(1\\) must not exceed the number of other data points \\(0\\)")
})

test_that("knn_l1's self-join on a cluster leaves no tree behind after an error or Ctrl-C", {
  skip_on_os("windows")
  expected <- knn_l1(data, k = 3, exclude_self = TRUE, tree = "brute")
  # Worker 2 fails its own points' search: the error names it, and the shards go at once.
  parallel::clusterCall(cl[2], function() {
    assign(".vorn_original", get("shard_worker_self", asNamespace("vorn")), globalenv())
    utils::assignInNamespace("shard_worker_self", function(...) stop("refused on purpose"),
                             "vorn")
  })
  failure <- tryCatch(knn_l1(data, k = 3, exclude_self = TRUE, cl = cl), error = conditionMessage)
  parallel::clusterCall(cl[2], function() {
    utils::assignInNamespace("shard_worker_self", get(".vorn_original", globalenv()), "vorn")
  })
  expect_match(failure, paste("worker 2 of 2 .* could not answer a self-join over its own",
                              "points: refused on purpose"))
  expect_identical(held_ids(cl), list(character(0), character(0)))
  # Interrupted while worker 2 searches: the call returns at once, and the
  # next sharded call frees the shards once the workers are done.
  expect_true(with_slow_worker(cl, 2, "shard_worker_self", 1.5,
                               interrupted(knn_l1(data, k = 3, exclude_self = TRUE, cl = cl),
                                           seconds = 0.8)))
  expect_identical(knn_l1(data, k = 3, exclude_self = TRUE, tree = "brute", cl = cl), expected)
  expect_identical(held_ids(cl), list(character(0), character(0)))
})

test_that("knn_l1 on a cluster takes a radius per query", {
  for (type in c("kd", "brute")) {
    expect_identical(knn_l1(data, query, k = 3, search = "radius", radius = per_query,
                            tree = type, cl = cl3),
                     knn_l1(data, query, k = 3, search = "radius", radius = per_query,
                            tree = type), info = type)
  }
})

# The jobs of a sharded tree and of a local one, as lists the tests compare:
# all within a radius of queries and of the tree's own points, and pairs,
# those named in max_results with its value as their max_results.
all_jobs <- function(tree, max_results = NULL) {
  jobs <- list(query = function(most) vorn_within(tree, query, per_query, as = "pairs",
                                                  max_results = most),
               self = function(most) vorn_within(tree, radius = per_point, max_results = most),
               pairs = function(most) vorn_pairs(tree, 1, max_results = most))
  if (is.null(max_results)) return(lapply(jobs, function(job) job(1e8)))
  mapply(function(job, most) job(most), jobs[names(max_results)], max_results, SIMPLIFY = FALSE)
}

test_that("all within a radius and pairs cross the cluster in chunks and answer as one tree", {
  local <- vorn_tree(data)
  expected <- all_jobs(local)
  sizes <- lapply(expected, function(found) {
    if (is.data.frame(found)) nrow(found) else length(unlist(found$index))
  })
  old <- options(vorn.shard_chunk_results = 40)
  on.exit(options(old))
  for (size in names(clusters)) for (type in c("kd", "brute")) {
    info <- paste(size, type)
    sharded <- vorn_tree(data, type = type, cl = clusters[[size]])
    chunked <- with_counted_calls(clusters[[size]], "shard_worker_within", all_jobs(sharded))
    expect_identical(chunked$value, expected, info = info)
    # Without the option each worker is called at most twice per job.
    expect_true(all(chunked$calls > 3 * 2), info = info)
    # max_results bounds the total, a pair counted once: just enough passes,
    # one fewer (found by all shards together) or few (by one shard) is refused.
    expect_identical(all_jobs(sharded, sizes), expected, info = info)
    for (job in names(sizes)) for (max_results in c(sizes[[job]] - 1, 5)) {
      expect_error(all_jobs(sharded, stats::setNames(list(max_results), job)),
                   paste("VORN: the job found more than max_results =", max_results, "results"),
                   fixed = TRUE, info = paste(info, job, max_results))
    }
    vorn_free(sharded)
  }
})

test_that("a long all-within job on a sharded tree shows the native progress bar", {
  tree <- vorn_tree(data, cl = cl)
  set.seed(181)
  thin <- matrix(runif(60 * 2, 0, 4), 60, 2)
  old <- options(vorn.shard_chunk_results = 40)
  on.exit(options(old))
  # Chunks of 20 queries (few points within 0.1 of each), each taking worker
  # 1, whose cell holds about half of them, half a second: the bar appears
  # after a second.
  shown <- with_slow_worker(cl, 1, "shard_worker_within", 0.5, list(
    quiet = capture.output(quiet <- vorn_within(tree, thin, 0.1, progress = FALSE),
                           type = "message"),
    bar = capture.output(found <- vorn_within(tree, thin, 0.1, progress = TRUE),
                         type = "message")))
  expect_identical(shown$quiet, character(0))
  expect_identical(found, quiet)
  expect_identical(found, vorn_within(vorn_tree(data), thin, 0.1))
  bar <- paste(shown$bar, collapse = "\n")
  expect_match(bar, "^(\r  \\|[= ]{50}\\| +[0-9]{1,3}%)+$")
  expect_match(bar, "\r  \\|={50}\\| 100%$")
  vorn_free(tree)
})

test_that("an all-within job or pairs interrupted between chunks leave the tree usable", {
  skip_on_os("windows")
  tree <- vorn_tree(data, cl = cl)
  expected <- all_jobs(vorn_tree(data))
  old <- options(vorn.shard_chunk_results = 7)
  on.exit(options(old))
  jobs <- list(query = function() vorn_within(tree, query, per_query),
               self = function() vorn_within(tree, radius = per_point),
               pairs = function() vorn_pairs(tree, 1))
  for (job in names(jobs)) {
    # Each chunk takes worker 2 a quarter of a second: Ctrl-C comes chunks before the end.
    expect_true(with_slow_worker(cl, 2, "shard_worker_within", 0.25,
                                 interrupted(jobs[[job]](), seconds = 0.6)), info = job)
    expect_identical(summary(tree)$status, "live", info = job)
    expect_identical(all_jobs(tree), expected, info = job)
  }
  vorn_free(tree)
})

test_that("what needs a tree in this session refuses a sharded tree and says why", {
  tree <- vorn_tree(data, cl = cl)
  for (call in list(quote(vorn_save(tree, tempfile())), quote(vorn_cells(tree)))) {
    expect_error(eval(call), paste("tree is a sharded tree, whose points and trees stay on",
                                   "the cluster's workers"), fixed = TRUE,
                 info = deparse(call))
  }
  expect_identical(summary(tree)$status, "live")
  vorn_free(tree)
})

stop_quietly(cl)
stop_quietly(cl3)
