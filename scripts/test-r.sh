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
  # Makevars lists the objects by hand: it must name every source of the library.
  local sources listed
  sources=$(cd src && find core tree search io host -name '*.cpp' | sed 's/\.cpp$/.o/' | sort)
  listed=$(sed -n '/^OBJECTS/,/^$/p' src/Makevars | tr -d '\\' | tr ' ' '\n' |
           grep '\.o$' | grep -vx 'init.o' | sort)
  if [ "$sources" != "$listed" ]; then
    diff <(echo "$sources") <(echo "$listed") >>"$log" || true
    failed "$suite" "src/Makevars OBJECTS does not match the sources: $(
      diff <(echo "$sources") <(echo "$listed") | grep '^[<>]' | tr '\n' ' ')(< sources, > listed)" "$log"
    return 1
  fi
  if ! grep -qx '  init.o' src/Makevars; then
    failed "$suite" "src/Makevars OBJECTS lacks init.o" "$log"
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
  stopifnot(startsWith(msg, "VORN: Requesting more near neighbors than data points"))
}
# And one complete call of every kind.
for (tree in c("kd", "bd", "brute")) for (search in c("standard", "priority", "radius"))
  invisible(knn_l1(data, query, k = 5, tree = tree, search = search, radius = 0.5))
# The tree objects' error roads: files the reader refuses, a query the native
# batch refuses, a pointer whose tree is gone; then every entry once.
tree <- vorn_tree(data, "bd", bucket_size = 3)
file <- tempfile()
vorn_save(tree, file)
good <- readLines(file)
for (text in list("#QEL 1.1.2", good[1:50], sub("^leaf 3 ", "leaf 3 999999 ", good),
                  sub("^points 3 1000", "points 3 2000000000", good))) {
  writeLines(text, file)
  stopifnot(inherits(tryCatch(vorn_load(file), error = identity), "error"))
}
for (i in 1:10) {
  msg <- tryCatch(.Call(vorn:::C_vorn_search, tree$ptr, query, 1L, 1001L, 0, 0, 0L, 2L, FALSE,
                        NULL), error = conditionMessage)
  stopifnot(grepl("Requesting more near neighbors", msg))
}
# A brute-force set: the batch's refusal, the entries that need a tree, a
# priority search beyond n, and a rebuild after readRDS.
set <- vorn_tree(data, "brute")
for (i in 1:10) {
  msg <- tryCatch(.Call(vorn:::C_vorn_search, set$ptr, query, 1L, 1001L, 0, 0, 0L, 2L, FALSE,
                        NULL), error = conditionMessage)
  stopifnot(grepl("Requesting more near neighbors", msg))
}
stopifnot(inherits(tryCatch(.Call(vorn:::C_vorn_stats, set$ptr), error = identity), "error"))
stopifnot(inherits(tryCatch(.Call(vorn:::C_vorn_cells, set$ptr), error = identity), "error"))
invisible(list(vorn_knn(set, query, k = 1001, search = "priority", threads = 2),
               vorn_knn(unserialize(serialize(set, NULL)), query, k = 5), vorn_cells(set)))
gone <- unserialize(serialize(tree$ptr, NULL))
stopifnot(inherits(tryCatch(.Call(vorn:::C_vorn_stats, gone), error = identity), "error"))
writeLines(good, file)
loaded <- vorn_load(file)
invisible(list(vorn_knn(loaded, query, k = 5, threads = 2), vorn_radius(tree, query, 0.5, k = 5),
               summary(loaded), vorn_cells(tree), utils::capture.output(print(tree, full = TRUE))))
EOF
  if ! VORN_LIB="$lib" R -d "valgrind --leak-check=full --show-leak-kinds=all --num-callers=40" \
         --vanilla -f "$work/fatal.R" >>"$log" 2>&1; then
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
