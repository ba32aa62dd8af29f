#!/usr/bin/env bash
# Counts alone against all-within lists (bench/jobs/counts.R) at about 20, 100
# and 1000 points per query, n = 1e6, uniform and clustered, d = 4 and 8.
#
#   bash bench/jobs/bench-counts.sh [--threads T] [--lib RLIB]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
threads=8
lib=""
while [ $# -gt 0 ]; do
  case "$1" in
    --threads) threads=$2; shift 2 ;;
    --lib) lib=$2; shift 2 ;;
    *) echo "bench-counts.sh: unknown option '$1'" >&2; exit 2 ;;
  esac
done
if [ -n "$lib" ]; then export R_LIBS="$lib${R_LIBS:+:$R_LIBS}"; fi
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT

echo "n=1e6 threads=$threads $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg); $(date -u +%F)"
for d in 4 8; do Rscript "$here/jobs.R" data "$data" 1e6 "$d"; done
for kind in uniform clustered; do
  for d in 4 8; do Rscript "$here/counts.R" "$data" "$kind" "$d" "$threads"; done
done
echo "load $(cut -d' ' -f1-3 /proc/loadavg)"
