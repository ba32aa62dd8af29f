# Looking at trees: the short block, the statistics, the cells and the plot.

test_that("print shows kind, size, rules, bucket size, leaves and depth in one block", {
  data <- rbind(c(0, 0), c(1, 1), c(0, 3), c(2, 2))
  expect_identical(utils::capture.output(print(vorn_tree(data, "bd", "fair", bucket_size = 2))),
                   c("<vorn_tree> bd-tree over 4 points in 2 dimensions",
                     "  split rule: fair, shrink rule: suggest (simple), bucket size: 2",
                     "  2 leaves (0 empty), 1 splits, 0 shrinks, depth 1"))
  expect_output(print(vorn_tree(data)), "split rule: suggest (sl_midpt), bucket size: 1",
                fixed = TRUE)
  full <- utils::capture.output(print(vorn_tree(data), full = TRUE))
  expect_identical(full[1], "QEL Version 1.1.2")
  expect_true(any(grepl("Split cd=", full)))
  with_points <- utils::capture.output(print(vorn_tree(data), full = TRUE, points = TRUE))
  expect_identical(with_points[2:3], c("    Points:", "\t0: 0 0"))
})

test_that("summary gives the statistics as a named list with a print method", {
  set.seed(6)
  tree <- vorn_tree(test_data("duplicates", 300, 2), "bd", bucket_size = 5)
  st <- summary(tree)
  expect_s3_class(st, "summary.vorn_tree")
  expect_named(st, c("dim", "n_points", "bucket_size", "n_leaves", "n_empty_leaves", "n_splits",
                     "n_shrinks", "max_depth", "aspect_sum", "aspect_mean"))
  expect_identical(c(st$dim, st$n_points, st$bucket_size), c(2L, 300L, 5L))
  cells <- vorn_cells(tree)
  expect_identical(st$n_leaves, sum(cells$kind == "leaf"))
  expect_identical(st$n_empty_leaves, sum(cells$kind == "leaf" & cells$points == 0))
  expect_identical(st$n_splits, sum(cells$kind == "split"))
  expect_identical(st$n_shrinks, sum(cells$kind == "shrink"))
  expect_identical(st$max_depth, max(cells$depth))
  expect_output(print(st), "shrinks +[0-9]+")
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
