#include "host/r_shard.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "host/caught.h"
#include "host/r_held.h"

namespace {

// A cell of the partition being cut: rows idx[start .. start + count) of the
// matrix, meant for `workers` workers.
struct Cell {
  R_xlen_t start;
  R_xlen_t count;
  int workers;
};

// A cell that is cut: its rows, the rows that go to its lower side, its
// depth among the cuts, and its place among them in the order they are made
// (depth first, lower side first).
struct Cut {
  Cell cell;
  R_xlen_t lowerRows;
  int depth;
  int order;
};

// A row and its value in the column a cell is cut across.
struct Keyed {
  double value;
  int row;
};

// The columns of an n x d column-major matrix, the 0-based row order in which
// its cells are cut, and room for n keyed rows and n rows.
struct Partition {
  const double* x;
  R_xlen_t n;
  int d;
  int* idx;
  Keyed* keyed;
  int* spare;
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

// Whether a comes before b by (value, row).
bool keyedBefore(const Keyed& a, const Keyed& b) {
  return a.value < b.value || (a.value == b.value && a.row < b.row);
}

// The lowerRows-th smallest of cell c's rows by (value, row) in column `column`,
// selected among all of them as (value, row) pairs laid out one after the
// other, which the selection reads far faster than values scattered over the
// column.
Keyed selectAll(const Partition& p, const Cell& c, const double* column, R_xlen_t lowerRows) {
  Keyed* keyed = p.keyed + c.start;
  const int* rows = p.idx + c.start;
  for (R_xlen_t i = 0; i < c.count; i++) keyed[i] = Keyed{column[rows[i]], rows[i]};
  std::nth_element(keyed, keyed + lowerRows - 1, keyed + c.count, keyedBefore);
  return keyed[lowerRows - 1];
}

// Cells of fewer rows are cut by selectAll alone.
const R_xlen_t BRACKET_LEAST = 1 << 16;
// Values sampled to bracket the cut, and how many sample ranks the bracket
// reaches on each side of the cut's: three standard deviations of the rank a
// sample of this size gives, so that the bracket holds the cut all but always.
const int BRACKET_SAMPLE = 4096;
const int BRACKET_MARGIN = 192;

// The same as selectAll, through a bracket: values sampled at even steps over
// the cell give two values that almost surely lie on either side of the cut;
// one pass counts the rows below the bracket and gathers those inside it, and
// the selection runs over these few. Should the cut lie outside the bracket,
// selectAll finds it.
Keyed selectBracketed(const Partition& p, const Cell& c, const double* column, R_xlen_t lowerRows) {
  const int* rows = p.idx + c.start;
  double sample[BRACKET_SAMPLE];
  for (int s = 0; s < BRACKET_SAMPLE; s++) {
    sample[s] = column[rows[(c.count - 1) * s / (BRACKET_SAMPLE - 1)]];
  }
  std::sort(sample, sample + BRACKET_SAMPLE);
  auto at = static_cast<int>(static_cast<double>(lowerRows) / c.count * BRACKET_SAMPLE);
  double low = sample[std::max(0, at - BRACKET_MARGIN)];
  double high = sample[std::min(BRACKET_SAMPLE - 1, at + BRACKET_MARGIN)];
  Keyed* inside = p.keyed + c.start;
  R_xlen_t below = 0, count = 0;
  for (R_xlen_t i = 0; i < c.count; i++) {
    double v = column[rows[i]];
    // Without branches: a row is below the bracket about as often as not.
    below += v < low;
    inside[count] = Keyed{v, rows[i]};
    count += v >= low && v <= high;
  }
  if (below >= lowerRows || below + count < lowerRows) return selectAll(p, c, column, lowerRows);
  std::nth_element(inside, inside + (lowerRows - below) - 1, inside + count, keyedBefore);
  return inside[lowerRows - below - 1];
}

// Cuts cell c across column dim into its lowerRows smallest rows by (value,
// row), which come first in idx, and the rest: among rows equal to the cut's
// value the lower rows go to the lower side. Returns the cut's value, the
// largest on the lower side.
double cutCell(const Partition& p, const Cell& c, int dim, R_xlen_t lowerRows) {
  const double* column = p.x + dim * p.n;
  Keyed cut = c.count < BRACKET_LEAST ? selectAll(p, c, column, lowerRows)
                                      : selectBracketed(p, c, column, lowerRows);
  int* rows = p.idx + c.start;
  int* sides = p.spare + c.start;
  R_xlen_t lower = 0, upper = c.count;
  for (R_xlen_t i = 0; i < c.count; i++) {
    int row = rows[i];
    double v = column[row];
    bool isLower = v < cut.value || (v == cut.value && row <= cut.row);
    sides[isLower ? lower : upper - 1] = row;
    lower += isLower;
    upper -= !isLower;
  }
  std::copy(sides, sides + c.count, rows);
  return cut.value;
}

// The cuts that split a cell for `workers` workers into one cell per worker,
// found from the rows' count alone: a cell meant for w > 1 workers sends
// round(rows * (w %/% 2) / w) rows (rounded half to even, as R rounds; at
// least one row per worker on each side) and w %/% 2 workers to its lower side.
std::vector<Cut> plannedCuts(R_xlen_t n, int workers, std::vector<Cell>& cells) {
  std::vector<Cut> cuts;
  std::vector<std::pair<Cell, int>> pending{{Cell{0, n, workers}, 0}};
  while (!pending.empty()) {
    auto [c, depth] = pending.back();
    pending.pop_back();
    if (c.workers == 1) {
      cells.push_back(c);
      continue;
    }
    int lowerWorkers = c.workers / 2;
    auto lowerRows = static_cast<R_xlen_t>(
        std::nearbyint(static_cast<double>(c.count) * lowerWorkers / c.workers));
    cuts.push_back(Cut{c, lowerRows, depth, static_cast<int>(cuts.size())});
    pending.push_back(
        {Cell{c.start + lowerRows, c.count - lowerRows, c.workers - lowerWorkers}, depth + 1});
    pending.push_back({Cell{c.start, lowerRows, lowerWorkers}, depth + 1});
  }
  return cuts;
}

// Makes the cuts of one depth, which cut cells apart from each other, on up
// to numThreads threads; each cut's (column, value, rows below, rows above) go
// to its row of out, a cuts x 4 column-major matrix.
void cutDepth(const Partition& p, const std::vector<const Cut*>& level, double* out, int rows,
              int numThreads) {
  std::atomic<size_t> next{0};
  auto work = [&]() {
    for (size_t i = next++; i < level.size(); i = next++) {
      const Cut& cut = *level[i];
      int dim = widestColumn(p, cut.cell);
      double value = cutCell(p, cut.cell, dim, cut.lowerRows);
      const double row[4] = {dim + 1.0, value, static_cast<double>(cut.lowerRows),
                             static_cast<double>(cut.cell.count - cut.lowerRows)};
      for (int f = 0; f < 4; f++) out[cut.order + f * rows] = row[f];
    }
  };
  size_t helpers = std::min<size_t>(level.size(), static_cast<size_t>(std::max(numThreads, 1))) - 1;
  std::vector<std::thread> threads;
  // A thread that cannot start leaves its share to the others.
  for (size_t t = 0; t < helpers; t++) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (std::thread& t : threads) t.join();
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

extern "C" SEXP vorn_partition(SEXP x, SEXP workers, SEXP threads) {
  int w = Rf_asInteger(workers), numThreads = Rf_asInteger(threads);
  if (!Rf_isMatrix(x) || TYPEOF(x) != REALSXP || w < 1 || Rf_nrows(x) < w) {
    Rf_error("VORN: internal error: a partition needs a row per worker");
  }
  // Room from R_alloc, which R frees when the call returns.
  R_xlen_t n = Rf_nrows(x);
  Partition p{REAL(x), n, Rf_ncols(x), room<int>(n), room<Keyed>(n), room<int>(n)};
  for (R_xlen_t i = 0; i < p.n; i++) p.idx[i] = static_cast<int>(i);
  R_xlen_t* start = room<R_xlen_t>(w);
  R_xlen_t* count = room<R_xlen_t>(w);
  const char* names[] = {"rows", "sizes", "cuts"};
  SEXP out = PROTECT(qel_r::namedList(names, 3));
  SEXP rows = SET_VECTOR_ELT(out, 0, Rf_allocVector(INTSXP, p.n));
  SEXP sizes = SET_VECTOR_ELT(out, 1, Rf_allocVector(INTSXP, w));
  SEXP cuts = SET_VECTOR_ELT(out, 2, Rf_allocMatrix(REALSXP, w - 1, 4));
  char failure[R_MESSAGE_SIZE] = "";
  bool done = qel_r::caught(
      [&] {
        std::vector<Cell> cells;
        std::vector<Cut> planned = plannedCuts(p.n, w, cells);
        for (int depth = 0;; depth++) {
          std::vector<const Cut*> level;
          for (const Cut& c : planned) {
            if (c.depth == depth) level.push_back(&c);
          }
          if (level.empty()) break;
          cutDepth(p, level, REAL(cuts), w - 1, numThreads);
        }
        for (int c = 0; c < w; c++) {
          start[c] = cells[c].start;
          count[c] = cells[c].count;
        }
        return true;
      },
      false, failure, "partitioning %d rows into %d cells", Rf_nrows(x), w);
  if (!done) Rf_error("VORN: %s", failure);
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

extern "C" SEXP vorn_rows(SEXP x, SEXP rows) {
  if (!Rf_isMatrix(x) || TYPEOF(x) != REALSXP || TYPEOF(rows) != INTSXP) {
    Rf_error("VORN: internal error: rows are taken from a double matrix by integer row numbers");
  }
  R_xlen_t n = Rf_nrows(x), m = XLENGTH(rows);
  int d = Rf_ncols(x);
  const int* at = INTEGER(rows);
  for (R_xlen_t i = 0; i < m; i++) {
    if (at[i] < 1 || at[i] > n)
      Rf_error("VORN: internal error: row %d is not a row of the data", at[i]);
  }
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, static_cast<int>(m), d));
  for (int j = 0; j < d; j++) {
    const double* from = REAL(x) + j * n - 1;
    double* to = REAL(out) + j * m;
    for (R_xlen_t i = 0; i < m; i++) to[i] = from[at[i]];
  }
  SEXP names = Rf_getAttrib(x, R_DimNamesSymbol);
  if (names != R_NilValue && VECTOR_ELT(names, 1) != R_NilValue) {
    SEXP dimnames = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(dimnames, 1, VECTOR_ELT(names, 1));
    Rf_setAttrib(out, R_DimNamesSymbol, dimnames);
    UNPROTECT(1);
  }
  UNPROTECT(1);
  return out;
}
