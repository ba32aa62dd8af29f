#!/usr/bin/env bash
# Runs every test of the project: C++ unit tests (plain and sanitized), the R
# package's tests and check, the Windows build under Wine, and the dump fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test

status=0
for suite in cpp r windows fuzz; do
  echo "=== test-$suite ==="
  if bash "scripts/test-$suite.sh"; then
    echo "=== test-$suite: ok ==="
  else
    echo "=== test-$suite: FAILED ===" >&2
    status=1
  fi
done
exit $status
