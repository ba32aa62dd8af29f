# What building an R tree object adds to the resident size, and the process's
# peak, for a few bucket sizes, one process each (a freed tree's pages need not
# go back to the system), on one generated point set in R's layout:
#
#   Rscript memory.R DATA QUERIES N D NQ BUCKET
#
# Prints: bucket, build seconds, MB added by the build, peak MB after the build
# and after a batch of NQ queries (k = 10, one thread), and the object's own
# account of its native memory (summary()), in MB.
args <- commandArgs(trailingOnly = TRUE)
n <- as.numeric(args[3]); d <- as.integer(args[4]); nq <- as.numeric(args[5])
bucket <- as.integer(args[6])
suppressPackageStartupMessages(library(vorn))
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))),
                 "measure.R"))
x <- read_points(args[1], n, d)
q <- read_points(args[2], nq, d)
invisible(gc())
before <- status_mb("VmRSS")
build <- system.time(tree <- vorn_tree(x, bucket_size = bucket))[["elapsed"]]
invisible(gc())
added <- status_mb("VmRSS") - before
built <- status_mb("VmHWM")
nn <- vorn_knn(tree, q, k = 10, threads = 1, progress = FALSE)
st <- summary(tree)
cat(sprintf("bucket %d: build %.2f s, added %.1f MB, peak %.1f MB, after queries %.1f MB; ",
            bucket, build, added, built, status_mb("VmHWM")),
    sprintf("nodes %.1f MB, coordinates %.1f MB, order %.1f MB\n", st$memory_nodes / 2^20,
            st$memory_coordinates / 2^20, st$memory_order / 2^20), sep = "")
