#!/usr/bin/env bash
# Tests the R package vorn: builds it, installs it into a temporary library,
# runs its testthat tests there, checks under valgrind that the fatal road of
# get_NN_2Set leaks nothing, and runs R CMD check. Fails on any test failure,
# on any leak, and on any ERROR or WARNING of the check. One line per suite;
# full logs in build/logs/r-*.log.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/test-common.sh
root=$(pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vorn-r.XXXXXX")
trap 'rm -rf "$work"' EXIT
lib="$work/lib"
mkdir -p "$lib"
export MAKEFLAGS="-j$(nproc)"

# The package itself: its object list, its tarball, its installation. Nothing
# else can run without it.
install_package() {
  local suite="r (install)" log
  log=$(new_log r-install)
  local problem
  problem=$(makevars_problem)
  if [ -n "$problem" ]; then
    failed "$suite" "$problem" "$log"
    return 1
  fi
  if ! tarball=$(bash scripts/r-tarball.sh "$work" 2>>"$log"); then
    failed "$suite" "R CMD build failed: $(first_line "$log" 'ERROR|Error')" "$log"
    return 1
  fi
  if ! R CMD INSTALL -l "$lib" "$tarball" >>"$log" 2>&1; then
    failed "$suite" "R CMD INSTALL failed: $(first_line "$log" 'error:|ERROR|Error')" "$log"
    return 1
  fi
}

# testthat_failure LOG: the heading of the first failing test in LOG, as
# "Failure ('test-x.R:12'): what it tests", or nothing.
testthat_failure() {
  first_line "$1" '^[[:space:]]*── ([0-9]+\. )?(Failure|Error|Warning) ' | sed -e 's/^── \([0-9]*\. \)\{0,1\}//' -e 's/ ─*$//'
}

testthat() {
  local suite="r (testthat)" log
  log=$(new_log r-testthat)
  # NOT_CRAN: the tests that start worker processes run here, not on CRAN.
  if NOT_CRAN=true VORN_LIB="$lib" VORN_TESTS="$root/tests/testthat" Rscript -e '
    .libPaths(c(Sys.getenv("VORN_LIB"), .libPaths()))
    res <- as.data.frame(testthat::test_dir(Sys.getenv("VORN_TESTS"), package = "vorn",
                                            load_package = "installed", reporter = "summary",
                                            stop_on_failure = FALSE))
    failed <- sum(res$failed) + sum(res$error)
    cat(sprintf("testthat: %d tests, %d expectations, %d failed, %d skipped, %d warnings\n",
                nrow(res), sum(res$nb), failed, sum(res$skipped), sum(res$warning)))
    if (failed > 0 || sum(res$warning) > 0) quit(status = 1)
  ' >>"$log" 2>&1; then
    passed "$suite" "$(sed -n 's/^testthat: \([0-9]*\) tests, \([0-9]*\) expectations, .*, \([0-9]*\) skipped, .*/\2 expectations passed (\1 tests, \3 skipped)/p' "$log")"
    return 0
  fi
  local summary first
  summary=$(first_line "$log" '^testthat: ')
  first=$(testthat_failure "$log")
  failed "$suite" "${summary:-the tests did not finish: $(first_line "$log" 'Error')}${first:+; $first}" "$log"
  return 1
}

valgrind_fatal_road() {
  local suite="r (valgrind)" log
  log=$(new_log r-valgrind)
  if ! command -v valgrind >/dev/null; then
    failed "$suite" "valgrind not found (install valgrind)" "$log"
    return 1
  fi
  if ! VORN_LIB="$lib" R -d "valgrind --leak-check=full --show-leak-kinds=all --num-callers=40" \
         --vanilla -f scripts/valgrind-fatal.R >>"$log" 2>&1; then
    failed "$suite" "the run under valgrind failed: $(first_line "$log" '^Error')" "$log"
    return 1
  fi
  # Every block still held that a call of get_NN_2Set or of a tree object's entry
  # made, other than the shared empty leaf, which lives by design until the
  # process ends, and R's own heap (blocks that R's allocator took from malloc,
  # for a vector or a cons cell our entry asked for), which R never frees at
  # exit. Trees still referenced at exit are freed by their finalizers.
  local leaks
  leaks=$(awk -v RS='==[0-9]+== \n' '
    /loss record/ && /get_NN_2Set|vorn_[a-z]+ \(r_/ && !/ensureTrivialLeaf/ {
      n = split($0, line, "\n")
      for (i = 1; i < n && line[i] !~ / at 0x/; i++) {}
      if (line[i + 1] !~ /libR\.so/) print
    }' "$log")
  if [ -n "$leaks" ]; then
    failed "$suite" "get_NN_2Set or a tree entry leaves memory behind: $(head -n 1 <<<"$leaks" | sed 's/^==[0-9]*== *//')" "$log"
    return 1
  fi
  passed "$suite" "no block allocated by get_NN_2Set or a tree entry is left, apart from the shared empty leaf"
}

check() {
  local suite="r (R CMD check)" log status=0 summary
  log=$(new_log r-check)
  (cd "$work" && _R_CHECK_FORCE_SUGGESTS_=false R CMD check --no-manual --no-build-vignettes \
     "$tarball" >>"$log" 2>&1) || status=$?
  summary=$(sed -n 's/^Status: //p' "$log")
  if [ $status -eq 0 ] && [ -n "$summary" ] && ! grep -qE 'ERROR|WARNING' <<<"$summary"; then
    local note
    note=$(first_line "$log" '^\* .*\.\.\. NOTE')
    passed "$suite" "Status $summary${note:+ ($note)}"
    return 0
  fi
  # The check's own details, and the failing tests' output, go along.
  cat "$work/vorn.Rcheck/00check.log" "$work"/vorn.Rcheck/tests/*.Rout.fail >>"$log" 2>/dev/null || true
  local first
  first=$(testthat_failure "$log")
  failed "$suite" "Status ${summary:-unknown}: $(first_line "$log" '^\* .*\.\.\. (ERROR|WARNING)')${first:+; $first}" "$log"
  return 1
}

install_package || exit 1
status=0
testthat || status=1
valgrind_fatal_road || status=1
check || status=1
exit $status
