#!/usr/bin/env bash
# Builds the dump reader's libFuzzer target with clang (ASan + UBSan) and runs it
# for a bounded time from the seed corpus. Fails on any crash, leak, sanitizer
# report, timeout or oversized allocation. Prints one line; the build's and the
# fuzzer's output go to build/logs/fuzz.log.
# Environment: VORN_FUZZ_SECONDS (default 60), VORN_FUZZ_BUILD (default build/fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/test-common.sh

seconds=${VORN_FUZZ_SECONDS:-60}
build=${VORN_FUZZ_BUILD:-build/fuzz}
suite="fuzz"
log=$(new_log fuzz)

fail() {
  failed "$suite" "$*" "$log"
  exit 1
}

# The clang whose sanitizer runtime scripts/deps.sh installs.
cxx=clang++
command -v "$cxx" >/dev/null ||
  fail "clang++ not found (install clang and its sanitizer runtime: bash scripts/deps.sh test)"

# R's headers declare Rf_error and Rf_warning; the test host defines them.
r_include=""
for dir in "${R_INCLUDE_DIR:-}" /usr/share/R/include /usr/lib/R/include; do
  if [ -n "$dir" ] && [ -f "$dir/R_ext/Error.h" ]; then r_include=$dir; break; fi
done
[ -n "$r_include" ] || fail "R's headers not found (install r-base-dev or set R_INCLUDE_DIR)"

mkdir -p "$build"
# The library's sources, as its CMake build takes them.
mapfile -t sources < <(cmake -DVORN_SRC="$PWD/src" -P cmake/VornSources.cmake)
[ ${#sources[@]} -gt 0 ] || fail "the library's sources could not be listed (cmake -P cmake/VornSources.cmake)"
"$cxx" -std=c++17 -g -O1 -Wall -Wextra \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer \
  -Isrc -Itests/cpp -isystem "$r_include" \
  "${sources[@]}" tests/cpp/test_host.cpp fuzz/dump_reader_fuzz.cpp \
  -o "$build/dump_reader_fuzz" >>"$log" 2>&1 ||
  fail "the fuzzer's build failed: $(first_line "$log" 'error:|undefined reference|cannot find')"

# New inputs go to a scratch corpus; the seeds in fuzz/corpus stay as they are.
work="$build/corpus"
rm -rf "$work" "$build/artifacts"
mkdir -p "$work" "$build/artifacts"

# A short text must not make the reader reserve much memory: any single
# allocation above 64 MB counts as a failure.
status=0
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$build/dump_reader_fuzz" "$work" fuzz/corpus \
    -dict=fuzz/dump.dict -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -rss_limit_mb=2048 -malloc_limit_mb=64 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/" >>"$log" 2>&1 || status=$?
if [ "$status" -ne 0 ] || ls "$build/artifacts/"* >/dev/null 2>&1; then
  fail "the dump reader fuzzer failed (status $status): $(
    first_line "$log" 'ERROR: |runtime error|deadly signal|Timeout')" "(inputs in $build/artifacts)"
fi
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
passed "$suite" "$seconds s, ${runs:-?} runs, no crash"
