#include "host/r_shard.h"

#include <algorithm>
#include <cmath>

#include "host/r_held.h"

namespace {

// A cell of the partition being cut: rows idx[start .. start + count) of the
// matrix, meant for `workers` workers.
struct Cell {
  R_xlen_t start;
  R_xlen_t count;
  int workers;
};

// A row and its value in the column a cell is cut across.
struct Keyed {
  double value;
  int row;
};

// The columns of an n x d column-major matrix, the 0-based row order in which
// its cells are cut, and room for n keyed rows.
struct Partition {
  const double* x;
  R_xlen_t n;
  int d;
  int* idx;
  Keyed* keyed;
};

// The first column of the widest spread over a cell's rows.
int widestColumn(const Partition& p, const Cell& c) {
  int widest = 0;
  double most = -1;
  for (int j = 0; j < p.d; j++) {
    const double* column = p.x + j * p.n;
    double lo = R_PosInf, hi = R_NegInf;
    for (R_xlen_t i = c.start; i < c.start + c.count; i++) {
      double v = column[p.idx[i]];
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    if (hi - lo > most) {
      most = hi - lo;
      widest = j;
    }
  }
  return widest;
}

// Cuts cell c across column dim into its lowerRows smallest rows by (value,
// row), which come first in idx, and the rest: among rows equal to the cut's
// value the lower rows go to the lower side. Returns the cut's value, the
// largest on the lower side. The selection runs over (value, row) pairs laid
// out one after the other, which it reads far faster than values scattered
// over the column.
double cutCell(const Partition& p, const Cell& c, int dim, R_xlen_t lowerRows) {
  const double* column = p.x + dim * p.n;
  Keyed* keyed = p.keyed + c.start;
  int* rows = p.idx + c.start;
  for (R_xlen_t i = 0; i < c.count; i++) keyed[i] = Keyed{column[rows[i]], rows[i]};
  std::nth_element(keyed, keyed + lowerRows - 1, keyed + c.count,
                   [](const Keyed& a, const Keyed& b) {
                     return a.value < b.value || (a.value == b.value && a.row < b.row);
                   });
  for (R_xlen_t i = 0; i < c.count; i++) rows[i] = keyed[i].row;
  return keyed[lowerRows - 1].value;
}

// Cuts every cell meant for several workers in two, the lower side first, so
// that cells come out left to right: their starts and counts go to cellStart
// and cellCount, the cuts (column, value, rows below, rows above) to cuts, a
// (workers - 1) x 4 column-major matrix.
void cutAll(const Partition& p, int workers, Cell* pending, R_xlen_t* cellStart,
            R_xlen_t* cellCount, double* cuts) {
  int top = 0, cells = 0, cut = 0;
  pending[top++] = Cell{0, p.n, workers};
  while (top > 0) {
    Cell c = pending[--top];
    if (c.workers == 1) {
      cellStart[cells] = c.start;
      cellCount[cells++] = c.count;
      continue;
    }
    int lowerWorkers = c.workers / 2;
    // Rounded half to even, as R rounds; at least one row per worker on each side.
    auto lowerRows = static_cast<R_xlen_t>(
        std::nearbyint(static_cast<double>(c.count) * lowerWorkers / c.workers));
    int dim = widestColumn(p, c);
    double value = cutCell(p, c, dim, lowerRows);
    const double row[4] = {dim + 1.0, value, static_cast<double>(lowerRows),
                           static_cast<double>(c.count - lowerRows)};
    for (int f = 0; f < 4; f++) cuts[cut + f * (workers - 1)] = row[f];
    cut++;
    pending[top++] = Cell{c.start + lowerRows, c.count - lowerRows, c.workers - lowerWorkers};
    pending[top++] = Cell{c.start, lowerRows, lowerWorkers};
  }
}

// The rows of each cell, 1-based and increasing, cell after cell, into out;
// label and next are room for n and cells numbers.
void rowsByCell(const Partition& p, const R_xlen_t* start, const R_xlen_t* count, int cells,
                int* label, R_xlen_t* next, int* out) {
  for (int c = 0; c < cells; c++) {
    for (R_xlen_t i = start[c]; i < start[c] + count[c]; i++) label[p.idx[i]] = c;
    next[c] = start[c];
  }
  for (R_xlen_t r = 0; r < p.n; r++) out[next[label[r]]++] = static_cast<int>(r + 1);
}

// The smallest and largest of a column of n values.
void columnBox(const double* column, R_xlen_t n, double& lo, double& hi) {
  lo = R_PosInf;
  hi = R_NegInf;
  for (R_xlen_t i = 0; i < n; i++) {
    lo = std::min(lo, column[i]);
    hi = std::max(hi, column[i]);
  }
}

// The distance from each of the nq queries (rows of q, nq x d column-major) to
// one box, whose corners' coordinate j are lo[j * stride] and hi[j * stride],
// summed in coordinate order, as a point's own distance is, into out.
void boxDistances(const double* q, R_xlen_t nq, int d, const double* lo, const double* hi,
                  int stride, double* out) {
  std::fill(out, out + nq, 0.0);
  for (int j = 0; j < d; j++) {
    const double* column = q + j * nq;
    double low = lo[j * stride], high = hi[j * stride];
    for (R_xlen_t i = 0; i < nq; i++) {
      out[i] += std::max(std::max(low - column[i], column[i] - high), 0.0);
    }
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

template <class T>
T* room(R_xlen_t count) {
  return reinterpret_cast<T*>(R_alloc(static_cast<size_t>(count), sizeof(T)));
}

}  // namespace

extern "C" SEXP vorn_partition(SEXP x, SEXP workers) {
  int w = Rf_asInteger(workers);
  if (!Rf_isMatrix(x) || TYPEOF(x) != REALSXP || w < 1 || Rf_nrows(x) < w) {
    Rf_error("VORN: internal error: a partition needs a row per worker");
  }
  // Room from R_alloc, which R frees when the call returns: nothing here has a destructor.
  Partition p{REAL(x), Rf_nrows(x), Rf_ncols(x), room<int>(Rf_nrows(x)), room<Keyed>(Rf_nrows(x))};
  for (R_xlen_t i = 0; i < p.n; i++) p.idx[i] = static_cast<int>(i);
  Cell* pending = room<Cell>(w);
  R_xlen_t* start = room<R_xlen_t>(w);
  R_xlen_t* count = room<R_xlen_t>(w);
  const char* names[] = {"rows", "sizes", "cuts"};
  SEXP out = PROTECT(qel_r::namedList(names, 3));
  SEXP rows = SET_VECTOR_ELT(out, 0, Rf_allocVector(INTSXP, p.n));
  SEXP sizes = SET_VECTOR_ELT(out, 1, Rf_allocVector(INTSXP, w));
  SEXP cuts = SET_VECTOR_ELT(out, 2, Rf_allocMatrix(REALSXP, w - 1, 4));
  cutAll(p, w, pending, start, count, REAL(cuts));
  for (int c = 0; c < w; c++) INTEGER(sizes)[c] = static_cast<int>(count[c]);
  rowsByCell(p, start, count, w, room<int>(p.n), room<R_xlen_t>(w), INTEGER(rows));
  UNPROTECT(1);
  return out;
}

extern "C" SEXP vorn_point_box(SEXP x) {
  if (!Rf_isMatrix(x) || TYPEOF(x) != REALSXP) {
    Rf_error("VORN: internal error: a box needs a double matrix");
  }
  R_xlen_t n = Rf_nrows(x);
  int d = Rf_ncols(x);
  SEXP box = PROTECT(boxMatrix(d));
  double* out = REAL(box);
  for (int j = 0; j < d; j++) columnBox(REAL(x) + j * n, n, out[2 * j], out[2 * j + 1]);
  UNPROTECT(1);
  return box;
}

extern "C" SEXP vorn_box_distances(SEXP q, SEXP lo, SEXP hi) {
  if (!Rf_isMatrix(q) || !Rf_isMatrix(lo) || !Rf_isMatrix(hi) || TYPEOF(q) != REALSXP ||
      TYPEOF(lo) != REALSXP || TYPEOF(hi) != REALSXP || Rf_ncols(lo) != Rf_ncols(q) ||
      Rf_ncols(hi) != Rf_ncols(q) || Rf_nrows(hi) != Rf_nrows(lo)) {
    Rf_error("VORN: internal error: box distances need queries and boxes of one dimension");
  }
  R_xlen_t nq = Rf_nrows(q);
  int shards = Rf_nrows(lo);
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, nq, shards));
  for (int s = 0; s < shards; s++) {
    boxDistances(REAL(q), nq, Rf_ncols(q), REAL(lo) + s, REAL(hi) + s, shards, REAL(out) + s * nq);
  }
  UNPROTECT(1);
  return out;
}
