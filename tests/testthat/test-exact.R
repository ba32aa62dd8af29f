# Exact searches never lose a point whose own distance is within the bound,
# however the box distances round: the three smallest cases seen, and a seeded
# sweep of lattice and decimal data with copies at radii equal to true distances,
# in trees of one point per leaf, whose cuts close in on the copies.

test_that("points on the bound behind rounded box distances are found", {
  x <- rbind(c(4, 1), c(3, 2), c(3, 2), c(3, 2), c(3, 4), c(4, 1))
  tree <- vorn_tree(x, split = "midpt", bucket_size = 1)
  expect_equal(vorn_radius(tree, matrix(c(4, 0), 1), radius = 3)$count, 5L)
  x <- rbind(c(.1, .5), c(.5, .5), c(.2, .5), c(.2, .5))
  tree <- vorn_tree(x, "bd", split = "midpt", bucket_size = 1)
  expect_equal(vorn_radius(tree, matrix(c(.6, .8), 1), radius = 0.7)$count, 3L)
  x <- structure(c(.8, .2, .2, .2, 0, .7, .7, 0, .5, 0, 0, .3, .8, .4, .4, .9), dim = c(4L, 4L))
  q <- matrix(c(.1, .1, .8, .2), 1)
  tree <- vorn_tree(x, split = "midpt", bucket_size = 1)
  for (search in c("standard", "priority")) {
    expect_identical(vorn_knn(tree, q, k = 3, search = search)$dist, smallest(manhattan(q, x), 3))
  }
})

test_that("radius counts and k-nearest distances equal brute force's on the bound", {
  set.seed(23)
  for (round in 1:12) {
    grid <- sample(list(0:3, 0:6 / 2, 0:10 / 10, 0:100 / 100), 1)[[1]]
    d <- sample(1:5, 1)
    base <- matrix(sample(grid, 6 * d, replace = TRUE), 6, d)
    x <- base[sample(6, 14, replace = TRUE), , drop = FALSE]
    q <- matrix(sample(grid, 5 * d, replace = TRUE), 5, d)
    truth <- manhattan(q, x)
    radius <- truth[cbind(1:5, sample(14, 5, replace = TRUE))]
    counts <- as.integer(rowSums(truth <= radius))
    for (s in seq_len(nrow(tree_setups))) {
      setup <- tree_setups[s, ]
      tree <- vorn_tree(x, setup$type, split = setup$split, shrink = setup$shrink,
                        bucket_size = 1)
      info <- paste(round, setup$type, setup$split, setup$shrink)
      for (i in 1:5) {
        count <- vorn_radius(tree, q[i, , drop = FALSE], radius[i])$count
        expect_identical(unname(count), counts[i], info = info)
      }
      for (search in c("standard", "priority")) {
        expect_identical(vorn_knn(tree, q, k = 6, search = search)$dist,
                         smallest(truth, 6), info = paste(info, search))
      }
    }
  }
})
