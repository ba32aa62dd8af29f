/*
 * Cuts a cell at the median of its widest coordinate, and maps rule numbers to exported splitting
 * functions and those to their PointBlock counterparts. A tree build goes through both mappings;
 * rkd_tree passes its function straight to the Splitter.
 */
#include "tree/block_geometry.h"
#include "tree/splitter.h"

// The standard kd-tree rule: cut the coordinate of largest spread at the median.
void qel_tree::kdSplit(PointBlock pts, QELindexArray indices, const QELorthRect& /*not read*/,
                       int n, int dim, int& cutDim, double& cutVal, int& numLow,
                       const QELorthRect* extremes) {
  cutDim = maxSpread(pts, indices, n, dim, extremes);
  // Rounds down: 5 points give 2 low and 3 high.
  numLow = n / 2;
  medianSplit(pts, indices, n, cutDim, cutVal, n / 2);
}

void kd_split(QELptArray pa, QELindexArray indices, const QELorthRect& bnds, int n, int dim,
              int& cutDim, double& cutVal, int& numLow) {
  qel_tree::kdSplit(qel_tree::PointBlock(pa), indices, bnds, n, dim, cutDim, cutVal, numLow);
}

// Null marks an unknown rule, which checkedRules turns into a fatal error before building.
QELsplitProc qelSplitProcOf(int rule) {
  switch (rule) {
    case QEL_SPLIT_KD: return kd_split;
    case QEL_SPLIT_MIDPT: return midpt_split;
    case QEL_SPLIT_FAIR: return fair_split;
    case QEL_SPLIT_SL_MIDPT: return sl_midpt_split;
    case QEL_SPLIT_SL_FAIR: return sl_fair_split;
    case QEL_SPLIT_SUGGEST: return sl_midpt_split;
    default: return nullptr;
  }
}

qel_tree::Splitter::Splitter(QELsplitProc rule) {
  const struct {
    QELsplitProc exported;
    BlockSplitProc own;
  } rules[] = {{kd_split, kdSplit},
               {midpt_split, midptSplit},
               {fair_split, fairSplit},
               {sl_midpt_split, slMidptSplit},
               {sl_fair_split, slFairSplit}};
  for (const auto& r : rules) {
    if (r.exported == rule) own_ = r.own;
  }
  // A function matching no table entry, such as a caller's own, is kept as given.
  if (own_ == nullptr) other_ = rule;
}
