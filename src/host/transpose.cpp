#include "host/transpose.h"

#include <cstddef>

namespace {

// Rows go a block at a time, column by column within a block: the matrix is
// read in the order it lies in memory, and the block's points stay in cache
// until all their coordinates are in, instead of every column pass sweeping
// the whole array.
const int ROWS_PER_BLOCK = 512;

}  // namespace

void qelTransposeRows(const double* x, int n, int d, double* to) {
  for (int first = 0; first < n; first += ROWS_PER_BLOCK) {
    int end = n - first < ROWS_PER_BLOCK ? n : first + ROWS_PER_BLOCK;
    for (int j = 0; j < d; j++) {
      const double* column = x + static_cast<size_t>(j) * n;
      for (int i = first; i < end; i++) to[static_cast<size_t>(i) * d + j] = column[i];
    }
  }
}
