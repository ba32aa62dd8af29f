#include "io/stats.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "io/tree_walk.h"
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

// Measures a subtree as the recursion over it would: every leaf with its cell,
// a split's low child in the cell's low part and its high child in the high
// part, a shrink's inner child in the inner box and its outer child in the
// whole cell; each inner node adds up its children's records in that order.
class Measurer {
 public:
  static const bool HIGH_FIRST = false;

  // The start node's record begins as the caller's, every other one cleared.
  Measurer(int dim, const QELkdStats& startRecord, QELorthRect& cell)
      : dim_(dim), result_(startRecord), cell_(&cell) {}

  // The start node's record, once the walk is done.
  const QELkdStats& result() const { return result_; }

  void leaf(QELkd_leaf& leaf, int depth) {
    QELkdStats st = recordAt(depth);
    st.numLeaves = 1;
    st.numTrivialLeaves = &leaf == KD_TRIVIAL ? 1 : 0;
    st.numSplits = st.numShrinks = st.maxDepth = 0;
    st.aspectMean = 0;
    st.aspectSum = cappedAspect(dim_, *cell_);
    done(st);
  }

  void enter(QELkd_split& s, int depth) {
    open_.push_back(Open{recordAt(depth), cell_->hi[s.cutDim], nullptr, cell_});
    cell_->hi[s.cutDim] = s.cutVal;
  }

  void between(QELkd_split& s, int) {
    Open& top = open_.back();
    cell_->hi[s.cutDim] = top.saved;
    top.saved = cell_->lo[s.cutDim];
    cell_->lo[s.cutDim] = s.cutVal;
  }

  void leave(QELkd_split& s, int) {
    Open& top = open_.back();
    cell_->lo[s.cutDim] = top.saved;
    QELkdStats st = top.record;
    st.numSplits++;
    st.maxDepth++;
    open_.pop_back();
    done(st);
  }

  void enter(QELbd_shrink& s, int depth) {
    std::unique_ptr<QELorthRect> inner(new QELorthRect(dim_));
    qelBnds2Box(*cell_, dim_, s.numBounds, s.bounds, *inner);
    QELorthRect* innerCell = inner.get();
    open_.push_back(Open{recordAt(depth), 0.0, std::move(inner), cell_});
    cell_ = innerCell;
  }

  void between(QELbd_shrink&, int) { cell_ = open_.back().cell; }

  void leave(QELbd_shrink&, int) {
    QELkdStats st = open_.back().record;
    st.maxDepth++;
    st.numShrinks++;
    open_.pop_back();
    done(st);
  }

  void other(QELkd_node* node, int depth) {
    QELkdStats st = recordAt(depth);
    node->getStats(dim_, st, *cell_);
    done(st);
  }

 private:
  // An inner node being measured: its record so far, the cell bound its split
  // changed, the inner box of a shrink, and the node's own cell.
  struct Open {
    QELkdStats record;
    double saved;
    std::unique_ptr<QELorthRect> inner;
    QELorthRect* cell;
  };
  int dim_;
  QELkdStats result_;
  std::vector<Open> open_;
  QELorthRect* cell_;  // the cell of the node the walk is at

  QELkdStats recordAt(int depth) const {
    if (depth == 0) return result_;
    QELkdStats st;
    st.clear();
    return st;
  }

  // A node's record goes into its parent's, or is the result.
  void done(const QELkdStats& st) {
    if (open_.empty()) {
      result_ = st;
    } else {
      open_.back().record.merge(st);
    }
  }
};

void measureSubtree(QELkd_node* start, QELkd_node::Kind kind, int dim, QELkdStats& st,
                    QELorthRect& cell) {
  Measurer measurer(dim, st, cell);
  qel_io::walk(start, kind, measurer);
  st = measurer.result();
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
  measureSubtree(root, root->kind, dim, st, bnd_box);
  st.aspectMean = st.aspectSum / static_cast<float>(st.numLeaves);
}

void QELkd_leaf::getStats(int dim, QELkdStats& st, QELorthRect& bnd_box) {
  measureSubtree(this, NODE_LEAF, dim, st, bnd_box);
}

void QELkd_split::getStats(int dim, QELkdStats& st, QELorthRect& bnd_box) {
  measureSubtree(this, NODE_SPLIT, dim, st, bnd_box);
}

void QELbd_shrink::getStats(int dim, QELkdStats& st, QELorthRect& bnd_box) {
  measureSubtree(this, NODE_SHRINK, dim, st, bnd_box);
}
