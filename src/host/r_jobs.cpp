// The neighbour jobs of R's tree objects: every point within a radius, pairs
// within a radius and counts, spread over threads, stoppable with Ctrl-C.
#include "host/r_jobs.h"

#include <algorithm>
#include <cstdio>

#include "host/r_poll.h"
#include "host/r_queries.h"
#include "host/r_tree.h"
#include "search/jobs.h"

namespace {

using qel_search::FoundJob;

// The found lists live behind an external pointer while R allocates the
// result, so that an allocation that fails (and longjmps) leaves them to the
// collector rather than leaking them.
void finalizeFound(SEXP holder) {
  delete static_cast<FoundJob*>(R_ExternalPtrAddr(holder));
  R_ClearExternalPtr(holder);
}

SEXP newFoundHolder() {
  SEXP holder = PROTECT(R_MakeExternalPtr(nullptr, R_NilValue, R_NilValue));
  R_RegisterCFinalizerEx(holder, finalizeFound, TRUE);
  UNPROTECT(1);
  return holder;
}

FoundJob* foundOf(SEXP holder) { return static_cast<FoundJob*>(R_ExternalPtrAddr(holder)); }

QELjobParams jobParams(SEXP kind, SEXP radius, SEXP sort, SEXP eps) {
  int kindValue = Rf_asInteger(kind);
  if (kindValue < QEL_JOB_WITHIN || kindValue > QEL_JOB_COUNT) {
    Rf_error("VORN: the job must be 1 (within), 2 (pairs) or 3 (count), not %d", kindValue);
  }
  QELjobParams params;
  params.kind = static_cast<QELjobKind>(kindValue);
  params.radius = REAL(radius)[0];
  params.eps = Rf_asReal(eps);
  params.sort = Rf_asLogical(sort) == TRUE;
  return params;
}

// Runs the job, catching everything; the found lists (for all but a count)
// go to holder as soon as they exist.
QELbatchEnd runJob(const QELsearchTarget& target, const QELbatchQueries& queries,
                   const QELjobParams& params, int threads, SEXP holder, long long maxResults,
                   int* counts, QELcontrol& control, char* failure) {
  return qel_r::runCaught(
      [&](QELbatchFailure& f) {
        FoundJob* found = nullptr;
        if (params.kind != QEL_JOB_COUNT) {
          found = new FoundJob(queries.count(), maxResults);
          R_SetExternalPtrAddr(holder, found);
        }
        return qelRunJob(target, queries, params, threads, found, counts, &control, f);
      },
      failure, "searching");
}

// A list of n values (protected by the caller) with their names.
SEXP namedList(int n, const char* const* names, const SEXP* values) {
  SEXP out = PROTECT(Rf_allocVector(VECSXP, n));
  SEXP outNames = PROTECT(Rf_allocVector(STRSXP, n));
  for (int i = 0; i < n; i++) {
    SET_VECTOR_ELT(out, i, values[i]);
    SET_STRING_ELT(outNames, i, Rf_mkChar(names[i]));
  }
  Rf_setAttrib(out, R_NamesSymbol, outNames);
  UNPROTECT(2);
  return out;
}

// The assembled points as list(query, index, dist), 1-based, query by query.
SEXP foundTriples(const FoundJob& found) {
  R_xlen_t total = static_cast<R_xlen_t>(found.total());
  SEXP query = PROTECT(Rf_allocVector(INTSXP, total));
  SEXP index = PROTECT(Rf_allocVector(INTSXP, total));
  SEXP dist = PROTECT(Rf_allocVector(REALSXP, total));
  found.assemble(1, INTEGER(query), INTEGER(index), REAL(dist));
  const char* names[] = {"query", "index", "dist"};
  SEXP values[] = {query, index, dist};
  SEXP out = namedList(3, names, values);
  UNPROTECT(3);
  return out;
}

// Each query's points in vectors of its own: list(index = list of nq integer
// vectors, dist = list of nq double vectors).
SEXP foundPerQuery(const FoundJob& found, int nq) {
  R_xlen_t total = static_cast<R_xlen_t>(found.total());
  SEXP index = PROTECT(Rf_allocVector(INTSXP, total));
  SEXP dist = PROTECT(Rf_allocVector(REALSXP, total));
  found.assemble(1, nullptr, INTEGER(index), REAL(dist));
  SEXP indexLists = PROTECT(Rf_allocVector(VECSXP, nq));
  SEXP distLists = PROTECT(Rf_allocVector(VECSXP, nq));
  R_xlen_t at = 0;
  for (int i = 0; i < nq; i++) {
    int count = found.count(i);
    SET_VECTOR_ELT(indexLists, i, Rf_allocVector(INTSXP, count));
    SET_VECTOR_ELT(distLists, i, Rf_allocVector(REALSXP, count));
    std::copy_n(INTEGER(index) + at, count, INTEGER(VECTOR_ELT(indexLists, i)));
    std::copy_n(REAL(dist) + at, count, REAL(VECTOR_ELT(distLists, i)));
    at += count;
  }
  const char* names[] = {"index", "dist"};
  SEXP values[] = {indexLists, distLists};
  SEXP out = namedList(2, names, values);
  UNPROTECT(4);
  return out;
}

// Says why the job stopped at max_results, then frees the lists.
void refuseBeyondBound(SEXP holder) {
  char message[R_MESSAGE_SIZE];
  const FoundJob& found = *foundOf(holder);
  std::snprintf(message, sizeof message,
                "the job found more than max_results = %lld results (%lld when it stopped); "
                "raise max_results or lower the radius",
                found.maxResults(), found.total());
  finalizeFound(holder);
  Rf_error("VORN: %s", message);
}

}  // namespace

extern "C" SEXP vorn_job(SEXP ptr, SEXP query, SEXP kind, SEXP radius, SEXP sort, SEXP maxResults,
                         SEXP eps, SEXP perQuery, SEXP threads, SEXP progress) {
  QELsearchTarget target = qel_r::targetOf(ptr);
  QELbatchQueries queries = qel_r::batchQueries(target, query, radius);
  int nq = queries.count();
  QELjobParams params = jobParams(kind, radius, sort, eps);
  int numThreads = Rf_asInteger(threads);
  // Reports a refused job now, while nothing is held.
  qelCheckJob(target, queries, params, numThreads);

  SEXP holder = PROTECT(newFoundHolder());
  SEXP counts = params.kind == QEL_JOB_COUNT ? Rf_allocVector(INTSXP, nq) : R_NilValue;
  PROTECT(counts);
  qel_r::PollState state;
  state.progress = Rf_asLogical(progress) == TRUE;
  QELcontrol control;
  qel_r::watch(control, state);
  char failure[R_MESSAGE_SIZE] = "";
  QELbatchEnd end = runJob(target, queries, params, numThreads, holder,
                           static_cast<long long>(Rf_asReal(maxResults)),
                           counts == R_NilValue ? nullptr : INTEGER(counts), control, failure);

  bool beyondBound = foundOf(holder) != nullptr && foundOf(holder)->exceeded();
  bool done = end == QEL_BATCH_DONE && !beyondBound;
  if (!done && !beyondBound) finalizeFound(holder);
  qel_r::finish(state, done);
  if (state.interrupted) Rf_error("VORN: the job was interrupted before it finished");
  if (end == QEL_BATCH_FAILED) Rf_error("VORN: %s", failure);
  if (beyondBound) refuseBeyondBound(holder);
  SEXP result = counts != R_NilValue             ? counts
                : Rf_asLogical(perQuery) == TRUE ? foundPerQuery(*foundOf(holder), nq)
                                                 : foundTriples(*foundOf(holder));
  finalizeFound(holder);
  UNPROTECT(2);
  return result;
}
