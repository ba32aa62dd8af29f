// Queries on an R tree object: a batch over the rows of a query matrix, spread
// over threads, stoppable with Ctrl-C, with a progress bar for long batches.
#include "host/r_search.h"

#include <cstdio>
#include <new>

#include "host/r_poll.h"
#include "host/r_tree.h"
#include "search/batch.h"

namespace {

// What a query runs on: a tree, or else a brute-force set.
QELsearchTarget targetOf(SEXP ptr) {
  const QELbruteForce* brute = qelBruteOfR(ptr);
  return brute != nullptr ? QELsearchTarget(*brute) : QELsearchTarget(qelTreeOfR(ptr));
}

// Runs the batch, catching everything; the end and a message on failure.
QELbatchEnd runBatch(const QELsearchTarget& target, const QELqueryMatrix& queries,
                     const QELsearchParams& params, int threads, const QELbatchOutput& out,
                     QELcontrol& control, char* failure) {
  QELbatchFailure batchFailure;
  try {
    QELbatchEnd end = qelRunBatch(target, queries, params, threads, out, &control, batchFailure);
    if (end == QEL_BATCH_FAILED) std::snprintf(failure, R_MESSAGE_SIZE, "%s", batchFailure.message);
    return end;
  } catch (const std::bad_alloc&) {
    std::snprintf(failure, R_MESSAGE_SIZE, "Out of memory while searching");
  } catch (...) {
    std::snprintf(failure, R_MESSAGE_SIZE, "Unexpected internal failure while searching");
  }
  return QEL_BATCH_FAILED;
}

// The batch's query-major results as R's column-major nq x k matrices, with
// 1-based indices, NA and Inf where no point was found.
void toColumnMajor(const int* index, const double* dist, int nq, int k, int* indexOut,
                   double* distOut) {
  for (int i = 0; i < nq; i++) {
    for (int j = 0; j < k; j++) {
      size_t from = static_cast<size_t>(i) * k + j, to = static_cast<size_t>(j) * nq + i;
      bool found = index[from] != QEL_NO_INDEX;
      indexOut[to] = found ? index[from] + 1 : NA_INTEGER;
      distOut[to] = found ? dist[from] : R_PosInf;
    }
  }
}

QELsearchParams searchParams(SEXP kind, SEXP k, SEXP eps, SEXP radius, SEXP maxVisit) {
  int kindValue = Rf_asInteger(kind);
  if (kindValue < QEL_SEARCH_STANDARD || kindValue > QEL_SEARCH_RADIUS) {
    Rf_error("VORN: the search must be 1 (standard), 2 (priority) or 3 (radius), not %d",
             kindValue);
  }
  QELsearchParams params;
  params.kind = static_cast<QELsearchKind>(kindValue);
  params.k = Rf_asInteger(k);
  params.eps = Rf_asReal(eps);
  params.radius = Rf_asReal(radius);
  params.maxVisit = Rf_asInteger(maxVisit);
  if (params.k < 1 || params.k == NA_INTEGER)
    Rf_error("VORN: k must be at least 1, not %d", params.k);
  if (params.maxVisit < 0 || params.maxVisit == NA_INTEGER) {
    Rf_error("VORN: max_visit must be at least 0, not %d", params.maxVisit);
  }
  return params;
}

SEXP resultList(SEXP index, SEXP dist, SEXP count, SEXP rowNames) {
  if (rowNames != R_NilValue) {
    SEXP dimnames = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(dimnames, 0, rowNames);
    Rf_setAttrib(index, R_DimNamesSymbol, dimnames);
    Rf_setAttrib(dist, R_DimNamesSymbol, dimnames);
    if (count != R_NilValue) Rf_setAttrib(count, R_NamesSymbol, rowNames);
    UNPROTECT(1);
  }
  int n = count == R_NilValue ? 2 : 3;
  SEXP out = PROTECT(Rf_allocVector(VECSXP, n));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, n));
  SET_VECTOR_ELT(out, 0, index);
  SET_VECTOR_ELT(out, 1, dist);
  SET_STRING_ELT(names, 0, Rf_mkChar("index"));
  SET_STRING_ELT(names, 1, Rf_mkChar("dist"));
  if (n == 3) {
    SET_VECTOR_ELT(out, 2, count);
    SET_STRING_ELT(names, 2, Rf_mkChar("count"));
  }
  Rf_setAttrib(out, R_NamesSymbol, names);
  UNPROTECT(2);
  return out;
}

}  // namespace

extern "C" SEXP vorn_search(SEXP ptr, SEXP query, SEXP kind, SEXP k, SEXP eps, SEXP radius,
                            SEXP maxVisit, SEXP threads, SEXP progress, SEXP rowNames) {
  QELsearchTarget target = targetOf(ptr);
  if (TYPEOF(query) != REALSXP || !Rf_isMatrix(query)) {
    Rf_error("VORN: the queries must be a double matrix");
  }
  if (rowNames != R_NilValue &&
      (!Rf_isString(rowNames) || Rf_length(rowNames) != Rf_nrows(query))) {
    Rf_error("VORN: the row names must be NULL or one string per query");
  }
  QELsearchParams params = searchParams(kind, k, eps, radius, maxVisit);
  bool countInRange = params.kind == QEL_SEARCH_RADIUS;
  int nq = Rf_nrows(query), numThreads = Rf_asInteger(threads);
  QELqueryMatrix queries = QELqueryMatrix::columnMajor(REAL(query), nq, Rf_ncols(query));
  // Reports a refused batch now, while nothing is held.
  qelCheckBatch(target, queries, params, numThreads);

  R_xlen_t places = static_cast<R_xlen_t>(nq) * params.k;
  SEXP batchIndex = PROTECT(Rf_allocVector(INTSXP, places));
  SEXP batchDist = PROTECT(Rf_allocVector(REALSXP, places));
  SEXP index = PROTECT(Rf_allocMatrix(INTSXP, nq, params.k));
  SEXP dist = PROTECT(Rf_allocMatrix(REALSXP, nq, params.k));
  SEXP count = countInRange ? Rf_allocVector(INTSXP, nq) : R_NilValue;
  PROTECT(count);

  QELbatchOutput out;
  out.index = INTEGER(batchIndex);
  out.dist = REAL(batchDist);
  out.inRange = count == R_NilValue ? nullptr : INTEGER(count);
  qel_r::PollState state;
  state.progress = Rf_asLogical(progress) == TRUE;
  QELcontrol control;
  qel_r::watch(control, state);
  char failure[R_MESSAGE_SIZE] = "";
  QELbatchEnd end = runBatch(target, queries, params, numThreads, out, control, failure);

  qel_r::finish(state, end == QEL_BATCH_DONE);
  // Only a handler that resumes after the interrupt gets here: the results are incomplete.
  if (state.interrupted) Rf_error("VORN: the search was interrupted before it finished");
  if (end == QEL_BATCH_FAILED) Rf_error("VORN: %s", failure);
  toColumnMajor(INTEGER(batchIndex), REAL(batchDist), nq, params.k, INTEGER(index), REAL(dist));
  SEXP result = resultList(index, dist, count, rowNames);
  UNPROTECT(5);
  return result;
}
