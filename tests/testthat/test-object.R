# What a tree object accepts and refuses: damaged objects, files that are not
# dumps, coordinates beyond the domain, and the shapes a query may take.

test_that("every entry refuses a damaged object and says what is wrong with it", {
  good_data <- rbind(c(0, 0), c(1, 1), c(0, 3))
  good <- vorn_tree(good_data)
  damaged <- list(
    list(obj = structure(list(ptr = 1, n = 100, d = 2), class = "vorn_tree"),
         why = "its ptr is a numeric, not a native pointer"),
    list(obj = structure(list(n = 3, d = 2), class = "vorn_tree"),
         why = "its ptr is NULL, not a native pointer"),
    list(obj = structure(unclass(good)[c("ptr", "n", "d")], class = "vorn_tree"),
         why = "it has no 'type'"),
    list(obj = modifyList(good, list(type = "ball")), why = "its type is \"ball\""),
    list(obj = modifyList(good, list(n = -1)), why = "its n is -1, not a count of points"),
    list(obj = modifyList(good, list(d = "2")), why = "its d is \"2\", not a dimension"),
    list(obj = modifyList(good, list(split = 5)), why = "its split is 5, not a rule's name"),
    list(obj = modifyList(good, list(bucket_size = 0)), why = "its bucket_size is 0"),
    list(obj = modifyList(good, list(colnames = c("a", "b", "c"))),
         why = "its colnames are c(\"a\", \"b\", \"c\"), not 2 names"),
    list(obj = structure(list(ptr = 1L, n = 3, d = 2), class = "vorn_tree"),
         why = "its ptr is an integer, not a native pointer"),
    list(obj = modifyList(good, list(n = 1e10)),
         why = "its n is 1e+10, but its native part holds 3 points"),
    list(obj = modifyList(good, list(d = 3)),
         why = "its d is 3, but its native part has 2 dimensions"),
    list(obj = modifyList(good, list(type = "brute")),
         why = "its type is \"brute\", but its native part is a tree"),
    list(obj = modifyList(vorn_tree(good_data, "brute"), list(type = "kd")),
         why = "its type is \"kd\", but its native part is a brute-force set"),
    list(obj = structure("x", class = "vorn_tree"), why = "it is a character vector, not a list"),
    list(obj = structure(1:3, class = "vorn_tree"), why = "it is an integer vector, not a list"))
  entries <- list(
    knn = function(t) vorn_knn(t, c(0, 0)),
    radius = function(t) vorn_radius(t, c(0, 0), radius = 1),
    print = function(t) print(t), full = function(t) print(t, full = TRUE),
    summary = function(t) summary(t), cells = function(t) vorn_cells(t),
    save = function(t) vorn_save(t, tempfile()))
  for (case in damaged) {
    for (entry in names(entries)) {
      expect_error(entries[[entry]](case$obj),
                   paste0("this object is not a valid vorn tree (", case$why), fixed = TRUE,
                   info = paste(entry, case$why))
    }
  }
})

test_that("every entry refuses a damaged sharded tree and says what is wrong with it", {
  # The fields of a sharded tree of 9 rows in 2 dimensions over two workers;
  # no cluster is reached, as the damage is found first.
  box <- matrix(0, 2, 2)
  fields <- list(state = new.env(), n = 9, d = 2, args = list(type = "kd"), rows = c(5L, 4L),
                 lo = box, hi = box + 1)
  shaped <- function(...) structure(modifyList(fields, list(...)), class = "vorn_shard_tree")
  damaged <- list(
    list(obj = structure(list(ptr = 1, n = 100, d = 2), class = "vorn_shard_tree"),
         why = "its state is NULL, not the environment that reaches its workers"),
    list(obj = structure(list(), class = c("vorn_shard_tree", "vorn_tree")),
         why = "its state is NULL"),
    list(obj = structure(1:3, class = "vorn_shard_tree"), why = "it is an integer vector"),
    list(obj = shaped(args = list(type = "ball")),
         why = "its args$type is \"ball\", not a kind of tree"),
    list(obj = shaped(n = 0), why = "its n is 0, not a count of points"),
    list(obj = shaped(d = NULL), why = "its d is NULL, not a dimension"),
    list(obj = shaped(rows = c(5L, 5L)),
         why = "its rows are c(5L, 5L), not shard sizes that add up to its n"),
    list(obj = shaped(hi = matrix(1, 2, 3)),
         why = "its hi is not a 2 x 2 matrix of the shards' box corners"))
  entries <- list(
    knn = function(t) vorn_knn(t, c(0, 0)),
    radius = function(t) vorn_radius(t, c(0, 0), radius = 1),
    print = function(t) print(t), summary = function(t) summary(t),
    free = function(t) vorn_free(t))
  for (case in damaged) {
    for (entry in names(entries)) {
      expect_error(entries[[entry]](case$obj),
                   paste0("this object is not a valid sharded vorn tree (", case$why),
                   fixed = TRUE, info = paste(entry, case$why))
    }
  }
})

test_that("vorn_load refuses what is not a regular file, naming the path", {
  dir <- tempfile()
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  expect_error(vorn_load(dir), paste0("file '", dir, "' is a directory, not a file"),
               fixed = TRUE)
  # A regular file of zeros, as a disk image: refused at its first 4 KiB.
  zeros <- file.path(dir, "zeros")
  writeBin(raw(2^20), zeros)
  expect_error(vorn_load(zeros), paste0("cannot read a tree from '", zeros, "': VORN: Illegal ",
                                        "dump format: a word of more than 4096 characters"),
               fixed = TRUE)
  skip_if_not(file.exists("/dev/zero"))
  expect_error(vorn_load("/dev/zero"),
               "cannot read a tree from '/dev/zero': VORN: '/dev/zero' is not a regular file",
               fixed = TRUE)
})

test_that("coordinates beyond the domain are refused by every entry, naming limit, row, column", {
  limit <- "must hold coordinates of magnitude at most 1e+300"
  expect_error(vorn_tree(matrix(c(-1.5e308, -1e308)), split = "kd"),
               paste("data", limit), fixed = TRUE)
  expect_error(vorn_tree(matrix(c(-1.5e308, -1e308)), split = "kd"),
               "row 1, column 1 is -1.5e+308", fixed = TRUE)
  tree <- vorn_tree(rbind(c(0, 0), c(1e300, -1e300)))
  for (search in list(function(q) vorn_knn(tree, q), function(q) vorn_radius(tree, q, 1),
                      function(q) knn_l1(rbind(c(0, 0), c(1, 1)), q))) {
    expect_error(search(c(1e308, -1e308)), paste("query", limit), fixed = TRUE)
    expect_error(search(rbind(c(0, 0), c(1, -1e301))), "row 2, column 2 is -1e+301", fixed = TRUE)
  }
})

test_that("coordinates just inside the domain give exact answers against brute force", {
  set.seed(17)
  # Multiples of 1e299 up to the limit: sides and distances far from overflowing.
  data <- matrix(sample(-10:10, 300, replace = TRUE) * 1e299, 100, 3)
  data[1, ] <- c(1e300, -1e300, 1e300)
  query <- rbind(c(-1e300, 1e300, -1e300), matrix(sample(-10:10, 30, TRUE) * 1e299, 10, 3))
  truth <- manhattan(query, data)
  for (s in seq_len(nrow(tree_setups))) {
    setup <- tree_setups[s, ]
    tree <- vorn_tree(data, setup$type, setup$split, setup$shrink)
    info <- paste(setup, collapse = " ")
    expect_brute_force(vorn_knn(tree, query, k = 5), truth, 5, info = info)
    expect_brute_force(vorn_knn(tree, query, k = 5, search = "priority"), truth, 5, info = info)
    nn <- vorn_radius(tree, query, radius = 6e300, k = 5)
    expect_brute_force(nn, truth, 5, radius = 6e300, info = info)
    expect_identical(nn$count, as.integer(rowSums(truth <= 6e300)), info = info)
  }
  expect_identical(vorn_knn(vorn_tree(data[1, , drop = FALSE]), query[1, ], k = 1)$dist,
                   matrix(6e300))
})

test_that("a numeric vector of the data's dimension as query is one point", {
  set.seed(5)
  data <- test_data("continuous", 50, 3)
  colnames(data) <- c("x", "y", "z")
  tree <- vorn_tree(data)
  expect_identical(vorn_knn(tree, data[7, ], k = 3), vorn_knn(tree, data[7, , drop = FALSE], k = 3))
  expect_identical(vorn_radius(tree, c(0, 0, 0), radius = 5, k = 2),
                   vorn_radius(tree, matrix(0, 1, 3), radius = 5, k = 2))
  expect_identical(knn_l1(data, data[7, ], k = 3), knn_l1(data, data[7, , drop = FALSE], k = 3))
  expect_error(vorn_knn(tree, c(x = 1, y = 2, w = 3)), "column 3 is 'w' in query but 'z'",
               fixed = TRUE)
  expect_error(vorn_knn(tree, c(1, 2)), "query has 1 column(s) but data has 3", fixed = TRUE)
  # With one column, a vector is a column of points, as for the data.
  line <- vorn_tree(c(0, 1, 5))
  expect_identical(vorn_knn(line, c(0.9, 4), k = 1)$index, matrix(c(2L, 3L)))
})

test_that("matrices of the Matrix package, sparse or not, are taken as dense ones", {
  skip_if_not_installed("Matrix")
  set.seed(9)
  data <- matrix(0, 80, 4)
  data[sample(length(data), 60)] <- stats::runif(60)
  query <- data[c(3, 9, 40), ]
  dense <- vorn_knn(vorn_tree(data, "bd"), query, k = 4)
  for (as_matrix in list(function(m) Matrix::Matrix(m, sparse = TRUE),
                         function(m) {
                           at <- which(m != 0, arr.ind = TRUE)
                           Matrix::sparseMatrix(i = at[, 1], j = at[, 2], x = m[at],
                                                dims = dim(m), repr = "T")
                         },
                         function(m) Matrix::Matrix(m, sparse = FALSE))) {
    expect_identical(vorn_knn(vorn_tree(as_matrix(data), "bd"), as_matrix(query), k = 4), dense)
  }
  expect_identical(knn_l1(Matrix::Matrix(data, sparse = TRUE), query, k = 4, tree = "bd"), dense)
  sparse_na <- Matrix::Matrix(data, sparse = TRUE)
  sparse_na[5, 2] <- NA
  expect_error(vorn_tree(sparse_na), "data must hold finite values only: row 5, column 2 is NA",
               fixed = TRUE)
  expect_error(vorn_tree(Matrix::Matrix(data > 0.5)),
               "data must be a numeric matrix or a data.frame of numeric columns, not logical matrix",
               fixed = TRUE)
})
