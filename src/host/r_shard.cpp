#include "host/r_shard.h"

#include <cstring>

namespace {

// The box of column j over the rows, 0-based in rows (all when rows is null).
void columnBox(const double* column, const int* rows, R_xlen_t count, double& lo, double& hi) {
  lo = R_PosInf;
  hi = R_NegInf;
  for (R_xlen_t i = 0; i < count; i++) {
    double v = rows == nullptr ? column[i] : column[rows[i] - 1];
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
}

SEXP boxMatrix(int d) {
  SEXP box = PROTECT(Rf_allocMatrix(REALSXP, 2, d));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(names, 0, Rf_mkChar("lo"));
  SET_STRING_ELT(names, 1, Rf_mkChar("hi"));
  SEXP dimnames = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(dimnames, 0, names);
  Rf_setAttrib(box, R_DimNamesSymbol, dimnames);
  UNPROTECT(3);
  return box;
}

}  // namespace

extern "C" SEXP vorn_row_box(SEXP x, SEXP rows) {
  if (!Rf_isMatrix(x) || TYPEOF(x) != REALSXP || (rows != R_NilValue && TYPEOF(rows) != INTSXP)) {
    Rf_error("VORN: internal error: a box needs a double matrix and integer rows");
  }
  R_xlen_t n = Rf_nrows(x);
  int d = Rf_ncols(x);
  const int* at = rows == R_NilValue ? nullptr : INTEGER(rows);
  R_xlen_t count = rows == R_NilValue ? n : XLENGTH(rows);
  for (R_xlen_t i = 0; at != nullptr && i < count; i++) {
    if (at[i] < 1 || at[i] > n) Rf_error("VORN: internal error: a box's row is out of range");
  }
  SEXP box = PROTECT(boxMatrix(d));
  double* out = REAL(box);
  for (int j = 0; j < d; j++) columnBox(REAL(x) + j * n, at, count, out[2 * j], out[2 * j + 1]);
  UNPROTECT(1);
  return box;
}

extern "C" SEXP vorn_raw_piece(SEXP bytes, SEXP from, SEXP count) {
  double start = Rf_asReal(from);
  double length = Rf_asReal(count);
  if (TYPEOF(bytes) != RAWSXP || !(start >= 0) || !(length >= 0) ||
      start + length > static_cast<double>(XLENGTH(bytes))) {
    Rf_error("VORN: internal error: a piece beyond its bytes");
  }
  SEXP piece = PROTECT(Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(length)));
  if (length > 0) {
    std::memcpy(RAW(piece), RAW(bytes) + static_cast<R_xlen_t>(start), static_cast<size_t>(length));
  }
  UNPROTECT(1);
  return piece;
}
