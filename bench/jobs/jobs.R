# The R package's neighbour jobs, one per process so that its peak memory is
# its own: writes the shared data files, or times one job on them.
#
#   Rscript bench/jobs/jobs.R data DIR N D      the data files of DIR (see below)
#   Rscript bench/jobs/jobs.R JOB DIR DATA D THREADS
# The tree has buckets of 16 points, as cKDTree's default leafsize.
# JOB: selfknn (k = 10 without queries), within (1e5 queries, about 20
# neighbours each), count (the same queries and radius), pairs (the first 1e5
# points, about 20 neighbours each). Prints one line: job, data, d, seconds of
# the job alone (the tree built before), results, a checksum.

args <- commandArgs(trailingOnly = TRUE)
suppressPackageStartupMessages(library(vorn))

# Points of `kind` from a fixed seed: uniform in the unit cube, or around 1000
# tight Gaussian clusters (standard deviation 0.01) whose uniform centres are
# the same for the data and the queries.
points <- function(kind, n, d, seed) {
  set.seed(1000 + d)
  centres <- matrix(stats::runif(1000 * d), ncol = d)
  set.seed(seed)
  if (kind == "uniform") return(matrix(stats::runif(n * d), ncol = d))
  centres[sample.int(1000, n, replace = TRUE), ] + matrix(stats::rnorm(n * d, sd = 0.01), ncol = d)
}

# The radius at which a query finds about `wanted` points: the median of the
# wanted-th distance over 2000 queries.
radius_for <- function(tree, q, wanted) {
  stats::median(vorn_knn(tree, q[seq_len(2000), ], k = wanted, last = TRUE, threads = 4,
                         progress = FALSE)$dist)
}

file_of <- function(dir, kind, d, what) file.path(dir, sprintf("%s-d%d-%s.bin", kind, d, what))

write_data <- function(dir, n, d) {
  for (kind in c("uniform", "clustered")) {
    x <- points(kind, n, d, 24)
    q <- points(kind, 1e5, d, 25)
    tree <- vorn_tree(x)
    small <- vorn_tree(x[seq_len(1e5), ])
    writeBin(as.vector(t(x)), file_of(dir, kind, d, "data"))
    writeBin(as.vector(t(q)), file_of(dir, kind, d, "query"))
    writeBin(c(radius_for(tree, q, 20), radius_for(small, x, 21)), file_of(dir, kind, d, "radius"))
  }
}

read_points <- function(dir, kind, d, what) {
  path <- file_of(dir, kind, d, what)
  matrix(readBin(path, "double", file.size(path) / 8), ncol = d, byrow = TRUE)
}

if (args[1] == "data") {
  write_data(args[2], as.numeric(args[3]), as.integer(args[4]))
  quit(save = "no")
}

job <- args[1]
dir <- args[2]
kind <- args[3]
d <- as.integer(args[4])
threads <- as.integer(args[5])
x <- read_points(dir, kind, d, "data")
radius <- readBin(file_of(dir, kind, d, "radius"), "double", 2)
if (job == "pairs") x <- x[seq_len(1e5), ]
q <- if (job %in% c("within", "count")) read_points(dir, kind, d, "query")
tree <- vorn_tree(x, bucket_size = 16)
invisible(gc())
run <- switch(job,
              selfknn = function() vorn_knn(tree, k = 10, threads = threads, progress = FALSE),
              within = function() vorn_within(tree, q, radius[1], threads = threads,
                                              progress = FALSE),
              count = function() vorn_count(tree, q, radius[1], threads = threads,
                                            progress = FALSE),
              pairs = function() vorn_pairs(tree, radius[2], threads = threads, progress = FALSE))
seconds <- system.time(res <- run())[["elapsed"]]
summary <- switch(job,
                  selfknn = c(length(res$dist), sum(res$dist)),
                  within = c(sum(lengths(res$dist)), sum(unlist(res$dist))),
                  count = c(sum(res), sum(res)),
                  pairs = c(nrow(res), sum(res$dist)))
cat(sprintf("vorn %s %s d=%d %.3f s results %.0f checksum %.10g\n", job, kind, d, seconds,
            summary[1], summary[2]))
