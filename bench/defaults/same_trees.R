# Writes, for a grid of trees, every dump, full printout and summary the R
# package gives, into one file per tree under OUT, so that two builds of the
# package can be compared byte for byte (same_trees.sh does that):
#
#   Rscript same_trees.R LIB OUT
#
# Data: uniform, clustered, rounded to a grid (many ties), heavy in copies,
# and zeros of both signs; every split rule for kd-trees, every shrink rule
# with several split rules for bd-trees; bucket sizes 1, 5 and 32.
args <- commandArgs(trailingOnly = TRUE)
suppressPackageStartupMessages(library(vorn, lib.loc = args[1]))
out <- args[2]
dir.create(out, showWarnings = FALSE, recursive = TRUE)
make_data <- function(kind, n, d) {
  set.seed(7 + d)
  switch(kind,
    uniform = matrix(runif(n * d), n),
    clustered = matrix(rnorm(n * d, sd = 0.02), n) +
      matrix(runif(8 * d), 8)[sample(8, n, replace = TRUE), ],
    grid = matrix(round(runif(n * d) * 6) / 6, n),
    copies = matrix(runif(20 * d), 20)[sample(20, n, replace = TRUE), ],
    zeros = matrix(sample(c(-0, 0, 0, 1, -1, 0.5), n * d, replace = TRUE), n))
}
trees <- list(list("kd", "suggest", "suggest"), list("kd", "kd", "suggest"),
              list("kd", "midpt", "suggest"), list("kd", "sl_midpt", "suggest"),
              list("kd", "fair", "suggest"), list("kd", "sl_fair", "suggest"),
              list("bd", "suggest", "suggest"), list("bd", "midpt", "simple"),
              list("bd", "kd", "centroid"), list("bd", "sl_fair", "centroid"),
              list("bd", "fair", "none"))
for (kind in c("uniform", "clustered", "grid", "copies", "zeros")) {
  for (d in c(2, 5, 17)) {
    x <- make_data(kind, 2000, d)
    for (t in trees) {
      for (bs in c(1, 5, 32)) {
        tree <- vorn_tree(x, type = t[[1]], split = t[[2]], shrink = t[[3]], bucket_size = bs)
        name <- file.path(out, paste(kind, d, t[[1]], t[[2]], t[[3]], bs, sep = "-"))
        vorn_save(tree, paste0(name, ".dump"))
        writeLines(c(capture.output(print(tree, full = TRUE, points = TRUE, max = Inf)),
                     capture.output(print(summary(tree)))), paste0(name, ".txt"))
      }
    }
  }
}
