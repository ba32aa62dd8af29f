#!/usr/bin/env bash
# The main job: installs the R package vorn into ./.Rlib (for root and other
# users alike, leaving the system's libraries alone) and runs scripts/example.R,
# which finds L1 neighbours in datasets::quakes and shows a tree object (its
# picture and dump go to build/example).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/deps.sh example

lib="$root/.Rlib"
mkdir -p "$lib"
# Build from a copy, so that no object files are left in the source tree.
work=$(mktemp -d "${TMPDIR:-/tmp}/vorn-example.XXXXXX")
trap 'rm -rf "$work"' EXIT
tarball=$(bash scripts/r-tarball.sh "$work")
echo "Installing vorn into $lib"
MAKEFLAGS="-j$(nproc)" R CMD INSTALL -l "$lib" "$tarball" \
  >"$work/install.log" 2>&1 || {
  cat "$work/install.log" >&2
  exit 1
}
R_LIBS="$lib${R_LIBS:+:$R_LIBS}" Rscript scripts/example.R
