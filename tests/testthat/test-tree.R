# Tree objects built once and queried many times, against brute force.

test_that("every rule, kind and bucket size agrees with brute force on every kind of data", {
  set.seed(515)
  for (kind in c("continuous", "ties", "duplicates")) {
    data <- test_data(kind, 100, 3)
    query <- rbind(data[1:4, ], test_data(kind, 10, 3))
    truth <- manhattan(query, data)
    radius <- stats::quantile(truth, 0.05)
    nearest6 <- smallest(truth, 6)
    within <- smallest(truth, 6, radius)
    counts <- as.integer(rowSums(truth <= radius))
    for (s in seq_len(nrow(tree_setups))) {
      setup <- tree_setups[s, ]
      # Single points, small buckets and one bucket for everything, in turn.
      for (bucket_size in c(1, c(4, 33, 200)[s %% 3 + 1])) {
        tree <- vorn_tree(data, setup$type, setup$split, setup$shrink, bucket_size)
        info <- paste(kind, setup$type, setup$split, setup$shrink, "bucket", bucket_size)
        standard <- vorn_knn(tree, query, k = 6, threads = 1)
        priority <- vorn_knn(tree, query, k = 6, search = "priority", threads = 1)
        nr <- vorn_radius(tree, query, radius, k = 6, threads = 1)
        problems <- c(
          sprintf("standard: %s", brute_force_problems(standard, truth, 6, expected = nearest6)),
          sprintf("priority: %s", brute_force_problems(priority, truth, 6, expected = nearest6)),
          sprintf("radius: %s", brute_force_problems(nr, truth, 6, radius, expected = within)),
          if (!identical(nr$count, counts)) "radius: counts differ from brute force")
        expect_identical(problems, character(0), info = info)
      }
    }
  }
})

test_that("approximate searches stay within 1 + eps of the exact distances", {
  set.seed(99)
  data <- test_data("continuous", 400, 4)
  query <- test_data("continuous", 40, 4)
  truth <- manhattan(query, data)
  exact <- smallest(truth, 5)
  for (type in c("kd", "bd")) {
    tree <- vorn_tree(data, type)
    for (eps in c(0.5, 3)) for (search in c("standard", "priority")) {
      nn <- vorn_knn(tree, query, k = 5, eps = eps, search = search, threads = 1)
      info <- paste(type, search, eps)
      expect_true(all(nn$dist <= (1 + eps) * exact * (1 + 1e-12)), info = info)
      expect_equal(truth[cbind(as.vector(row(nn$index)), as.vector(nn$index))], as.vector(nn$dist),
                   info = info)
    }
  }
})

test_that("results are the same for one thread and two", {
  set.seed(8)
  data <- test_data("ties", 2000, 2)
  query <- test_data("continuous", 3000, 2)
  for (type in c("kd", "bd")) {
    tree <- vorn_tree(data, type, bucket_size = 3)
    for (search in c("standard", "priority")) {
      expect_identical(vorn_knn(tree, query, k = 4, search = search, threads = 1),
                       vorn_knn(tree, query, k = 4, search = search, threads = 2))
    }
    expect_identical(vorn_radius(tree, query, 0.5, k = 4, threads = 1),
                     vorn_radius(tree, query, 0.5, k = 4, threads = 2))
    # Any whole number of threads is taken; two queries run on two of them.
    expect_identical(vorn_knn(tree, query[1:2, ], k = 4, threads = .Machine$integer.max),
                     vorn_knn(tree, query[1:2, ], k = 4, threads = 1))
  }
})

test_that("a visit limit cuts the search short but reports true distances", {
  set.seed(17)
  data <- test_data("continuous", 2000, 4)
  query <- test_data("continuous", 30, 4)
  truth <- manhattan(query, data)
  tree <- vorn_tree(data)
  expect_identical(vorn_knn(tree, query, k = 3, max_visit = 0, threads = 1),
                   vorn_knn(tree, query, k = 3, threads = 1))
  for (search in c("standard", "priority")) {
    limited <- vorn_knn(tree, query, k = 3, search = search, max_visit = 5, threads = 1)
    found <- !is.na(limited$index)
    expect_equal(truth[cbind(row(limited$index)[found], limited$index[found])],
                 limited$dist[found])
    expect_true(all(limited$dist >= smallest(truth, 3)))
    expect_true(any(limited$dist > smallest(truth, 3)), info = search)
  }
  # The limit is checked between cells: with one point per leaf and a limit
  # of 1, a query measures a second point before it stops, and the places it
  # leaves hold NA and Inf.
  chain <- vorn_tree(data, bucket_size = 1)
  for (search in c("standard", "priority")) {
    limited <- vorn_knn(chain, query, k = 10, search = search, max_visit = 1, threads = 1)
    found <- rowSums(!is.na(limited$index))
    expect_true(all(found >= 2 & found < 10), info = search)
    expect_identical(is.na(limited$index), is.infinite(limited$dist), info = search)
  }
})

test_that("k above the number of points: refused by the standard search, padded by the others", {
  data <- rbind(c(0, 0), c(1, 1), c(0, 3))
  tree <- vorn_tree(data, "bd")
  expect_error(vorn_knn(tree, rbind(c(0, 0)), k = 4),
               "k (4) must not exceed the number of data points (3) for the standard search",
               fixed = TRUE)
  nn <- vorn_knn(tree, rbind(c(0, 0)), k = 5, search = "priority")
  expect_identical(nn$index, matrix(c(1L, 2L, 3L, NA, NA), 1))
  expect_identical(nn$dist, matrix(c(0, 2, 3, Inf, Inf), 1))
  nr <- vorn_radius(tree, rbind(c(0, 0)), radius = 2.5, k = 5)
  expect_identical(nr$index, matrix(c(1L, 2L, NA, NA, NA), 1))
  expect_identical(nr$count, 1L * 2L)
})

test_that("the radius count includes points beyond k", {
  data <- cbind(0:9, 0)
  nr <- vorn_radius(vorn_tree(data), rbind(c(0, 0), c(20, 0)), radius = 4, k = 2)
  expect_identical(nr$count, c(5L, 0L))
  expect_identical(nr$index, rbind(c(1L, 2L), c(NA, NA)))
})

test_that("results keep the query's row names and column names are checked", {
  data <- rbind(c(x = 0, y = 0), c(1, 1), c(0, 3))
  tree <- vorn_tree(data)
  query <- rbind(here = c(x = 0, y = 0), there = c(2, 2))
  nn <- vorn_knn(tree, query, k = 2)
  expect_identical(dimnames(nn$index), list(c("here", "there"), NULL))
  expect_identical(dimnames(nn$dist), list(c("here", "there"), NULL))
  nr <- vorn_radius(tree, query, radius = 1, k = 2)
  expect_identical(names(nr$count), c("here", "there"))
  expect_null(dimnames(vorn_knn(tree, unname(query))$index))
  swapped <- query[, c("y", "x")]
  expect_error(vorn_knn(tree, swapped),
               "query's columns must be the data's: column 1 is 'y' in query but 'x' in data",
               fixed = TRUE)
  expect_error(knn_l1(data, swapped), "column 1 is 'y' in query but 'x' in data", fixed = TRUE)
  # Names on one side only are not compared.
  expect_identical(vorn_knn(tree, unname(query), k = 2)$dist, unname(nn$dist))
})

test_that("bad arguments to the tree functions are refused with the argument named", {
  data <- rbind(c(0, 0), c(1, 1), c(0, 3))
  tree <- vorn_tree(data)
  cases <- list(
    list(quote(vorn_tree(data, type = "quad")),
         "type must be one of \"kd\", \"bd\", \"brute\", \"auto\", not \"quad\""),
    list(quote(vorn_tree(data, split = "middle")), "split must be one of \"suggest\", \"kd\""),
    list(quote(vorn_tree(data, "bd", shrink = "tight")), "shrink must be one of \"suggest\""),
    list(quote(vorn_tree(data, bucket_size = 0)),
         "bucket_size must be a single whole number of at least 1, not 0"),
    list(quote(vorn_tree(data[0, ])), "data must have at least one row"),
    list(quote(vorn_knn(data, data)), "tree must be a vorn_tree made by vorn_tree() or vorn_load(), not matrix"),
    list(quote(vorn_knn(tree, data, k = 1.5)), "k must be a single whole number of at least 1, not 1.5"),
    list(quote(vorn_knn(tree, data, eps = -1)), "eps must be a single finite number of at least 0, not -1"),
    list(quote(vorn_knn(tree, data, max_visit = -2)),
         "max_visit must be a single whole number of at least 0, not -2"),
    list(quote(vorn_knn(tree, data, threads = 0)),
         "threads must be a single whole number of at least 1, not 0"),
    list(quote(vorn_knn(tree, data, progress = NA)), "progress must be TRUE or FALSE, not NA"),
    list(quote(vorn_knn(tree, data, search = "radius")), "search must be one of \"standard\", \"priority\""),
    list(quote(vorn_knn(tree, matrix(0, 1, 3))), "query has 3 column(s) but data has 2"),
    list(quote(vorn_radius(tree, data)), "radius must be given"),
    list(quote(vorn_radius(tree, data, radius = NaN)),
         "radius must be a single finite number of at least 0, not NaN"))
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
  }
})

test_that("the default number of threads follows the option, then the environment", {
  old <- options(vorn.threads = NULL)
  on.exit(options(old))
  withr_env <- function(value, code) {
    saved <- Sys.getenv("VORN_NUM_THREADS", unset = NA)
    on.exit(if (is.na(saved)) Sys.unsetenv("VORN_NUM_THREADS")
            else Sys.setenv(VORN_NUM_THREADS = saved))
    if (is.na(value)) Sys.unsetenv("VORN_NUM_THREADS") else Sys.setenv(VORN_NUM_THREADS = value)
    code
  }
  cores <- parallel::detectCores(logical = TRUE)
  expect_identical(withr_env(NA, vorn_threads()), max(1L, as.integer(cores %/% 2)))
  expect_identical(withr_env("2", vorn_threads()), 2L)
  expect_error(withr_env("many", vorn_threads()),
               "the environment variable VORN_NUM_THREADS must be a whole number of at least 1, not \"many\"",
               fixed = TRUE)
  expect_error(withr_env("0", vorn_threads()),
               "the environment variable VORN_NUM_THREADS must be a single whole number of at least 1, not 0",
               fixed = TRUE)
  options(vorn.threads = 1)
  expect_identical(withr_env("2", vorn_threads()), 1L)
  options(vorn.threads = 1.5)
  expect_error(vorn_threads(),
               "getOption(\"vorn.threads\") must be a single whole number of at least 1, not 1.5",
               fixed = TRUE)
})

test_that("knn_l1 offers the rules, bucket sizes, threads and the radius count", {
  set.seed(4)
  data <- test_data("ties", 150, 2)
  query <- test_data("continuous", 20, 2)
  truth <- manhattan(query, data)
  for (s in seq_len(nrow(tree_setups))) {
    setup <- tree_setups[s, ]
    nn <- knn_l1(data, query, k = 5, tree = setup$type, split = setup$split,
                 shrink = setup$shrink, bucket_size = 3, threads = 2)
    expect_brute_force(nn, truth, 5, info = paste(setup, collapse = " "))
  }
  nr <- knn_l1(data, query, k = 2, search = "radius", radius = 1)
  expect_identical(nr$count, as.integer(rowSums(truth <= 1)))
  expect_named(knn_l1(data, query), c("index", "dist"))
})

# A built tree keeps its coordinates in its leaves' order; the tree read back
# from its dump holds the same nodes over points in row order. Every search,
# visit limits included, every cell and the printout must agree, indices and
# ties too, and the points shown (plot) stay in row order.
test_that("a tree answers as the same tree over points in row order, for every bucket size", {
  set.seed(404)
  setups <- data.frame(type = c("kd", "kd", "kd", "bd", "bd", "bd"),
                       split = c("suggest", "kd", "fair", "suggest", "midpt", "sl_fair"),
                       shrink = c("suggest", "suggest", "suggest", "simple", "centroid", "suggest"),
                       stringsAsFactors = FALSE)
  file <- tempfile()
  on.exit(unlink(file))
  for (kind in c("continuous", "ties", "duplicates")) {
    data <- test_data(kind, 300, 2)
    query <- rbind(data[1:5, ], test_data(kind, 30, 2))
    for (s in seq_len(nrow(setups))) for (bucket_size in c(1, 3, 10)) {
      setup <- setups[s, ]
      info <- paste(kind, setup$type, setup$split, setup$shrink, "bucket", bucket_size)
      tree <- vorn_tree(data, setup$type, setup$split, setup$shrink, bucket_size)
      vorn_save(tree, file)
      rows <- vorn_load(file)
      for (search in c("standard", "priority")) {
        for (args in list(list(k = 5), list(k = 4, eps = 0.5), list(k = 3, max_visit = 7))) {
          expect_identical(do.call(vorn_knn, c(list(tree, query, search = search), args)),
                           do.call(vorn_knn, c(list(rows, query, search = search), args)),
                           info = paste(info, search, names(args)[2]))
        }
      }
      expect_identical(vorn_radius(tree, query, 0.2, k = 6, threads = 2),
                       vorn_radius(rows, query, 0.2, k = 6, threads = 2), info = info)
      expect_identical(vorn_cells(tree), vorn_cells(rows), info = info)
      expect_identical(utils::capture.output(print(tree, full = TRUE, points = TRUE)),
                       utils::capture.output(print(rows, full = TRUE, points = TRUE)), info = info)
      expect_identical(.Call(vorn:::C_vorn_points, tree$ptr), t(unname(data) + 0), info = info)
    }
  }
})
