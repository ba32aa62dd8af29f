#!/usr/bin/env bash
# Builds the benchmark (bench/) and runs it: VORN against nanoflann and FLANN on
# the same generated data, single-threaded, with R's compiler flags.
#
#   bash scripts/bench.sh            # full matrix but n=1e6 x d=16, growth with n, peak memory (~11 min)
#   bash scripts/bench.sh --all      # the same with n=1e6 x d=16 too (several minutes more)
#   bash scripts/bench.sh --quick    # a few small cases (under a minute)
#   bash scripts/bench.sh --memory   # only the peak-memory comparison
#   bash scripts/bench.sh --data uniform --n 100000 --d 4 --k 1 --rows host,nanoflann
#
# Installs the Debian packages it needs when they are missing (scripts/deps.sh).
# The table goes to standard output, a CSV of it to $BUILD/bench-results.csv.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${VORN_BENCH_BUILD:-build-bench}"

bash scripts/deps.sh bench
memory_tool=/usr/bin/time

# R builds packages with these flags; without R, the same -O2 set it uses.
flags="-g -O2 -fstack-protector-strong -D_FORTIFY_SOURCE=2"
if command -v R >/dev/null 2>&1; then flags="$(R CMD config CXXFLAGS)"; fi
cmake -S bench -B "$BUILD" -DBENCH_CXXFLAGS="$flags" >/dev/null
cmake --build "$BUILD" -j"$(nproc)" >/dev/null
bin="$BUILD/vorn_bench"

# The benchmark is single-threaded: held on one CPU it is not moved between
# cores mid-run, which on a shared machine halves the spread between repeats.
run=()
if command -v taskset >/dev/null 2>&1; then run=(taskset -c "$(($(nproc) - 1))"); fi

# Peak resident memory of one process that makes one get_NN_2Set call against
# one that builds and searches nanoflann's leaf-size-1 tree over the same data.
memory() {
  local n=1000000
  echo
  echo "== Peak resident memory, n=$n, uniform, k=10, 10000 queries (one process each) =="
  printf '%-4s %14s %16s %7s\n' d "get_NN_2Set MB" "nanoflann1 MB" ratio
  for d in 2 4 8; do
    local kb=()
    for job in host nanoflann; do
      kb+=("$("$memory_tool" -v "${run[@]}" "$bin" --rss "$job" --n "$n" --d "$d" 2>&1 >/dev/null |
               awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}')")
    done
    awk -v d="$d" -v h="${kb[0]}" -v f="${kb[1]}" \
      'BEGIN { printf "%-4s %14.1f %16.1f %7.2f\n", d, h / 1024, f / 1024, h / f }'
  done
}

case "${1:-}" in
  --memory) memory ;;
  --quick) "${run[@]}" "$bin" "$@" --csv "$BUILD/bench-results.csv" ;;
  *)
    status=0
    "${run[@]}" "$bin" "$@" --csv "$BUILD/bench-results.csv" || status=$?
    if [ $# -eq 0 ] || [ "$*" = "--all" ]; then memory; fi
    exit $status
    ;;
esac
