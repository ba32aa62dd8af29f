// The splitting rules as a construction calls them (internal to the tree folder).
#ifndef VORN_TREE_SPLITTER_H
#define VORN_TREE_SPLITTER_H

#include "core/rect.h"
#include "tree/point_block.h"
#include "tree/split_rules.h"

namespace qel_build {

// A rule that reads the points through a block; the exported rules of
// split_rules.h are these, reading every point through its entry.
typedef void (*BlockSplitProc)(PointBlock pts, QELindexArray indices, const QELorthRect& bnds,
                               int n, int dim, int& cutDim, double& cutVal, int& numLow);

void kdSplit(PointBlock pts, QELindexArray indices, const QELorthRect& bnds, int n, int dim,
             int& cutDim, double& cutVal, int& numLow);
void midptSplit(PointBlock pts, QELindexArray indices, const QELorthRect& bnds, int n, int dim,
                int& cutDim, double& cutVal, int& numLow);
void slMidptSplit(PointBlock pts, QELindexArray indices, const QELorthRect& bnds, int n, int dim,
                  int& cutDim, double& cutVal, int& numLow);
void fairSplit(PointBlock pts, QELindexArray indices, const QELorthRect& bnds, int n, int dim,
               int& cutDim, double& cutVal, int& numLow);
void slFairSplit(PointBlock pts, QELindexArray indices, const QELorthRect& bnds, int n, int dim,
                 int& cutDim, double& cutVal, int& numLow);

// The rule of a construction: one of the library's own, run with the block, or
// a caller's QELsplitProc, which gets the point array itself.
class Splitter {
 public:
  explicit Splitter(QELsplitProc rule);

  void operator()(PointBlock pts, QELindexArray indices, const QELorthRect& bnds, int n, int dim,
                  int& cutDim, double& cutVal, int& numLow) const {
    if (own_ != nullptr) {
      own_(pts, indices, bnds, n, dim, cutDim, cutVal, numLow);
    } else {
      other_(pts.array, indices, bnds, n, dim, cutDim, cutVal, numLow);
    }
  }

 private:
  BlockSplitProc own_ = nullptr;
  QELsplitProc other_ = nullptr;
};

}  // namespace qel_build

#endif
