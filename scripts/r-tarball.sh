#!/usr/bin/env bash
# Builds the R package's source tarball in the directory given, from a copy of
# just the package's files, so that build trees and other checkouts in the
# repository are never copied along. Prints the tarball's path.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: r-tarball.sh OUTPUT_DIR}
pkg="$out/vorn"
mkdir -p "$pkg/tests"
cp -R "$root/DESCRIPTION" "$root/NAMESPACE" "$root/.Rbuildignore" "$root/R" "$root/man" "$pkg/"
cp -R "$root/tests/testthat" "$root/tests/testthat.R" "$pkg/tests/"
cp -R "$root/src" "$pkg/src"
find "$pkg/src" \( -name '*.o' -o -name '*.so' -o -name '*.dll' \) -delete
(cd "$out" && R CMD build --no-build-vignettes vorn >build.log 2>&1) || {
  cat "$out/build.log" >&2
  exit 1
}
ls "$out"/vorn_*.tar.gz
