#include "host/r_queries.h"

#include "host/r_tree.h"

QELsearchTarget qel_r::targetOf(SEXP ptr) {
  const QELbruteForce* brute = qelBruteOfR(ptr);
  return brute != nullptr ? QELsearchTarget(*brute) : QELsearchTarget(qelTreeOfR(ptr));
}

QELbatchQueries qel_r::batchQueries(const QELsearchTarget& target, SEXP query, SEXP radius) {
  QELbatchQueries queries = QELbatchQueries::selfJoinOf(target);
  if (TYPEOF(query) == INTSXP && Rf_length(query) == 2) {
    int first = INTEGER(query)[0], count = INTEGER(query)[1];
    if (target.tree() == nullptr || first == NA_INTEGER || count == NA_INTEGER || first < 1 ||
        count < 0 || first - 1 > target.numPoints() - count) {
      Rf_error(
          "VORN: a stretch of the self-join must lie within a tree's %d points, not %d "
          "point(s) from point %d",
          target.numPoints(), count, first);
    }
    queries = QELbatchQueries::selfJoinStretch(*target.tree(), first - 1, count);
  } else if (query != R_NilValue) {
    if (TYPEOF(query) != REALSXP || !Rf_isMatrix(query)) {
      Rf_error(
          "VORN: the queries must be a double matrix, NULL (the self-join) or a stretch of it");
    }
    queries = QELqueryMatrix::columnMajor(REAL(query), Rf_nrows(query), Rf_ncols(query));
  }
  // A stretch takes the radii of the points it takes, one per point.
  int nq = queries.stretchFirst >= 0 ? target.numPoints() : queries.count();
  if (TYPEOF(radius) != REALSXP || (Rf_length(radius) != 1 && Rf_length(radius) != nq)) {
    Rf_error("VORN: the radius must be one double or one per query (%d)", nq);
  }
  if (Rf_length(radius) != 1) queries.radii = REAL(radius);
  return queries;
}
