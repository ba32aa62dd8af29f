# The neighbour jobs of sharded trees on local PSOCK clusters: all within a
# radius of queries and of the tree's own points, pairs, and knn_l1's self-join
# with a cluster, against one local tree over the same points. Each job runs
# with the default chunks and with chunks of a sixteenth of that size, to show
# what the chunking costs; every result is checked against the local one.
#
#   Rscript bench/cluster/bench-shard-jobs.R [--n 1e6] [--pairs-n 1e5] [--d 4]
#                                            [--queries 1e5] [--workers 2]
#                                            [--threads 2]
#
# The package must be installed where .libPaths() finds it.

option <- function(name, default) {
  args <- commandArgs(trailingOnly = TRUE)
  at <- match(paste0("--", name), args)
  if (is.na(at)) default else as.numeric(strsplit(args[at + 1], ",")[[1]])
}
n <- option("n", 1e6)
pairs_n <- option("pairs-n", 1e5)
d <- option("d", 4)
nq <- option("queries", 1e5)
workers <- option("workers", 2)
threads <- option("threads", 2)

suppressPackageStartupMessages(library(vorn))

seconds <- function(expr) unname(system.time(expr)[["elapsed"]])

# The L1 radius that holds about `wanted` of `rows` uniform points of [0, 1]^d:
# the ball's volume is (2 r)^d / d!.
radius_for <- function(wanted, rows) (wanted * factorial(d) / rows)^(1 / d) / 2

cl <- parallel::makePSOCKcluster(workers, useXDR = FALSE)
invisible(parallel::clusterCall(cl, function(paths) .libPaths(paths), .libPaths()))
invisible(parallel::clusterCall(cl, function() suppressPackageStartupMessages(library(vorn))))

cat(sprintf("sharded jobs: %d workers of %d threads, d = %d, uniform points\n", workers,
            threads, d))
cat(sprintf("host: %d logical cores, shared with other work; load average at start: %s\n",
            parallel::detectCores(), paste(readLines("/proc/loadavg"), collapse = " ")))
cat("seconds of the whole call on the caller; chunks: the default, or 1/16 of it\n\n")

set.seed(1)
x <- matrix(runif(n * d), ncol = d)
q <- matrix(runif(nq * d), ncol = d)
small <- x[seq_len(pairs_n), , drop = FALSE]
r <- radius_for(20, n)
r_small <- radius_for(20, pairs_n)
local <- vorn_tree(x)
local_small <- vorn_tree(small)
sharded <- vorn_tree(x, cl = cl)
sharded_small <- vorn_tree(small, cl = cl)

jobs <- list(
  list(name = sprintf("within, %g queries, n = %g", nq, n),
       run = function(tree) vorn_within(tree, q, r, threads = threads, progress = FALSE),
       big = TRUE),
  list(name = sprintf("within self-join, n = %g", pairs_n),
       run = function(tree) vorn_within(tree, radius = r_small, threads = threads,
                                        progress = FALSE),
       big = FALSE),
  list(name = sprintf("pairs, n = %g", pairs_n),
       run = function(tree) vorn_pairs(tree, r_small, threads = threads, progress = FALSE),
       big = FALSE))

row <- function(job, chunks, s, same, results) {
  cat(sprintf("%-36s %-8s %8.3f  %-5s %10.0f\n", job, chunks, s, same, results))
}
cat(sprintf("%-36s %-8s %8s  %-5s %10s\n", "job", "chunks", "seconds", "same", "results"))
for (job in jobs) {
  tree_local <- if (job$big) local else local_small
  tree_sharded <- if (job$big) sharded else sharded_small
  s <- seconds(expected <- job$run(tree_local))
  size <- if (is.data.frame(expected)) nrow(expected) else length(unlist(expected$index))
  row(job$name, "local", s, "", size)
  for (chunks in c("default", "1/16")) {
    old <- options(vorn.shard_chunk_results = if (chunks == "default") 2^20 else 2^16)
    s <- seconds(found <- job$run(tree_sharded))
    options(old)
    row(job$name, chunks, s, identical(found, expected), size)
  }
}

k <- 10
name <- sprintf("knn_l1 self-join k = %d, n = %g", k, n)
s <- seconds(expected <- knn_l1(x, k = k, exclude_self = TRUE, threads = threads))
row(name, "local", s, "", n * k)
s <- seconds(found <- tryCatch(knn_l1(x, k = k, exclude_self = TRUE, threads = threads,
                                      cl = cl), error = function(e) NULL))
row(name, "cluster", s, if (is.null(found)) "error" else identical(found$dist, expected$dist),
    n * k)

vorn_free(sharded)
vorn_free(sharded_small)
parallel::stopCluster(cl)
