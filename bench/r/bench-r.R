# The R package's tree object against the library's own tree: one tree built
# once and queried with 10 batches of 10,000 queries on one thread, n = 1e6,
# d = 4, uniform data; the memory the tree object takes (its coordinates, the
# native tree and its index), measured as the rise of the process's highest
# resident size while the object is built.
#
#   Rscript bench/r/bench-r.R [--n 1e6] [--d 4]
# (scripts/bench.sh --r runs it beside the native figures.)

option <- function(name, default) {
  args <- commandArgs(trailingOnly = TRUE)
  at <- match(paste0("--", name), args)
  if (is.na(at)) default else as.numeric(args[at + 1])
}
n <- option("n", 1e6)
d <- option("d", 4)
batches <- 10
per_batch <- 10000

suppressPackageStartupMessages(library(vorn))

resident_mb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}

set.seed(1)
x <- matrix(stats::runif(n * d), ncol = d)
queries <- lapply(seq_len(batches), function(i) matrix(stats::runif(per_batch * d), ncol = d))
invisible(gc())
before <- resident_mb("VmRSS")
build <- system.time(tree <- vorn_tree(x))[["elapsed"]]
tree_mb <- resident_mb("VmHWM") - before
total <- 0
elapsed <- system.time(for (q in queries) {
  total <- total + sum(vorn_knn(tree, q, k = 10, threads = 1, progress = FALSE)$dist)
})[["elapsed"]]
cat(sprintf(paste0("R tree object n=%d d=%d: object %.1f MB, build %.3f s, %d batches of %d ",
                   "queries %.3f s (distance sum %.17g)\n"),
            as.integer(n), as.integer(d), tree_mb, build, batches, per_batch, elapsed, total))
