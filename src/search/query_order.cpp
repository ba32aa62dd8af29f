#include "search/query_order.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>
#include <utility>

#include "tree/kd_tree.h"

namespace qel_search {

namespace {

// A key has 64 bits; each coordinate gives it this many (at least one, from
// the first 64 coordinates only), its highest bit first.
int bitsPerCoord(int dim) { return std::max(1, std::min(32, 64 / dim)); }

// Where x lies in [lo, hi], as a whole number from 0 to 2^bits - 1; outside
// the box, the nearer end.
uint64_t cellOf(double x, double lo, double hi, int bits) {
  double top = static_cast<double>((uint64_t{1} << bits) - 1);
  double at = hi > lo ? (x - lo) / (hi - lo) * top : 0.0;
  if (!(at > 0.0)) return 0;
  return at >= top ? static_cast<uint64_t>(top) : static_cast<uint64_t>(at);
}

// The query's place on the Z-order curve: the coordinates' bits interleaved.
uint64_t zKey(const double* q, const QELkd_tree& tree, int bits) {
  int used = std::min(tree.dim, 64 / bits);
  uint64_t cells[64];
  for (int c = 0; c < used; c++) cells[c] = cellOf(q[c], tree.boxLo[c], tree.boxHi[c], bits);
  uint64_t key = 0;
  for (int b = bits - 1; b >= 0; b--) {
    for (int c = 0; c < used; c++) key = (key << 1) | ((cells[c] >> b) & 1);
  }
  return key;
}

void fillOrder(const QELsearchTarget& target, const QELbatchQueries& queries,
               std::vector<int>& order) {
  const QELkd_tree& tree = *target.tree();
  int n = queries.count(), bits = bitsPerCoord(tree.dim);
  std::vector<std::pair<uint64_t, int>> keyed(static_cast<size_t>(n));
  std::vector<double> scratch(static_cast<size_t>(tree.dim));
  for (int i = 0; i < n; i++) {
    keyed[i] = {zKey(queries.point(target, i, i, scratch.data()), tree, bits), i};
  }
  std::sort(keyed.begin(), keyed.end());
  order.resize(static_cast<size_t>(n));
  for (int j = 0; j < n; j++) order[j] = keyed[j].second;
}

}  // namespace

bool takeInSpatialOrder(const QELsearchTarget& target, QELbatchQueries& queries,
                        std::vector<int>& order, QELbatchFailure& failure) {
  const QELkd_tree* tree = target.tree();
  if (tree == nullptr || tree->boxLo == nullptr || tree->dim < 1 || queries.selfJoin ||
      queries.count() < 2) {
    return true;
  }
  try {
    fillOrder(target, queries, order);
  } catch (const std::bad_alloc&) {
    std::snprintf(failure.message, sizeof failure.message,
                  "Out of memory ordering %d queries for the batch", queries.count());
    return false;
  }
  queries.order = order.data();
  return true;
}

}  // namespace qel_search
