// Queries on an R tree object: a batch over the rows of a query matrix, spread
// over threads, stoppable with Ctrl-C, with a progress bar for long batches.
#include "host/r_search.h"

#include "host/r_poll.h"
#include "host/r_queries.h"
#include "host/r_tree.h"
#include "search/batch.h"

namespace {

// The batch's results as R's: 1-based indices, NA and Inf where no point was
// found; from column-major nq x k matrices, in place, or with last only the
// k-th of each query's k query-major results, into vectors of nq.
void toR(const int* index, const double* dist, R_xlen_t nq, int k, bool last, int* indexOut,
         double* distOut) {
  R_xlen_t places = last ? nq : nq * k;
  for (R_xlen_t at = 0; at < places; at++) {
    R_xlen_t from = last ? at * k + k - 1 : at;
    bool found = index[from] != QEL_NO_INDEX;
    indexOut[at] = found ? index[from] + 1 : NA_INTEGER;
    distOut[at] = found ? dist[from] : R_PosInf;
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
  params.radius = REAL(radius)[0];
  params.maxVisit = Rf_asInteger(maxVisit);
  // The radius search also counts alone: k = 0.
  int least = params.kind == QEL_SEARCH_RADIUS ? 0 : 1;
  if (params.k < least || params.k == NA_INTEGER) {
    Rf_error("VORN: k must be at least %d, not %d", least, params.k);
  }
  if (params.maxVisit < 0 || params.maxVisit == NA_INTEGER) {
    Rf_error("VORN: max_visit must be at least 0, not %d", params.maxVisit);
  }
  return params;
}

SEXP resultList(SEXP index, SEXP dist, SEXP count, SEXP rowNames, bool vectors) {
  if (rowNames != R_NilValue && vectors) {
    Rf_setAttrib(index, R_NamesSymbol, rowNames);
    Rf_setAttrib(dist, R_NamesSymbol, rowNames);
    if (count != R_NilValue) Rf_setAttrib(count, R_NamesSymbol, rowNames);
  } else if (rowNames != R_NilValue) {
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

// The result's matrices: k columns, or with last only the k-th, as vectors.
SEXP resultPart(SEXPTYPE type, int nq, int k, bool last) {
  return last ? Rf_allocVector(type, nq) : Rf_allocMatrix(type, nq, k);
}

}  // namespace

extern "C" SEXP vorn_search(SEXP ptr, SEXP query, SEXP kind, SEXP k, SEXP eps, SEXP radius,
                            SEXP maxVisit, SEXP last, SEXP threads, SEXP progress, SEXP rowNames) {
  QELsearchTarget target = qel_r::targetOf(ptr);
  QELbatchQueries queries = qel_r::batchQueries(target, query, radius);
  int nq = queries.count(), numThreads = Rf_asInteger(threads);
  if (rowNames != R_NilValue && (!Rf_isString(rowNames) || Rf_length(rowNames) != nq)) {
    Rf_error("VORN: the row names must be NULL or one string per query");
  }
  QELsearchParams params = searchParams(kind, k, eps, radius, maxVisit);
  bool countInRange = params.kind == QEL_SEARCH_RADIUS;
  bool lastOnly = Rf_asLogical(last) == TRUE && params.k > 0;
  // Reports a refused batch now, while nothing is held.
  qelCheckBatch(target, queries, params, numThreads);

  // The batch writes into R's matrices, or with last into query-major room for
  // all k, of which the k-th goes to R's vectors.
  R_xlen_t room = lastOnly ? static_cast<R_xlen_t>(nq) * params.k : 0;
  SEXP batchIndex = PROTECT(Rf_allocVector(INTSXP, room));
  SEXP batchDist = PROTECT(Rf_allocVector(REALSXP, room));
  SEXP index = PROTECT(resultPart(INTSXP, nq, params.k, lastOnly));
  SEXP dist = PROTECT(resultPart(REALSXP, nq, params.k, lastOnly));
  SEXP count = countInRange ? Rf_allocVector(INTSXP, nq) : R_NilValue;
  PROTECT(count);

  QELbatchOutput out;
  out.index = INTEGER(lastOnly ? batchIndex : index);
  out.dist = REAL(lastOnly ? batchDist : dist);
  out.byColumn = !lastOnly;
  out.inRange = count == R_NilValue ? nullptr : INTEGER(count);
  qel_r::PollState state;
  state.progress = Rf_asLogical(progress) == TRUE;
  QELcontrol control;
  qel_r::watch(control, state);
  char failure[R_MESSAGE_SIZE] = "";
  QELbatchEnd end = qel_r::runCaught(
      [&](QELbatchFailure& f) {
        return qelRunBatch(target, queries, params, numThreads, out, &control, f);
      },
      failure, "searching");

  qel_r::finish(state, end == QEL_BATCH_DONE);
  // Only a handler that resumes after the interrupt gets here: the results are incomplete.
  if (state.interrupted) Rf_error("VORN: the search was interrupted before it finished");
  if (end == QEL_BATCH_FAILED) Rf_error("VORN: %s", failure);
  toR(out.index, out.dist, nq, params.k, lastOnly, INTEGER(index), REAL(dist));
  SEXP result = resultList(index, dist, count, rowNames, lastOnly);
  UNPROTECT(5);
  return result;
}
