#!/usr/bin/env bash
# Profiles one benchmark row on one case, to find where VORN spends its time.
#
#   bash bench/profile.sh "host kd std" uniform 100000 8 10 [queries]
#
# Uses perf's cpu-clock sampling when perf can record (time, cache misses
# included), else callgrind (instruction counts, collected inside get_NN_2Set
# and the library's searches only). The benchmark must be built first
# (bash scripts/bench.sh --quick). Output: a report file under $BUILD/profile/.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${VORN_BENCH_BUILD:-build-bench}"
[ $# -ge 5 ] || { sed -n 2,10p "$0"; exit 2; }
row="$1" data="$2" n="$3" d="$4" k="$5" queries="${6:-10000}"
bin="$BUILD/vorn_bench"
[ -x "$bin" ] || { echo "profile.sh: build the benchmark first (bash scripts/bench.sh --quick)" >&2; exit 1; }
out="$BUILD/profile"
mkdir -p "$out"
tag="$(echo "$row-$data-n$n-d$d-k$k" | tr ' ' '-')"
args=(--runs 1 --no-scaling --rows "$row" --data "$data" --n "$n" --d "$d" --k "$k" --queries "$queries")

if perf record -e cpu-clock -o /dev/null true >/dev/null 2>&1; then
  perf record -e cpu-clock -F 4000 -o "$out/$tag.perf" "$bin" "${args[@]}" >/dev/null 2>&1
  perf report -i "$out/$tag.perf" --no-children --sort dso,symbol 2>/dev/null |
    grep -v "^#" | grep "%" | sed -E "s/[[:space:]]+-[[:space:]]+-[[:space:]]*$//" > "$out/$tag.txt"
else
  case "$row" in
    host*) collect=get_NN_2Set ;;
    *) collect='QELkd_tree::*' ;;
  esac
  valgrind --tool=callgrind --callgrind-out-file="$out/$tag.callgrind" --toggle-collect="$collect" \
    "$bin" "${args[@]}" >/dev/null 2>&1
  callgrind_annotate "$out/$tag.callgrind" > "$out/$tag.txt"
fi
head -30 "$out/$tag.txt"
echo "profile.sh: full report in $out/$tag.txt"
