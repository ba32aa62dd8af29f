# Shared by the tests: R's own Manhattan distances as the oracle, and a raw call
# of the native entry that bypasses every check of knn_l1.

# Distances from every query row (rows) to every data row (columns).
manhattan <- function(query, data) {
  nq <- nrow(query)
  d <- as.matrix(stats::dist(rbind(query, data), method = "manhattan"))
  d[seq_len(nq), nq + seq_len(nrow(data)), drop = FALSE]
}

# The k smallest distances of each query row, padded with Inf.
smallest <- function(d, k, radius = Inf) {
  per_row(d, k, function(row) c(sort(row[row <= radius]), rep(Inf, k))[seq_len(k)])
}

# The row numbers of the k smallest distances within the radius, padded with NA.
nearest <- function(d, k, radius = Inf) {
  per_row(d, k, function(row) {
    o <- order(row)
    o[row[o] <= radius][seq_len(k)]
  })
}

# Applies f, giving k values, to every row of d; the results are the rows.
per_row <- function(d, k, f) {
  matrix(unlist(lapply(seq_len(nrow(d)), function(i) f(d[i, ]))), nrow(d), k, byrow = TRUE)
}

# get_NN_2Set exactly as .C sees it: column-major inputs, query-major outputs.
raw_call <- function(data, query, k, search_type, use_bd = 0L, eps = 0, radius = 0,
                     fill_index = 0L, fill_dist = 0) {
  data <- as.matrix(data)
  query <- as.matrix(query)
  nq <- nrow(query)
  .C(vorn:::get_NN_2Set,
     as.double(data), as.double(query),
     ncol(data), nrow(data), nq, as.integer(k),
     as.double(eps), as.integer(search_type), as.integer(use_bd), as.double(radius),
     nnIndex = rep(as.integer(fill_index), nq * k),
     nnDist = rep(as.double(fill_dist), nq * k))[c("nnIndex", "nnDist")]
}

# Every combination of search and tree that knn_l1 offers.
all_setups <- expand.grid(search = c("standard", "priority", "radius"), tree = c("kd", "bd"),
                          stringsAsFactors = FALSE)

# Every rule combination a tree object offers: both kinds, every splitting rule,
# and for bd-trees every shrinking rule.
split_names <- c("suggest", "kd", "midpt", "sl_midpt", "fair", "sl_fair")
tree_setups <- rbind(
  expand.grid(type = "kd", split = split_names, shrink = "suggest", stringsAsFactors = FALSE),
  expand.grid(type = "bd", split = split_names, shrink = c("suggest", "none", "simple", "centroid"),
              stringsAsFactors = FALSE))

# What is wrong with results, judged by the brute-force distances `truth`
# (query rows x data columns): the k smallest distances (within the radius)
# must be the ones reported, and the reported points distinct and at the
# distances reported. Indices are judged only by distance, as ties may be
# broken either way. `expected` may be given when it is already at hand.
brute_force_problems <- function(nn, truth, k, radius = Inf, expected = smallest(truth, k, radius)) {
  found <- !is.na(nn$index)
  c(if (!isTRUE(all.equal(unname(nn$dist), unname(expected)))) "distances differ from brute force",
    if (!identical(found, is.finite(nn$dist))) "NA indices and Inf distances disagree",
    if (!isTRUE(all.equal(truth[cbind(row(nn$index)[found], nn$index[found])], nn$dist[found])))
      "a reported point is not at its reported distance",
    if (!all(apply(nn$index, 1, function(row) !anyDuplicated(row[!is.na(row)]))))
      "a point is reported twice")
}

expect_brute_force <- function(nn, truth, k, radius = Inf, info = NULL,
                               expected = smallest(truth, k, radius)) {
  expect_identical(brute_force_problems(nn, truth, k, radius, expected), NULL, info = info)
}

# The three kinds of data the trees must handle: tie-free, tie-heavy and
# duplicate-heavy.
test_data <- function(kind, n, d) {
  switch(kind,
         continuous = matrix(stats::runif(n * d, -10, 10), n, d),
         ties = matrix(sample(0:3, n * d, replace = TRUE), n, d),
         duplicates = {
           sites <- matrix(stats::runif(4 * d), 4, d)
           rbind(sites[sample(4, n - 5, replace = TRUE), , drop = FALSE],
                 matrix(stats::runif(5 * d), 5, d))
         })
}
