# Reads sweep CSVs (buckets.R's lines) and prints, per case and bucket size,
# each time over the best of its case (query time, build time, and their sum,
# the cost of a tree built for one batch); then, per bucket size, in how many
# cases it is within 10% of the best, and the geometric mean of the ratios.
#
#   Rscript table.R FILE.csv...
cols <- c("data", "type", "split", "n", "d", "bucket", "threads", "build", "query", "sum")
runs <- do.call(rbind, lapply(commandArgs(trailingOnly = TRUE), function(f)
  utils::read.csv(f, header = FALSE, col.names = cols)))
runs$case <- sprintf("%-9s %s d=%-2d T=%d", runs$data, format(runs$n, scientific = TRUE),
                     runs$d, runs$threads)
# The answers must not depend on the bucket size.
spread <- tapply(runs$sum, runs$case, function(s) diff(range(s)) / max(s))
stopifnot(all(spread < 1e-12))
ratio <- function(v) v / ave(v, runs$case, FUN = min)
runs$r_query <- ratio(runs$query)
runs$r_build <- ratio(runs$build)
runs$r_both <- ratio(runs$query + runs$build)
labels <- c(r_query = "query", r_build = "build", r_both = "build + query")
for (what in names(labels)) {
  cat("\n==", labels[[what]], ": time / best of the case ==\n")
  print(round(xtabs(stats::as.formula(paste(what, "~ case + bucket")), runs), 2))
}
cat("\n== cases within 10% of the best, of", length(unique(runs$case)), "==\n")
within <- function(r) tapply(r <= 1.1, runs$bucket, sum)
print(rbind(query = within(runs$r_query), build = within(runs$r_build),
            both = within(runs$r_both)))
geo <- function(r) tapply(r, runs$bucket, function(v) exp(mean(log(v))))
cat("\n== geometric mean of time / best ==\n")
print(round(rbind(query = geo(runs$r_query), build = geo(runs$r_build),
                  both = geo(runs$r_both)), 3))
worst <- function(r) tapply(r, runs$bucket, max)
cat("\n== worst time / best ==\n")
print(round(rbind(query = worst(runs$r_query), build = worst(runs$r_build),
                  both = worst(runs$r_both)), 2))
