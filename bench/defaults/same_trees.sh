#!/usr/bin/env bash
# Checks that this checkout builds exactly the trees another commit (main by
# default) builds: installs both into build-same/, writes every tree of
# same_trees.R with each, and compares the files byte for byte.
#
#   bash bench/defaults/same_trees.sh [COMMIT]
set -euo pipefail
cd "$(dirname "$0")/../.."
base=${1:-main} dir=$PWD/build-same
rm -rf "$dir"
mkdir -p "$dir/lib-here" "$dir/lib-base" "$dir/src-base"
git archive "$base" | tar -x -C "$dir/src-base"
R CMD INSTALL --preclean --no-test-load -l "$dir/lib-here" . > "$dir/install-here.log" 2>&1
R CMD INSTALL --preclean --no-test-load -l "$dir/lib-base" "$dir/src-base" \
  > "$dir/install-base.log" 2>&1
Rscript bench/defaults/same_trees.R "$dir/lib-here" "$dir/here"
Rscript bench/defaults/same_trees.R "$dir/lib-base" "$dir/base"
if diff -r -q "$dir/base" "$dir/here"; then
  echo "same trees: $(ls "$dir/here" | wc -l) files identical to $base's"
else
  echo "same trees: files differ from $base's" >&2
  exit 1
fi
