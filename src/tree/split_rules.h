// The five splitting rules: which coordinate to cut, where, and how many points go low.
#ifndef VORN_TREE_SPLIT_RULES_H
#define VORN_TREE_SPLIT_RULES_H

#include "core/rect.h"

// A fixed 32-bit type, so that any value a caller passes is held as it is and
// refused as illegal, not undefined.
enum QELsplitRule : int {
  QEL_SPLIT_KD = 0,
  QEL_SPLIT_MIDPT = 1,
  QEL_SPLIT_FAIR = 2,
  QEL_SPLIT_SL_MIDPT = 3,
  QEL_SPLIT_SL_FAIR = 4,
  QEL_SPLIT_SUGGEST = 5  // the recommended rule: sliding midpoint
};

// On return indices[0 .. numLow - 1] hold the low side (coordinates <= cutVal on
// cutDim) and the rest the high side (>= cutVal). Needs n >= 2 and dim >= 1.
typedef void (*QELsplitProc)(QELptArray pa, QELindexArray indices, const QELorthRect& bnds, int n,
                             int dim, int& cutDim, double& cutVal, int& numLow);

void kd_split(QELptArray pa, QELindexArray indices, const QELorthRect& bnds, int n, int dim,
              int& cutDim, double& cutVal, int& numLow);
void midpt_split(QELptArray pa, QELindexArray indices, const QELorthRect& bnds, int n, int dim,
                 int& cutDim, double& cutVal, int& numLow);
void sl_midpt_split(QELptArray pa, QELindexArray indices, const QELorthRect& bnds, int n, int dim,
                    int& cutDim, double& cutVal, int& numLow);
void fair_split(QELptArray pa, QELindexArray indices, const QELorthRect& bnds, int n, int dim,
                int& cutDim, double& cutVal, int& numLow);
void sl_fair_split(QELptArray pa, QELindexArray indices, const QELorthRect& bnds, int n, int dim,
                   int& cutDim, double& cutVal, int& numLow);

// The rule that a QELsplitRule value names, or null for a value outside 0 .. 5.
QELsplitProc qelSplitProcOf(int rule);

#endif
