# The table of scripts/bench.sh --t1 from the lines of the vorn_t1 processes,
# "LIB TREE D SEARCH MODE SECONDS CHECKSUM" with LIB old or new and MODE legacy
# or batch1: per case, the median of the rounds of each, the spread of the old
# library's rounds, the ratios new / old and their geometric means.

# The median of the values kept under key; spread gets their range over it.
function median(key,   n, i, j, t, v, m) {
  n = split(times[key], v, " ")
  for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] + 0 > v[j] + 0; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
  m = n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  spread = (v[n] - v[1]) / m
  return m
}
{ key = $1 " " $2 " " $3 " " $4 " " $5; times[key] = times[key] " " $6
  if (!(($2 " " $3 " " $4) in seen)) { seen[$2 " " $3 " " $4] = 1; cases[++nc] = $2 " " $3 " " $4 }
  sum[key] = $7 }
END {
  printf "%-4s %-3s %-9s %11s %7s %11s %11s %12s %12s %s\n", "tree", "d", "search", "old legacy", "spread", "new legacy", "new batch1", "legacy n/o", "batch1 n/o", "checksums"
  for (c = 1; c <= nc; c++) {
    o = median("old " cases[c] " legacy"); os = spread
    l = median("new " cases[c] " legacy"); b = median("new " cases[c] " batch1")
    same = (sum["old " cases[c] " legacy"] == sum["new " cases[c] " legacy"] && sum["new " cases[c] " legacy"] == sum["new " cases[c] " batch1"]) ? "identical" : "DIFFER"
    split(cases[c], f, " ")
    printf "%-4s %-3s %-9s %11.4f %6.1f%% %11.4f %11.4f %12.3f %12.3f %s\n", f[1], f[2], f[3], o, 100 * os, l, b, l / o, b / o, same
    ll += log(l / o); lb += log(b / o)
  }
  printf "geometric mean %64.3f %12.3f\n", exp(ll / nc), exp(lb / nc)
}
