#!/usr/bin/env bash
# Checks that every C++ file of the library, its tests, the benchmark, their
# point generators, the fuzzer and the Windows smoke test is formatted as
# .clang-format says. Prints one line: the count, or the files that differ;
# clang-format's own report of each difference goes to build/logs/format.log.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/test-common.sh
suite="format"
log=$(new_log format)
# Names of differing files shown on the line; the log has them all.
shown=8

if ! command -v clang-format >/dev/null; then
  failed "$suite" "clang-format not found (apt-get install clang-format)" "$log"
  exit 1
fi
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- src tests bench datagen fuzz windows |
                     grep -E '\.(cpp|h|hpp|cc)$' | sort)
differ=()
for file in "${files[@]}"; do
  [ -f "$file" ] || continue
  clang-format --style=file --dry-run -Werror "$file" >>"$log" 2>&1 || differ+=("$file")
done
if [ ${#differ[@]} -eq 0 ]; then
  passed "$suite" "$(plural "${#files[@]}" "C++ file") formatted as .clang-format says ($(clang-format --version | sed 's/.*version \([0-9.]*\).*/clang-format \1/'))"
  exit 0
fi
printf '%s\n' "${differ[@]}" >>"$log"
more=""
[ ${#differ[@]} -le $shown ] || more=" and $((${#differ[@]} - shown)) more"
failed "$suite" "$(plural "${#differ[@]}" file) of ${#files[@]} differ from .clang-format: ${differ[*]:0:$shown}$more (clang-format -i FILE formats one)" "$log"
exit 1
