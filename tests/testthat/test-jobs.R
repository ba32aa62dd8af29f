# Self-joins, every point within a radius, pairs, k-NN graphs and counts,
# judged by brute force in R.

# L1 distances from every query row to every data row, summed coordinate by
# coordinate in double, as the library sums them.
l1_by_coordinate <- function(query, data) {
  d <- matrix(0, nrow(query), nrow(data))
  for (j in seq_len(ncol(data))) d <- d + abs(outer(query[, j], data[, j], "-"))
  d
}

# The same with each point's distance to itself left out: a self-join's truth.
self_truth <- function(data) {
  d <- l1_by_coordinate(data, data)
  diag(d) <- Inf
  d
}

# Every row within each query's radius, by distance and then by row.
within_truth <- function(truth, radius) {
  radius <- rep_len(radius, nrow(truth))
  index <- lapply(seq_len(nrow(truth)), function(i) {
    row <- truth[i, ]
    o <- order(row, seq_along(row))
    o[row[o] <= radius[i]]
  })
  list(index = index, dist = lapply(seq_along(index), function(i) truth[i, index[[i]]]))
}

# A lattice has many equal distances, a radius equal to a true distance puts
# points exactly on the boundary, and repeated rows are copies of a point.
set.seed(2424)
lattice <- as.matrix(expand.grid(0:5, 0:4, 0:3))
job_data <- list(lattice = lattice,
                 copies = rbind(lattice[sample(nrow(lattice), 40), ],
                                lattice[sample(nrow(lattice), 40), ]),
                 continuous = test_data("continuous", 150, 4))
job_trees <- function(data) {
  list(kd = vorn_tree(data, "kd"), bd = vorn_tree(data, "bd", bucket_size = 3),
       kd_wide = vorn_tree(data, "kd", split = "fair", bucket_size = 8),
       brute = vorn_tree(data, "brute"))
}

test_that("a self-join never lists a point as its own neighbour and finds its copies at 0", {
  y <- rbind(matrix(0, 5, 2), c(1, 1))
  for (type in c("kd", "bd", "brute")) for (search in c("standard", "priority")) {
    info <- paste(type, search)
    nn <- vorn_knn(vorn_tree(y, type), k = 2, search = search, threads = 1)
    expect_false(any(nn$index == seq_len(6)), info = info)
    expect_identical(nn$dist[1:5, ], matrix(0, 5, 2), info = info)
    expect_identical(nn$dist[6, ], c(2, 2), info = info)
  }
  nn <- knn_l1(y, k = 2, exclude_self = TRUE)
  expect_false(any(nn$index == seq_len(6)))
  expect_identical(nn$dist[1:5, 1], rep(0, 5))
})

test_that("self-join k nearest equal brute force over trees, data and k", {
  for (case in names(job_data)) {
    data <- job_data[[case]]
    truth <- self_truth(data)
    trees <- job_trees(data)
    for (type in names(trees)) for (k in c(1, 5, nrow(data) - 1)) {
      for (search in c("standard", "priority")) {
        info <- paste(case, type, "k =", k, search)
        nn <- vorn_knn(trees[[type]], k = k, search = search, threads = 1)
        expect_brute_force(nn, truth, k, info = info)
        expect_false(any(nn$index == row(nn$index)), info = info)
      }
      nn <- vorn_radius(trees[[type]], radius = 2, k = k, threads = 1)
      info <- paste(case, type, "radius, k =", k)
      expect_brute_force(nn[c("index", "dist")], truth, k, radius = 2, info = info)
      expect_identical(unname(nn$count), as.integer(rowSums(truth <= 2)), info = info)
    }
  }
})

test_that("every point within the radius, sorted by distance then row, as brute force", {
  for (case in names(job_data)) {
    data <- job_data[[case]]
    query <- rbind(data[c(1, 7), ], data[7, ] + 0.5, test_data("continuous", 6, ncol(data)))
    truth <- l1_by_coordinate(query, data)
    # True distances as radii: points on the boundary are inside.
    radii <- list(0, truth[2, 5], stats::quantile(truth, 0.2, names = FALSE),
                  truth[cbind(seq_len(nrow(query)), seq_len(nrow(query)) + 3)])
    trees <- job_trees(data)
    for (type in names(trees)) for (radius in radii) {
      info <- paste(case, type, "radius", paste(format(radius), collapse = " "))
      found <- vorn_within(trees[[type]], query, radius, threads = 1)
      expected <- within_truth(truth, radius)
      expect_identical(unname(found$index), expected$index, info = info)
      expect_identical(unname(found$dist), expected$dist, info = info)
      expect_identical(vorn_count(trees[[type]], query, radius, threads = 1),
                       lengths(expected$index), info = info)
      expect_identical(vorn_radius(trees[[type]], query, radius, k = 0, threads = 1)$count,
                       lengths(expected$index), info = info)
    }
  }
})

test_that("a self-join within a radius skips each point itself, not its copies", {
  data <- job_data$copies
  truth <- self_truth(data)
  for (tree in job_trees(data)) for (radius in c(0, 1, 2)) {
    info <- paste(tree$type, "radius", radius)
    found <- vorn_within(tree, radius = radius, threads = 1)
    expected <- within_truth(truth, radius)
    expect_identical(unname(found$index), expected$index, info = info)
    expect_identical(unname(found$dist), expected$dist, info = info)
    expect_identical(vorn_count(tree, radius = radius, threads = 1), lengths(expected$index),
                     info = info)
  }
})

test_that("counts equal brute force where whole cells lie within the radius or on it", {
  # Lattice radii are whole numbers: cells' farthest corners lie on the radius
  # too, and the largest reaches beyond every point.
  for (case in c("lattice", "copies")) {
    data <- job_data[[case]]
    query <- rbind(lattice, lattice[1:20, ] + 0.5)
    truth <- l1_by_coordinate(query, data)
    self <- self_truth(data)
    trees <- c(job_trees(data), list(bd_centroid = vorn_tree(data, "bd", shrink = "centroid",
                                                               bucket_size = 1)))
    for (type in names(trees)) for (radius in c(3, 4, 6, 9, 13)) {
      info <- paste(case, type, "radius", radius)
      counts <- as.integer(rowSums(truth <= radius))
      for (threads in 1:2) {
        expect_identical(unname(vorn_count(trees[[type]], query, radius, threads = threads)),
                         counts, info = info)
        expect_identical(unname(vorn_radius(trees[[type]], query, radius, k = 0,
                                            threads = threads)$count), counts, info = info)
        expect_identical(unname(vorn_count(trees[[type]], radius = radius, threads = threads)),
                         as.integer(rowSums(self <= radius)), info = info)
      }
    }
  }
})

test_that("pairs within a radius are every pair i < j within it, each once", {
  for (case in names(job_data)) {
    data <- job_data[[case]]
    truth <- l1_by_coordinate(data, data)
    radius <- stats::quantile(truth, 0.1, names = FALSE)
    close <- which(truth <= radius & upper.tri(truth), arr.ind = TRUE)
    close <- close[order(close[, 1], close[, 2]), , drop = FALSE]
    for (tree in job_trees(data)) {
      info <- paste(case, tree$type)
      pairs <- vorn_pairs(tree, radius, threads = 1)
      expect_identical(pairs$i, unname(close[, 1]), info = info)
      expect_identical(pairs$j, unname(close[, 2]), info = info)
      expect_identical(pairs$dist, truth[close], info = info)
      sparse <- vorn_pairs(tree, radius, as = "sparse", threads = 1)
      expect_s4_class(sparse, "dsCMatrix")
      dense <- matrix(0, nrow(data), nrow(data))
      dense[close] <- truth[close]
      expect_identical(as.matrix(Matrix::triu(sparse)), dense, info = info)
      expect_identical(length(sparse@x), nrow(close), info = info)
    }
  }
})

test_that("sparse results hold the dense ones, distances 0 as stored entries", {
  data <- job_data$copies
  query <- rbind(data[1:4, ], data[2, ] + 0.25)
  tree <- vorn_tree(data, "bd")
  found <- vorn_within(tree, query, 1.5, threads = 1)
  sparse <- vorn_within(tree, query, 1.5, as = "sparse", threads = 1)
  expect_s4_class(sparse, "dgCMatrix")
  expect_identical(dim(sparse), c(nrow(query), nrow(data)))
  # Column by column, the stored entries are exactly the neighbours found.
  stored <- data.frame(query = sparse@i + 1L, index = rep(seq_len(nrow(data)), diff(sparse@p)),
                       dist = sparse@x)
  stored <- stored[order(stored$query, stored$dist, stored$index), ]
  expect_identical(stored$index, unlist(found$index, use.names = FALSE))
  expect_identical(stored$dist, unlist(found$dist, use.names = FALSE))
  expect_true(any(stored$dist == 0))
  expect_identical(length(sparse@x), sum(lengths(found$index)))
  pairs <- vorn_within(tree, query, 1.5, as = "pairs", threads = 1)
  expect_identical(pairs$query, rep(seq_len(nrow(query)), lengths(found$index)))
  expect_identical(pairs$index, unlist(found$index, use.names = FALSE))
  expect_identical(pairs$dist, unlist(found$dist, use.names = FALSE))

  nn <- vorn_knn(tree, query, k = 3, threads = 1)
  graph <- vorn_knn(tree, query, k = 3, as = "sparse", threads = 1)
  expect_identical(length(graph@x), length(nn$index))
  expect_identical(graph[cbind(as.vector(row(nn$index)), as.vector(nn$index))],
                   as.vector(nn$dist))
})

test_that("k-NN graphs of a self-join: directed, union and mutual", {
  data <- job_data$copies
  n <- nrow(data)
  tree <- vorn_tree(data, "kd")
  nn <- vorn_knn(tree, k = 4, threads = 1)
  linked <- matrix(FALSE, n, n)
  linked[cbind(as.vector(row(nn$index)), as.vector(nn$index))] <- TRUE
  truth <- l1_by_coordinate(data, data)
  expected <- list(directed = linked, union = linked | t(linked), mutual = linked & t(linked))
  for (mode in names(expected)) {
    graph <- vorn_knn(tree, k = 4, as = "sparse", mode = mode, threads = 1)
    pattern <- matrix(FALSE, n, n)
    pattern[cbind(graph@i + 1L, rep(seq_len(n), diff(graph@p)))] <- TRUE
    expect_identical(pattern, expected[[mode]], info = mode)
    expect_identical(as.matrix(graph)[pattern], truth[pattern], info = mode)
  }
})

test_that("last = TRUE gives the k-th neighbour alone", {
  data <- job_data$continuous
  tree <- vorn_tree(data, "bd")
  query <- data[1:9, ]
  for (k in c(1, 4)) {
    nn <- vorn_knn(tree, query, k = k, threads = 1)
    kth <- vorn_knn(tree, query, k = k, last = TRUE, threads = 1)
    expect_identical(kth, list(index = nn$index[, k], dist = nn$dist[, k]))
    self <- vorn_knn(tree, k = k, threads = 1)
    expect_identical(vorn_knn(tree, k = k, last = TRUE, threads = 1),
                     list(index = self$index[, k], dist = self$dist[, k]))
  }
})

test_that("every job gives the same results on 1 and 2 threads", {
  data <- job_data$copies
  query <- test_data("continuous", 40, ncol(data)) + 2
  radius <- seq(0.5, 3, length.out = nrow(query))
  for (tree in job_trees(data)) {
    jobs <- list(
      function(threads) vorn_knn(tree, k = 3, threads = threads),
      function(threads) vorn_knn(tree, k = 3, last = TRUE, threads = threads),
      function(threads) vorn_within(tree, query, radius, threads = threads),
      function(threads) vorn_within(tree, radius = 1.5, sort = FALSE, threads = threads),
      function(threads) vorn_pairs(tree, 1.5, threads = threads),
      function(threads) vorn_count(tree, query, radius, threads = threads))
    for (j in seq_along(jobs)) {
      expect_identical(jobs[[j]](1), jobs[[j]](2), info = paste(tree$type, "job", j))
    }
  }
})

test_that("with eps > 0 the jobs keep only points within the radius, and all within radius / (1 + eps)", {
  set.seed(2425)
  data <- test_data("continuous", 300, 3)
  query <- test_data("continuous", 20, 3)
  truth <- l1_by_coordinate(query, data)
  tree <- vorn_tree(data, bucket_size = 2)
  for (eps in c(0.5, 2)) {
    found <- vorn_within(tree, query, 6, eps = eps, threads = 1)
    for (i in seq_len(nrow(query))) {
      info <- paste("eps", eps, "query", i)
      expect_identical(truth[i, found$index[[i]]], found$dist[[i]], info = info)
      expect_true(all(found$dist[[i]] <= 6), info = info)
      expect_true(all(which(truth[i, ] <= 6 / (1 + eps)) %in% found$index[[i]]), info = info)
    }
    expect_identical(vorn_count(tree, query, 6, eps = eps, threads = 1), lengths(found$index))
  }
})

test_that("max_results stops a job that would collect more, naming the count reached", {
  data <- job_data$lattice
  tree <- vorn_tree(data)
  total <- sum(vorn_count(tree, data, 3, threads = 1))
  expect_error(vorn_within(tree, data, 3, max_results = total - 1, threads = 2),
               paste0("more than max_results = ", total - 1, " results"), fixed = TRUE)
  expect_identical(sum(lengths(vorn_within(tree, data, 3, max_results = total,
                                           threads = 2)$index)), total)
  expect_error(vorn_pairs(tree, 10, max_results = 5, threads = 1),
               "more than max_results = 5 results", fixed = TRUE)
  # The tree is as it was.
  expect_identical(vorn_count(tree, data, 3, threads = 1), lengths(vorn_within(tree, data, 3)$index))
})

test_that("bad arguments of the jobs are refused with a message naming them", {
  data <- job_data$continuous
  tree <- vorn_tree(data)
  q <- data[1:3, ]
  cases <- list(
    list(quote(vorn_within(tree, q, c(1, 2))),
         "radius must be a single number or one number per query (3), not 2 numbers"),
    list(quote(vorn_within(tree, q, c(1, NA, 2))),
         "radius[2] must be a finite number of at least 0, not NA"),
    list(quote(vorn_count(tree, q, -1)), "radius must be a single finite number of at least 0"),
    list(quote(vorn_within(tree, q)), "radius must be given"),
    list(quote(vorn_pairs(tree)), "radius must be given"),
    list(quote(vorn_within(tree, q, 1, as = "dense")),
         "as must be one of \"list\", \"sparse\", \"pairs\", not \"dense\""),
    list(quote(vorn_within(tree, q, 1, max_results = -1)),
         "max_results must be a single whole number of at least 0, not -1"),
    list(quote(vorn_knn(tree, q, k = 2, mode = "union")),
         "mode = \"union\" needs a self-join (query left out)"),
    list(quote(vorn_knn(tree, k = nrow(data))),
         paste0("k (", nrow(data), ") must not exceed the number of other data points (",
                nrow(data) - 1, ") for the standard search in a self-join")),
    list(quote(vorn_knn(tree, q, k = 2, as = "sparse", last = TRUE)),
         "last = TRUE gives one neighbour per query"),
    list(quote(knn_l1(data, q, exclude_self = TRUE)),
         "exclude_self = TRUE skips each data point itself, so query must be left out"))
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
  }
})
