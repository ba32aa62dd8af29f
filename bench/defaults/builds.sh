#!/usr/bin/env bash
# The builds alone of versus.sh (the R tree object with its defaults against
# scipy's cKDTree with its defaults), each side in a fresh process, REPS
# times in turn; lines appended to OUT.csv in vs_r.R's fields, threads 0:
#
#   bash bench/defaults/builds.sh OUT.csv REPS [N...]
#
# n = 1e5, 1e6 and 1e7 (or the N given), d = 4, 8, 16, uniform and clustered.
# Expects what versus.sh expects.
set -euo pipefail
cd "$(dirname "$0")/../.."
B=${BUILD:-build-defaults} out=$1 reps=$2
shift 2
sizes=${*:-1e5 1e6 1e7}
[ -n "${RLIB:-}" ] && export R_LIBS=$RLIB
data=$B/builds
mkdir -p "$data"
for n in $sizes; do
  for d in 4 8 16; do
    for dist in uniform clustered; do
      for layout in col row; do
        "$B/gen" "$dist" "$n" "$d" 0 "$layout" "$data/x.$layout"
        "$B/gen" "$dist" 1 "$d" 1 "$layout" "$data/q.$layout"
      done
      for ((r = 0; r < reps; r++)); do
        Rscript bench/defaults/vs_r.R "$data/x.col" "$data/q.col" "$n" "$d" 1 "$dist" >> "$out"
        /usr/bin/python3 bench/defaults/vs_scipy.py "$data/x.row" "$data/q.row" "$n" "$d" 1 \
          "$dist" >> "$out"
      done
      rm -f "$data"/x.* "$data"/q.*
    done
  done
done
