# Trees written to the dump format and read back, and trees through saveRDS.

# The library's printout of a tree, as lines.
printout <- function(tree, points = FALSE) {
  utils::capture.output(print(tree, full = TRUE, points = points))
}

test_that("a saved tree loads with the same dump, printout, statistics and results", {
  set.seed(31)
  data <- rbind(test_data("continuous", 150, 3), test_data("duplicates", 50, 3))
  query <- test_data("continuous", 25, 3)
  file <- tempfile(fileext = ".qel")
  again <- tempfile(fileext = ".qel")
  on.exit(unlink(c(file, again)))
  for (type in c("kd", "bd")) {
    tree <- vorn_tree(data, type, split = "fair", bucket_size = 2)
    # A built tree holds no pointers to its points until a dump asks for them.
    expect_identical(summary(tree)$memory_order, 4 * 200, info = type)
    vorn_save(tree, file)
    loaded <- vorn_load(file)
    vorn_save(loaded, again)
    expect_identical(readLines(again), readLines(file), info = type)
    expect_identical(printout(loaded, points = TRUE), printout(tree, points = TRUE), info = type)
    # Saved, the built tree has them, as the loaded one: a pointer and a place
    # in the permutation (for the built tree, its kept leaf order) per point.
    expect_identical(unclass(summary(loaded)), unclass(summary(tree)), info = type)
    for (search in c("standard", "priority")) {
      expect_identical(vorn_knn(loaded, query, k = 4, search = search),
                       vorn_knn(tree, query, k = 4, search = search), info = type)
    }
    expect_identical(vorn_radius(loaded, query, 2, k = 4), vorn_radius(tree, query, 2, k = 4))
    expect_identical(vorn_cells(loaded), vorn_cells(tree))
    expect_identical(loaded$type, type)
  }
})

test_that("saved coordinates read back bit for bit", {
  data <- cbind(c(0.1, 1 / 3, pi, -exp(1) * 1e-300, 2^-1074), c(1e300, -0.7, sqrt(2), 0, 1))
  file <- tempfile()
  on.exit(unlink(file))
  tree <- vorn_tree(data)
  vorn_save(tree, file)
  loaded <- vorn_load(file)
  expect_identical(vorn_knn(loaded, data, k = 5)$dist, vorn_knn(tree, data, k = 5)$dist)
  expect_identical(vorn_cells(loaded)[, c("lo_1", "lo_2", "hi_1", "hi_2", "cut_val")],
                   vorn_cells(tree)[, c("lo_1", "lo_2", "hi_1", "hi_2", "cut_val")])
})

test_that("broken, truncated and hostile files are refused with the fault named", {
  file <- tempfile()
  on.exit(unlink(file))
  tree <- vorn_tree(rbind(c(0, 0), c(1, 1), c(0, 3), c(2, 2)), "bd", bucket_size = 1)
  vorn_save(tree, file)
  good <- readLines(file)
  cases <- list(
    list(text = character(0), msg = "Incorrect header for dump file"),
    list(text = "hello", msg = "Incorrect header for dump file"),
    list(text = good[1:4], msg = "Illegal dump format: the text ends where the index of a point belongs"),
    list(text = good[-length(good)], msg = "Illegal dump format: the text ends where a node belongs"),
    # A count far beyond the text is found out where the text ends, before any room is made.
    list(text = sub("^points 2 4", "points 2 2000000000", good),
         msg = "Illegal dump format: \"tree\" stands where the index of a point belongs"),
    list(text = sub("^points 2 4", "points 2 -4", good),
         msg = "Illegal dump format: the points line gives dimension 2 and -4 points; neither may be negative"),
    list(text = sub("^tree 2 4", "tree 3 4", good),
         msg = "Illegal dump format: the tree line gives dimension 3 and 4 points"),
    list(text = sub("^leaf 1 1$", "leaf 1 77", good), msg = "Point index is out of range"),
    list(text = sub("^split", "branch", good), msg = "Illegal node type in dump file"),
    # Beyond the coordinate limit, sides and distances could overflow.
    list(text = sub("^2 0 3$", "2 0 3e300", good),
         msg = "Illegal dump format: coordinate 1 of point 2, 3e+300, lies beyond the coordinate limit 1e+300 (line 5)"),
    list(text = sub("^split 0 [^ ]*", "split 0 -2e300", good),
         msg = "Illegal dump format: the cutting value of a split, -2e+300, lies beyond the coordinate limit 1e+300"))
  for (case in cases) {
    writeLines(case$text, file)
    expect_error(vorn_load(file), paste0("cannot read a tree from '", file, "': VORN: ", case$msg),
                 fixed = TRUE, info = paste(case$text, collapse = "|"))
  }
  # Leaves that miss a point leave some points out of every search.
  missing <- good
  missing[missing == "leaf 1 2"] <- "leaf 0"
  writeLines(missing, file)
  expect_error(vorn_load(file), "Didn't see as many points as expected", fixed = TRUE)
  expect_error(vorn_load(tempfile()), "does not exist", fixed = TRUE)
  expect_error(vorn_load(c("a", "b")), "file must be a single file name", fixed = TRUE)
  expect_error(vorn_save(tree, file.path(tempfile(), "no", "such", "dir")), "Cannot open",
               fixed = TRUE)
})

test_that("a tree restored by readRDS is rebuilt on first use; a loaded one says to load again", {
  set.seed(2)
  data <- test_data("ties", 80, 2)
  tree <- vorn_tree(data, "bd", "midpt", "centroid", 3)
  rds <- tempfile()
  dump <- tempfile()
  on.exit(unlink(c(rds, dump)))
  expected <- vorn_knn(tree, data, k = 3)
  saveRDS(tree, rds)
  restored <- readRDS(rds)
  expect_identical(vorn_knn(restored, data, k = 3), expected)
  expect_identical(printout(restored), printout(tree))
  vorn_save(tree, dump)
  saveRDS(vorn_load(dump), rds)
  gone <- readRDS(rds)
  expect_error(vorn_knn(gone, data), "call vorn_load() again", fixed = TRUE)
  expect_output(print(gone), "its native part is gone: call vorn_load() again", fixed = TRUE)
})

# A built tree's coordinates lie in its leaves' order; what saveRDS keeps must
# give back the same tree, in a new session as well as after a second trip.
test_that("readRDS gives back the same tree for every kind and bucket size, again and again", {
  set.seed(5)
  data <- rbind(test_data("ties", 120, 3), test_data("continuous", 80, 3))
  query <- rbind(data[1:6, ], test_data("continuous", 20, 3))
  rds <- tempfile()
  dumps <- c(tempfile(), tempfile())
  on.exit(unlink(c(rds, dumps)))
  for (type in c("kd", "bd")) for (split in c("suggest", "kd", "sl_fair")) {
    for (bucket_size in c(1, 3, 10)) {
      info <- paste(type, split, "bucket", bucket_size)
      tree <- vorn_tree(data, type, split, bucket_size = bucket_size)
      saveRDS(tree, rds)
      restored <- readRDS(rds)
      # Once before its first use, once after it was rebuilt.
      twice <- unserialize(serialize(restored, NULL))
      expect_identical(vorn_knn(restored, query, k = 5), vorn_knn(tree, query, k = 5), info = info)
      thrice <- unserialize(serialize(restored, NULL))
      for (again in list(twice, thrice)) {
        expect_identical(vorn_knn(again, query, k = 4, search = "priority"),
                         vorn_knn(tree, query, k = 4, search = "priority"), info = info)
        expect_identical(vorn_radius(again, query, 1.5, k = 4),
                         vorn_radius(tree, query, 1.5, k = 4), info = info)
        expect_identical(vorn_cells(again), vorn_cells(tree), info = info)
        expect_identical(.Call(vorn:::C_vorn_points, again$ptr), t(unname(data) + 0), info = info)
      }
      vorn_save(tree, dumps[1])
      vorn_save(thrice, dumps[2])
      expect_identical(readLines(dumps[2]), readLines(dumps[1]), info = info)
    }
  }
})

test_that("a restored object whose order of points is damaged is refused, not rebuilt", {
  tree <- vorn_tree(rbind(c(3, 0), c(0, 0), c(2, 0), c(1, 0)))
  text <- rawToChar(serialize(tree, NULL, ascii = TRUE))
  # The order is the object's one integer vector of four entries (NA reads as INT_MIN).
  order <- "\n13\n4\n([0-9]+\n){4}"
  expect_match(text, order)
  damaged <- "The tree object's order of its 4 points is damaged: "
  once <- ", but its entries must hold each of 0 to 3 once"
  cases <- list(list(entries = c(0, 0, 1, 2), msg = paste0("entry 1 holds 0", once)),
                list(entries = c(3, 2, 7, 0), msg = paste0("entry 2 holds 7", once)),
                list(entries = c("NA", 1, 2, 3), msg = paste0("entry 0 holds -2147483648", once)),
                list(entries = c(2, 1, 0), msg = "it is no integer vector of that length"))
  for (case in cases) {
    entries <- paste0("\n13\n", paste0(c(length(case$entries), case$entries), "\n", collapse = ""))
    restored <- unserialize(charToRaw(sub(order, entries, text)))
    expect_error(vorn_knn(restored, c(0, 0)), paste0(damaged, case$msg), fixed = TRUE,
                 info = case$msg)
  }
})

test_that("an object saved before the leaf order was kept, its matrix alone, is rebuilt", {
  tree <- vorn_tree(rbind(c(3, 0), c(0, 0)), bucket_size = 1)
  text <- rawToChar(serialize(tree, NULL, ascii = TRUE))
  # Now: a list of the columns in leaf order (0 0 3 0) and that order (1 0).
  # Then: the columns in row order alone.
  now <- "\n22\n19\n2\n(526\n4\n)0\n0\n3\n0\n(1026\n1\n262153\n3\ndim\n13\n2\n2\n2\n254\n)13\n2\n1\n0\n"
  expect_match(text, now)
  old <- unserialize(charToRaw(sub(now, "\n22\n\\13\n0\n0\n0\n\\2", text)))
  expect_identical(vorn_knn(old, rbind(c(1, 0), c(3, 1)), k = 2),
                   vorn_knn(tree, rbind(c(1, 0), c(3, 1)), k = 2))
  expect_identical(vorn_cells(old), vorn_cells(tree))
})
