#include "host/r_answers.h"

#include <algorithm>

#include "host/r_held.h"

namespace {

// One candidate of a query: its distance and global row (NA_INTEGER unfilled).
struct Candidate {
  double dist;
  int row;
};

// Whether a comes before b: the nearer, then the lower row; an unfilled place
// after any row at the same distance.
bool before(const Candidate& a, const Candidate& b) {
  if (a.dist != b.dist) return a.dist < b.dist;
  if (a.row == NA_INTEGER || b.row == NA_INTEGER) return b.row == NA_INTEGER && a.row != b.row;
  return a.row < b.row;
}

// The candidates of row i of nq x m matrices into out, in order.
void orderedRow(const int* index, const double* dist, R_xlen_t nq, int m, R_xlen_t i,
                Candidate* out) {
  for (int j = 0; j < m; j++) out[j] = Candidate{dist[i + j * nq], index[i + j * nq]};
  if (!std::is_sorted(out, out + m, before)) std::sort(out, out + m, before);
}

}  // namespace

extern "C" SEXP vorn_best_k(SEXP index, SEXP dist, SEXP k) {
  int best = Rf_asInteger(k);
  if (!Rf_isMatrix(index) || !Rf_isMatrix(dist) || TYPEOF(index) != INTSXP ||
      TYPEOF(dist) != REALSXP || Rf_nrows(index) != Rf_nrows(dist) ||
      Rf_ncols(index) != Rf_ncols(dist) || best < 0 || best > Rf_ncols(index)) {
    Rf_error("VORN: internal error: answers to merge must be matching index and dist matrices");
  }
  R_xlen_t nq = Rf_nrows(index);
  int m = Rf_ncols(index);
  // Room from R_alloc, which R frees when the call returns: nothing here has a destructor.
  auto* row = reinterpret_cast<Candidate*>(R_alloc(static_cast<size_t>(m), sizeof(Candidate)));
  const char* names[] = {"index", "dist"};
  SEXP out = PROTECT(qel_r::namedList(names, 2));
  int* outIndex = INTEGER(SET_VECTOR_ELT(out, 0, Rf_allocMatrix(INTSXP, nq, best)));
  double* outDist = REAL(SET_VECTOR_ELT(out, 1, Rf_allocMatrix(REALSXP, nq, best)));
  for (R_xlen_t i = 0; i < nq; i++) {
    orderedRow(INTEGER(index), REAL(dist), nq, m, i, row);
    for (int j = 0; j < best; j++) {
      outIndex[i + j * nq] = row[j].row;
      outDist[i + j * nq] = row[j].dist;
    }
  }
  UNPROTECT(1);
  return out;
}
