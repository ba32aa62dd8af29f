# The native entry as R's .C reaches it: argument layout, output layout and the
# fills of places that no point reached.

three_points <- matrix(c(0, 1, 0,
                         0, 1, 3), ncol = 2)  # (0, 0), (1, 1), (0, 3)
dbl_max <- .Machine$double.xmax

test_that("the data is read column by column", {
  expect_identical(as.double(three_points), c(0, 1, 0, 0, 1, 3))
})

test_that("every search on either tree finds (0, 0) and (1, 1) for the query (0, 0)", {
  for (search_type in 1:3) {
    for (use_bd in 0:1) {
      out <- raw_call(three_points, matrix(c(0, 0), 1), k = 2, search_type = search_type,
                      use_bd = use_bd, radius = 5)
      info <- paste("searchType", search_type, "useBdTree", use_bd)
      expect_identical(out$nnIndex, c(1L, 2L), info = info)
      expect_identical(out$nnDist, c(0, 2), info = info)
    }
  }
})

test_that("outputs are query-major: query i fills places i * k to i * k + k - 1", {
  # (0, 0): distances 0, 2, 3; (2, 2): distances 4, 2, 3.
  query <- rbind(c(0, 0), c(2, 2))
  for (search_type in 1:3) {
    for (use_bd in 0:1) {
      out <- raw_call(three_points, query, k = 3, search_type = search_type, use_bd = use_bd,
                      radius = 5)
      info <- paste("searchType", search_type, "useBdTree", use_bd)
      expect_identical(out$nnIndex, c(1L, 2L, 3L, 2L, 3L, 1L), info = info)
      expect_identical(out$nnDist, c(0, 2, 3, 2, 3, 4), info = info)
    }
  }
})

test_that("the priority search fills places beyond numData with 0 and the largest double", {
  for (use_bd in 0:1) {
    out <- raw_call(three_points, matrix(c(0, 0), 1), k = 5, search_type = 2, use_bd = use_bd)
    expect_identical(out$nnIndex, c(1L, 2L, 3L, 0L, 0L))
    expect_identical(out$nnDist, c(0, 2, 3, dbl_max, dbl_max))
    expect_identical(format(out$nnDist[5], digits = 17), "1.7976931348623157e+308")
  }
})

test_that("a radius that no data point reaches leaves every place unfilled", {
  for (use_bd in 0:1) {
    out <- raw_call(three_points, matrix(c(10, 10), 1), k = 2, search_type = 3,
                    use_bd = use_bd, radius = 1)
    expect_identical(out$nnIndex, c(0L, 0L))
    expect_identical(out$nnDist, c(dbl_max, dbl_max))
  }
})

test_that("a query equal to a data point reports that point first at distance 0", {
  for (search_type in 1:3) {
    out <- raw_call(three_points, matrix(c(0, 3), 1), k = 1, search_type = search_type,
                    radius = 5)
    expect_identical(out$nnIndex, 3L)
    expect_identical(out$nnDist, 0)
  }
})

test_that("numQuery 0 builds and releases the tree and writes nothing", {
  for (use_bd in 0:1) {
    out <- .C(vorn:::get_NN_2Set, as.double(three_points), double(0), 2L, 3L, 0L, 2L, 0,
              1L, as.integer(use_bd), 0, nnIndex = c(-7L, -7L), nnDist = c(-7, -7))
    expect_identical(out$nnIndex, c(-7L, -7L))
    expect_identical(out$nnDist, c(-7, -7))
  }
})

test_that("an unknown searchType and a NaN eps or radius are refused before any work", {
  call_with <- function(search_type, eps, radius) {
    .C(vorn:::get_NN_2Set, as.double(three_points), c(0, 0), 2L, 3L, 1L, 2L, eps,
       as.integer(search_type), 0L, radius, nnIndex = c(-7L, -7L), nnDist = c(-7, -7),
       NAOK = TRUE)
  }
  cases <- list(
    list(args = list(7, 0, 0),
         msg = "VORN: searchType must be 1 (standard), 2 (priority) or 3 (fixed radius), not 7"),
    list(args = list(0, 0, 0),
         msg = "VORN: searchType must be 1 (standard), 2 (priority) or 3 (fixed radius), not 0"),
    list(args = list(1, NaN, 0), msg = "VORN: eps must be a number, not NaN"),
    list(args = list(3, 0, NaN), msg = "VORN: radius must be a number, not NaN"))
  for (case in cases) {
    expect_error(do.call(call_with, case$args), case$msg, fixed = TRUE)
  }
  # A NaN radius means nothing to the searches that do not read it.
  out <- call_with(2, 0, NaN)
  expect_identical(out$nnIndex, c(1L, 2L))
})

test_that("k above numData in the standard search is a fatal error reaching R", {
  for (use_bd in 0:1) {
    err <- tryCatch(raw_call(three_points, matrix(c(0, 0), 1), k = 4, search_type = 1,
                             use_bd = use_bd, fill_index = -7L),
                    error = function(e) e)
    expect_s3_class(err, "error")
    expect_match(conditionMessage(err),
                 "VORN: Requesting more near neighbors than data points. k is 4 and there are 3 data points.",
                 fixed = TRUE)
  }
})

test_that("bad scalar arguments are refused by the entry before any work", {
  call_with <- function(dim, num_data, num_query, k) {
    .C(vorn:::get_NN_2Set, as.double(three_points), c(0, 0), as.integer(dim),
       as.integer(num_data), as.integer(num_query), as.integer(k), 0, 1L, 0L, 0,
       nnIndex = integer(2), nnDist = double(2))
  }
  cases <- list(
    list(args = list(0, 3, 1, 1), msg = "VORN: dim must be at least 1, not 0"),
    list(args = list(2, 0, 1, 1), msg = "VORN: numData must be at least 1, not 0"),
    list(args = list(2, 3, -1, 1), msg = "VORN: numQuery must not be negative, not -1"),
    list(args = list(2, 3, 1, 0), msg = "VORN: k must be at least 1, not 0"),
    list(args = list(2, 3, 2^30, 2), msg = "must stay below 2^31"))
  for (case in cases) {
    expect_error(do.call(call_with, case$args), case$msg, fixed = TRUE)
  }
})

test_that("data beyond the coordinate limit is refused by the entry before any work", {
  limit <- paste(": coordinates must be numbers of magnitude at most 1e+300, within which no",
                 "cell side or L1 distance overflows")
  for (use_bd in 0:1) {
    data <- three_points
    data[3, 1] <- 1e301
    data[2, 2] <- -1.5e308
    expect_error(raw_call(data, matrix(c(0, 0), 1), k = 1, search_type = 1, use_bd = use_bd),
                 paste0("VORN: Coordinate 1 of point 1 (counting from 0) is -1.5e+308", limit),
                 fixed = TRUE)
    data[2, 2] <- 1
    expect_error(raw_call(data, matrix(c(0, 0), 1), k = 1, search_type = 3, use_bd = use_bd),
                 paste0("VORN: Coordinate 0 of point 2 (counting from 0) is 1e+301", limit),
                 fixed = TRUE)
  }
  # At the limit itself every answer is exact.
  data <- rbind(c(-1e300, 1e300), c(1e300, -1e300))
  out <- raw_call(data, matrix(c(1e300, -1e300), 1), k = 2, search_type = 1)
  expect_identical(out$nnIndex, c(2L, 1L))
  expect_identical(out$nnDist, c(0, 4e300))
})

test_that("the routine is registered with its twelve argument types and found by name", {
  routines <- getDLLRegisteredRoutines("vorn")$.C
  expect_identical(names(routines), "get_NN_2Set")
  expect_identical(routines$get_NN_2Set$numParameters, 12L)
  # A double where an int is declared is refused by R before the entry runs.
  expect_error(.C(vorn:::get_NN_2Set, as.double(three_points), c(0, 0), 2, 3L, 1L, 1L, 0,
                  1L, 0L, 0, nnIndex = integer(1), nnDist = double(1)),
               "argument 3")
  # dyn.load users and native callers look the symbol up by name.
  expect_true(is.loaded("get_NN_2Set", PACKAGE = "vorn"))
  out <- .C("get_NN_2Set", as.double(three_points), c(0, 0), 2L, 3L, 1L, 1L, 0, 1L, 0L, 0,
            nnIndex = integer(1), nnDist = double(1), PACKAGE = "vorn")
  expect_identical(out$nnIndex, 1L)
})
