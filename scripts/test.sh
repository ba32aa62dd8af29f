#!/usr/bin/env bash
# Runs every test of the project: the C++ files' format, C++ unit tests (plain,
# under ASan + UBSan, and the threaded ones under TSan), the R package's tests,
# valgrind run and check, the Windows build under Wine, and the dump fuzzer. Prints one line per suite,
# with its counts, or its failure line and the path of its full log; the full
# logs of this run are in build/logs. Exits non-zero if any suite failed.
set -euo pipefail
cd "$(dirname "$0")/.."
rm -rf build/logs
mkdir -p build/logs
bash scripts/deps.sh test "$PWD/build/logs/deps.log"

status=0
for suite in format cpp r windows fuzz; do
  bash "scripts/test-$suite.sh" || status=1
done
exit $status
