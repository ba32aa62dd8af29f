# knn_l1 refuses bad input itself, before any native code runs, naming the argument.

good <- rbind(c(0, 0), c(1, 1), c(0, 3))

test_that("each bad input is refused with a message naming what is wrong", {
  with_na <- good
  with_na[2, 2] <- NA
  with_nan <- good
  with_nan[3, 1] <- NaN
  with_inf <- rbind(good, c(-Inf, 0))
  cases <- list(
    list(args = list(data = letters[1:6]),
         msg = "data must be a numeric matrix or a data.frame of numeric columns, not character"),
    list(args = list(data = matrix(TRUE, 2, 2)),
         msg = "data must be a numeric matrix or a data.frame of numeric columns, not logical matrix"),
    list(args = list(data = list(1, 2)),
         msg = "data must be a numeric matrix or a data.frame of numeric columns, not list"),
    list(args = list(data = data.frame(a = 1:3, b = c("x", "y", "z"))),
         msg = "data must have numeric columns only; column 'b' is character"),
    list(args = list(data = good, query = data.frame(a = 1, b = factor("u"))),
         msg = "query must have numeric columns only; column 'b' is factor"),
    list(args = list(data = good, query = "a"),
         msg = "query must be a numeric matrix or a data.frame of numeric columns, not character"),
    list(args = list(data = good, query = matrix(0, 1, 3)),
         msg = "query has 3 column(s) but data has 2"),
    list(args = list(data = good, query = c(0, 0, 0)),
         msg = paste("query has 1 column(s) but data has 2; give a single point as a vector of 2",
                     "values or as matrix(point, nrow = 1)")),
    list(args = list(data = matrix(c(-1.5e308, -1e308))),
         msg = paste("data must hold coordinates of magnitude at most 1e+300 (beyond it cell",
                     "sides and L1 distances could overflow): row 1, column 1 is -1.5e+308")),
    list(args = list(data = good, query = c(1e308, -1e308)),
         msg = "query must hold coordinates of magnitude at most 1e+300 (beyond it cell sides"),
    list(args = list(data = rbind(good, c(0, -1.0000000000000002e300))),
         msg = "row 4, column 2 is -1.0000000000000002e+300"),
    list(args = list(data = good, query = rbind(c(0, 0), c(1e300, NA))),
         msg = "query must hold finite values only: row 2, column 2 is NA"),
    list(args = list(data = with_na),
         msg = "data must hold finite values only: row 2, column 2 is NA"),
    list(args = list(data = good, query = with_nan),
         msg = "query must hold finite values only: row 3, column 1 is NaN"),
    list(args = list(data = with_inf),
         msg = "data must hold finite values only: row 4, column 1 is -Inf"),
    list(args = list(data = matrix(0, 3, 0)), msg = "data must have at least one column"),
    list(args = list(data = good[0, ], query = good), msg = "data must have at least one row"),
    list(args = list(data = good, k = 0),
         msg = "k must be a single whole number of at least 1, not 0"),
    list(args = list(data = good, k = 1.5),
         msg = "k must be a single whole number of at least 1, not 1.5"),
    list(args = list(data = good, k = NA),
         msg = "k must be a single whole number of at least 1, not NA"),
    list(args = list(data = good, k = c(1, 2)),
         msg = "k must be a single whole number of at least 1, not c(1, 2)"),
    list(args = list(data = good, k = "2"),
         msg = "k must be a single whole number of at least 1, not \"2\""),
    list(args = list(data = good, k = 2^31, search = "priority"),
         msg = "k must stay below 2^31"),
    list(args = list(data = good, k = 4),
         msg = "k (4) must not exceed the number of data points (3) for the standard search"),
    list(args = list(data = good, query = matrix(0, 2^20, 2), k = 2^11, search = "priority"),
         msg = "nrow(query) x k = 1048576 x 2048 reaches 2^31 results"),
    list(args = list(data = good, eps = -0.5),
         msg = "eps must be a single finite number of at least 0, not -0.5"),
    list(args = list(data = good, eps = Inf),
         msg = "eps must be a single finite number of at least 0, not Inf"),
    list(args = list(data = good, eps = NaN),
         msg = "eps must be a single finite number of at least 0, not NaN"),
    list(args = list(data = good, search = "radius"),
         msg = "radius must be given for the radius search"),
    list(args = list(data = good, search = "radius", radius = -1),
         msg = "radius must be a single finite number of at least 0, not -1"),
    list(args = list(data = good, search = "radius", radius = Inf),
         msg = "radius must be a single finite number of at least 0, not Inf"),
    list(args = list(data = good, search = "radius", radius = NA_real_),
         msg = "radius must be a single finite number of at least 0, not NA"),
    list(args = list(data = good, search = "nearest"),
         msg = "search must be one of \"standard\", \"priority\", \"radius\", not \"nearest\""),
    list(args = list(data = good, search = c("radius", "priority")),
         msg = "search must be one of \"standard\", \"priority\", \"radius\", not c(\"radius\", \"priority\")"),
    list(args = list(data = good, tree = "ball"),
         msg = "tree must be one of \"kd\", \"bd\", \"brute\", \"auto\", not \"ball\""))
  for (case in cases) {
    expect_error(do.call(knn_l1, case$args), case$msg, fixed = TRUE,
                 info = paste(deparse(case$args, nlines = 1), collapse = ""))
  }
})

test_that("sizes that reach 2^31 values are refused before anything is copied", {
  # Compact sequences: 2^31 values that take no memory, as long as nothing copies them.
  n <- 2^30
  huge <- data.frame(a = seq_len(n), b = seq_len(n))
  expect_error(knn_l1(huge), "data is too large: nrow x ncol = 1073741824 x 2 reaches 2^31",
               fixed = TRUE)
  expect_error(knn_l1(good, huge), "query is too large: nrow x ncol = 1073741824 x 2 reaches 2^31",
               fixed = TRUE)
  expect_error(knn_l1(1:(2^31)), "data is too large: nrow x ncol = 2147483648 x 1 reaches 2^31",
               fixed = TRUE)
})

test_that("errors are R errors without the internal call", {
  err <- tryCatch(knn_l1(good, k = 0), error = function(e) e)
  expect_null(conditionCall(err))
})

test_that("radius given to another search is ignored with a warning", {
  expect_warning(nn <- knn_l1(good, k = 1, radius = 1),
                 "radius is used only by search = \"radius\"; ignored", fixed = TRUE)
  expect_identical(nn$index[, 1], 1:3)
})

test_that("the native build refuses coordinates beyond the limit that R did not check", {
  # An object saved by a version without the limit is rebuilt from what it
  # holds; the build entry refuses such coordinates before it makes anything.
  for (type in 0:2) {
    expect_error(.Call(vorn:::C_vorn_build, rbind(c(0, 1), c(2e300, 3)), type, 5L, 3L, 1L),
                 paste("VORN: the object's data hold the coordinate 2e+300, beyond the limit",
                       "1e+300: build the tree again with vorn_tree() from coordinates of",
                       "magnitude at most 1e+300"),
                 fixed = TRUE)
  }
})
