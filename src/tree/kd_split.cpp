#include "tree/geometry.h"
#include "tree/split_rules.h"

// The standard kd-tree rule: cut the coordinate of largest spread at the median.
void kd_split(QELptArray pa, QELindexArray indices, const QELorthRect& /*bnds: not read*/, int n,
              int dim, int& cutDim, double& cutVal, int& numLow) {
  cutDim = qelMaxSpread(pa, indices, n, dim);
  numLow = n / 2;
  qelMedianSplit(pa, indices, n, cutDim, cutVal, n / 2);
}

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
