# Finds, for a few quakes of datasets::quakes, their nearest quakes under the L1
# (Manhattan) distance over the numeric columns, and prints them readably.
library(vorn)

quakes <- datasets::quakes
columns <- names(quakes)[vapply(quakes, is.numeric, logical(1))]
x <- as.matrix(quakes[, columns])
rows <- c(1, 100, 250, 500, 1000)
k <- 4

cat("L1 (Manhattan) nearest neighbours in datasets::quakes:", nrow(x), "quakes, columns",
    paste(columns, collapse = ", "), "\n")
cat("kd-tree, standard search, exact (eps = 0); each quake finds itself first.\n")

nn <- knn_l1(x, x[rows, , drop = FALSE], k = k + 1)
for (i in seq_along(rows)) {
  r <- rows[i]
  cat(sprintf("\nQuake %d (%s):\n", r,
              paste(columns, vapply(x[r, ], format, ""), collapse = ", ")))
  neighbours <- nn$index[i, -1]
  shown <- data.frame(rank = seq_len(k), quake = neighbours, x[neighbours, , drop = FALSE],
                      L1 = nn$dist[i, -1], row.names = NULL)
  print(shown, row.names = FALSE)
}

# The same distances by brute force, through R's own Manhattan distance.
brute <- as.matrix(dist(x, method = "manhattan"))[rows, , drop = FALSE]
brute_k <- t(apply(brute, 1, function(d) sort(d)[seq_len(k + 1)]))
cat("\nAgrees with dist(method = \"manhattan\"):", isTRUE(all.equal(unname(nn$dist),
                                                                  unname(brute_k))), "\n")

# A looser search on a bd-tree, and a radius search: at most 6 quakes within L1
# distance 13 of quake 1; places no quake filled show NA and Inf.
approx <- knn_l1(x, x[rows, , drop = FALSE], k = k + 1, eps = 1, search = "priority",
                 tree = "bd")
worst <- max(approx$dist[, -1] / nn$dist[, -1])
cat(sprintf("bd-tree, priority search, eps = 1: worst ratio to the exact distance %.3f (bound 2)\n",
            worst))
within <- knn_l1(x, x[1, , drop = FALSE], k = 6, search = "radius", radius = 13)
cat("Within L1 distance 13 of quake 1 (radius search, k = 6):\n")
print(data.frame(place = seq_len(6), quake = within$index[1, ], L1 = within$dist[1, ]),
      row.names = FALSE)
