#!/usr/bin/env bash
# Builds the dump reader's libFuzzer target with clang (ASan + UBSan) and runs it
# for a bounded time from the seed corpus. Fails on any crash, leak, sanitizer
# report, timeout or oversized allocation.
# Environment: VORN_FUZZ_SECONDS (default 60), VORN_FUZZ_BUILD (default build/fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${VORN_FUZZ_SECONDS:-60}
build=${VORN_FUZZ_BUILD:-build/fuzz}

cxx=""
for c in clang++-14 clang++; do
  if command -v "$c" >/dev/null; then cxx=$c; break; fi
done
if [ -z "$cxx" ]; then
  echo "test-fuzz: clang++ not found (install clang and libclang-rt-14-dev)" >&2
  exit 1
fi

# R's headers declare Rf_error and Rf_warning; the test host defines them.
r_include=""
for dir in "${R_INCLUDE_DIR:-}" /usr/share/R/include /usr/lib/R/include; do
  if [ -n "$dir" ] && [ -f "$dir/R_ext/Error.h" ]; then r_include=$dir; break; fi
done
if [ -z "$r_include" ]; then
  echo "test-fuzz: R's headers not found (install r-base-dev or set R_INCLUDE_DIR)" >&2
  exit 1
fi

mkdir -p "$build"
# The library without the R entry points, which the fuzzer does not call.
mapfile -t sources < <(find src/core src/tree src/search src/io -name '*.cpp' | sort)
"$cxx" -std=c++17 -g -O1 -Wall -Wextra \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer \
  -Isrc -Itests/cpp -isystem "$r_include" \
  "${sources[@]}" tests/cpp/test_host.cpp fuzz/dump_reader_fuzz.cpp \
  -o "$build/dump_reader_fuzz"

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
    -artifact_prefix="$build/artifacts/" >"$build/fuzz.log" 2>&1 || status=$?
if [ "$status" -ne 0 ] || ls "$build/artifacts/"* >/dev/null 2>&1; then
  tail -n 60 "$build/fuzz.log"
  echo "test-fuzz: the dump reader fuzzer failed (status $status); inputs in $build/artifacts" >&2
  exit 1
fi
grep -E '^Done|^stat::(number_of_executed_units|peak_rss_mb)' "$build/fuzz.log" || true
echo "test-fuzz: no failure in $seconds s (log: $build/fuzz.log)"
