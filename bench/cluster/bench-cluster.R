# Sharded trees on local PSOCK clusters of several sizes: build time (the
# caller's data, with and without XDR, and data the workers load themselves),
# query throughput, the share of queries routed to more than one shard, and
# peak memory per worker, for uniform and clustered data.
#
#   Rscript bench/cluster/bench-cluster.R [--n 4e6] [--d 4,8] [--k 10]
#                                         [--queries 1e5] [--workers 1,2,4]
#
# The package must be installed where .libPaths() finds it (scripts/bench-cluster.sh
# installs it in a temporary library and sets R_LIBS).

option <- function(name, default) {
  args <- commandArgs(trailingOnly = TRUE)
  at <- match(paste0("--", name), args)
  if (is.na(at)) default else as.numeric(strsplit(args[at + 1], ",")[[1]])
}
n <- option("n", 4e6)
dims <- option("d", c(4, 8))
k <- option("k", 10)
nq <- option("queries", 1e5)
worker_counts <- option("workers", c(1, 2, 4))

suppressPackageStartupMessages(library(vorn))

# Points of a kind: uniform in [0, 1]^d, or around 20 centres (the same for
# every seed) with a spread of 0.03 per coordinate. Made from the seed, so that
# a worker that loads its rows makes the same kind of data as the caller.
points <- function(kind, rows, d, seed) {
  set.seed(1)
  centres <- matrix(runif(20 * d), 20, d)
  set.seed(seed)
  if (kind == "uniform") return(matrix(runif(rows * d), rows, d))
  centres[sample.int(20, rows, replace = TRUE), , drop = FALSE] + rnorm(rows * d, sd = 0.03)
}

# Has worker i make its own rows of a kind, seeded by i; the function's
# environment (sent with it) holds only what it needs.
loader <- function(kind, rows, d) {
  force(kind)
  force(rows)
  force(d)
  function(worker, workers) points(kind, rows, d, 100 + worker)
}

# The highest resident memory of a process so far, in MB.
peak_mb <- function(pid) {
  line <- grep("^VmHWM:", readLines(file.path("/proc", pid, "status")), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}

seconds <- function(expr) unname(system.time(expr)[["elapsed"]])

load_average <- function() strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3]

start_cluster <- function(workers, xdr) {
  cl <- parallel::makePSOCKcluster(workers, useXDR = xdr)
  parallel::clusterCall(cl, function(paths) .libPaths(paths), .libPaths())
  parallel::clusterCall(cl, function() suppressPackageStartupMessages(library(vorn)))
  parallel::clusterExport(cl, "points", envir = environment(points))
  cl
}

cat(sprintf("sharded kd-trees: n = %g, k = %d, %g queries from the data's distribution\n",
            n, k, nq))
cat(sprintf("host: %d logical cores, shared with other work; load average at start: %s\n",
            parallel::detectCores(), paste(load_average(), collapse = " ")))
cat("one thread per worker. build_xdr_s and build_s: vorn_tree on the caller's data\n")
cat("(partition, sending, the slowest worker's build) on clusters with useXDR = TRUE and\n")
cat("FALSE; load_build_s: each worker makes its n / workers rows itself and builds (no\n")
cat("rows cross the sockets); queries on the useXDR = FALSE cluster, covering routing,\n")
cat("sending, the shards' searches and the merges; beyond_one: the share of queries that\n")
cat("reached more than one shard\n\n")

rows <- list()
for (kind in c("uniform", "clustered")) for (d in dims) {
  x <- points(kind, n, d, 4)
  q <- points(kind, nq, d, 5)
  reference <- NULL
  for (w in worker_counts) {
    cl <- start_cluster(w, TRUE)
    build_xdr <- seconds(tree <- vorn_tree(x, cl = cl))
    vorn_free(tree)
    parallel::stopCluster(cl)

    cl <- start_cluster(w, FALSE)
    pids <- unlist(parallel::clusterCall(cl, Sys.getpid))
    build <- seconds(tree <- vorn_tree(x, cl = cl))
    query <- seconds(nn <- vorn_knn(tree, q, k = k, threads = 1, progress = FALSE))
    routed <- summary(tree)$routed
    peak <- vapply(pids, peak_mb, numeric(1))
    # Every cluster size must find the same distances.
    if (is.null(reference)) reference <- nn$dist
    same <- identical(nn$dist, reference)
    vorn_free(tree)
    load_build <- seconds(loaded <- vorn_tree(cl = cl, load = loader(kind, ceiling(n / w), d)))
    vorn_free(loaded)
    parallel::stopCluster(cl)
    rows[[length(rows) + 1]] <- data.frame(
      data = kind, d = d, workers = w, build_xdr_s = round(build_xdr, 2),
      build_s = round(build, 2), load_build_s = round(load_build, 2),
      queries_per_s = round(nq / query), beyond_one = round(routed$beyond_one / nq, 3),
      worker_peak_mb = round(max(peak)), same_distances = same)
    print(rows[[length(rows)]], row.names = FALSE)
  }
}
table <- do.call(rbind, rows)

cat("\n== results ==\n")
print(table, row.names = FALSE)

cat("\n== 4 workers against 1 ==\n")
for (kind in c("uniform", "clustered")) for (d in dims) {
  one <- table[table$data == kind & table$d == d & table$workers == 1, ]
  four <- table[table$data == kind & table$d == d & table$workers == 4, ]
  if (nrow(one) == 0 || nrow(four) == 0) next
  cat(sprintf(paste0("%s d = %d: queries/s %.2fx (goal >= %s); build, caller's data %.2fx ",
                     "(goal >= 3), loaded %.2fx (goal >= 3.5); XDR off / on at 4 workers %.2fx\n"),
              kind, d, four$queries_per_s / one$queries_per_s, if (d == 4) "3" else "2.5",
              one$build_s / four$build_s, one$load_build_s / four$load_build_s,
              four$build_xdr_s / four$build_s))
}
cat(sprintf("\nload average at end: %s\n", paste(load_average(), collapse = " ")))
