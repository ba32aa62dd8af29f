#!/usr/bin/env bash
# Builds libvorn.so and the unit tests three times and runs them: plain (then
# checks that the shared library exports the interface), under ASan + UBSan,
# and under TSan (the threaded tests). One line per build; full logs in
# build/logs/cpp-*.log.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/test-common.sh
jobs=$(nproc)

# The threaded tests carry this ctest label (tests/cpp/CMakeLists.txt).
threaded=(-L threaded)
# What the builds and test runs start under (see tsan).
prefix=()

# build SUITE LOG DIR CMAKE_ARGS...: configures and builds DIR.
build() {
  local suite=$1 log=$2 dir=$3
  shift 3
  if "${prefix[@]}" cmake -S . -B "$dir" "$@" >>"$log" 2>&1 &&
     "${prefix[@]}" cmake --build "$dir" -j "$jobs" >>"$log" 2>&1; then
    return 0
  fi
  failed "$suite" "the build failed: $(first_line "$log" '(error|Error)( at|:)|undefined reference')" "$log"
  return 1
}

# run_tests SUITE LOG DIR CTEST_ARGS...: runs the tests of DIR and sets
# $total to their number, or reports which failed and the first fault.
run_tests() {
  local suite=$1 log=$2 dir=$3
  shift 3
  if "${prefix[@]}" ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@" >>"$log" 2>&1; then
    total=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$log" | tail -n 1)
    return 0
  fi
  local counts names fault
  counts=$(sed -n 's/.* \([0-9]*\) tests failed out of \([0-9]*\)$/\1 of \2 tests failed/p' "$log" | tail -n 1)
  names=$(sed -n '/The following tests FAILED:/,$ s/^[[:space:]]*[0-9]* - \(.*\) (.*)$/\1/p' "$log" |
          head -n 5 | paste -sd ' ' -)
  # A sanitizer's summary names the fault and its place; else the first sign.
  fault=$(first_line "$log" '^SUMMARY: [A-Za-z]+Sanitizer')
  [ -n "$fault" ] || fault=$(first_line "$log" 'Sanitizer|runtime error|: Failure$')
  failed "$suite" "${counts:-ctest failed}${names:+: $names}${fault:+ ($fault)}" "$log"
  return 1
}

release() {
  local suite="cpp (release)" log
  log=$(new_log cpp-release)
  build "$suite" "$log" build/release -DCMAKE_BUILD_TYPE=Release || return 1
  run_tests "$suite" "$log" build/release || return 1
  # Native callers link against these names: they must stay visible in the .so.
  local exported=build/release/exported-names.txt missing
  nm -D --defined-only build/release/libvorn.so | awk '{print $3}' | c++filt >"$exported"
  missing=$(missing_export "$exported")
  if [ -n "$missing" ]; then
    failed "$suite" "$(plural "$total" test) passed, but libvorn.so does not export $missing" "$log"
    return 1
  fi
  passed "$suite" "$(plural "$total" test) passed, libvorn.so exports the library interface"
}

asan_ubsan() {
  local suite="cpp (asan+ubsan)" log
  log=$(new_log cpp-asan-ubsan)
  build "$suite" "$log" build/sanitize -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=ON || return 1
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    run_tests "$suite" "$log" build/sanitize || return 1
  passed "$suite" "$(plural "$total" test) passed"
}

tsan() {
  local suite="cpp (tsan)" log count
  log=$(new_log cpp-tsan)
  # GCC's TSan runtime aborts ("unexpected memory mapping") on kernels that
  # randomise mappings more widely than it expects; without address space
  # randomisation it maps where it expects. Containers may forbid turning it
  # off: then the tests run as they are.
  local prefix=()
  if setarch "$(uname -m)" -R true 2>/dev/null; then prefix=(setarch "$(uname -m)" -R); fi
  build "$suite" "$log" build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_TSAN=ON ||
    return 1
  count=$(ctest --test-dir build/tsan -N "${threaded[@]}" | sed -n 's/^Total Tests: //p')
  if [ "${count:-0}" -eq 0 ]; then
    passed "$suite" "no threaded tests"
    return 0
  fi
  # Any report fails the test it comes from: the first ends that process.
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    run_tests "$suite" "$log" build/tsan "${threaded[@]}" || return 1
  passed "$suite" "$(plural "$total" "threaded test") passed"
}

status=0
release || status=1
asan_ubsan || status=1
tsan || status=1
exit $status
