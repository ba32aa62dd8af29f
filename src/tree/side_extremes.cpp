#include "tree/side_extremes.h"

namespace {

using qel_tree::PointBlock;

// Coordinates per pass (the dispatch below has a case for each smaller count).
// Eight doubles of a point span at most two cache lines; taking more sides per
// pass fetches each line once instead of once per group, which pays when many
// sides are scanned (a fifth less time in 50 dimensions) and costs nothing in
// few.
const int SIDES_PER_PASS = 8;

// One pass for N coordinates, N fixed so that the extremes stay in registers.
// While lowest <= highest a coordinate can beat at most one of them and a NaN
// beats neither, so the two independent updates give the values of the
// either-or scan, without its branches.
template <int N>
void minMaxOfGroup(PointBlock pts, QELindexArray indices, int n, const int* sides, double* lowest,
                   double* highest) {
  int s[N];
  double lo[N], hi[N];
  QELpt first = pts[indices[0]];
  for (int j = 0; j < N; j++) {
    s[j] = sides[j];
    lo[j] = hi[j] = first[s[j]];
  }
  for (int i = 1; i < n; i++) {
    QELpt p = pts[indices[i]];
    for (int j = 0; j < N; j++) {
      double c = p[s[j]];
      lo[j] = c < lo[j] ? c : lo[j];
      hi[j] = c > hi[j] ? c : hi[j];
    }
  }
  for (int j = 0; j < N; j++) {
    lowest[j] = lo[j];
    highest[j] = hi[j];
  }
}

}  // namespace

void qel_tree::minMaxOfSides(PointBlock pts, QELindexArray indices, int n, const int* sides,
                             int numSides, double* lowest, double* highest) {
  for (int j = 0; j < numSides; j += SIDES_PER_PASS) {
    const int* at = sides + j;
    double* lo = lowest + j;
    double* hi = highest + j;
    switch (numSides - j) {
      case 1: minMaxOfGroup<1>(pts, indices, n, at, lo, hi); break;
      case 2: minMaxOfGroup<2>(pts, indices, n, at, lo, hi); break;
      case 3: minMaxOfGroup<3>(pts, indices, n, at, lo, hi); break;
      case 4: minMaxOfGroup<4>(pts, indices, n, at, lo, hi); break;
      case 5: minMaxOfGroup<5>(pts, indices, n, at, lo, hi); break;
      case 6: minMaxOfGroup<6>(pts, indices, n, at, lo, hi); break;
      case 7: minMaxOfGroup<7>(pts, indices, n, at, lo, hi); break;
      default: minMaxOfGroup<SIDES_PER_PASS>(pts, indices, n, at, lo, hi); break;
    }
  }
}
