#!/usr/bin/env bash
# Builds libvorn.so and the unit tests twice, plain and under ASan + UBSan, runs
# both, and checks that the shared library exports the interface.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs"

cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=ON >/dev/null
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/sanitize --output-on-failure -j "$jobs"

# Native callers link against these names: they must stay visible in the .so.
lib=build/release/libvorn.so
exported=$(nm -D --defined-only "$lib" | awk '{print $3}' | c++filt)
for name in qelDist qelAllocPts qelDeallocPts qelError qelMaxPtsVisit QELptsVisited \
            QELmaxPtsVisited KD_TRIVIAL get_NN_2Set QELbruteForce::qelkSearch \
            QELkd_tree::qelkPriSearch QELbd_tree::QELbd_tree QELkdPointMK QELprBoxPQ \
            QELkdFRPtsInRange qelBox2Bnds sl_midpt_split qelClose QELsampStat::stdDev; do
  if ! grep -q -- "$name" <<<"$exported"; then
    echo "libvorn.so does not export $name" >&2
    exit 1
  fi
done
echo "libvorn.so exports the library interface"
