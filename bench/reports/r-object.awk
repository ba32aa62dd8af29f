# The last line of scripts/bench.sh --r: the R tree object's query time and
# memory over the native tree's, from the native benchmark's line (a) and the
# R script's (b), each of which holds "<seconds> s" and "<megabytes> MB,".
BEGIN {
  split(a, x, " "); split(b, y, " ")
  for (i in x) { if (x[i] == "MB,") nm = x[i - 1]; if (x[i] == "s" && x[i - 1] ~ /^[0-9.]+$/) nq = x[i - 1] }
  for (i in y) { if (y[i] == "MB,") rm = y[i - 1]; if (y[i] == "s" && y[i - 1] ~ /^[0-9.]+$/) rq = y[i - 1] }
  printf "R / native: queries %.3f (goal <= 1.05), memory %.2f (goal <= 1.3)\n", rq / nq, rm / nm
}
