# Sharded trees on local PSOCK clusters of several sizes: build time (the
# caller's data, with and without XDR, and data the workers load themselves),
# query throughput, the share of queries routed to more than one shard, and
# peak memory per worker, for uniform and clustered data; with --self 1 also
# the self-join of all n points and the share of them that reached another shard.
#
#   Rscript bench/cluster/bench-cluster.R [--n 4e6] [--d 4,8] [--k 10]
#                                         [--queries 1e5] [--workers 1,2,4]
#                                         [--reps 1] [--self 0] [--data uniform,clustered]
#
# --reps r times every build and the queries r times on the same cluster and
# records the medians (the first build on a new cluster pays for memory that
# the later ones reuse).
#
# The package must be installed where .libPaths() finds it (scripts/bench-cluster.sh
# installs it in a temporary library and sets R_LIBS).

option <- function(name, default) {
  args <- commandArgs(trailingOnly = TRUE)
  at <- match(paste0("--", name), args)
  if (is.na(at)) return(default)
  values <- strsplit(args[at + 1], ",")[[1]]
  if (is.character(default)) values else as.numeric(values)
}
n <- option("n", 4e6)
dims <- option("d", c(4, 8))
k <- option("k", 10)
nq <- option("queries", 1e5)
worker_counts <- option("workers", c(1, 2, 4))
reps <- option("reps", 1)
self_join <- option("self", 0) > 0
kinds <- option("data", c("uniform", "clustered"))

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

# The median of reps elapsed times of run(), and the value of its last run;
# done(value) is called on the value of every run but the last.
timed <- function(run, done = function(value) NULL) {
  times <- numeric(reps)
  for (r in seq_len(reps)) {
    if (r > 1) done(value)
    times[r] <- seconds(value <- run())
  }
  list(seconds = median(times), value = value)
}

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
cat("FALSE (rows go in the caller's byte order to both; only the replies differ);\n")
cat("load_build_s: each worker makes its n / workers rows itself and builds (no\n")
cat("rows cross the sockets); queries on the useXDR = FALSE cluster, covering routing,\n")
cat("sending, the shards' searches and the merges; beyond_one: the share of queries that\n")
cat("reached more than one shard; self_join_s: the self-join of all n points, k nearest\n")
cat("each (itself left out), and self_beyond_one the share of them sent to another shard\n")
cat(sprintf("times: the median of %d run(s) on the same cluster\n\n", reps))

rows <- list()
for (kind in kinds) for (d in dims) {
  x <- points(kind, n, d, 4)
  q <- points(kind, nq, d, 5)
  reference <- NULL
  for (w in worker_counts) {
    cl <- start_cluster(w, TRUE)
    build_xdr <- timed(function() vorn_tree(x, cl = cl), vorn_free)
    vorn_free(build_xdr$value)
    parallel::stopCluster(cl)

    cl <- start_cluster(w, FALSE)
    pids <- unlist(parallel::clusterCall(cl, Sys.getpid))
    build <- timed(function() vorn_tree(x, cl = cl), vorn_free)
    tree <- build$value
    query <- timed(function() vorn_knn(tree, q, k = k, threads = 1, progress = FALSE))
    nn <- query$value
    routed <- summary(tree)$routed
    # Every cluster size must find the same distances.
    if (is.null(reference)) reference <- nn$dist
    same <- identical(nn$dist, reference)
    row <- data.frame(
      data = kind, d = d, workers = w, build_xdr_s = round(build_xdr$seconds, 2),
      build_s = round(build$seconds, 2), load_build_s = NA,
      queries_per_s = round(nq / query$seconds), beyond_one = round(routed$beyond_one / nq, 3))
    rm(nn)
    peak <- vapply(pids, peak_mb, numeric(1))
    if (self_join) {
      joined <- seconds(self <- vorn_knn(tree, k = k, threads = 1, progress = FALSE))
      row$self_join_s <- round(joined, 2)
      row$self_beyond_one <- round(summary(tree)$routed$beyond_one / n, 3)
      rm(self)
    }
    vorn_free(tree)
    loaded <- timed(function() vorn_tree(cl = cl, load = loader(kind, ceiling(n / w), d)),
                    vorn_free)
    vorn_free(loaded$value)
    parallel::stopCluster(cl)
    row$load_build_s <- round(loaded$seconds, 2)
    row$worker_peak_mb <- round(max(peak))
    row$same_distances <- same
    rows[[length(rows) + 1]] <- row
    print(row, row.names = FALSE)
  }
}
table <- do.call(rbind, rows)

cat("\n== results ==\n")
print(table, row.names = FALSE)

cat("\n== 4 workers against 1 ==\n")
for (kind in kinds) for (d in dims) {
  one <- table[table$data == kind & table$d == d & table$workers == 1, ]
  four <- table[table$data == kind & table$d == d & table$workers == 4, ]
  if (nrow(one) == 0 || nrow(four) == 0) next
  cat(sprintf(paste0("%s d = %d: queries/s %.2fx (goal >= %s); build, caller's data %.2fx ",
                     "(goal >= 3), loaded %.2fx (goal >= 3.5); XDR off / on at 4 workers %.2fx\n"),
              kind, d, four$queries_per_s / one$queries_per_s, if (d == 4) "3" else "2.5",
              one$build_s / four$build_s, one$load_build_s / four$load_build_s,
              four$build_xdr_s / four$build_s))
  if (self_join) {
    cat(sprintf("%s d = %d: self-join %.2fx (goal >= 3)\n", kind, d,
                one$self_join_s / four$self_join_s))
  }
}
cat(sprintf("\nload average at end: %s\n", paste(load_average(), collapse = " ")))
