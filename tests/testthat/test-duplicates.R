# Many coinciding data points: every tree must end its construction and every
# search must still agree with brute force.

test_that("duplicate-heavy data terminates and agrees with brute force", {
  set.seed(424242)
  sites <- matrix(stats::runif(5 * 3, 0, 4), 5, 3)
  data <- rbind(sites[sample(5, 600, replace = TRUE), ], matrix(stats::runif(30), 10, 3))
  query <- rbind(sites, matrix(stats::runif(60, 0, 4), 20, 3))
  truth <- manhattan(query, data)
  for (s in seq_len(nrow(all_setups))) {
    setup <- all_setups[s, ]
    for (k in c(1, 50, 200)) {
      radius <- if (setup$search == "radius") 1.5 else NULL
      nn <- knn_l1(data, query, k = k, search = setup$search, tree = setup$tree,
                   radius = radius)
      info <- paste(setup$search, setup$tree, "k =", k)
      expected <- smallest(truth, k, if (is.null(radius)) Inf else radius)
      expect_equal(unname(nn$dist), unname(expected), info = info)
      found <- !is.na(nn$index)
      # Ties abound: check that the points reported are distinct and at those distances.
      expect_equal(truth[cbind(row(nn$index)[found], nn$index[found])], nn$dist[found],
                   info = info)
      expect_true(all(apply(nn$index, 1, function(row) !anyDuplicated(row[!is.na(row)]))),
                  info = info)
    }
  }
})

test_that("a data set of one point repeated is searched by every setup", {
  data <- matrix(rep(c(1, 2), each = 400), 400, 2)
  for (s in seq_len(nrow(all_setups))) {
    setup <- all_setups[s, ]
    radius <- if (setup$search == "radius") 2 else NULL
    nn <- knn_l1(data, rbind(c(0, 0), c(1, 2)), k = 400, search = setup$search,
                 tree = setup$tree, radius = radius)
    info <- paste(setup$search, setup$tree)
    expect_setequal(nn$index[2, ], 1:400)
    expect_identical(nn$dist[2, ], rep(0, 400), info = info)
    expected_first <- if (setup$search == "radius") Inf else 3
    expect_identical(nn$dist[1, ], rep(expected_first, 400), info = info)
  }
})

# Copies of a point off the middle of their cell used to be halved towards, down
# to the smallest double: binary data in 8 columns took about 1,000 nodes per
# point under the midpoint rule. Now each point's copies cost at most 2 x d
# cuts and their halving.
test_that("binary and small-integer data build a few nodes per point under every rule", {
  set.seed(8)
  sets <- list(binary = matrix(sample(0:1, 3000 * 6, TRUE), ncol = 6),
               small_integers = matrix(sample(0:4, 3000 * 3, TRUE), ncol = 3))
  for (name in names(sets)) {
    x <- sets[[name]]
    for (split in c("kd", "midpt", "sl_midpt", "fair", "sl_fair")) {
      for (shrink in c(NA, "none", "simple", "centroid")) {
        tree <- if (is.na(shrink)) vorn_tree(x, "kd", split = split)
                else vorn_tree(x, "bd", split = split, shrink = shrink)
        s <- summary(tree)
        nodes <- s$n_leaves + s$n_splits + if (is.na(shrink)) 0 else s$n_shrinks
        info <- paste(name, split, shrink)
        expect_lte(nodes, 3 * nrow(x), label = info)
        expect_lte(s$max_depth, 2 * ceiling(log2(nrow(x))), label = info)
      }
    }
  }
})
