#include "tree/side_extremes.h"

namespace {

using qel_tree::FollowingRows;
using qel_tree::IndexedPoints;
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
void minMaxOfGroup(IndexedPoints pts, QELindexArray indices, int n, const int* sides,
                   double* lowest, double* highest) {
  int s[N];
  double lo[N], hi[N];
  QELpt first = pts.at(indices);
  for (int j = 0; j < N; j++) {
    s[j] = sides[j];
    lo[j] = hi[j] = first[s[j]];
  }
  for (int i = 1; i < n; i++) {
    QELpt p = pts.at(indices + i);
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

// The same over rows that lie in order, for the N coordinates from side
// first on: a row's coordinates are loaded side by side, in vector registers.
template <int N>
void minMaxOfSpan(FollowingRows rows, QELindexArray indices, int n, int first, double* lowest,
                  double* highest) {
  double lo[N], hi[N];
  QELpt p = rows.at(indices) + first;
  for (int j = 0; j < N; j++) lo[j] = hi[j] = p[j];
  for (int i = 1; i < n; i++) {
    p = rows.at(indices + i) + first;
    for (int j = 0; j < N; j++) {
      double c = p[j];
      lo[j] = c < lo[j] ? c : lo[j];
      hi[j] = c > hi[j] ? c : hi[j];
    }
  }
  for (int j = 0; j < N; j++) {
    lowest[j] = lo[j];
    highest[j] = hi[j];
  }
}

// Coordinates of a row taken in by one pass: sixteen doubles are two cache
// lines, which a pass reads whole anyway, so that a pass for a few sides
// costs what a pass for all of them does.
const int ROW_SPAN = 16;

void minMaxOfRowSpan(FollowingRows rows, QELindexArray indices, int n, int first, int count,
                     double* lo, double* hi) {
  switch (count) {
    case 1: minMaxOfSpan<1>(rows, indices, n, first, lo, hi); break;
    case 2: minMaxOfSpan<2>(rows, indices, n, first, lo, hi); break;
    case 3: minMaxOfSpan<3>(rows, indices, n, first, lo, hi); break;
    case 4: minMaxOfSpan<4>(rows, indices, n, first, lo, hi); break;
    case 5: minMaxOfSpan<5>(rows, indices, n, first, lo, hi); break;
    case 6: minMaxOfSpan<6>(rows, indices, n, first, lo, hi); break;
    case 7: minMaxOfSpan<7>(rows, indices, n, first, lo, hi); break;
    case 8: minMaxOfSpan<8>(rows, indices, n, first, lo, hi); break;
    case 9: minMaxOfSpan<9>(rows, indices, n, first, lo, hi); break;
    case 10: minMaxOfSpan<10>(rows, indices, n, first, lo, hi); break;
    case 11: minMaxOfSpan<11>(rows, indices, n, first, lo, hi); break;
    case 12: minMaxOfSpan<12>(rows, indices, n, first, lo, hi); break;
    case 13: minMaxOfSpan<13>(rows, indices, n, first, lo, hi); break;
    case 14: minMaxOfSpan<14>(rows, indices, n, first, lo, hi); break;
    case 15: minMaxOfSpan<15>(rows, indices, n, first, lo, hi); break;
    default: minMaxOfSpan<ROW_SPAN>(rows, indices, n, first, lo, hi); break;
  }
}

// Each pass takes the sides that lie within ROW_SPAN of its first one (sides
// ascend), with the coordinates between them, whose extremes are dropped.
void minMaxOf(FollowingRows rows, QELindexArray indices, int n, const int* sides, int numSides,
              double* lowest, double* highest) {
  for (int j = 0; j < numSides;) {
    int first = sides[j];
    int end = j + 1;
    while (end < numSides && sides[end] < first + ROW_SPAN) end++;
    double lo[ROW_SPAN], hi[ROW_SPAN];
    minMaxOfRowSpan(rows, indices, n, first, sides[end - 1] - first + 1, lo, hi);
    for (; j < end; j++) {
      lowest[j] = lo[sides[j] - first];
      highest[j] = hi[sides[j] - first];
    }
  }
}

void minMaxOf(IndexedPoints pts, QELindexArray indices, int n, const int* sides, int numSides,
              double* lowest, double* highest) {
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

}  // namespace

void qel_tree::minMaxOfSides(PointBlock pts, QELindexArray indices, int n, const int* sides,
                             int numSides, double* lowest, double* highest) {
  withPoints(pts,
             [&](auto points) { minMaxOf(points, indices, n, sides, numSides, lowest, highest); });
}
