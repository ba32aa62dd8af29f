# The R tree object with its defaults on one generated point set, raw doubles
# in R's layout as gen writes them; the counterpart of vs_scipy.py:
#
#   Rscript vs_r.R DATA QUERIES N D NQ LABEL THREADS...
#
# Prints one line per thread count: who, label, n, d, threads, build seconds,
# query seconds (one batch of NQ queries, k = 10), MB the build added to the
# resident size, peak resident MB of the process so far, the distance sum.
# With no thread count, one line of the build alone (threads 0, no query).
args <- commandArgs(trailingOnly = TRUE)
n <- as.numeric(args[3]); d <- as.integer(args[4]); nq <- as.numeric(args[5])
suppressPackageStartupMessages(library(vorn))
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))),
                 "measure.R"))
x <- read_points(args[1], n, d)
q <- read_points(args[2], nq, d)
invisible(gc())
before <- status_mb("VmRSS")
build <- system.time(tree <- vorn_tree(x))[["elapsed"]]
invisible(gc())
added <- status_mb("VmRSS") - before
threads <- as.integer(args[-(1:6)])
if (length(threads) == 0) {
  cat(sprintf("vorn,%s,%d,%d,0,%.4f,NA,%.1f,%.1f,NA\n", args[6], as.integer(n), d, build, added,
              status_mb("VmHWM")))
}
for (threads in threads) {
  elapsed <- system.time(
    nn <- vorn_knn(tree, q, k = 10, threads = threads, progress = FALSE))[["elapsed"]]
  cat(sprintf("vorn,%s,%d,%d,%d,%.4f,%.4f,%.1f,%.1f,%.17g\n", args[6], as.integer(n), d, threads,
              build, elapsed, added, status_mb("VmHWM"), sum(nn$dist)))
}
