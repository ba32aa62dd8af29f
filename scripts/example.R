# Finds, for a few quakes of datasets::quakes, their nearest quakes under the L1
# (Manhattan) distance over the numeric columns, and prints them readably; then
# builds one tree and queries it twice, looks at it, draws it and saves it.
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

# One tree, built once and queried twice: a tree object lives across calls.
tree <- vorn_tree(x, type = "bd", bucket_size = 4)
cat("\nA tree built once:\n")
print(tree)
near <- vorn_knn(tree, x[rows, , drop = FALSE], k = k + 1, threads = 2)
cat("Same distances as knn_l1:", identical(near$dist, nn$dist), "\n")
around <- vorn_radius(tree, x[rows, , drop = FALSE], radius = 13, k = 3, threads = 2)
cat("Quakes within L1 distance 13 (all of them counted, 3 listed):\n")
print(data.frame(quake = rows, within = around$count, nearest = around$index))
print(summary(tree))

# The two spatial columns in a picture: cells, shrinking boxes, a query and its L1 ball.
map <- vorn_tree(x[, c("long", "lat")], type = "bd", bucket_size = 8)
# The picture and the dump are kept in build/example, to be looked at afterwards.
out_dir <- file.path("build", "example")
dir.create(out_dir, recursive = TRUE, showWarnings = FALSE)
png_file <- file.path(out_dir, "quakes-tree.png")
grDevices::png(png_file, width = 700, height = 700)
drawn <- plot(map, query = x[1, c("long", "lat"), drop = FALSE], k = 10,
              main = "datasets::quakes, bd-tree over (long, lat)")
invisible(grDevices::dev.off())
cat(sprintf("\nDrew %d cells (%d shrinking boxes) to %s\n", nrow(drawn$cells),
            sum(drawn$cells$kind == "shrink"), png_file))

# Saved and loaded: the same tree, the same answers.
dump_file <- file.path(out_dir, "quakes.qel")
vorn_save(tree, dump_file)
loaded <- vorn_load(dump_file)
cat("Saved to", dump_file, "and loaded back; same results:",
    identical(vorn_knn(loaded, x[rows, , drop = FALSE], k = k + 1, threads = 2)$dist, near$dist),
    "\n")
