# Reads versus.sh's lines and prints, per case, VORN's build and query times
# over scipy's (below 1: VORN faster), what each build added to the resident
# size and each process's peak resident size (MB), and VORN's over scipy's.
#
#   Rscript versus.R FILE.csv
options(width = 150)
cols <- c("who", "data", "n", "d", "threads", "build", "query", "added", "peak", "sum")
runs <- utils::read.csv(commandArgs(trailingOnly = TRUE)[1], header = FALSE, col.names = cols)
key <- c("data", "n", "d", "threads")
both <- merge(runs[runs$who == "vorn", ], runs[runs$who == "scipy", ], by = key,
              suffixes = c("_vorn", "_scipy"))
# Both must have found the same neighbours.
stopifnot(all(abs(both$sum_vorn - both$sum_scipy) <= 1e-9 * both$sum_scipy))
table <- both[order(both$n, both$d, both$data, both$threads), ]
shown <- with(table, data.frame(
  data, n = format(n, scientific = TRUE), d, T = threads,
  query = round(query_vorn / query_scipy, 2), build = round(build_vorn / build_scipy, 2),
  added_vorn = round(added_vorn), added_scipy = round(added_scipy),
  added = round(added_vorn / added_scipy, 2),
  peak_vorn = round(peak_vorn), peak_scipy = round(peak_scipy),
  peak = round(peak_vorn / peak_scipy, 2)))
print(shown, row.names = FALSE)
cat("\nquery <= 0.6 in", sum(shown$query <= 0.6), "of", nrow(shown), "cases; build <= 0.8 in",
    sum(shown$build <= 0.8), "of", nrow(shown), "\n")
