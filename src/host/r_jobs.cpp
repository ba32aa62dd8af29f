// The neighbour jobs of R's tree objects: every point within a radius, pairs
// within a radius and counts, spread over threads, stoppable with Ctrl-C.
#include "host/r_jobs.h"

#include <cstdio>
#include <new>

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

// Runs the job, catching everything; the end and a message on failure.
QELbatchEnd runJob(const QELsearchTarget& target, const QELbatchQueries& queries,
                   const QELjobParams& params, int threads, SEXP holder, long long maxResults,
                   int* counts, QELcontrol& control, char* failure) {
  QELbatchFailure jobFailure;
  try {
    FoundJob* found = nullptr;
    if (params.kind != QEL_JOB_COUNT) {
      found = new FoundJob(queries.count(), maxResults);
      R_SetExternalPtrAddr(holder, found);
    }
    QELbatchEnd end =
        qelRunJob(target, queries, params, threads, found, counts, &control, jobFailure);
    if (end == QEL_BATCH_FAILED) std::snprintf(failure, R_MESSAGE_SIZE, "%s", jobFailure.message);
    return end;
  } catch (const std::bad_alloc&) {
    std::snprintf(failure, R_MESSAGE_SIZE, "Out of memory while searching");
  } catch (...) {
    std::snprintf(failure, R_MESSAGE_SIZE, "Unexpected internal failure while searching");
  }
  return QEL_BATCH_FAILED;
}

// The assembled points as list(query, index, dist), 1-based, query by query.
SEXP foundList(const FoundJob& found) {
  R_xlen_t total = static_cast<R_xlen_t>(found.total());
  SEXP query = PROTECT(Rf_allocVector(INTSXP, total));
  SEXP index = PROTECT(Rf_allocVector(INTSXP, total));
  SEXP dist = PROTECT(Rf_allocVector(REALSXP, total));
  found.assemble(1, INTEGER(query), INTEGER(index), REAL(dist));
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 3));
  const char* parts[] = {"query", "index", "dist"};
  SEXP values[] = {query, index, dist};
  for (int i = 0; i < 3; i++) {
    SET_VECTOR_ELT(out, i, values[i]);
    SET_STRING_ELT(names, i, Rf_mkChar(parts[i]));
  }
  Rf_setAttrib(out, R_NamesSymbol, names);
  UNPROTECT(5);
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
                         SEXP eps, SEXP threads, SEXP progress) {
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
  SEXP result = counts != R_NilValue ? counts : foundList(*foundOf(holder));
  finalizeFound(holder);
  UNPROTECT(2);
  return result;
}
