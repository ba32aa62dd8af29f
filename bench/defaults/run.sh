#!/usr/bin/env bash
# Measures the tree objects' defaults: builds the point generator and installs
# the package into build-defaults/, then runs the bucket-size sweep and the
# comparison with scipy's cKDTree (speed, and memory: what the build adds and
# the peak resident size of each process), and prints their tables.
#
#   bash bench/defaults/run.sh [sweep|versus|builds]...   (default: sweep versus)
#
# The sweep takes about 15 minutes, the comparison about 20, on 15 cores;
# builds (the builds alone, 3 runs each) about 25.
set -euo pipefail
cd "$(dirname "$0")/../.."
export BUILD=build-defaults RLIB=$PWD/build-defaults/lib
mkdir -p "$BUILD" "$RLIB"
g++ -O2 -std=c++17 -Wall -Wextra -I. bench/defaults/gen.cpp datagen/generated_points.cpp \
  -o "$BUILD/gen"
R CMD INSTALL --preclean --no-test-load -l "$RLIB" . > "$BUILD/install.log" 2>&1
for step in ${*:-sweep versus}; do
  case $step in
    sweep)
      rm -rf "$BUILD/sweep"
      bash bench/defaults/sweep.sh "$BUILD/sweep"
      Rscript bench/defaults/table.R "$BUILD"/sweep/sweep-T*.csv ;;
    versus)
      rm -f "$BUILD/versus.csv"
      bash bench/defaults/versus.sh "$BUILD/versus.csv"
      Rscript bench/defaults/versus.R "$BUILD/versus.csv" ;;
    builds)
      rm -f "$BUILD/builds.csv"
      bash bench/defaults/builds.sh "$BUILD/builds.csv" 3
      Rscript bench/defaults/builds.R "$BUILD/builds.csv" ;;
    *) echo "run.sh: unknown step '$step' (sweep, versus or builds)" >&2; exit 2 ;;
  esac
done
