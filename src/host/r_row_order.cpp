#include "host/r_row_order.h"

#include <cstdio>
#include <vector>

#include "host/r_held.h"
#include "host/r_tree.h"
#include "tree/leaf_order.h"

namespace {

// Puts the n columns of coords, laid out in the given order, back in row order
// after checking that the order holds each of 0 to n - 1 once (it may come
// from a file). Never reports: false and a message on failure, nothing moved.
bool restoreRowOrder(double* coords, const int* order, int n, int d, char* failure) {
  auto restore = [&] {
    std::vector<bool> seen(static_cast<size_t>(n), false);
    for (int j = 0; j < n; j++) {
      if (order[j] < 0 || order[j] >= n || seen[order[j]]) {
        std::snprintf(failure, R_MESSAGE_SIZE,
                      "The tree object's order of its %d points is damaged: entry %d holds %d, "
                      "but its entries must hold each of 0 to %d once",
                      n, j, order[j], n - 1);
        return false;
      }
      seen[order[j]] = true;
    }
    qelRestoreIndexOrder(coords, order, n, d);
    return true;
  };
  return qel_r::caught(restore, false, failure, "putting %d points back in row order", n);
}

}  // namespace

SEXP qel_r::leafOrderRoom(SEXP held, SEXP coords, bool needed) {
  int d = Rf_nrows(coords), n = Rf_ncols(coords);
  SEXP order = VECTOR_ELT(held, HELD_ORDER);
  if (order == R_NilValue) return needed ? Rf_allocVector(INTSXP, n) : order;
  if (TYPEOF(order) != INTSXP || Rf_length(order) != n) {
    Rf_error(
        "VORN: The tree object's order of its %d points is damaged: it is no integer "
        "vector of that length",
        n);
  }
  char failure[R_MESSAGE_SIZE] = "";
  if (!restoreRowOrder(REAL(coords), INTEGER(order), n, d, failure)) Rf_error("VORN: %s", failure);
  SET_VECTOR_ELT(held, HELD_ORDER, R_NilValue);
  return order;
}
