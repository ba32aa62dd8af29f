// The plane split's two passes, with a hook that is shown every point as its
// side becomes known (internal to the tree folder).
#ifndef VORN_TREE_PLANE_SPLIT_H
#define VORN_TREE_PLANE_SPLIT_H

#include <utility>

#include "core/types.h"
#include "tree/point_block.h"

namespace qel_build {

// A sorter that is shown nothing.
struct NoSorter {
  void toLow(QELpt) {}
  void toHigh(QELpt) {}
};

// Brings the points below cutVal on d to the front (numBelow of them), then those
// equal to it right after (numNotAbove in all). The second pass moves only points
// that do not lie above the cut; the first pass notes whether the part it left at
// the back holds any (a point equal to cutVal, or a NaN), and without one the
// second pass is skipped. Only then does every point keep the side the first pass
// gave it, sorter.toLow(p) or sorter.toHigh(p), and only then is true returned.
template <class Sorter>
bool planeSplit(QELptArray points, QELindexArray indices, int n, int d, double cutVal,
                int& numBelow, int& numNotAbove, Sorter& sorter) {
  bool backNotAbove = false;
  int l = 0;
  int r = n - 1;
  for (;;) {
    QELpt pl = nullptr;
    for (; l < n; l++) {
      pl = pointOf(points, indices[l]);
      if (!(pl[d] < cutVal)) break;
      sorter.toLow(pl);
    }
    QELpt pr = nullptr;
    for (; r >= 0; r--) {
      pr = pointOf(points, indices[r]);
      double c = pr[d];
      if (!(c >= cutVal)) break;
      backNotAbove |= c == cutVal;
      sorter.toHigh(pr);
    }
    if (l > r) break;
    // The point from the front goes back, the one from the back goes front.
    backNotAbove |= !(pl[d] > cutVal);
    sorter.toHigh(pl);
    sorter.toLow(pr);
    std::swap(indices[l], indices[r]);
    l++;
    r--;
  }
  numBelow = l;
  if (!backNotAbove) {
    numNotAbove = numBelow;
    return true;
  }
  r = n - 1;
  for (;;) {
    while (l < n && pointOf(points, indices[l])[d] <= cutVal) l++;
    while (r >= numBelow && pointOf(points, indices[r])[d] > cutVal) r--;
    if (l > r) break;
    std::swap(indices[l], indices[r]);
    l++;
    r--;
  }
  numNotAbove = l;
  return false;
}

}  // namespace qel_build

#endif
