# Counts alone against the all-within lists they replace, side by side on the
# data files of jobs.R, at radii giving about 20, 100 and 1000 points per query:
# the same tree, the same queries (1e5; 2e4 at 1000 per query, whose lists
# would not fit otherwise), the median of three runs of each call.
#
#   Rscript bench/jobs/counts.R DIR KIND D THREADS
# Prints one line per radius: points per query, the seconds of vorn_within,
# vorn_count and vorn_radius(k = 0), and counts / within.

args <- commandArgs(trailingOnly = TRUE)
suppressPackageStartupMessages(library(vorn))
dir <- args[1]
kind <- args[2]
d <- as.integer(args[3])
threads <- as.integer(args[4])

read_points <- function(what) {
  path <- file.path(dir, sprintf("%s-d%d-%s.bin", kind, d, what))
  matrix(readBin(path, "double", file.size(path) / 8), ncol = d, byrow = TRUE)
}
x <- read_points("data")
q <- read_points("query")
r20 <- readBin(file.path(dir, sprintf("%s-d%d-radius.bin", kind, d)), "double", 2)[1]
tree <- vorn_tree(x, bucket_size = 16)

median_time <- function(call) {
  stats::median(vapply(1:3, function(i) {
    invisible(gc())
    system.time(call())[["elapsed"]]
  }, 0))
}
for (per in c(20, 100, 1000)) {
  # The L1 ball's volume grows as the radius to the power d.
  radius <- r20 * (per / 20)^(1 / d)
  qq <- if (per > 200) q[seq_len(2e4), ] else q
  counts <- vorn_count(tree, qq, radius, threads = threads, progress = FALSE)
  within <- median_time(function() vorn_within(tree, qq, radius, threads = threads,
                                               progress = FALSE))
  count <- median_time(function() vorn_count(tree, qq, radius, threads = threads,
                                             progress = FALSE))
  alone <- median_time(function() vorn_radius(tree, qq, radius, k = 0, threads = threads,
                                              progress = FALSE))
  cat(sprintf("%s d=%d per=%d queries %d found %.1f within %.3f s count %.3f s k0 %.3f s ratio %.2f\n",
              kind, d, per, nrow(qq), mean(counts), within, count, alone, count / within))
}
