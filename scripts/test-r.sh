#!/usr/bin/env bash
# Tests the R package vorn: builds it, installs it into a temporary library,
# runs its testthat tests there, checks under valgrind that the fatal road of
# get_NN_2Set leaks nothing, and runs R CMD check. Fails on any test failure,
# on any leak, and on any ERROR or WARNING of the check.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vorn-r.XXXXXX")
trap 'rm -rf "$work"' EXIT
lib="$work/lib"
mkdir -p "$lib"
export MAKEFLAGS="-j$(nproc)"

fail() {
  echo "test-r: $*" >&2
  exit 1
}

# Makevars lists the objects by hand: it must name every source of the library.
sources=$(cd src && find core tree search io host -name '*.cpp' | sed 's/\.cpp$/.o/' | sort)
listed=$(sed -n '/^OBJECTS/,/^$/p' src/Makevars | tr -d '\\' | tr ' ' '\n' |
         grep '\.o$' | grep -vx 'init.o' | sort)
if [ "$sources" != "$listed" ]; then
  diff <(echo "$sources") <(echo "$listed") >&2 || true
  fail "src/Makevars OBJECTS does not match the sources (< sources, > listed)"
fi
grep -qx '  init.o' src/Makevars || fail "src/Makevars OBJECTS lacks init.o"

echo "--- R CMD build"
tarball=$(bash scripts/r-tarball.sh "$work") || fail "R CMD build failed"

echo "--- R CMD INSTALL -l $lib"
R CMD INSTALL -l "$lib" "$tarball" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "R CMD INSTALL failed"; }

echo "--- testthat"
# NOT_CRAN: the tests that start worker processes run here, not on CRAN.
NOT_CRAN=true VORN_LIB="$lib" VORN_TESTS="$root/tests/testthat" Rscript -e '
  .libPaths(c(Sys.getenv("VORN_LIB"), .libPaths()))
  res <- as.data.frame(testthat::test_dir(Sys.getenv("VORN_TESTS"), package = "vorn",
                                          load_package = "installed", reporter = "summary",
                                          stop_on_failure = FALSE))
  failed <- sum(res$failed) + sum(res$error)
  cat(sprintf("testthat: %d tests, %d expectations, %d failed, %d skipped, %d warnings\n",
              nrow(res), sum(res$nb), failed, sum(res$skipped), sum(res$warning)))
  if (failed > 0 || sum(res$warning) > 0) quit(status = 1)
' || fail "testthat tests failed"

echo "--- valgrind: the fatal road of get_NN_2Set"
command -v valgrind >/dev/null || fail "valgrind not found (install valgrind)"
cat >"$work/fatal.R" <<'EOF'
.libPaths(c(Sys.getenv("VORN_LIB"), .libPaths()))
library(vorn)
set.seed(1)
data <- matrix(runif(3000), 1000, 3)
query <- matrix(runif(30), 10, 3)
# The standard search with k > numData, on both trees, many times over.
for (use_bd in 0:1) for (i in 1:20) {
  msg <- tryCatch(.C(vorn:::get_NN_2Set, as.double(data), as.double(query), 3L, 1000L, 10L,
                     1001L, 0, 1L, as.integer(use_bd), 0,
                     nnIndex = integer(10 * 1001), nnDist = double(10 * 1001)),
                  error = conditionMessage)
  stopifnot(identical(msg, "VORN: Requesting more near neighbors than data points"))
}
# And one complete call of every kind.
for (tree in c("kd", "bd")) for (search in c("standard", "priority", "radius"))
  invisible(knn_l1(data, query, k = 5, tree = tree, search = search, radius = 0.5))
EOF
VORN_LIB="$lib" R -d "valgrind --leak-check=full --show-leak-kinds=all --num-callers=40" \
  --vanilla -f "$work/fatal.R" >"$work/valgrind.log" 2>&1 ||
  { tail -40 "$work/valgrind.log" >&2; fail "the valgrind run failed"; }
# Every block still held that a call of get_NN_2Set made, other than the shared
# empty leaf, which lives by design until the process ends.
leaks=$(awk -v RS='==[0-9]+== \n' '/loss record/ && /get_NN_2Set/ && !/ensureTrivialLeaf/' \
          "$work/valgrind.log")
if [ -n "$leaks" ]; then
  echo "$leaks" >&2
  fail "get_NN_2Set leaves memory behind"
fi
grep -E 'definitely lost|indirectly lost|possibly lost' "$work/valgrind.log" | sed 's/^==[0-9]*== *//'
echo "valgrind: no block allocated by get_NN_2Set is left, apart from the shared empty leaf"

echo "--- R CMD check"
status=0
(cd "$work" && _R_CHECK_FORCE_SUGGESTS_=false R CMD check --no-manual --no-build-vignettes \
   "$tarball" >check.log 2>&1) || status=$?
grep -E '^\* .*\.\.\. (NOTE|WARNING|ERROR)' -A8 "$work/check.log" || true
summary=$(grep -E '^Status:' "$work/check.log" || echo "Status: unknown")
echo "R CMD check: $summary"
if [ $status -ne 0 ] || grep -qE 'ERROR|WARNING|unknown' <<<"$summary"; then
  tail -40 "$work/check.log" >&2
  fail "R CMD check reported problems"
fi
echo "test-r: all R tests passed"
