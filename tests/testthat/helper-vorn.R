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
