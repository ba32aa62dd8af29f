# Build and query time of the R tree object over a range of bucket sizes, on
# one generated point set (raw doubles in R's layout, written by gen):
#
#   Rscript buckets.R DATA QUERIES N D NQ LABEL [--buckets 1,2,4] [--threads 1]
#                     [--reps 3] [--split suggest] [--type kd]
#
# One CSV line per bucket size: label, type, split, n, d, bucket, threads,
# build seconds, seconds of one batch of NQ queries (k = 10), each the median
# of the repeats, and the distance sum, which shows that the answers are the
# same for every bucket size.
args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  at <- match(paste0("--", name), args)
  if (is.na(at)) default else args[at + 1]
}
n <- as.numeric(args[3]); d <- as.integer(args[4]); nq <- as.numeric(args[5])
buckets <- as.integer(strsplit(option("buckets", "1,2,4,6,8,12,16,24,32"), ",")[[1]])
threads <- as.integer(option("threads", "1"))
reps <- as.integer(option("reps", "3"))
split <- option("split", "suggest")
type <- option("type", "kd")

suppressPackageStartupMessages(library(vorn))
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))),
                 "measure.R"))
x <- read_points(args[1], n, d)
q <- read_points(args[2], nq, d)

for (b in buckets) {
  builds <- numeric(reps)
  for (r in seq_len(reps)) {
    tree <- NULL
    invisible(gc())
    builds[r] <- system.time(tree <- vorn_tree(x, type, split, bucket_size = b))[["elapsed"]]
  }
  query <- median(replicate(reps, system.time(
    nn <<- vorn_knn(tree, q, k = 10, threads = threads, progress = FALSE))[["elapsed"]]))
  cat(paste(c(args[6], type, split, format(n, scientific = FALSE), d, b, threads,
              sprintf("%.4f", c(median(builds), query)), sprintf("%.17g", sum(nn$dist))),
            collapse = ","), "\n", sep = "")
}
