# The plot: what it draws, read back from the display list of a null device.

# The base graphics calls of expr, in order, each a list of its arguments named
# by the graphics routine (C_title, C_plotXY, C_segments, C_text, ...); and
# par("usr") once drawn, and expr's value.
drawing <- function(expr) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  grDevices::dev.control("enable")
  value <- expr
  entries <- grDevices::recordPlot()[[1]]
  routine <- function(e) {
    f <- e[[2]][[1]]
    if (is.list(f) && is.character(f$name)) f$name else ""
  }
  calls <- lapply(entries, function(e) as.list(e[[2]])[-1])
  names(calls) <- vapply(entries, routine, "")
  list(value = value, calls = calls, usr = graphics::par("usr"))
}

calls_of <- function(d, name) unname(d$calls[names(d$calls) == name])

# The points drawn by points(): x, y, pch and col of each call.
points_drawn <- function(d) {
  lapply(calls_of(d, "C_plotXY"), function(a) list(x = a[[1]]$x, y = a[[1]]$y, pch = a[[3]],
                                                   col = a[[5]]))
}

legend_text <- function(d) unlist(lapply(calls_of(d, "C_text"), function(a) a[[2]]))

test_that("labels come from the column names, and the titles and limits given are used", {
  data <- cbind(lon = c(0, 1, 2, 3), lat = c(5, 1, 4, 2))
  named <- drawing(plot(vorn_tree(data)))
  title <- calls_of(named, "C_title")[[1]]
  expect_identical(title[1:4], list("kd-tree, 4 points", NULL, "lon", "lat"))
  plain <- drawing(plot(vorn_tree(unname(data), "bd")))
  expect_identical(calls_of(plain, "C_title")[[1]][1:4],
                   list("bd-tree, 4 points", NULL, "column 1", "column 2"))
  # Zooming: the limits given, not the tree's box (R adds 4% each side).
  zoom <- drawing(plot(vorn_tree(data), xlim = c(1, 2), ylim = c(3, 5), asp = NA, main = "M",
                       sub = "S", xlab = "X", ylab = "Y"))
  expect_equal(zoom$usr, c(1 - 0.04, 2 + 0.04, 3 - 0.08, 5 + 0.08))
  expect_identical(calls_of(zoom, "C_title")[[1]][1:4], list("M", "S", "X", "Y"))
})

test_that("col and pch are one for all or one per row, and at most max_points are drawn", {
  data <- cbind(a = 1:500, b = (1:500)^2 %% 97)
  tree <- vorn_tree(data, bucket_size = 4)
  one <- drawing(plot(tree, col = "red", pch = 3))
  expect_identical(points_drawn(one)[[1]]$col, "red")
  expect_identical(points_drawn(one)[[1]]$pch, 3)
  expect_identical(length(points_drawn(one)[[1]]$x), 500L)
  expect_null(calls_of(one, "C_title")[[1]][[2]])
  colours <- rep(c("red", "blue"), 250)
  few <- drawing(plot(tree, max_points = 100, col = colours, pch = "+"))
  shown <- few$value$shown
  expect_identical(length(shown), 100L)
  expect_identical(range(shown), c(1, 500))
  drawn <- points_drawn(few)[[1]]
  expect_identical(drawn$x, data[shown, 1])
  expect_identical(drawn$y, data[shown, 2])
  expect_identical(drawn$col, colours[shown])
  expect_identical(calls_of(few, "C_title")[[1]][[2]], "100 of the 500 points drawn (max_points)")
  expect_identical(length(points_drawn(drawing(plot(tree, max_points = 0)))[[1]]$x), 0L)
})

test_that("the legend names what was drawn, and legend = NULL leaves it out", {
  set.seed(5)
  # Uniform points and a tight cluster, which a bd-tree shrinks to.
  data <- rbind(matrix(runif(100), 50), matrix(rnorm(40, 0.3, 0.02), 20))
  expect_true("shrink" %in% vorn_cells(vorn_tree(data, "bd", bucket_size = 1))$kind)
  cases <- list(
    list(tree = vorn_tree(data, bucket_size = 1), query = NULL, legend = c("points", "cuts")),
    list(tree = vorn_tree(data, "bd", bucket_size = 1), query = c(0, 0),
         legend = c("points", "cuts", "shrinking boxes", "queries", "their neighbours",
                    "L1 ball of the k-th")),
    list(tree = vorn_tree(data, "brute"), query = NULL, legend = "points"))
  for (case in cases) {
    d <- drawing(plot(case$tree, query = case$query, k = 3, legend = "bottomleft"))
    expect_identical(legend_text(d), case$legend, info = case$tree$type)
    expect_identical(length(calls_of(d, "C_segments")) > 0, case$tree$type != "brute")
  }
  expect_null(legend_text(drawing(plot(vorn_tree(data), legend = NULL))))
})

test_that("dims projects a tree over more dimensions onto two columns, without cells", {
  set.seed(6)
  data <- test_data("continuous", 40, 4)
  colnames(data) <- c("w", "x", "y", "z")
  tree <- vorn_tree(data)
  query <- data[7, ] + 0.01
  d <- drawing(plot(tree, dims = c(3, 1), query = query, k = 2, legend = NULL))
  expect_identical(points_drawn(d)[[1]]$x, unname(data[, 3]))
  expect_identical(points_drawn(d)[[1]]$y, unname(data[, 1]))
  expect_identical(calls_of(d, "C_title")[[1]][2:4],
                   list("projected onto columns 3 and 1 of 4; cells not drawn", "y", "w"))
  expect_length(calls_of(d, "C_segments"), 0)  # no cuts, and no legend
  # The neighbours circled are those of the full-dimensional search.
  circled <- points_drawn(d)[[2]]
  nn <- vorn_knn(tree, query, k = 2, search = "priority")
  expect_identical(circled$x, unname(data[nn$index, 3]))
  # The query's diamond has the radius of its second neighbour.
  diamond <- calls_of(d, "C_polygon")[[1]]
  expect_equal(max(diamond[[1]]) - query[[3]], nn$dist[1, 2])
  on_two <- drawing(plot(vorn_tree(data[, c(2, 4)]), dims = c(2, 1)))
  expect_identical(points_drawn(on_two)[[1]]$x, unname(data[, 4]))
})

test_that("what cannot be drawn is refused with a message that says why", {
  tree3 <- vorn_tree(matrix(1:9, 3))
  cases <- list(
    list(quote(plot(tree3)), "this tree's points have 3 dimensions: give dims = c(i, j)"),
    list(quote(plot(vorn_tree(matrix(1:3)))),
         "plot() draws trees over 2-dimensional points; this tree's points have 1 dimension"),
    list(quote(plot(tree3, dims = c(1, 1))),
         "dims must be two different column numbers from 1 to 3"),
    list(quote(plot(tree3, dims = c(1, 4))), "not c(1, 4)"),
    list(quote(plot(tree3, dims = 2)), "not 2"),
    list(quote(plot(tree3, dims = c(1, 2), max_points = -1)), "max_points must be"),
    list(quote(plot(structure(list(), class = "vorn_shard_tree"))),
         "the points of a sharded tree stay on the cluster's workers"))
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
  }
})

test_that("a tree with no points draws an empty square", {
  file <- tempfile()
  on.exit(unlink(file))
  writeLines(c("#QEL 1.1.2", "points 2 0", "tree 2 0 1", "0 0", "1 1", "null"), file)
  empty <- vorn_load(file)
  d <- drawing(plot(empty))
  expect_identical(d$value$shown, integer(0))
  expect_true(all(d$usr[c(1, 3)] < 0 & d$usr[c(2, 4)] > 1))
  expect_length(points_drawn(d)[[1]]$x, 0)
  expect_identical(legend_text(d), "points")
})
