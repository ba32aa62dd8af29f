#!/usr/bin/env bash
# Benchmarks sharded trees on local PSOCK clusters of 1, 2 and 4 workers
# (bench/cluster/bench-cluster.R): installs the package into a temporary
# library, runs the benchmark and records its output in
# bench/results/cluster-<commit>.txt. Arguments go to the R script, e.g.
#
#   bash scripts/bench-cluster.sh                     # n = 4e6, d = 4 and 8 (about 15 minutes)
#   bash scripts/bench-cluster.sh --n 1e5 --d 4       # a quick look, recorded all the same
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d "${TMPDIR:-/tmp}/vorn-bench-cluster.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lib" bench/results

tarball=$(bash scripts/r-tarball.sh "$work")
R CMD INSTALL -l "$work/lib" "$tarball" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; exit 1; }

out="bench/results/cluster-$(git rev-parse --short HEAD).txt"
R_LIBS="$work/lib" Rscript bench/cluster/bench-cluster.R "$@" | tee "$out"
echo "recorded in $out"
