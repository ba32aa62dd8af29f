# type = "auto": brute force where the points' relative contrast is low, a
# kd-tree elsewhere.

# The relative contrast by its definition, over every row of x (up to 1000):
# the median distance to the row half the sample away over the median
# distance to the nearest other row, each summed coordinate by coordinate.
contrast_by_hand <- function(x) {
  m <- nrow(x)
  d <- manhattan(x, x)
  diag(d) <- Inf
  half <- c(seq(m %/% 2 + 1, m), seq_len(m %/% 2))
  typical <- d[cbind(seq_len(m), half)]
  median(typical) / median(apply(d, 1, min))
}

# Points near a line through 16 dimensions: one degree of freedom, little noise.
near_line <- function(n, d) {
  outer(runif(n), seq_len(d) / d) + matrix(rnorm(n * d, sd = 1e-4), n)
}

# Tight clusters far apart, of full dimension each.
clusters <- function(n, d) {
  centres <- matrix(runif(20 * d), 20)
  centres[sample.int(20, n, TRUE), , drop = FALSE] + matrix(rnorm(n * d, sd = 0.01), n)
}

test_that("auto picks brute force on even points of many dimensions, a kd-tree elsewhere", {
  set.seed(31)
  cases <- list(
    list(name = "uniform, d = 16", x = matrix(runif(600 * 16), ncol = 16), type = "brute"),
    list(name = "uniform, d = 32", x = matrix(runif(300 * 32), ncol = 32), type = "brute"),
    list(name = "uniform, d = 2", x = matrix(runif(600 * 2), ncol = 2), type = "kd"),
    list(name = "near a line, d = 16", x = near_line(600, 16), type = "kd"),
    list(name = "20 clusters, d = 32", x = clusters(600, 32), type = "kd"))
  for (case in cases) {
    tree <- vorn_tree(case$x, type = "auto", bucket_size = 3)
    expect_identical(tree$type, case$type, info = case$name)
    expect_equal(tree$contrast, contrast_by_hand(case$x), info = case$name)
    expect_identical(tree$contrast < 3, case$type == "brute", info = case$name)
    # Whatever it chose answers as that kind built by hand.
    by_hand <- vorn_tree(case$x, type = case$type, bucket_size = 3)
    q <- case$x[1:20, ] + 0.001
    expect_identical(vorn_knn(tree, q, k = 4), vorn_knn(by_hand, q, k = 4), info = case$name)
    expect_identical(tree$bucket_size, by_hand$bucket_size, info = case$name)
    shown <- utils::capture.output(print(tree))
    expect_match(shown[2], paste0("  chosen by type = \"auto\": relative contrast ",
                                  format(tree$contrast, digits = 3),
                                  if (case$type == "brute") ", below 3" else ", not below 3"),
                 fixed = TRUE, info = case$name)
    expect_identical(shown[-2], utils::capture.output(print(by_hand)), info = case$name)
  }
})

test_that("auto looks at 1000 evenly spaced rows and leaves the random seed alone", {
  set.seed(32)
  x <- matrix(runif(5000 * 8), ncol = 8)
  seed <- .Random.seed
  tree <- vorn_tree(x, type = "auto")
  expect_identical(.Random.seed, seed)
  rows <- unique(round(seq(1, 5000, length.out = 1000)))
  expect_equal(tree$contrast, contrast_by_hand(x[rows, ]))
  # Sorting the rows changes which are looked at, not the kind.
  sorted <- vorn_tree(x[order(x[, 1]), ], type = "auto")
  expect_identical(sorted$type, tree$type)
})

test_that("auto with too few or coinciding points builds a kd-tree and says why", {
  cases <- list(list(x = matrix(c(1, 2), 1), contrast = NaN),
                list(x = matrix(7, 5, 3), contrast = NaN),
                list(x = rbind(matrix(0, 10, 2), matrix(5, 10, 2)), contrast = Inf))
  for (case in cases) {
    tree <- vorn_tree(case$x, type = "auto")
    expect_identical(tree$type, "kd")
    expect_identical(tree$contrast, case$contrast)
    expect_identical(utils::capture.output(print(tree))[2],
                     if (is.nan(case$contrast)) {
                       paste("  chosen by type = \"auto\": no relative contrast",
                             "(fewer than 3 points, or all alike)")
                     } else {
                       "  chosen by type = \"auto\": relative contrast Inf, not below 3"
                     })
  }
  expect_null(vorn_tree(matrix(1:6, 3))$contrast)
})

test_that("knn_l1 takes tree = \"auto\"; rows only the workers hold cannot be looked at", {
  set.seed(33)
  x <- matrix(runif(400 * 16), ncol = 16)
  q <- matrix(runif(10 * 16), ncol = 16)
  expect_identical(knn_l1(x, q, k = 3, tree = "auto"), knn_l1(x, q, k = 3, tree = "brute"))
  expect_identical(knn_l1(x, q, k = 3, tree = "a"), knn_l1(x, q, k = 3, tree = "brute"))
  expect_error(vorn_tree(type = "auto", load = function(worker, workers) x),
               "type = \"auto\" looks at the data, which stay on the workers with load",
               fixed = TRUE)
  expect_error(vorn_tree(x, type = "fast"),
               "type must be one of \"kd\", \"bd\", \"brute\", \"auto\", not \"fast\"",
               fixed = TRUE)
})
