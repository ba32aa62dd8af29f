# Looking at trees: the short block, the statistics, the cells and the plot.

test_that("print shows kind, size, rules, bucket size, leaves and depth in one block", {
  data <- rbind(c(0, 0), c(1, 1), c(0, 3), c(2, 2))
  block <- utils::capture.output(print(vorn_tree(data, "bd", "fair", bucket_size = 2)))
  expect_identical(block[1:3],
                   c("<vorn_tree> bd-tree over 4 points in 2 dimensions",
                     "  split rule: fair, shrink rule: suggest (simple), bucket size: 2",
                     "  2 leaves (0 empty), 1 splits, 0 shrinks, depth 1"))
  # 4 x 2 coordinates of 8 bytes; per point its place in the tree's
  # permutation, which is the kept leaf order.
  expect_match(block[4], paste0("^  native memory: [0-9]+ bytes \\(nodes [0-9]+ bytes, ",
                                "coordinates 64 bytes, order 16 bytes\\)$"))
  expect_length(block, 4)
  expect_output(print(vorn_tree(data, bucket_size = 1)),
                "split rule: suggest (sl_midpt), bucket size: 1",
                fixed = TRUE)
  full <- utils::capture.output(print(vorn_tree(data, bucket_size = 1), full = TRUE))
  expect_identical(full[1], "QEL Version 1.1.2")
  expect_true(any(grepl("Split cd=", full)))
  with_points <- utils::capture.output(print(vorn_tree(data, bucket_size = 1), full = TRUE,
                                             points = TRUE))
  expect_identical(with_points[2:3], c("    Points:", "\t0: 0 0"))
})

test_that("summary gives the statistics as a named list with a print method", {
  set.seed(6)
  tree <- vorn_tree(test_data("duplicates", 300, 2), "bd", bucket_size = 5)
  st <- summary(tree)
  expect_s3_class(st, "summary.vorn_tree")
  expect_named(st, c("dim", "n_points", "bucket_size", "n_leaves", "n_empty_leaves", "n_splits",
                     "n_shrinks", "max_depth", "aspect_sum", "aspect_mean", "memory_nodes",
                     "memory_coordinates", "memory_order"))
  expect_identical(c(st$dim, st$n_points, st$bucket_size), c(2L, 300L, 5L))
  cells <- vorn_cells(tree)
  expect_identical(st$n_leaves, sum(cells$kind == "leaf"))
  expect_identical(st$n_empty_leaves, sum(cells$kind == "leaf" & cells$points == 0))
  expect_identical(st$n_splits, sum(cells$kind == "split"))
  expect_identical(st$n_shrinks, sum(cells$kind == "shrink"))
  expect_identical(st$max_depth, max(cells$depth))
  expect_output(print(st), "shrinks +[0-9]+")
})

test_that("the printout stops at max lines, or max.print, and says how many it left out", {
  set.seed(3)
  data <- test_data("duplicates", 120, 3)
  for (setup in list(list("kd", "suggest"), list("bd", "centroid"))) {
    tree <- vorn_tree(data, setup[[1]], shrink = setup[[2]], bucket_size = 1)
    for (points in c(FALSE, TRUE)) {
      info <- paste(setup[[1]], points)
      whole <- utils::capture.output(print(tree, full = TRUE, points = points, max = 1e6))
      cut <- utils::capture.output(print(tree, full = TRUE, points = points, max = 17))
      expect_identical(cut[1:17], whole[1:17], info = info)
      expect_identical(cut[18], paste0(" [ reached max = 17 lines -- omitted ",
                                       length(whole) - 17, " of ", length(whole), " lines ]"),
                       info = info)
      expect_length(cut, 18)
    }
  }
  plain <- utils::capture.output(print(tree, full = TRUE, max = 1e6))
  old <- options(max.print = 5)
  on.exit(options(old))
  expect_identical(utils::capture.output(print(tree, full = TRUE))[1:5], plain[1:5])
  expect_match(utils::capture.output(print(tree, full = TRUE))[6], "reached max = 5 lines",
               fixed = TRUE)
  expect_error(print(tree, full = TRUE, max = -1), "max must be a single whole number of at least 0")
})

test_that("the native printer writes no more than its limits, in whole lines", {
  # A chain as deep as the data: every line is indented by its depth.
  tree <- vorn_tree(cbind(2^-(0:1000), 0), split = "midpt")
  out <- tempfile()
  on.exit(unlink(out))
  # The version line and one line per node.
  total <- 1 + nrow(vorn_cells(tree))
  expect_identical(.Call(vorn:::C_vorn_print, tree$ptr, out, FALSE, 10, 2^26), c(10, total))
  expect_length(readLines(out), 10)
  expect_identical(.Call(vorn:::C_vorn_print, tree$ptr, out, FALSE, 1e6, 2^26), c(total, total))
  first <- readLines(out)
  bytes <- cumsum(nchar(first) + 1)
  limit <- bytes[40] + 5
  expect_identical(.Call(vorn:::C_vorn_print, tree$ptr, out, FALSE, 1e6, limit), c(40, total))
  expect_identical(readLines(out), first[1:40])
  expect_identical(file.size(out), bytes[40])
})

test_that("print and summary report the native memory that object.size does not see", {
  set.seed(8)
  small <- vorn_tree(test_data("continuous", 100, 3), "bd", bucket_size = 1)
  large <- vorn_tree(test_data("continuous", 10000, 3), "bd", bucket_size = 1)
  for (tree in list(small, large)) {
    st <- summary(tree)
    expect_identical(st$memory_coordinates, 8 * tree$n * tree$d)
    # A place in the permutation per point, which is the kept leaf order.
    expect_identical(st$memory_order, 4 * tree$n)
    expect_gt(st$memory_nodes, 0)
  }
  expect_gt(summary(large)$memory_nodes, 50 * summary(small)$memory_nodes)
  # object.size() counts what R holds for the pointer (the coordinates and the
  # kept order) but none of the nodes.
  seen <- summary(large)$memory_coordinates + 4 * large$n
  expect_gt(summary(large)$memory_nodes, 100000)
  expect_lt(as.numeric(utils::object.size(large)), seen + 10000)
  total <- sum(unlist(summary(large)[c("memory_nodes", "memory_coordinates", "memory_order")]))
  expect_output(print(large), paste0("native memory: ", format(round(total / 2^20, 1), nsmall = 1),
                                     " MiB"), fixed = TRUE)
})

test_that("cells nest: children lie in their parent, leaves hold every point once", {
  set.seed(12)
  data <- test_data("ties", 200, 3)
  for (s in c(1, 9, 23)) {
    setup <- tree_setups[s, ]
    cells <- vorn_cells(vorn_tree(data, setup$type, setup$split, setup$shrink, 3))
    info <- paste(setup, collapse = " ")
    lo <- as.matrix(cells[, paste0("lo_", 1:3)])
    hi <- as.matrix(cells[, paste0("hi_", 1:3)])
    child <- which(!is.na(cells$parent))
    expect_true(all(lo[child, ] >= lo[cells$parent[child], ] &
                    hi[child, ] <= hi[cells$parent[child], ]), info = info)
    expect_identical(cells$points[1], 200L, info = info)
    expect_identical(sum(cells$points[cells$kind == "leaf"]), 200L, info = info)
    # Every point lies in the cell of the root.
    expect_true(all(t(data) >= lo[1, ] & t(data) <= hi[1, ]), info = info)
    expect_identical(as.numeric(table(factor(cells$parent, seq_len(nrow(cells))))[cells$kind != "leaf"]),
                     rep(2, sum(cells$kind != "leaf")), info = info)
  }
})

test_that("cells of a tree as deep as its data are listed without recursion", {
  # Each point halves the distance to 0: the midpoint rule cuts one point off per level.
  data <- cbind(2^-(0:1000), 0)
  cells <- vorn_cells(vorn_tree(data, split = "midpt"))
  expect_gt(max(cells$depth), 900)
  expect_identical(sum(cells$points[cells$kind == "leaf"]), 1001L)
})

test_that("plot draws a 2-d tree with a query, its neighbours and its L1 ball", {
  set.seed(21)
  tree <- vorn_tree(test_data("continuous", 60, 2), "bd")
  png_file <- tempfile(fileext = ".png")
  on.exit(unlink(png_file))
  grDevices::png(png_file)
  drawn <- plot(tree, query = rbind(c(0, 0)), k = 4)
  grDevices::dev.off()
  expect_gt(file.size(png_file), 1000)
  expect_identical(drawn$cells, vorn_cells(tree))
  expect_identical(drawn$knn, vorn_knn(tree, rbind(c(0, 0)), k = 4))
  expect_error(plot(vorn_tree(matrix(1:9, 3))), "plot() draws trees over 2-dimensional points",
               fixed = TRUE)
})
