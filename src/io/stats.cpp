#include "io/stats.h"

#include <algorithm>

#include "tree/bd_tree.h"
#include "tree/geometry.h"

namespace {

// Cells thinner than this are counted at this ratio, so that one flat cell
// (ratio +infinity) or a point cell (NaN) does not swamp the mean.
const double ASPECT_CAP = 1000.0;

float cappedAspect(int dim, const QELorthRect& cell) {
  double ratio = qelAspectRatio(dim, cell);
  return static_cast<float>(ratio < ASPECT_CAP ? ratio : ASPECT_CAP);
}

}  // namespace

void QELkdStats::clear(int d, int n, int bs) {
  dim = d;
  numPoints = n;
  bucketSize = bs;
  numLeaves = numTrivialLeaves = numSplits = numShrinks = maxDepth = 0;
  aspectSum = aspectMean = 0;
}

void QELkdStats::merge(const QELkdStats& st) {
  numLeaves += st.numLeaves;
  numTrivialLeaves += st.numTrivialLeaves;
  numSplits += st.numSplits;
  numShrinks += st.numShrinks;
  maxDepth = std::max(maxDepth, st.maxDepth);
  aspectSum += st.aspectSum;
}

void QELkd_tree::getStats(QELkdStats& st) {
  st.clear(dim, numPoints, bucketSize);
  if (root == nullptr) return;
  QELorthRect bnd_box(dim, boxLo, boxHi);
  root->getStats(dim, st, bnd_box);
  st.aspectMean = st.aspectSum / static_cast<float>(st.numLeaves);
}

void QELkd_leaf::getStats(int dim, QELkdStats& st, QELorthRect& bnd_box) {
  st.numLeaves = 1;
  st.numTrivialLeaves = this == KD_TRIVIAL ? 1 : 0;
  st.numSplits = st.numShrinks = st.maxDepth = 0;
  st.aspectMean = 0;
  st.aspectSum = cappedAspect(dim, bnd_box);
}

void QELkd_split::getStats(int dim, QELkdStats& st, QELorthRect& bnd_box) {
  QELkdStats ch;
  double hv = bnd_box.hi[cutDim];
  bnd_box.hi[cutDim] = cutVal;
  lowChild->getStats(dim, ch, bnd_box);
  st.merge(ch);
  bnd_box.hi[cutDim] = hv;

  double lv = bnd_box.lo[cutDim];
  bnd_box.lo[cutDim] = cutVal;
  ch.clear();
  highChild->getStats(dim, ch, bnd_box);
  st.merge(ch);
  bnd_box.lo[cutDim] = lv;

  st.numSplits++;
  st.maxDepth++;
}

// The outer child is measured with the whole cell, the inner box not taken out.
void QELbd_shrink::getStats(int dim, QELkdStats& st, QELorthRect& bnd_box) {
  QELorthRect inner(dim);
  qelBnds2Box(bnd_box, dim, numBounds, bounds, inner);
  QELkdStats ch;
  inChild->getStats(dim, ch, inner);
  st.merge(ch);
  ch.clear();
  outChild->getStats(dim, ch, bnd_box);
  st.merge(ch);
  st.maxDepth++;
  st.numShrinks++;
}
