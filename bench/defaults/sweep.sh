#!/usr/bin/env bash
# The bucket-size sweep of the R tree object (buckets.R) over generated data,
# k = 10, written to OUTDIR/sweep-T1.csv and OUTDIR/sweep-T8.csv:
#
#   bash bench/defaults/sweep.sh OUTDIR
#
# One thread: n = 1e5 and 1e6 at d = 2, 4, 8, 16 on uniform, clustered and
# near-surface data, and n = 1e7 at d = 4 and 8 (uniform, clustered), four
# cases side by side (one thread each, on a machine of more than eight cores).
# Eight threads: n = 1e6, the same data, one case at a time. Queries: 10,000,
# but at d = 16 (where one query reads a large part of the data) 1,000 at
# n = 1e5 and 200 at n = 1e6. Expects the package installed in $RLIB (or the
# default library) and gen built in $BUILD (see bench/README.md).
set -euo pipefail
cd "$(dirname "$0")/../.."
export B=${BUILD:-build-defaults} OUT=$1
mkdir -p "$B/data" "$OUT"
[ -n "${RLIB:-}" ] && export R_LIBS=$RLIB

# A generated set, written under another name first: parallel cases share sets.
make_points() {
  [ -f "$5" ] && return
  "$B/gen" "$1" "$2" "$3" "$4" col "$5.$$" && mv -f "$5.$$" "$5"
}
export -f make_points

# One case: DIST N D THREADS REPS BUCKETS, appended to OUT/sweep-T$THREADS.csv.
run_case() {
  local dist=$1 n=$2 d=$3 threads=$4 reps=$5 buckets=$6 nq=10000
  if [ "$d" = 16 ]; then if [ "$n" = 1e5 ]; then nq=1000; else nq=200; fi; fi
  local x=$B/data/$dist-$n-$d.bin q=$B/data/$dist-q$nq-$d.bin
  make_points "$dist" "$n" "$d" 0 "$x"
  make_points "$dist" "$nq" "$d" 1 "$q"
  local line
  line=$(Rscript bench/defaults/buckets.R "$x" "$q" "$n" "$d" "$nq" "$dist" --threads "$threads" \
    --buckets "$buckets" --reps "$reps")
  # One write per case keeps parallel cases' lines whole.
  echo "$line" >> "$OUT/sweep-T$threads.csv"
  # The n = 1e7 sets take 320 MB and more on disk.
  if [ "$n" = 1e7 ]; then rm -f "$x"; fi
}
export -f run_case

all=1,2,3,4,6,8,12,16,24,32
{
  for d in 8 4; do for dist in uniform clustered; do echo "$dist 1e7 $d 1 1 1,2,4,8,12,16,24,32"; done; done
  for dist in uniform clustered surface; do
    for d in 16 8 4 2; do for n in 1e6 1e5; do
      reps=3; [ "$d:$n" = 16:1e6 ] && reps=1
      echo "$dist $n $d 1 $reps $all"
    done; done
  done
} | xargs -P 4 -L 1 bash -c 'run_case "$@"' _
for dist in uniform clustered surface; do
  for d in 16 8 4 2; do
    reps=3; [ "$d" = 16 ] && reps=1
    run_case "$dist" 1e6 "$d" 8 "$reps" "$all"
  done
done
