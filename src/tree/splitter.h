// The splitting rules as a construction calls them (internal to the tree folder).
#ifndef VORN_TREE_SPLITTER_H
#define VORN_TREE_SPLITTER_H

#include "core/rect.h"
#include "tree/point_block.h"
#include "tree/split_rules.h"

namespace qel_tree {

// A rule that reads the points through a block; the exported rules of
// split_rules.h are these, reading every point through its entry. extremes,
// when not null, holds the subset's extremes along every coordinate, which a
// construction may have measured already (a shrink's decision does): a rule
// takes its spreads from there instead of measuring them again.
typedef void (*BlockSplitProc)(PointBlock pts, QELindexArray indices, const QELorthRect& bnds,
                               int n, int dim, int& cutDim, double& cutVal, int& numLow,
                               const QELorthRect* extremes);

void kdSplit(PointBlock pts, QELindexArray indices, const QELorthRect& bnds, int n, int dim,
             int& cutDim, double& cutVal, int& numLow, const QELorthRect* extremes = nullptr);
void midptSplit(PointBlock pts, QELindexArray indices, const QELorthRect& bnds, int n, int dim,
                int& cutDim, double& cutVal, int& numLow, const QELorthRect* extremes = nullptr);
void slMidptSplit(PointBlock pts, QELindexArray indices, const QELorthRect& bnds, int n, int dim,
                  int& cutDim, double& cutVal, int& numLow, const QELorthRect* extremes = nullptr);
void fairSplit(PointBlock pts, QELindexArray indices, const QELorthRect& bnds, int n, int dim,
               int& cutDim, double& cutVal, int& numLow, const QELorthRect* extremes = nullptr);
void slFairSplit(PointBlock pts, QELindexArray indices, const QELorthRect& bnds, int n, int dim,
                 int& cutDim, double& cutVal, int& numLow, const QELorthRect* extremes = nullptr);

// The rule of a construction: one of the library's own, run with the block, or
// a caller's QELsplitProc, which gets the point array itself.
class Splitter {
 public:
  explicit Splitter(QELsplitProc rule);

  // A caller's rule measures everything itself: extremes is for the library's.
  void operator()(PointBlock pts, QELindexArray indices, const QELorthRect& bnds, int n, int dim,
                  int& cutDim, double& cutVal, int& numLow,
                  const QELorthRect* extremes = nullptr) const {
    if (own_ != nullptr) {
      own_(pts, indices, bnds, n, dim, cutDim, cutVal, numLow, extremes);
    } else {
      other_(pts.array, indices, bnds, n, dim, cutDim, cutVal, numLow);
    }
  }

 private:
  BlockSplitProc own_ = nullptr;
  QELsplitProc other_ = nullptr;
};

}  // namespace qel_tree

#endif
