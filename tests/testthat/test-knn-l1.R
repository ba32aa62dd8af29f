# knn_l1 against R's own Manhattan distances, and its output conventions.

random_points <- function(n, d) matrix(stats::runif(n * d, -10, 10), n, d)

test_that("exact searches agree with brute force on both trees", {
  set.seed(20240611)
  for (d in c(1, 2, 5)) {
    # More rows than the entry copies in one block, and not a whole number of blocks.
    data <- random_points(1100, d)
    query <- random_points(40, d)
    truth <- manhattan(query, data)
    k <- 7
    for (s in seq_len(nrow(all_setups))) {
      setup <- all_setups[s, ]
      info <- paste(setup$search, setup$tree, "d =", d)
      radius <- if (setup$search == "radius") stats::median(truth) / 3 else NULL
      nn <- knn_l1(data, query, k = k, search = setup$search, tree = setup$tree,
                   radius = radius)
      expected <- smallest(truth, k, if (is.null(radius)) Inf else radius)
      expect_equal(unname(nn$dist), unname(expected), info = info)
      # Random coordinates are tie-free, so the indices are the brute-force order.
      expected_index <- nearest(truth, k, if (is.null(radius)) Inf else radius)
      expect_identical(unname(nn$index), expected_index, info = info)
    }
  }
})

test_that("the radius search finds some but not all of k near points", {
  # Guards the brute-force test above against radii that fill nothing or everything.
  set.seed(7)
  data <- random_points(300, 2)
  query <- random_points(40, 2)
  radius <- stats::median(manhattan(query, data)) / 3
  nn <- knn_l1(data, query, k = 7, search = "radius", radius = radius)
  expect_true(any(is.na(nn$index)))
  expect_true(any(!is.na(nn$index)))
  expect_identical(is.na(nn$index), is.infinite(nn$dist))
})

test_that("approximate searches stay within 1 + eps of the exact distances", {
  set.seed(99)
  data <- random_points(500, 4)
  query <- random_points(50, 4)
  truth <- manhattan(query, data)
  k <- 5
  exact <- smallest(truth, k)
  for (eps in c(0.1, 1, 3)) {
    for (s in which(all_setups$search != "radius")) {
      setup <- all_setups[s, ]
      info <- paste(setup$search, setup$tree, "eps =", eps)
      nn <- knn_l1(data, query, k = k, eps = eps, search = setup$search, tree = setup$tree)
      expect_true(all(nn$dist <= (1 + eps) * exact * (1 + 1e-12)), info = info)
      # Each reported distance is the true distance of the reported point.
      reported <- truth[cbind(rep(seq_len(nrow(query)), k), as.vector(nn$index))]
      expect_equal(as.vector(nn$dist), reported, info = info)
      expect_true(all(apply(nn$dist, 1, function(row) !is.unsorted(row))), info = info)
    }
  }
})

test_that("the priority search with k above nrow(data) pads with NA and Inf", {
  data <- rbind(c(0, 0), c(1, 1), c(0, 3))
  for (tree in c("kd", "bd")) {
    nn <- knn_l1(data, rbind(c(0, 0)), k = 5, search = "priority", tree = tree)
    expect_identical(nn$index, matrix(c(1L, 2L, 3L, NA, NA), 1))
    expect_identical(nn$dist, matrix(c(0, 2, 3, Inf, Inf), 1))
  }
})

test_that("query defaults to data: every point finds itself first", {
  set.seed(3)
  data <- random_points(100, 3)
  for (tree in c("kd", "bd")) {
    nn <- knn_l1(data, k = 2, tree = tree)
    expect_identical(nn$index[, 1], seq_len(100))
    expect_identical(nn$dist[, 1], rep(0, 100))
  }
})

test_that("data.frames of numeric columns, integer matrices and vectors are accepted", {
  set.seed(5)
  df <- data.frame(a = stats::runif(50), b = sample(1:100, 50))
  m <- as.matrix(df)
  # Rows taken out of a data.frame keep their row names.
  expected <- knn_l1(m, m[2:6, ], k = 3)
  rownames(expected$index) <- rownames(expected$dist) <- as.character(2:6)
  expect_identical(knn_l1(df, df[2:6, ], k = 3), expected)
  int_data <- matrix(sample(1:1000, 60), 30, 2)
  expect_identical(knn_l1(int_data, k = 2), knn_l1(int_data * 1.0, k = 2))
  # A vector is one coordinate per point.
  v <- c(5, 1, 9, 3)
  nn <- knn_l1(v, c(4.5, 8), k = 2)
  expect_identical(nn$index, rbind(c(1L, 4L), c(3L, 1L)))
  expect_identical(nn$dist, rbind(c(0.5, 1.5), c(1, 3)))
})

test_that("row names of query become the row names of the results", {
  data <- rbind(c(0, 0), c(1, 1), c(0, 3))
  query <- rbind(here = c(0, 0), there = c(2, 2))
  nn <- knn_l1(data, query, k = 2)
  expect_identical(dimnames(nn$index), list(c("here", "there"), NULL))
  expect_identical(dimnames(nn$dist), list(c("here", "there"), NULL))
  expect_null(dimnames(knn_l1(unname(data), k = 1)$index))
})

test_that("a query of no rows gives matrices of no rows", {
  data <- rbind(c(0, 0), c(1, 1), c(0, 3))
  for (search in c("standard", "priority", "radius")) {
    radius <- if (search == "radius") 1 else NULL
    nn <- knn_l1(data, data[0, , drop = FALSE], k = 2, search = search, radius = radius)
    expect_identical(dim(nn$index), c(0L, 2L))
    expect_identical(dim(nn$dist), c(0L, 2L))
    expect_type(nn$index, "integer")
    expect_type(nn$dist, "double")
  }
})

test_that("coordinates at the limit of the domain give exact distances", {
  # 1e300 - (-1e300) is far below the largest double: every place is filled.
  for (s in which(all_setups$search != "radius")) {
    nn <- knn_l1(c(1e300, -1e300), 1e300, k = 2, search = all_setups$search[s],
                 tree = all_setups$tree[s])
    expect_identical(nn$index, matrix(c(1L, 2L), 1))
    expect_identical(nn$dist, matrix(c(0, 2e300), 1))
  }
})

test_that("option strings may be abbreviated", {
  data <- rbind(c(0, 0), c(1, 1), c(0, 3))
  expect_identical(knn_l1(data, k = 4, search = "pri", tree = "b"),
                   knn_l1(data, k = 4, search = "priority", tree = "bd"))
  expect_identical(knn_l1(data, k = 2, search = "rad", radius = 2),
                   knn_l1(data, k = 2, search = "radius", radius = 2))
})
