#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "tree/block_geometry.h"
#include "tree/build.h"
#include "tree/geometry.h"
#include "tree/shrink_rules.h"

namespace qel_tree {

namespace {

// Points taken into cells between two looks at the caller's control. A balanced
// build over n points takes in about n log2 n, so a look comes every few
// thousand points placed; 65,536 points take about a millisecond to divide in
// 50 dimensions, less in fewer.
const int64_t POINTS_PER_CHECK = 1 << 16;

bool containsBox(int dim, const QELorthRect& outer, const QELorthRect& inner) {
  for (int d = 0; d < dim; d++) {
    if (outer.lo[d] > inner.lo[d] || outer.hi[d] < inner.hi[d]) return false;
  }
  return true;
}

// A shrink whose inner box takes in the whole cell (coincident points, or a
// centroid walk that found no cut or cut beyond the cell) and holds every point
// has no wall and divides nothing: its inner child would face the same points
// again. So would a shrink whose inner box holds no point.
bool shrinkMakesProgress(int dim, const QELorthRect& cell, const QELorthRect& inner, int n,
                         int numInside) {
  if (numInside == 0) return false;
  return numInside < n || !containsBox(dim, inner, cell);
}

// The first side of the cell, low before high, that lies off the point p;
// false when the cell is the point itself.
bool looseSide(int dim, const QELorthRect& cell, QELpt p, int& side, bool& low) {
  for (side = 0; side < dim; side++) {
    low = cell.lo[side] < p[side];
    if (low || p[side] < cell.hi[side]) return true;
  }
  return false;
}

// Whether a shrink of the cell onto p has a wall along every coordinate.
bool wallsAllRound(int dim, const QELorthRect& cell, QELpt p) {
  for (int d = 0; d < dim; d++) {
    if (!(cell.lo[d] < p[d] || p[d] < cell.hi[d])) return false;
  }
  return true;
}

// Brings a cell whose points all coincide one side nearer to their point: a cut
// at the point's coordinate whose empty side is the shared empty leaf. A cut
// keeps its children's distance exact, where a shrink onto the point hands its
// inner child only the distance to its own walls: along a coordinate without a
// wall (the cell already meets the point there) the query's distance would be
// forgotten, every later cut of the copies keeps that weak bound, and a query
// near the cell would examine every copy. False when the cell is the point.
bool cutToPoint(const BuildJob& job, QELindexArray indices, const QELorthRect& cell, int n,
                int& cutDim, double& cutVal, int& numLow) {
  QELpt p = job.pts.at(indices);
  bool low;
  if (!looseSide(job.dim, cell, p, cutDim, low)) return false;
  cutVal = p[cutDim];
  numLow = low ? 0 : n;
  return true;
}

// Runs the rule on the cell. When the side with more than half of the points
// keeps the whole cell, building it would face the same cell again: for ever if
// it holds every point (a fair rule with margin 0, a midpoint that rounds onto
// a bound), and once for every point peeled off if the points all coincide,
// since no cut can part them. Such a cell is cut at the median instead, which
// gives both sides at most half of the points. Coinciding points being peeled
// are first cut down to their point (cutToPoint): a median of copies in a
// wider cell would leave each half the whole cell, whose distance forgets the
// query's along the sides the cell has off the point. So are coinciding points
// that the rule keeps all on one side of a cut that only narrows their cell:
// a midpoint would halve it towards them again and again, down to the smallest
// double (over a thousand levels per coordinate), where at most 2 x dim cuts
// bring it to their point. extremes: the points' extremes along every
// coordinate when measured already, else null.
void splitCell(const BuildJob& job, QELindexArray indices, const QELorthRect& cell, int n,
               const QELorthRect* extremes, int& cutDim, double& cutVal, int& numLow) {
  job.splitter(job.pts, indices, cell, n, job.dim, cutDim, cutVal, numLow, extremes);
  bool keepsEveryPoint = numLow == n || numLow == 0;
  bool lowKeepsCell = numLow > n / 2 && !(cutVal < cell.hi[cutDim]);
  bool highKeepsCell = numLow < n / 2 && !(cutVal > cell.lo[cutDim]);
  if (lowKeepsCell || highKeepsCell) {
    if (keepsEveryPoint || (allCoincide(job.pts, indices, n, job.dim) &&
                            !cutToPoint(job, indices, cell, n, cutDim, cutVal, numLow))) {
      kdSplit(job.pts, indices, cell, n, job.dim, cutDim, cutVal, numLow, extremes);
    }
  } else if (keepsEveryPoint && allCoincide(job.pts, indices, n, job.dim)) {
    // The cut narrowed the cell, so the cell is not yet the point: a cut is found.
    cutToPoint(job, indices, cell, n, cutDim, cutVal, numLow);
  }
}

// A node of the job's own, marked as the library's and as the arena's.
template <class Node, class... Args>
Node* makeNode(const BuildJob& job, Args... args) {
  Node* node;
  if (job.arena != nullptr) {
    node = new (*job.arena) Node(args...);
    node->inArena = true;
  } else {
    node = new Node(args...);
  }
  return qelOwnNode(node);
}

// The builder's recursion, unrolled onto a stack of the cells being divided.
class Builder {
 public:
  Builder(const BuildJob& job, int total) : job_(job), total_(total), extremes_(job.dim) {
    if (job.control == nullptr) nextCheck_ = std::numeric_limits<int64_t>::max();
  }
  // Frees what a failed build had made.
  ~Builder() {
    for (const Cut& cut : cuts_) qelDeleteNode(cut.first);
    qelDeleteNode(finished_);
  }
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  QELkd_ptr run(QELindexArray indices, int n, QELorthRect& cell) {
    descend(indices, n, cell);
    while (!cuts_.empty()) {
      Cut& cut = cuts_.back();
      if (!cut.firstBuilt) {
        cut.first = finished_;
        cut.firstBuilt = true;
        finished_ = nullptr;
        descendSecond(cut);
      } else {
        close(cut);
        cuts_.pop_back();  // its children are the node's now
      }
    }
    QELkd_ptr root = finished_;
    finished_ = nullptr;
    return root;
  }

 private:
  // A divided cell whose children are being built: a split, or a shrink when
  // inner is set.
  struct Cut {
    QELindexArray indices;
    int n;
    int numFirst;        // points of the first child: the low side, or those inside
    QELorthRect* cell;   // the cell divided, which the split narrows in place
    QELorthRect* inner;  // a shrink's inner box, the first child's cell
    int cutDim;
    double cutVal, loBound, hiBound;  // a split's cut and the cell's bounds on cutDim
    QELkd_ptr first;                  // the first child, once built
    // Whether first is built: it may be KD_TRIVIAL, which rkd_tree and rbd_tree
    // find null when no tree has made it yet.
    bool firstBuilt;
  };

  // Divides cells down the first children from (indices, n, cell) until a cell
  // becomes a leaf, which is then the finished subtree.
  void descend(QELindexArray indices, int n, QELorthRect& start) {
    QELorthRect* cell = &start;
    for (;;) {
      takeIn(n);
      if (n <= job_.bucketSize) {
        finished_ = n == 0 ? KD_TRIVIAL : makeNode<QELkd_leaf>(job_, n, indices);
        placed_ += n;
        return;
      }
      cuts_.push_back(Cut{indices, n, 0, cell, nullptr, 0, 0.0, 0.0, 0.0, nullptr, false});
      Cut& cut = cuts_.back();
      bool cutsToPoint = false;
      bool known = extremesKnown_;
      extremesKnown_ = false;
      if (tryShrink(cut, known, cutsToPoint)) {
        openShrinks_++;
        cell = cut.inner;
        // The inner cell holds every point, whose extremes are measured.
        extremesKnown_ = cut.numFirst == n && measuresExtremes(job_.shrink);
      } else {
        // The shrink's decision measured the points' extremes: the split,
        // of the same points in another order, need not measure them again.
        const QELorthRect* extremes = measuresExtremes(job_.shrink) ? &extremes_ : nullptr;
        if (!cutsToPoint) {
          splitCell(job_, indices, *cell, n, extremes, cut.cutDim, cut.cutVal, cut.numFirst);
        }
        cut.loBound = cell->lo[cut.cutDim];
        cut.hiBound = cell->hi[cut.cutDim];
        cell->hi[cut.cutDim] = cut.cutVal;
      }
      n = cut.numFirst;
    }
  }

  // Whether the rule shrinks the cell; if so cut gets the inner box, held until
  // the shrink is closed, and the points inside it come first. Coinciding
  // points get no rule (see shrinkCopies). A rule that decides from the
  // points' extremes leaves them in extremes_, which hold them already when
  // known.
  bool tryShrink(Cut& cut, bool known, bool& cutsToPoint) {
    if (job_.shrink == QEL_SHRINK_NONE) return false;
    QELorthRect& inner = innerBox(openShrinks_);
    if (allCoincide(job_.pts, cut.indices, cut.n, job_.dim)) {
      return shrinkCopies(cut, inner, cutsToPoint);
    }
    QELcellChoice choice;
    bool measures = measuresExtremes(job_.shrink);
    if (measures) {
      if (!known) enclRect(job_.pts, cut.indices, cut.n, job_.dim, extremes_);
      choice = simpleShrinkOf(extremes_, job_.dim, *cut.cell, inner);
    } else {
      choice = decideCell(job_.pts, cut.indices, cut.n, job_.dim, *cut.cell, job_.splitter,
                          job_.shrink, inner);
    }
    if (choice != QEL_CELL_SHRINK) return false;
    if (measures && containsBox(job_.dim, inner, extremes_)) {
      cut.numFirst = cut.n;  // every point is inside: the partition would move none
    } else {
      boxSplit(job_.pts, cut.indices, cut.n, job_.dim, inner, cut.numFirst);
    }
    if (!shrinkMakesProgress(job_.dim, *cut.cell, inner, cut.n, cut.numFirst)) return false;
    cut.inner = &inner;
    return true;
  }

  // Coinciding points are shrunk onto their point when walls all round measure
  // the whole distance, as the simple rule does; else cutsToPoint is set and
  // cut gets the cut towards their point, and once the cell is the point, the
  // split halves them. A centroid walk over them would only chase their point
  // (a midpoint halves its box towards them down to the smallest double).
  // extremes_ get the point, for the rules that take them from there.
  bool shrinkCopies(Cut& cut, QELorthRect& inner, bool& cutsToPoint) {
    QELpt p = job_.pts.at(cut.indices);
    for (int d = 0; d < job_.dim; d++) extremes_.lo[d] = extremes_.hi[d] = p[d];
    if (!wallsAllRound(job_.dim, *cut.cell, p)) {
      cutsToPoint =
          cutToPoint(job_, cut.indices, *cut.cell, cut.n, cut.cutDim, cut.cutVal, cut.numFirst);
      return false;
    }
    qelAssignRect(job_.dim, inner, extremes_);
    cut.numFirst = cut.n;
    cut.inner = &inner;
    return true;
  }

  // The second child: the high side in the cell narrowed from below, or the
  // points outside the inner box in the unchanged cell.
  void descendSecond(const Cut& cut) {
    if (cut.inner == nullptr) {
      cut.cell->hi[cut.cutDim] = cut.hiBound;
      cut.cell->lo[cut.cutDim] = cut.cutVal;
    }
    descend(cut.indices + cut.numFirst, cut.n - cut.numFirst, *cut.cell);
  }

  // Makes the node of a cut whose two children are built. The half-spaces are
  // computed only now, as the dump and the searches expect them in qelBox2Bnds
  // order. The children stay the cut's (and the builder's to free) until the
  // node holds them; the cut is then dropped.
  void close(Cut& cut) {
    QELkd_ptr node;
    if (cut.inner == nullptr) {
      cut.cell->lo[cut.cutDim] = cut.loBound;
      node = makeNode<QELkd_split>(job_, cut.cutDim, cut.cutVal, cut.loBound, cut.hiBound,
                                   cut.first, finished_);
    } else {
      node = shrinkNode(*cut.inner, *cut.cell, cut.first, finished_);
      openShrinks_--;
    }
    finished_ = node;
  }

  QELkd_ptr shrinkNode(const QELorthRect& inner, const QELorthRect& cell, QELkd_ptr in,
                       QELkd_ptr out) {
    if (job_.arena != nullptr) return shrinkNodeInArena(inner, cell, in, out);
    int numBounds;
    QELorthHSArray bounds;
    qelBox2Bnds(inner, cell, job_.dim, numBounds, bounds);
    try {
      return makeNode<QELbd_shrink>(job_, numBounds, bounds, in, out);
    } catch (...) {
      delete[] bounds;
      throw;
    }
  }

  // The walls right behind their node, in one piece of the arena: a search
  // that reads the node reads its walls next, from the same or the next line
  // of the cache rather than from a block of the heap of their own.
  QELkd_ptr shrinkNodeInArena(const QELorthRect& inner, const QELorthRect& cell, QELkd_ptr in,
                              QELkd_ptr out) {
    static_assert(sizeof(QELbd_shrink) % alignof(QELorthHalfSpace) == 0,
                  "the walls follow the node without padding");
    int numBounds = countBounds(inner, cell, job_.dim);
    char* room = static_cast<char*>(
        job_.arena->allocate(sizeof(QELbd_shrink) + numBounds * sizeof(QELorthHalfSpace)));
    auto* bounds = reinterpret_cast<QELorthHalfSpace*>(room + sizeof(QELbd_shrink));
    std::uninitialized_value_construct_n(bounds, numBounds);
    fillBounds(inner, cell, job_.dim, bounds);
    auto* node = new (room) QELbd_shrink(numBounds, bounds, in, out);
    node->inArena = true;
    return qelOwnNode(node);
  }

  // The inner box of the k-th shrink open on the path; the one past them is the
  // room in which the next cell's shrink is decided.
  QELorthRect& innerBox(size_t k) {
    while (innerBoxes_.size() <= k) innerBoxes_.push_back(std::make_unique<QELorthRect>(job_.dim));
    return *innerBoxes_[k];
  }

  // Counts the points of a cell about to be divided or made a leaf, and every
  // so often lets the caller see the progress and stop the build.
  void takeIn(int n) {
    taken_ += n;
    if (taken_ < nextCheck_) return;
    QELcontrol& control = *job_.control;
    if (control.poll != nullptr) control.poll(control, placed_, total_);
    if (control.stopRequested()) throw BuildStopped();
    nextCheck_ = taken_ + POINTS_PER_CHECK;
  }

  const BuildJob& job_;
  const double total_;
  std::vector<Cut> cuts_;
  QELkd_ptr finished_ = nullptr;  // the last subtree built, until its parent takes it
  std::vector<std::unique_ptr<QELorthRect>> innerBoxes_;
  QELorthRect extremes_;  // the extremes of a cell's points, as its shrink decision measured them
  bool extremesKnown_ = false;  // extremes_ are those of the next cell's points
  size_t openShrinks_ = 0;
  int64_t taken_ = 0;
  int64_t nextCheck_ = 0;  // the first look comes before any work
  double placed_ = 0;      // points placed in leaves so far
};

}  // namespace

QELkd_ptr buildSubtree(const BuildJob& job, QELindexArray indices, int n, QELorthRect& cell) {
  return Builder(job, n).run(indices, n, cell);
}

}  // namespace qel_tree
