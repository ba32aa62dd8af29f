# Tree or brute force: the query time of kd-tree objects (bucket sizes 1 and
# 16) against a brute-force set over the same points, one thread, k = 10,
# queries from the data's distribution, with the relative contrast that
# vorn_tree(type = "auto") measures and the kind it picks. A tree's slowest
# cases are timed on fewer queries (the column "tree q").
#
#   R_LIBS=LIB Rscript bench/r/tree-or-brute.R [--n 1e4,1e5,1e6] [--d 4,8,16,32,64,128]
library(vorn)
args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  at <- match(name, args)
  if (is.na(at)) default else as.numeric(strsplit(args[at + 1], ",")[[1]])
}
ns <- option("--n", c(1e4, 1e5, 1e6))
dims <- option("--d", c(4, 8, 16, 32, 64, 128))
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

# Seconds per query of a tree over its first queries, more of them while the
# budget lasts.
per_query <- function(tree, q) {
  used <- 0
  done <- 0
  for (m in c(10, nrow(q))) {
    if (done > 0 && used / done * m > tree_budget) break
    used <- seconds(vorn_knn(tree, q[seq_len(m), , drop = FALSE], k = k, threads = 1,
                             progress = FALSE))
    done <- m
  }
  c(used / done, done)
}

cat(sprintf("%-10s %8s %4s %8s %6s %10s %10s %10s %7s %7s %7s %7s\n", "data", "n", "d",
            "contrast", "auto", "brute ms/q", "kd1 ms/q", "kd16 ms/q", "kd1/b", "kd16/b", "tree q",
            "build s"))
for (n in ns) for (kind in c("uniform", "clustered", "surface", "subspace4")) for (d in dims) {
  if (n * d > max_cells) next
  shape <- shape_of(kind, d)
  set.seed(1e6 + d)
  x <- draw(kind, n, d, shape)
  q <- draw(kind, queries, d, shape)
  contrast <- vorn:::relative_contrast(x)
  auto <- vorn:::resolve_auto(list(type = "auto"), x)$type
  b <- vorn_tree(x, type = "brute")
  brute <- seconds(vorn_knn(b, q, k = k, threads = 1, progress = FALSE)) / queries
  rm(b)
  build <- seconds(t1 <- vorn_tree(x, bucket_size = 1))
  kd1 <- per_query(t1, q)
  rm(t1)
  t16 <- vorn_tree(x, bucket_size = 16)
  kd16 <- per_query(t16, q)
  rm(t16)
  cat(sprintf("%-10s %8.0e %4d %8.2f %6s %10.3f %10.3f %10.3f %7.2f %7.2f %7d %7.2f\n", kind,
              n, d, contrast, auto, 1e3 * brute, 1e3 * kd1[1], 1e3 * kd16[1], kd1[1] / brute, kd16[1] / brute,
              min(kd1[2], kd16[2]), build))
}
