/*
 * Computes L1 distances and manages point storage. An array from qelAllocPts is two allocations,
 * the entries and one coordinate block, and entry 0 leads to the block's start. It must still do
 * so when qelDeallocPts runs; otherwise qelDeallocPtsOfBlock needs that start passed in.
 */
#include "core/points.h"

#include <cmath>

QELdistance qelDist(int dim, QELpt p, QELpt q) {
  QELdistance dist = 0.0;
  for (int d = 0; d < dim; d++) dist += std::fabs(p[d] - q[d]);
  return dist;
}

void qelPrintPt(QELpt pt, int dim, std::ostream& out) {
  for (int d = 0; d < dim; d++) {
    if (d > 0) out << " ";
    out << pt[d];
  }
}

QELpt qelAllocPt(int dim, double value) {
  QELpt p = new QELcoord[dim > 0 ? dim : 0];
  for (int d = 0; d < dim; d++) p[d] = value;
  return p;
}

// The entry array always has at least one place, so that the block stays
// reachable through entry 0 even for an array of no points.
QELptArray qelAllocPts(int n, int dim) {
  if (n < 0) n = 0;
  if (dim < 0) dim = 0;
  QELptArray pa = new QELpt[n > 0 ? n : 1];
  QELpt block;
  try {
    // Both factors are widened before multiplying: 50000 points of 50000 coordinates would
    // overflow a 32-bit int.
    block = new QELcoord[static_cast<size_t>(n) * static_cast<size_t>(dim)];
  } catch (...) {
    // Nothing else owns the entries yet, so a failed block allocation would leak them.
    delete[] pa;
    throw;
  }
  pa[0] = block;
  for (int i = 1; i < n; i++) pa[i] = block + static_cast<size_t>(i) * dim;
  return pa;
}

void qelDeallocPt(QELpt& pt) {
  delete[] pt;
  pt = nullptr;
}

void qelDeallocPts(QELptArray& pa) {
  if (pa == nullptr) return;
  delete[] pa[0];
  delete[] pa;
  pa = nullptr;
}

void qelDeallocPtsOfBlock(QELptArray& pa, QELpt& block) {
  if (block == nullptr) {
    qelDeallocPts(pa);
    return;
  }
  delete[] block;
  block = nullptr;
  delete[] pa;
  pa = nullptr;
}

QELpt qelCopyPt(int dim, QELpt source) {
  QELpt p = new QELcoord[dim > 0 ? dim : 0];
  for (int d = 0; d < dim; d++) p[d] = source[d];
  return p;
}
