# Reads builds.sh's lines and prints, per case, the median of VORN's build
# times over the median of scipy's (below 1: VORN faster), with the lowest and
# highest ratio of the runs paired in turn, what each build added to the
# resident size and each process's peak resident size (MB, medians).
#
#   Rscript builds.R FILE.csv...
options(width = 150)
cols <- c("who", "data", "n", "d", "threads", "build", "query", "added", "peak", "sum")
runs <- do.call(rbind, lapply(commandArgs(trailingOnly = TRUE), utils::read.csv, header = FALSE,
                              col.names = cols))
cases <- unique(runs[, c("data", "n", "d")])
cases <- cases[order(cases$n, cases$d, cases$data), ]
rows <- lapply(seq_len(nrow(cases)), function(i) {
  one <- merge(runs, cases[i, ])
  v <- one[one$who == "vorn", ]
  s <- one[one$who == "scipy", ]
  paired <- v$build[seq_len(min(nrow(v), nrow(s)))] / s$build[seq_len(min(nrow(v), nrow(s)))]
  data.frame(data = cases$data[i], n = format(cases$n[i], scientific = TRUE), d = cases$d[i],
             runs = length(paired), vorn_s = median(v$build), scipy_s = median(s$build),
             build = round(median(v$build) / median(s$build), 2),
             lowest = round(min(paired), 2), highest = round(max(paired), 2),
             added_vorn = round(median(v$added)), added_scipy = round(median(s$added)),
             peak_vorn = round(median(v$peak)), peak_scipy = round(median(s$peak)))
})
shown <- do.call(rbind, rows)
print(shown, row.names = FALSE)
cat("\nbuild <= 0.8 in", sum(shown$build <= 0.8), "of", nrow(shown), "cases (medians);",
    sum(shown$highest <= 0.8), "of", nrow(shown), "in every run\n")
