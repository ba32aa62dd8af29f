# Tree or brute force: the query time of kd-tree objects (bucket sizes 1 and
# 16 unless --bucket says otherwise) against a brute-force set over the same
# points, one thread, k = 10, queries from the data's distribution, with the
# relative contrast that vorn_tree(type = "auto") measures and the kind it
# picks. Each time is the median of --repeat runs (the machine is shared). A
# tree's slowest cases are timed on fewer queries (the column "tree q").
#
#   R_LIBS=LIB Rscript bench/r/tree-or-brute.R [--n 1e4,1e5,1e6] [--d 4,8,16,32,64,128]
#     [--bucket 1,16] [--repeat 1] [--data uniform,clustered,surface,subspace4]
library(vorn)
args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default, as = as.numeric) {
  at <- match(name, args)
  if (is.na(at)) default else as(strsplit(args[at + 1], ",")[[1]])
}
ns <- option("--n", c(1e4, 1e5, 1e6))
dims <- option("--d", c(4, 8, 16, 32, 64, 128))
buckets <- option("--bucket", c(1, 16))
repeats <- option("--repeat", 1)
kinds <- option("--data", c("uniform", "clustered", "surface", "subspace4"), as = identity)
queries <- 200
k <- 10
# A tree's queries stop being timed once they pass this many seconds.
tree_budget <- 15
# Larger cases (1e6 x 64 and up) are left out: R's matrix, the tree's copy and
# the brute-force set's would pass a few GB.
max_cells <- 3.2e7

# n points of a distribution in d dimensions; shape fixes what data and
# queries share (cluster centres, the surface's map, the subspace).
shape_of <- function(kind, d) {
  set.seed(d)
  list(centres = matrix(runif(20 * d), 20), fu = 0.5 + 1.5 * runif(d), fv = 0.5 + 1.5 * runif(d),
       phase = 2 * pi * runif(d), basis = matrix(rnorm(4 * d), 4) / sqrt(4))
}
draw <- function(kind, n, d, shape) {
  switch(kind,
    uniform = matrix(runif(n * d), n),
    clustered = shape$centres[sample.int(20, n, TRUE), , drop = FALSE] +
      matrix(rnorm(n * d, sd = 0.01), n),
    surface = {
      u <- runif(n); v <- runif(n)
      0.5 + 0.5 * sin(pi * (outer(u, shape$fu) + outer(v, shape$fv)) +
                        matrix(shape$phase, n, d, byrow = TRUE)) +
        matrix(rnorm(n * d, sd = 0.001), n)
    },
    subspace4 = matrix(runif(n * 4), n) %*% shape$basis)
}

seconds <- function(expr) {
  gc()
  unname(system.time(expr)[["elapsed"]])
}

# The median of `repeats` timings of f().
median_of <- function(f) stats::median(vapply(seq_len(repeats), function(i) f(), 0))

# Seconds per query of a tree over its first queries, more of them while the
# budget lasts.
per_query <- function(tree, q) {
  used <- 0
  done <- 0
  for (m in c(10, nrow(q))) {
    if (done > 0 && used / done * m > tree_budget) break
    used <- median_of(function() {
      seconds(vorn_knn(tree, q[seq_len(m), , drop = FALSE], k = k, threads = 1, progress = FALSE))
    })
    done <- m
  }
  c(used / done, done)
}

kd_names <- paste0("kd", buckets)
cat(sprintf("%-10s %8s %4s %8s %6s %10s", "data", "n", "d", "contrast", "auto", "brute ms/q"),
    sprintf(" %10s", paste(kd_names, "ms/q")), sprintf(" %7s", paste0(kd_names, "/b")),
    sprintf(" %7s %7s\n", "tree q", "build s"), sep = "")
for (n in ns) for (kind in kinds) for (d in dims) {
  if (n * d > max_cells) next
  shape <- shape_of(kind, d)
  set.seed(1e6 + d)
  x <- draw(kind, n, d, shape)
  q <- draw(kind, queries, d, shape)
  contrast <- vorn:::relative_contrast(x)
  auto <- vorn:::resolve_auto(list(type = "auto"), x)$type
  b <- vorn_tree(x, type = "brute")
  brute <- median_of(function() {
    seconds(vorn_knn(b, q, k = k, threads = 1, progress = FALSE))
  }) / queries
  rm(b)
  kd <- matrix(0, 2, length(buckets))
  for (i in seq_along(buckets)) {
    # The build time is the first bucket size's.
    used <- seconds(tree <- vorn_tree(x, bucket_size = buckets[i]))
    if (i == 1) build <- used
    kd[, i] <- per_query(tree, q)
    rm(tree)
  }
  cat(sprintf("%-10s %8.0e %4d %8.2f %6s %10.3f", kind, n, d, contrast, auto, 1e3 * brute),
      sprintf(" %10.3f", 1e3 * kd[1, ]), sprintf(" %7.2f", kd[1, ] / brute),
      sprintf(" %7d %7.2f\n", min(kd[2, ]), build), sep = "")
}
