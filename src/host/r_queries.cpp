/*
 * Turns R's pointer, query matrix and radius into a batch's target and queries; targetOf runs
 * first, as batchQueries starts from its target.
 */
#include "host/r_queries.h"

#include "host/r_tree.h"

QELsearchTarget qel_r::targetOf(SEXP ptr) {
  const QELbruteForce* brute = qelBruteOfR(ptr);
  return brute != nullptr ? QELsearchTarget(*brute) : QELsearchTarget(qelTreeOfR(ptr));
}

QELbatchQueries qel_r::batchQueries(const QELsearchTarget& target, SEXP query, SEXP radius) {
  QELbatchQueries queries = QELbatchQueries::selfJoinOf(target);
  if (query != R_NilValue) {
    if (TYPEOF(query) != REALSXP || !Rf_isMatrix(query)) {
      Rf_error("VORN: the queries must be a double matrix or NULL (the self-join)");
    }
    queries = QELqueryMatrix::columnMajor(REAL(query), Rf_nrows(query), Rf_ncols(query));
  }
  // Counted only once the queries are settled, so a radius vector must match the matrix's rows, or
  // the target's points in a self-join.
  int nq = queries.count();
  if (TYPEOF(radius) != REALSXP || (Rf_length(radius) != 1 && Rf_length(radius) != nq)) {
    Rf_error("VORN: the radius must be one double or one per query (%d)", nq);
  }
  // A single radius is not set here: vorn_search passes it in params.radius, even for one query.
  if (Rf_length(radius) != 1) queries.radii = REAL(radius);
  return queries;
}
