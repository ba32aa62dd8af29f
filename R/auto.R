# type = "auto": a kd-tree, or brute force where a tree would visit nearly
# every point anyway.

# Rows the probe looks at: enough for a steady figure, few enough that
# measuring all pairs of them by brute force takes a moment (1e6 terms per
# dimension).
auto_sample <- 1000
# Below this relative contrast brute force answers faster than a kd-tree. On
# points spread evenly the contrast is about 7 at d = 4 (the tree 2-30x
# faster), 3.1 at d = 8 (a default tree of bucket size 32 even at n = 1e5, 3x
# faster at 1e6), 2.7-2.8 at d = 9 (1.5x slower at 1e5, 1.7x faster at 1e6),
# 2.6 at d = 10 and 2.0 at d = 16 (1.1-11x slower from d = 10 on); clustered,
# near-surface and low-rank data stay above 6 in any dimension, and the tree is
# then faster or at most about 3x slower (bench/README.md).
auto_contrast <- 3

# The relative contrast of the data: how many times farther from a point a
# typical other point lies than its nearest one (medians over evenly spaced
# rows, so that no random numbers are drawn and the user's seed stays as it
# was). Where points all but coincide it is Inf, or NaN with fewer than 3.
relative_contrast <- function(x) {
  n <- nrow(x)
  rows <- unique(round(seq(1, n, length.out = min(n, auto_sample))))
  m <- length(rows)
  if (m < 3) return(NaN)
  s <- x[rows, , drop = FALSE]
  args <- check_search(list(n = m), s, "standard", 2, 0, 0, 0, 1, FALSE)
  # Column 1 is the row itself (or a copy of it), column 2 the nearest other.
  nearest <- native_search(build_native(s, "brute", NA, NA, NA), args)$dist[, 2]
  # A typical distance: each row to the row half the sample away.
  half <- c(seq(m %/% 2 + 1, m), seq_len(m %/% 2))
  typical <- rowSums(abs(s - s[half, , drop = FALSE]))
  stats::median(typical) / stats::median(nearest)
}

# The options with type "auto" replaced by the kind the probe picks, and the
# contrast it measured in `contrast` (NULL when the kind was given).
resolve_auto <- function(opts, x) {
  if (opts$type != "auto") return(opts)
  contrast <- relative_contrast(x)
  opts$type <- if (isTRUE(contrast < auto_contrast)) "brute" else "kd"
  opts$contrast <- contrast
  opts
}

# The printout's line for a kind type = "auto" chose, or "".
auto_text <- function(tree) {
  contrast <- tree$contrast
  if (is.null(contrast)) return("")
  why <- if (is.nan(contrast)) "no relative contrast (fewer than 3 points, or all alike)"
         else paste0("relative contrast ", format(contrast, digits = 3),
                     if (tree$type == "brute") ", below " else ", not below ", auto_contrast)
  paste0("  chosen by type = \"auto\": ", why, "\n")
}
