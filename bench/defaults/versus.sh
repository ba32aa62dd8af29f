#!/usr/bin/env bash
# The R tree object with its defaults (vs_r.R) against scipy's cKDTree with
# its defaults (vs_scipy.py), side by side on the same generated points, k = 10,
# one thread and eight, one process at a time; lines appended to OUT.csv:
#
#   bash bench/defaults/versus.sh OUT.csv [N...]
#
# n = 1e5, 1e6 and 1e7 (or the N given), d = 4, 8, 16, uniform and clustered
# data. Queries: 10,000, but 1,000 at d = 16, where one query reads a large part
# of the data. Expects the package installed in $RLIB (or the default library),
# gen built in $BUILD, and Debian's python3-scipy (hence /usr/bin/python3).
set -euo pipefail
cd "$(dirname "$0")/../.."
B=${BUILD:-build-defaults} out=$1
shift
sizes=${*:-1e5 1e6 1e7}
[ -n "${RLIB:-}" ] && export R_LIBS=$RLIB
data=$B/versus
mkdir -p "$data"
for n in $sizes; do
  for d in 4 8 16; do
    for dist in uniform clustered; do
      nq=10000
      [ "$d" = 16 ] && nq=1000
      for layout in col row; do
        "$B/gen" "$dist" "$n" "$d" 0 "$layout" "$data/x.$layout"
        "$B/gen" "$dist" "$nq" "$d" 1 "$layout" "$data/q.$layout"
      done
      Rscript bench/defaults/vs_r.R "$data/x.col" "$data/q.col" "$n" "$d" "$nq" "$dist" 1 8 >> "$out"
      /usr/bin/python3 bench/defaults/vs_scipy.py "$data/x.row" "$data/q.row" "$n" "$d" "$nq" \
        "$dist" 1 8 >> "$out"
      rm -f "$data"/x.* "$data"/q.*
    done
  done
done
