#!/usr/bin/env bash
# Brute force against faiss' exact L1 scan: VORN's batch (bench/brute_scan.cpp)
# and faiss' IndexFlat(d, METRIC_L1) (Debian's python3-faiss,
# bench/faiss/brute_l1.py) on uniform points, d = 16, 32, 64 and 128, one and
# eight threads, side by side in one run; records the output in
# bench/results/brute-faiss-<commit>.txt.
#
#   bash scripts/bench-brute.sh                      # n = 1e6, 1000 queries (about 10 minutes)
#   BRUTE_N=1e5 BRUTE_QUERIES=200 bash scripts/bench-brute.sh   # a quick look
#
# One thread runs on the last CPU, eight on the last eight (taskset), so that
# both libraries get the same cores.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${VORN_BENCH_BUILD:-build-bench}"
n="${BRUTE_N:-1e6}"
queries="${BRUTE_QUERIES:-1000}"
k=10

bash scripts/deps.sh bench
flags="-g -O2 -fstack-protector-strong -D_FORTIFY_SOURCE=2"
if command -v R >/dev/null 2>&1; then flags="$(R CMD config CXXFLAGS)"; fi
cmake -S bench -B "$BUILD" -DBENCH_CXXFLAGS="$flags" >/dev/null
cmake --build "$BUILD" -j4 --target vorn_brute_scan >/dev/null

last=$(($(nproc) - 1))
one=(taskset -c "$last")
eight=(taskset -c "$((last > 7 ? last - 7 : 0))-$last")
# Debian's faiss is built for Debian's own python3, which another python3 on
# the PATH may not see.
python=/usr/bin/python3
[ -x "$python" ] || python=python3

mkdir -p bench/results
out="bench/results/brute-faiss-$(git rev-parse --short HEAD).txt"
work=$(mktemp -d "${TMPDIR:-/tmp}/vorn-bench-brute.XXXXXX")
trap 'rm -rf "$work"' EXIT
{
  echo "# scripts/bench-brute.sh at $(git rev-parse --short HEAD): n=$n, $queries queries, k=$k;" \
    "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)"
  for d in 16 32 64 128; do
    # VORN: the plain scan on a few queries only, the batch twice at one
    # thread (the faster counts) and once at eight.
    echo "# VORN d=$d"
    "${one[@]}" "$BUILD/vorn_brute_scan" --n "$n" --d "$d" --queries "$queries" --k "$k" \
      --plain-queries 5 --threads 1,1 | tee "$work/vorn1-$d.txt"
    "${eight[@]}" "$BUILD/vorn_brute_scan" --n "$n" --d "$d" --queries "$queries" --k "$k" \
      --plain-queries 5 --threads 8 | grep 'threads ' | tee "$work/vorn8-$d.txt"
    echo "# faiss d=$d: n d queries k threads seconds Gterms/s"
    "${one[@]}" "$python" bench/faiss/brute_l1.py "$n" "$d" "$queries" "$k" 1 | tee "$work/faiss1-$d.txt"
    "${eight[@]}" "$python" bench/faiss/brute_l1.py "$n" "$d" "$queries" "$k" 8 | tee "$work/faiss8-$d.txt"
  done
  echo
  echo "== VORN / faiss IndexFlat(d, METRIC_L1), seconds for $queries queries, n=$n, k=$k =="
  printf '%-4s %10s %10s %8s %10s %10s %8s %12s\n' d "VORN T=1" "faiss T=1" ratio \
    "VORN T=8" "faiss T=8" ratio "machine frac"
  for d in 16 32 64 128; do
    # The batch's rows end "N thread(s)  SECONDS ..."; the rate line "... F of the ... machine rate".
    v1=$(awk '/, 1 thread +[0-9]/ { sub(/.*, 1 thread +/, ""); s = $1 + 0; if (best == "" || s < best) best = s }
              END { print best }' "$work/vorn1-$d.txt")
    frac=$(awk '/machine rate/ { for (i = 2; i <= NF; i++) if ($i == "of") print $(i - 1) }' "$work/vorn1-$d.txt")
    v8=$(awk '{ sub(/.*, 8 threads +/, ""); print $1 }' "$work/vorn8-$d.txt")
    f1=$(awk '{ print $6 }' "$work/faiss1-$d.txt")
    f8=$(awk '{ print $6 }' "$work/faiss8-$d.txt")
    awk -v d="$d" -v v1="$v1" -v f1="$f1" -v v8="$v8" -v f8="$f8" -v frac="$frac" 'BEGIN {
      printf "%-4s %10.3f %10.3f %8.3f %10.3f %10.3f %8.3f %12s\n", d, v1, f1, v1 / f1, v8, f8, v8 / f8, frac }'
  done
} | tee "$out"
echo "recorded in $out"
