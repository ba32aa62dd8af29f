# Run under valgrind by scripts/test-r.sh, with the package installed into the
# library VORN_LIB: the fatal road of get_NN_2Set and the error roads of the tree
# objects' entries, many times over, then one complete call of every kind, so
# that a block any of them leaves behind shows in valgrind's leak report.
.libPaths(c(Sys.getenv("VORN_LIB"), .libPaths()))
library(vorn)
set.seed(1)
data <- matrix(runif(3000), 1000, 3)
query <- matrix(runif(30), 10, 3)
# The standard search with k > numData, on both trees, many times over.
for (use_bd in 0:1) for (i in 1:20) {
  msg <- tryCatch(.C(vorn:::get_NN_2Set, as.double(data), as.double(query), 3L, 1000L, 10L,
                     1001L, 0, 1L, as.integer(use_bd), 0,
                     nnIndex = integer(10 * 1001), nnDist = double(10 * 1001)),
                  error = conditionMessage)
  stopifnot(startsWith(msg, "VORN: Requesting more near neighbors than data points"))
}
# And one complete call of every kind.
for (tree in c("kd", "bd", "brute")) for (search in c("standard", "priority", "radius"))
  invisible(knn_l1(data, query, k = 5, tree = tree, search = search, radius = 0.5))
# The tree objects' error roads: files the reader refuses, a query the native
# batch refuses, a pointer whose tree is gone; then every entry once.
tree <- vorn_tree(data, "bd", bucket_size = 3)
file <- tempfile()
vorn_save(tree, file)
good <- readLines(file)
for (text in list("#QEL 1.1.2", good[1:50], sub("^leaf 3 ", "leaf 3 999999 ", good),
                  sub("^points 3 1000", "points 3 2000000000", good))) {
  writeLines(text, file)
  stopifnot(inherits(tryCatch(vorn_load(file), error = identity), "error"))
}
for (i in 1:10) {
  msg <- tryCatch(.Call(vorn:::C_vorn_search, tree$ptr, query, 1L, 1001L, 0, 0, 0L, FALSE, 2L,
                        FALSE, NULL), error = conditionMessage)
  stopifnot(grepl("Requesting more near neighbors", msg))
}
# A brute-force set: the batch's refusal, the entries that need a tree, a
# priority search beyond n, and a rebuild after readRDS.
set <- vorn_tree(data, "brute")
for (i in 1:10) {
  msg <- tryCatch(.Call(vorn:::C_vorn_search, set$ptr, query, 1L, 1001L, 0, 0, 0L, FALSE, 2L,
                        FALSE, NULL), error = conditionMessage)
  stopifnot(grepl("Requesting more near neighbors", msg))
}
stopifnot(inherits(tryCatch(.Call(vorn:::C_vorn_stats, set$ptr), error = identity), "error"))
stopifnot(inherits(tryCatch(.Call(vorn:::C_vorn_cells, set$ptr), error = identity), "error"))
invisible(list(vorn_knn(set, query, k = 1001, search = "priority", threads = 2),
               vorn_knn(unserialize(serialize(set, NULL)), query, k = 5), vorn_cells(set)))
gone <- unserialize(serialize(tree$ptr, NULL))
stopifnot(inherits(tryCatch(.Call(vorn:::C_vorn_stats, gone), error = identity), "error"))
writeLines(good, file)
loaded <- vorn_load(file)
invisible(list(vorn_knn(loaded, query, k = 5, threads = 2), vorn_radius(tree, query, 0.5, k = 5),
               summary(loaded), vorn_cells(tree), utils::capture.output(print(tree, full = TRUE))))
# The jobs: the refusal at max_results frees the lists found so far, on a tree
# and on a brute-force set; then one complete job of every kind.
for (target in list(tree, set)) for (i in 1:5) {
  msg <- tryCatch(vorn_within(target, query, 0.5, max_results = 3, threads = 2),
                  error = conditionMessage)
  stopifnot(grepl("more than max_results = 3 results", msg))
}
invisible(list(vorn_within(tree, query, 0.5, threads = 2), vorn_pairs(set, 0.1, threads = 2),
               vorn_count(tree, radius = 0.2, threads = 2), vorn_knn(tree, k = 3, threads = 2),
               vorn_knn(set, k = 3, last = TRUE, as = "list")))
