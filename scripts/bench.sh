#!/usr/bin/env bash
# Builds the benchmark (bench/) and runs it: VORN against nanoflann and FLANN on
# the same generated data, single-threaded (but --threads), with R's compiler flags.
#
#   bash scripts/bench.sh            # full matrix but n=1e6 x d=16, growth with n, peak memory (~11 min)
#   bash scripts/bench.sh --all      # the same with n=1e6 x d=16 too (several minutes more)
#   bash scripts/bench.sh --quick    # a few small cases (under a minute)
#   bash scripts/bench.sh --memory   # only the peak-memory comparison
#   bash scripts/bench.sh --threads  # thread scaling, T = 1, 2, 4, 8, on all cores (~6 min)
#   bash scripts/bench.sh --t1 REV   # one thread: this library against the one of commit REV
#   bash scripts/bench.sh --r        # the R package's tree object against the library's tree
#   bash scripts/bench.sh --visits   # points visited and ns per point visited: kd/bd, std/pri, nanoflann (~4 min)
#   bash scripts/bench.sh --visits --bucket 10   # the same, the library's kd-tree at bucket size 10 against FLANN leaf 10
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

# One thread, this library against an older one (git revision $1): the legacy
# searches of both and this one's batch at one thread, on the same trees. The
# two libraries clash in one process, so their vorn_t1 processes run
# alternately on one CPU, several rounds; the table takes the medians.
t1() {
  local rev="$1" rounds="${T1_ROUNDS:-7}" old="$BUILD-old"
  local src="$old/src-$(git rev-parse --short "$rev")"
  if [ ! -d "$src" ]; then
    mkdir -p "$src.tmp"
    git archive "$rev" src | tar -x -C "$src.tmp"
    mv "$src.tmp/src" "$src" && rmdir "$src.tmp"
  fi
  cmake -S bench -B "$old" -DBENCH_CXXFLAGS="$flags" -DVORN_SRC="$PWD/$src" >/dev/null
  cmake --build "$old" -j"$(nproc)" --target vorn_t1 >/dev/null
  local out="$BUILD/t1-runs.txt"
  : > "$out"
  # d = 8 costs about four times d = 4 per query; fewer queries keep rounds short.
  for round in $(seq "$rounds"); do
    for tree in kd bd; do
      for dq in 4:4000 8:500; do
        local args=(--tree "$tree" --d "${dq%:*}" --queries "${dq#*:}" --runs 5)
        # Which library goes first alternates between rounds.
        local order=(old new)
        if [ $((round % 2)) -eq 0 ]; then order=(new old); fi
        for lib in "${order[@]}"; do
          local exe="$BUILD/vorn_t1"
          if [ "$lib" = old ]; then exe="$old/vorn_t1"; fi
          "${run[@]}" "$exe" "${args[@]}" | sed "s/^/$lib /" >> "$out"
        done
      done
    done
  done
  echo "== One thread, n=1e6 uniform, k=10, bucket size 1: this library / $rev's ($rounds rounds, one CPU) =="
  echo "Seconds: median over the rounds of each process's best of 5 runs (d=4: 4000 queries, d=8: 500);"
  echo "spread: (slowest - fastest) / median of the old library's rounds, the noise to read the ratios against."
  awk -f bench/reports/t1.awk "$out"
}

# The R tree object beside the library's own tree: n = 1e6, d = 4, one tree
# queried with 10 batches of 10,000 queries on one thread, and the memory each
# takes. The package is installed into a library of the benchmark's own.
r_object() {
  local lib="$BUILD/Rlib" work
  mkdir -p "$lib"
  work=$(mktemp -d "${TMPDIR:-/tmp}/vorn-bench-r.XXXXXX")
  bash scripts/r-tarball.sh "$work" >"$work/tarball"
  R CMD INSTALL -l "$lib" "$(cat "$work/tarball")" >"$BUILD/r-install.log" 2>&1
  rm -rf "$work"
  local native r
  native=$("${run[@]}" "$bin" --rss tree --n 1000000 --d 4)
  r=$(R_LIBS="$lib" "${run[@]}" Rscript bench/r/bench-r.R --n 1e6 --d 4)
  echo "$native"
  echo "$r"
  awk -v a="$native" -v b="$r" -f bench/reports/r-object.awk
}

case "${1:-}" in
  --memory) memory ;;
  --r) r_object ;;
  # Scaling over threads needs the cores the single-threaded runs are kept off.
  --threads) "$bin" "$@" --csv "$BUILD/bench-threads.csv" ;;
  --t1) t1 "${2:?--t1 needs a git revision (the older library)}" ;;
  --quick) "${run[@]}" "$bin" "$@" --csv "$BUILD/bench-results.csv" ;;
  --visits) "${run[@]}" "$bin" "$@" ;;
  *)
    status=0
    "${run[@]}" "$bin" "$@" --csv "$BUILD/bench-results.csv" || status=$?
    if [ $# -eq 0 ] || [ "$*" = "--all" ]; then memory; fi
    exit $status
    ;;
esac
