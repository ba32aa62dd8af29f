# Brute-force sets (type = "brute"): every query measures every point, so the
# results are base R's own, ties and all.

set.seed(181)
brute_cases <- list(continuous = test_data("continuous", 300, 5),
                    ties = test_data("ties", 250, 3),
                    duplicates = test_data("duplicates", 200, 2))

# The nearest rows of a data matrix to each query, as R orders them: by
# distance, and among equal distances the lower row first.
test_that("k nearest are brute force's, lower row first among ties, for 1 and 2 threads", {
  for (case in names(brute_cases)) {
    data <- brute_cases[[case]]
    query <- rbind(data[1:7, ], test_data("continuous", 13, ncol(data)))
    truth <- manhattan(query, data)
    set <- vorn_tree(data, type = "brute")
    for (k in c(1, 6, nrow(data))) for (search in c("standard", "priority")) {
      for (threads in 1:2) {
        info <- paste(case, "k =", k, search, "threads =", threads)
        nn <- vorn_knn(set, query, k = k, search = search, threads = threads)
        expect_identical(nn$index, nearest(truth, k), info = info)
        expect_equal(nn$dist, smallest(truth, k), info = info)
      }
    }
  }
})

test_that("radius counts and closest are brute force's; places beyond n are NA and Inf", {
  for (case in names(brute_cases)) {
    data <- brute_cases[[case]]
    query <- rbind(data[1:5, ], test_data("continuous", 10, ncol(data)))
    truth <- manhattan(query, data)
    set <- vorn_tree(data, type = "brute")
    for (radius in c(0, stats::quantile(truth, c(0.05, 1), names = FALSE))) {
      for (k in c(1, 9, nrow(data) + 3)) for (threads in 1:2) {
        info <- paste(case, "radius =", radius, "k =", k, "threads =", threads)
        nn <- vorn_radius(set, query, radius = radius, k = k, threads = threads)
        expect_identical(unname(nn$count), as.integer(rowSums(truth <= radius)), info = info)
        expect_identical(nn$index, nearest(truth, k, radius), info = info)
        expect_equal(nn$dist, smallest(truth, k, radius), info = info)
      }
    }
  }
})

test_that("k above n: the standard search refuses it, priority and radius fill NA and Inf", {
  data <- brute_cases$ties
  n <- nrow(data)
  set <- vorn_tree(data, type = "brute")
  query <- data[c(4, 2), ]
  expect_error(vorn_knn(set, query, k = n + 1),
               paste0("k (", n + 1, ") must not exceed the number of data points (", n, ")"),
               fixed = TRUE)
  expect_error(knn_l1(data, query, k = n + 1, tree = "brute"), "must not exceed", fixed = TRUE)
  wide <- vorn_knn(set, query, k = n + 2, search = "priority")
  truth <- manhattan(query, data)
  expect_identical(wide$index, nearest(truth, n + 2))
  expect_identical(wide$dist[, n + 1:2], matrix(Inf, 2, 2))
})

test_that("knn_l1 with tree = \"brute\" gives brute force's results, count and row names", {
  data <- brute_cases$duplicates
  query <- data[c(3, 1, 150), ]
  rownames(query) <- c("a", "b", "c")
  truth <- manhattan(query, data)
  nn <- knn_l1(data, query, k = 4, tree = "brute", threads = 2)
  expect_identical(unname(nn$index), nearest(truth, 4))
  expect_identical(rownames(nn$index), c("a", "b", "c"))
  r <- knn_l1(data, query, k = 2, search = "radius", radius = 0.1, tree = "brute")
  expect_identical(r$count, stats::setNames(as.integer(rowSums(truth <= 0.1)), c("a", "b", "c")))
  # The rules and buckets of trees are checked but play no part.
  expect_identical(knn_l1(data, query, k = 4, tree = "brute", split = "fair", bucket_size = 7),
                   nn)
})

test_that("the set records no rules; queries are checked as for the trees", {
  data <- brute_cases$continuous
  set <- vorn_tree(data, type = "brute", split = "kd", shrink = "centroid", bucket_size = 5)
  expect_s3_class(set, "vorn_tree")
  expect_identical(list(set$type, set$split, set$shrink, set$bucket_size, set$n, set$d),
                   list("brute", NA_character_, NA_character_, NA_integer_, 300L, 5L))
  expect_error(vorn_tree(data, type = "brute", bucket_size = 0),
               "bucket_size must be a single whole number of at least 1, not 0", fixed = TRUE)
  expect_error(vorn_knn(set, data[, 1:4], k = 1), "query has 4 column(s) but data has 5",
               fixed = TRUE)
  expect_error(vorn_knn(set, data, k = 1, threads = 0), "threads", fixed = TRUE)
  named <- vorn_tree(data.frame(u = 1:3, v = 3:1), type = "brute")
  expect_error(vorn_knn(named, data.frame(u = 1, w = 2)), "column 2 is 'w' in query but 'v'",
               fixed = TRUE)
})

test_that("print, summary, cells and plot describe a set without a tree", {
  data <- rbind(c(0, 5), c(1, 1), c(-2, 3), c(2, 2))
  set <- vorn_tree(data, type = "brute")
  # No nodes; 4 x 2 coordinates of 8 bytes and one 8-byte pointer per point.
  block <- c("<vorn_tree> brute-force set over 4 points in 2 dimensions",
             "  no tree: every query measures every point, exactly",
             "  native memory: 96 bytes (nodes 0 bytes, coordinates 64 bytes, order 32 bytes)")
  expect_identical(utils::capture.output(print(set)), block)
  expect_identical(utils::capture.output(print(set, full = TRUE, points = TRUE)), block)
  st <- summary(set)
  expect_s3_class(st, "summary.vorn_tree")
  expect_identical(unclass(st), list(dim = 2L, n_points = 4L, memory_nodes = 0,
                                     memory_coordinates = 64, memory_order = 32))
  expect_identical(utils::capture.output(print(st)),
                   c("vorn brute-force set statistics", "  dimension                  2",
                     "  points                     4", "  native bytes: nodes        0",
                     "  native bytes: coordinates  64", "  native bytes: order        32"))
  cells <- vorn_cells(set)
  expect_identical(nrow(cells), 1L)
  expect_identical(as.character(cells$kind), "leaf")
  expect_identical(c(cells$depth, cells$parent, cells$points, cells$cut_dim),
                   c(0L, NA_integer_, 4L, NA_integer_))
  expect_identical(unlist(cells[c("lo_1", "lo_2", "hi_1", "hi_2")], use.names = FALSE),
                   c(-2, 1, 2, 5))
  png_file <- tempfile(fileext = ".png")
  on.exit(unlink(png_file))
  grDevices::png(png_file)
  drawn <- plot(set, query = matrix(c(0, 2), 1), k = 2)
  grDevices::dev.off()
  expect_true(file.exists(png_file))
  expect_identical(drawn$cells, cells)
  expect_identical(drawn$knn$index, matrix(c(2L, 4L), 1))
})

test_that("vorn_save refuses a set; saveRDS and readRDS bring it back, rebuilt on first use", {
  data <- brute_cases$ties
  set <- vorn_tree(data, type = "brute")
  file <- tempfile()
  on.exit(unlink(file))
  expect_error(vorn_save(set, file), "a brute-force set has no tree to save; save the data",
               fixed = TRUE)
  expect_false(file.exists(file))
  saveRDS(set, file)
  restored <- readRDS(file)
  expect_identical(vorn_knn(restored, data[1:9, ], k = 5), vorn_knn(set, data[1:9, ], k = 5))
  expect_identical(summary(readRDS(file)), summary(set))
})

test_that("\"b\" still names the bd-tree; \"br\" names the brute-force set", {
  data <- brute_cases$ties
  expect_identical(vorn_tree(data, type = "b")$type, "bd")
  expect_identical(vorn_tree(data, type = "br")$type, "brute")
  expect_identical(knn_l1(data, data[1:4, ], k = 3, tree = "br"),
                   knn_l1(data, data[1:4, ], k = 3, tree = "brute"))
})
