#!/usr/bin/env bash
# The neighbour jobs of the R package against scipy's cKDTree (p = 1) on the
# same data: self-join k = 10, all within a radius of about 20 neighbours for
# 1e5 queries, counts alone for the same, and pairs within such a radius on
# 1e5 points; uniform and clustered, d = 4 and 8. Each job runs in a process
# of its own, so that the peak resident size /usr/bin/time reports is that
# job's (data and tree included).
#
#   bash bench/jobs/bench-jobs.sh [--n N] [--threads T] [--lib RLIB]
# RLIB: where vorn is installed (default: R's own library path). Needs
# Debian's python3-scipy.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
n=1e6
threads=8
lib=""
while [ $# -gt 0 ]; do
  case "$1" in
    --n) n=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --lib) lib=$2; shift 2 ;;
    *) echo "bench-jobs.sh: unknown option '$1'" >&2; exit 2 ;;
  esac
done
if [ -n "$lib" ]; then export R_LIBS="$lib${R_LIBS:+:$R_LIBS}"; fi
python=/usr/bin/python3
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT

echo "n=$n threads=$threads $(nproc) cores; $(date -u +%F)"
for d in 4 8; do Rscript "$here/jobs.R" data "$data" "$n" "$d"; done
# run TOOL ARGS...: one job, its line and its peak resident size in MB.
run() {
  local out peak
  out=$( { /usr/bin/time -f "peak %M" "$@" 2>&1; } )
  peak=$(echo "$out" | sed -n 's/^peak //p')
  echo "$(echo "$out" | grep -v '^peak ') peak $((peak / 1024)) MB"
}
for kind in uniform clustered; do
  for d in 4 8; do
    for job in selfknn within count pairs; do
      run Rscript "$here/jobs.R" "$job" "$data" "$kind" "$d" "$threads"
      run "$python" "$here/jobs_scipy.py" "$job" "$data" "$kind" "$d" "$threads"
    done
  done
done
