# Sharded trees on local PSOCK clusters of several sizes: build time, query
# throughput and peak memory per worker, for uniform data.
#
#   Rscript bench/cluster/bench-cluster.R [--n 4e6] [--d 4,8] [--k 10]
#                                         [--queries 20000] [--workers 1,2,4]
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
nq <- option("queries", 20000)
worker_counts <- option("workers", c(1, 2, 4))

suppressPackageStartupMessages(library(vorn))

# The highest resident memory of a process so far, in MB.
peak_mb <- function(pid) {
  line <- grep("^VmHWM:", readLines(file.path("/proc", pid, "status")), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}

seconds <- function(expr) unname(system.time(expr)[["elapsed"]])

load_average <- function() strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3]

cat(sprintf("sharded trees: n = %g, k = %d, %d queries, uniform data in [0, 1]^d, kd-tree\n",
            n, k, nq))
cat(sprintf("host: %d logical cores, shared with other work; load average at start: %s\n",
            parallel::detectCores(), paste(load_average(), collapse = " ")))
cat("one thread per worker; build_s is vorn_tree's time on the caller (splitting, sending,\n")
cat("the slowest worker's build), worker_build_s the slowest worker's own build; the query\n")
cat("time covers sending, the shards' searches and the merge\n\n")

rows <- list()
for (d in dims) {
  set.seed(4)
  x <- matrix(runif(n * d), n, d)
  q <- matrix(runif(nq * d), nq, d)
  reference <- NULL
  for (w in worker_counts) {
    cl <- parallel::makePSOCKcluster(w)
    parallel::clusterCall(cl, function(paths) .libPaths(paths), .libPaths())
    parallel::clusterCall(cl, function() suppressPackageStartupMessages(library(vorn)))
    pids <- unlist(parallel::clusterCall(cl, Sys.getpid))
    idle <- vapply(pids, peak_mb, numeric(1))
    build <- seconds(tree <- vorn_tree(x, cl = cl))
    query <- seconds(nn <- vorn_knn(tree, q, k = k, threads = 1))
    peak <- vapply(pids, peak_mb, numeric(1))
    worker_build <- max(summary(tree)$per_shard$build_s)
    # Every cluster size must find the same distances.
    if (is.null(reference)) reference <- nn$dist
    same <- identical(nn$dist, reference)
    vorn_free(tree)
    parallel::stopCluster(cl)
    rows[[length(rows) + 1]] <- data.frame(
      d = d, workers = w, build_s = round(build, 2), worker_build_s = round(worker_build, 2),
      queries_per_s = round(nq / query),
      worker_peak_mb = round(max(peak)), worker_idle_mb = round(max(idle)),
      same_distances = same)
    print(rows[[length(rows)]], row.names = FALSE)
  }
}
table <- do.call(rbind, rows)

cat("\n== results ==\n")
print(table, row.names = FALSE)

cat("\n== goals (4 workers against 1) ==\n")
for (d in dims) {
  one <- table[table$d == d & table$workers == 1, ]
  four <- table[table$d == d & table$workers == 4, ]
  if (nrow(one) == 0 || nrow(four) == 0) next
  cat(sprintf("d = %d: build %.2fx faster (goal >= 3); worker peak memory %.2fx (goal <= 0.35); query throughput %.2fx%s\n",
              d, one$build_s / four$build_s, four$worker_peak_mb / one$worker_peak_mb,
              four$queries_per_s / one$queries_per_s, if (d == 8) " (goal >= 2.5)" else ""))
}
cat(sprintf("\nload average at end: %s\n", paste(load_average(), collapse = " ")))
