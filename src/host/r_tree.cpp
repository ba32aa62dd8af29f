#include "host/r_tree.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <new>
#include <vector>

#include "core/points.h"
#include "host/r_poll.h"
#include "io/dump.h"
#include "io/stats.h"
#include "search/brute_force.h"
#include "tree/bd_tree.h"
#include "tree/build_tree.h"
#include "tree/leaf_order.h"

// Every entry follows one order, because Rf_error and the reader's fatal report
// longjmp past C++ frames: check the arguments and allocate every R object
// first, then do the C++ work in a helper that catches everything and leaves
// a message, and report only once that helper has released what it made.

namespace {

// What an external pointer owns. A built tree, or a brute-force set (then
// tree is null), reads the coordinates that the pointer protects through an
// array of pointers into them (a tree's in its leaves' order, see HeldSlot);
// a tree read from a dump reads the points the reader made, and was built in
// room of our own (see vorn_load).
struct RTree {
  QELkd_tree* tree = nullptr;
  QELbruteForce* brute = nullptr;
  QELptArray points = nullptr;
  bool fromDump = false;

  ~RTree() {
    if (fromDump) {
      if (tree != nullptr) tree->~QELkd_tree();
      ::operator delete(tree);
      qelDeallocPts(points);
    } else {
      delete tree;
      delete brute;
      delete[] points;
    }
  }
};

SEXP treeTag() { return Rf_install("vorn_tree"); }

// What the external pointer of a built object protects, a list: the
// coordinates, one point per column, and, once a tree has moved them into its
// leaves' order, that order (the tree's pointIndex, 0-based), from which an
// object restored by readRDS puts them back in row order and builds the same
// tree again; null while they are in row order.
enum HeldSlot { HELD_COORDS = 0, HELD_ORDER = 1, HELD_SLOTS = 2 };

// The coordinate matrix of what a pointer protects; an R error when there is none.
SEXP coordinatesOf(SEXP held) {
  SEXP coords = TYPEOF(held) == VECSXP && Rf_length(held) == HELD_SLOTS
                    ? VECTOR_ELT(held, HELD_COORDS)
                    : R_NilValue;
  if (TYPEOF(coords) != REALSXP || !Rf_isMatrix(coords)) {
    Rf_error("VORN: this tree object holds no coordinates to build its tree from");
  }
  return coords;
}

void finalizeTree(SEXP ptr) {
  delete static_cast<RTree*>(R_ExternalPtrAddr(ptr));
  R_ClearExternalPtr(ptr);
}

bool isTreePointer(SEXP ptr) {
  return TYPEOF(ptr) == EXTPTRSXP && R_ExternalPtrTag(ptr) == treeTag();
}

// The kinds of object R builds, as R numbers them.
enum BuildType { BUILD_KD = 0, BUILD_BD = 1, BUILD_BRUTE = 2 };

// The build options as the library numbers them, refused before anything is made.
struct BuildOptions {
  BuildType type;
  QELsplitRule split;
  QELshrinkRule shrink;
  int bucketSize;
};

BuildOptions checkedOptions(SEXP type, SEXP split, SEXP shrink, SEXP bucketSize) {
  int t = Rf_asInteger(type), sp = Rf_asInteger(split), sh = Rf_asInteger(shrink),
      bs = Rf_asInteger(bucketSize);
  if (t < BUILD_KD || t > BUILD_BRUTE) {
    Rf_error("VORN: the type must be 0 (kd), 1 (bd) or 2 (brute force), not %d", t);
  }
  if (sp < QEL_SPLIT_KD || sp > QEL_SPLIT_SUGGEST) {
    Rf_error("VORN: the splitting rule must lie in 0 to 5, not %d", sp);
  }
  if (sh < QEL_SHRINK_NONE || sh > QEL_SHRINK_SUGGEST) {
    Rf_error("VORN: the shrinking rule must lie in 0 to 3, not %d", sh);
  }
  if (bs < 1 || bs == NA_INTEGER) Rf_error("VORN: the bucket size must be at least 1, not %d", bs);
  return {static_cast<BuildType>(t), static_cast<QELsplitRule>(sp), static_cast<QELshrinkRule>(sh),
          bs};
}

// A tree, or a brute-force set, over the n points of a d x n coordinate matrix
// (one point per column). A tree then moves the columns into its leaves' order
// and writes that order to order. Never reports: a failure comes back as a
// message, and a build that the control stopped as null, with nothing left
// behind either way.
RTree* buildTree(double* coords, int n, int d, const BuildOptions& opts, QELcontrol& control,
                 int* order, char* failure) {
  try {
    std::unique_ptr<RTree> made(new RTree);
    made->points = new QELpt[n];
    for (int i = 0; i < n; i++) made->points[i] = coords + static_cast<size_t>(i) * d;
    if (opts.type == BUILD_BRUTE) {
      made->brute = new QELbruteForce(made->points, n, d);
      return made.release();
    }
    QELtreeOptions treeOpts;
    treeOpts.bdTree = opts.type == BUILD_BD;
    treeOpts.bucketSize = opts.bucketSize;
    treeOpts.split = opts.split;
    treeOpts.shrink = opts.shrink;
    made->tree = qelBuildTree(made->points, n, d, treeOpts, &control);
    if (made->tree == nullptr) return nullptr;
    // The coordinates are ours: each bucket's points can lie in one run.
    if (qelStoreInLeafOrder(*made->tree) != nullptr) std::copy_n(made->tree->pointIndex, n, order);
    return made.release();
  } catch (const std::bad_alloc&) {
    std::snprintf(failure, R_MESSAGE_SIZE,
                  "Out of memory while building a tree over %d points in %d dimensions", n, d);
  } catch (...) {
    std::snprintf(failure, R_MESSAGE_SIZE, "Unexpected internal failure while building a tree");
  }
  return nullptr;
}

// Puts the n columns of coords, laid out in the given order, back in row order
// after checking that the order holds each of 0 to n - 1 once (it may come
// from a file). Never reports: false and a message on failure, nothing moved.
bool restoreRowOrder(double* coords, const int* order, int n, int d, char* failure) {
  try {
    std::vector<bool> seen(static_cast<size_t>(n), false);
    for (int j = 0; j < n; j++) {
      if (order[j] < 0 || order[j] >= n || seen[order[j]]) {
        std::snprintf(failure, R_MESSAGE_SIZE,
                      "The tree object's order of its %d points is damaged: entry %d holds %d, "
                      "but its entries must hold each of 0 to %d once",
                      n, j, order[j], n - 1);
        return false;
      }
      seen[order[j]] = true;
    }
    qelRestoreIndexOrder(coords, order, n, d);
    return true;
  } catch (const std::bad_alloc&) {
    std::snprintf(failure, R_MESSAGE_SIZE,
                  "Out of memory while putting %d points back in row order", n);
  }
  return false;
}

// Room for the leaf order of a tree about to be built from held's coordinates,
// which are first put back in row order if an order is held: that order is
// then taken as the room. A brute-force set needs none (null).
SEXP leafOrderRoom(SEXP held, SEXP coords, const BuildOptions& opts) {
  int d = Rf_nrows(coords), n = Rf_ncols(coords);
  SEXP order = VECTOR_ELT(held, HELD_ORDER);
  if (order == R_NilValue) return opts.type == BUILD_BRUTE ? order : Rf_allocVector(INTSXP, n);
  if (TYPEOF(order) != INTSXP || Rf_length(order) != n) {
    Rf_error(
        "VORN: The tree object's order of its %d points is damaged: it is no integer "
        "vector of that length",
        n);
  }
  char failure[R_MESSAGE_SIZE] = "";
  if (!restoreRowOrder(REAL(coords), INTEGER(order), n, d, failure)) Rf_error("VORN: %s", failure);
  SET_VECTOR_ELT(held, HELD_ORDER, R_NilValue);
  return order;
}

// What ptr protects, as a list. Objects saved by earlier versions of the
// package protect their coordinate matrix alone, in row order: they get a list
// holding it and no order.
SEXP heldList(SEXP ptr) {
  SEXP held = R_ExternalPtrProtected(ptr);
  if (TYPEOF(held) != REALSXP || !Rf_isMatrix(held)) return held;
  SEXP list = PROTECT(Rf_allocVector(VECSXP, HELD_SLOTS));
  SET_VECTOR_ELT(list, HELD_COORDS, held);
  R_SetExternalPtrProtected(ptr, list);
  UNPROTECT(1);
  return list;
}

// Builds the tree of ptr from the coordinates it protects; Ctrl-C stops the
// build and raises R's interrupt once nothing is held.
void attachBuiltTree(SEXP ptr, const BuildOptions& opts) {
  SEXP held = heldList(ptr);
  SEXP coords = coordinatesOf(held);
  SEXP order = PROTECT(leafOrderRoom(held, coords, opts));
  int d = Rf_nrows(coords), n = Rf_ncols(coords);
  char failure[R_MESSAGE_SIZE] = "";
  qel_host::PollState state;
  QELcontrol control;
  qel_host::watch(control, state);
  RTree* made = buildTree(REAL(coords), n, d, opts, control,
                          order == R_NilValue ? nullptr : INTEGER(order), failure);
  qel_host::finish(state, made != nullptr);
  if (state.interrupted) Rf_error("VORN: the build was interrupted before it finished");
  if (made == nullptr) Rf_error("VORN: %s", failure);
  if (made->tree != nullptr && made->tree->leafOrderedCoords() != nullptr) {
    SET_VECTOR_ELT(held, HELD_ORDER, order);
  }
  R_SetExternalPtrAddr(ptr, made);
  UNPROTECT(1);
}

// Row i of the n x d column-major matrix x becomes column i of t, a d x n
// matrix, a block of rows at a time so that both are read in memory order.
void transpose(const double* x, int n, int d, double* t) {
  const int rowsPerBlock = 512;  // a block's points stay in cache while its columns come in
  for (int first = 0; first < n; first += rowsPerBlock) {
    int end = n - first < rowsPerBlock ? n : first + rowsPerBlock;
    for (int j = 0; j < d; j++) {
      const double* column = x + static_cast<size_t>(j) * n;
      for (int i = first; i < end; i++) t[static_cast<size_t>(i) * d + j] = column[i];
    }
  }
}

// The path of an R string, as the C library's file functions take it.
const char* filePath(SEXP path) {
  if (!Rf_isString(path) || Rf_length(path) != 1 || STRING_ELT(path, 0) == NA_STRING) {
    Rf_error("VORN: the file must be one character string");
  }
  return R_ExpandFileName(Rf_translateChar(STRING_ELT(path, 0)));
}

// What vorn_load holds while the reader runs; all of it is released by
// endRead, whichever way the reader leaves.
struct LoadJob {
  std::ifstream* in = nullptr;
  RTree* made = nullptr;
  void* room = nullptr;  // the reader builds the tree here, so that a fatal report,
                         // which skips the new-expression's own cleanup, leaks nothing
  char failure[R_MESSAGE_SIZE] = "";
};

void startRead(LoadJob& job, const char* file) {
  try {
    job.made = new RTree;
    job.made->fromDump = true;
    job.room = ::operator new(sizeof(QELbd_tree));
    job.in = new std::ifstream(file, std::ios::in | std::ios::binary);
    if (!job.in->is_open()) std::snprintf(job.failure, R_MESSAGE_SIZE, "Cannot open '%s'", file);
  } catch (...) {
    std::snprintf(job.failure, R_MESSAGE_SIZE, "Out of memory while opening '%s'", file);
  }
}

// A dump may hold shrinking nodes only if it is read as a bd-tree, which reads
// a kd-tree's dump just as well.
SEXP readTree(void* data) {
  LoadJob& job = *static_cast<LoadJob*>(data);
  try {
    QELkd_tree* tree = new (job.room) QELbd_tree(*job.in);
    job.room = nullptr;
    job.made->tree = tree;
    job.made->points = tree->points;
  } catch (const std::bad_alloc&) {
    std::snprintf(job.failure, R_MESSAGE_SIZE, "Out of memory while reading a tree");
  } catch (...) {
    std::snprintf(job.failure, R_MESSAGE_SIZE, "Unexpected internal failure while reading a tree");
  }
  return R_NilValue;
}

void endRead(void* data, Rboolean jump) {
  LoadJob& job = *static_cast<LoadJob*>(data);
  delete job.in;
  job.in = nullptr;
  ::operator delete(job.room);  // still ours only if no tree was made in it
  job.room = nullptr;
  if (jump || job.failure[0] != '\0') {
    delete job.made;
    job.made = nullptr;
  }
}

// The dump is written at full precision, so that the points, cuts and bounds
// read back bit for bit.
void writeDump(QELkd_tree& tree, std::ostream& out) {
  qelDumpTree(tree, QELtrue, out, QEL_EXACT_PRECISION);
}

void writeTree(QELkd_tree& tree, const char* file, int what, char* failure) {
  try {
    std::ofstream out(file, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
      std::snprintf(failure, R_MESSAGE_SIZE, "Cannot open '%s' for writing", file);
      return;
    }
    if (what == 0) {
      writeDump(tree, out);
    } else {
      tree.Print(what == 2 ? QELtrue : QELfalse, out);
    }
    out.close();
    if (out.fail()) std::snprintf(failure, R_MESSAGE_SIZE, "Could not write all of '%s'", file);
  } catch (const std::bad_alloc&) {
    std::snprintf(failure, R_MESSAGE_SIZE, "Out of memory while writing '%s'", file);
  } catch (...) {
    std::snprintf(failure, R_MESSAGE_SIZE, "Unexpected internal failure while writing '%s'", file);
  }
}

// ---- The cells of a tree, walked in preorder with a stack of our own: trees
// can be as deep as the data is long.

enum CellKind { CELL_LEAF = 1, CELL_SPLIT = 2, CELL_SHRINK = 3 };

// Where the cells go: one place per node, in preorder; lo and hi are
// column-major numNodes x dim matrices. Null outputs only count.
struct CellColumns {
  int* depth = nullptr;
  int* kind = nullptr;
  int* parent = nullptr;  // 1-based row of the parent, NA for the root
  int* points = nullptr;
  int* cutDim = nullptr;  // 1-based, NA for leaves and shrinks
  double* cutVal = nullptr;
  double* lo = nullptr;
  double* hi = nullptr;
};

struct PendingCell {
  const QELkd_node* node;
  int depth;
  int parent;
  size_t box;  // offset of its lo and hi corners in the stack's boxes
};

CellKind kindOf(const QELkd_node* node) {
  if (dynamic_cast<const QELkd_split*>(node) != nullptr) return CELL_SPLIT;
  if (dynamic_cast<const QELbd_shrink*>(node) != nullptr) return CELL_SHRINK;
  return CELL_LEAF;
}

class CellWalk {
 public:
  CellWalk(const QELkd_tree& tree, const CellColumns& out, int numNodes)
      : tree_(tree), out_(out), numNodes_(numNodes), dim_(tree.dim) {}

  // Visits every node; returns how many there are.
  int run() {
    if (tree_.root == nullptr) return 0;
    size_t rootBox = newBox();
    for (int j = 0; j < dim_; j++) {
      boxes_[rootBox + j] = tree_.boxLo[j];
      boxes_[rootBox + dim_ + j] = tree_.boxHi[j];
    }
    stack_.push_back({tree_.root, 0, NA_INTEGER, rootBox});
    int row = 0;
    while (!stack_.empty()) {
      PendingCell cell = stack_.back();
      stack_.pop_back();
      visit(cell, row);
      row++;
      // Boxes are released with their stack entries: the stack is their only user.
      boxes_.resize(stack_.empty() ? 0 : stack_.back().box + 2 * dim_);
    }
    if (out_.points != nullptr) sumPointsUpwards(row);
    return row;
  }

 private:
  const QELkd_tree& tree_;
  const CellColumns& out_;
  int numNodes_;
  int dim_;
  std::vector<PendingCell> stack_;
  std::vector<double> boxes_;

  size_t newBox() {
    size_t at = boxes_.size();
    boxes_.resize(at + 2 * dim_);
    return at;
  }

  void visit(const PendingCell& cell, int row) {
    CellKind kind = kindOf(cell.node);
    if (out_.depth != nullptr && row < numNodes_) write(cell, row, kind);
    // Children go on the stack second child first, so the first is visited next.
    if (kind == CELL_SPLIT) {
      const QELkd_split* s = static_cast<const QELkd_split*>(cell.node);
      size_t high = childBox(cell.box);
      boxes_[high + s->cutDim] = s->cutVal;
      stack_.push_back({s->highChild, cell.depth + 1, row + 1, high});
      size_t low = childBox(cell.box);
      boxes_[low + dim_ + s->cutDim] = s->cutVal;
      stack_.push_back({s->lowChild, cell.depth + 1, row + 1, low});
    } else if (kind == CELL_SHRINK) {
      const QELbd_shrink* s = static_cast<const QELbd_shrink*>(cell.node);
      stack_.push_back({s->outChild, cell.depth + 1, row + 1, childBox(cell.box)});
      size_t inner = childBox(cell.box);
      for (int b = 0; b < s->numBounds; b++) {
        const QELorthHalfSpace& h = s->bounds[b];
        if (h.side > 0 && h.cutVal > boxes_[inner + h.cutDim]) boxes_[inner + h.cutDim] = h.cutVal;
        if (h.side < 0 && h.cutVal < boxes_[inner + dim_ + h.cutDim]) {
          boxes_[inner + dim_ + h.cutDim] = h.cutVal;
        }
      }
      stack_.push_back({s->inChild, cell.depth + 1, row + 1, inner});
    }
  }

  // A copy of the box at `from` for a child.
  size_t childBox(size_t from) {
    size_t at = newBox();
    for (int j = 0; j < 2 * dim_; j++) boxes_[at + j] = boxes_[from + j];
    return at;
  }

  void write(const PendingCell& cell, int row, CellKind kind) {
    out_.depth[row] = cell.depth;
    out_.kind[row] = kind;
    out_.parent[row] = cell.parent;
    out_.points[row] = kind == CELL_LEAF ? static_cast<const QELkd_leaf*>(cell.node)->count : 0;
    bool split = kind == CELL_SPLIT;
    const QELkd_split* s = split ? static_cast<const QELkd_split*>(cell.node) : nullptr;
    out_.cutDim[row] = split ? s->cutDim + 1 : NA_INTEGER;
    out_.cutVal[row] = split ? s->cutVal : NA_REAL;
    for (int j = 0; j < dim_; j++) {
      out_.lo[static_cast<size_t>(j) * numNodes_ + row] = boxes_[cell.box + j];
      out_.hi[static_cast<size_t>(j) * numNodes_ + row] = boxes_[cell.box + dim_ + j];
    }
  }

  // In preorder a node comes before everything below it, so walking the rows
  // backwards adds every subtree's points before its parent's are passed on.
  void sumPointsUpwards(int numRows) {
    for (int row = numRows - 1; row > 0; row--) {
      out_.points[out_.parent[row] - 1] += out_.points[row];
    }
  }
};

// Runs the walk, catching what it may throw; -1 and a message on failure.
int walkCells(const QELkd_tree& tree, const CellColumns& out, int numNodes, char* failure) {
  try {
    return CellWalk(tree, out, numNodes).run();
  } catch (const std::bad_alloc&) {
    std::snprintf(failure, R_MESSAGE_SIZE, "Out of memory while walking the tree's cells");
  } catch (...) {
    std::snprintf(failure, R_MESSAGE_SIZE, "Unexpected internal failure while walking the cells");
  }
  return -1;
}

SEXP namedList(const char** names, int n) {
  SEXP list = PROTECT(Rf_allocVector(VECSXP, n));
  SEXP nms = PROTECT(Rf_allocVector(STRSXP, n));
  for (int i = 0; i < n; i++) SET_STRING_ELT(nms, i, Rf_mkChar(names[i]));
  Rf_setAttrib(list, R_NamesSymbol, nms);
  UNPROTECT(2);
  return list;
}

// What a live pointer of ours holds; an R error otherwise.
const RTree& heldOf(SEXP ptr) {
  if (!isTreePointer(ptr)) Rf_error("VORN: the object is not a vorn tree's native pointer");
  const RTree* held = static_cast<const RTree*>(R_ExternalPtrAddr(ptr));
  if (held == nullptr) {
    Rf_error("VORN: the tree's native part is gone (the object was restored by readRDS or load)");
  }
  return *held;
}

}  // namespace

QELkd_tree& qelTreeOfR(SEXP ptr) {
  const RTree& held = heldOf(ptr);
  if (held.tree == nullptr) Rf_error("VORN: a brute-force set has no tree");
  return *held.tree;
}

const QELbruteForce* qelBruteOfR(SEXP ptr) { return heldOf(ptr).brute; }

extern "C" SEXP vorn_build(SEXP x, SEXP type, SEXP split, SEXP shrink, SEXP bucketSize) {
  BuildOptions opts = checkedOptions(type, split, shrink, bucketSize);
  if (TYPEOF(x) != REALSXP || !Rf_isMatrix(x)) Rf_error("VORN: the data must be a double matrix");
  int n = Rf_nrows(x), d = Rf_ncols(x);
  if (n < 1 || d < 1) {
    Rf_error("VORN: the data must have at least one row and one column, not %d x %d", n, d);
  }
  SEXP held = PROTECT(Rf_allocVector(VECSXP, HELD_SLOTS));
  SEXP coords = Rf_allocMatrix(REALSXP, d, n);
  SET_VECTOR_ELT(held, HELD_COORDS, coords);
  transpose(REAL(x), n, d, REAL(coords));
  SEXP ptr = PROTECT(R_MakeExternalPtr(nullptr, treeTag(), held));
  R_RegisterCFinalizerEx(ptr, finalizeTree, TRUE);
  attachBuiltTree(ptr, opts);
  UNPROTECT(2);
  return ptr;
}

extern "C" SEXP vorn_rebuild(SEXP ptr, SEXP type, SEXP split, SEXP shrink, SEXP bucketSize) {
  BuildOptions opts = checkedOptions(type, split, shrink, bucketSize);
  if (!isTreePointer(ptr)) Rf_error("VORN: the object is not a vorn tree's native pointer");
  if (R_ExternalPtrAddr(ptr) != nullptr) return ptr;
  // A restored pointer has lost its finalizer along with its address.
  R_RegisterCFinalizerEx(ptr, finalizeTree, TRUE);
  attachBuiltTree(ptr, opts);
  return ptr;
}

extern "C" SEXP vorn_is_live(SEXP ptr) {
  return Rf_ScalarLogical(isTreePointer(ptr) && R_ExternalPtrAddr(ptr) != nullptr);
}

extern "C" SEXP vorn_release(SEXP ptr) {
  if (isTreePointer(ptr)) finalizeTree(ptr);
  return R_NilValue;
}

extern "C" SEXP vorn_points(SEXP ptr) {
  // A brute-force set's coordinates stay in row order; a tree's may follow its
  // leaves, or be the reader's, and are copied through its point array.
  if (heldOf(ptr).brute != nullptr) return coordinatesOf(R_ExternalPtrProtected(ptr));
  const QELkd_tree& tree = qelTreeOfR(ptr);
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, tree.dim, tree.numPoints));
  double* to = REAL(out);
  for (int i = 0; i < tree.numPoints; i++) {
    for (int j = 0; j < tree.dim; j++)
      to[static_cast<size_t>(i) * tree.dim + j] = tree.points[i][j];
  }
  UNPROTECT(1);
  return out;
}

extern "C" SEXP vorn_load(SEXP path) {
  const char* file = filePath(path);
  SEXP cont = PROTECT(R_MakeUnwindCont());
  SEXP ptr = PROTECT(R_MakeExternalPtr(nullptr, treeTag(), R_NilValue));
  R_RegisterCFinalizerEx(ptr, finalizeTree, TRUE);
  LoadJob job;
  startRead(job, file);
  if (job.failure[0] == '\0') {
    // A refused text is reported by the reader, which longjmps: endRead then
    // releases everything on the way out.
    R_UnwindProtect(readTree, &job, endRead, &job, cont);
  } else {
    endRead(&job, FALSE);
  }
  if (job.failure[0] != '\0') Rf_error("VORN: %s", job.failure);
  R_SetExternalPtrAddr(ptr, job.made);
  UNPROTECT(2);
  return ptr;
}

extern "C" SEXP vorn_write(SEXP ptr, SEXP path, SEXP what) {
  QELkd_tree& tree = qelTreeOfR(ptr);
  const char* file = filePath(path);
  int w = Rf_asInteger(what);
  if (w < 0 || w > 2) Rf_error("VORN: what must be 0 (dump), 1 or 2 (printout), not %d", w);
  char failure[R_MESSAGE_SIZE] = "";
  writeTree(tree, file, w, failure);
  if (failure[0] != '\0') Rf_error("VORN: %s", failure);
  return R_NilValue;
}

extern "C" SEXP vorn_stats(SEXP ptr) {
  QELkd_tree& tree = qelTreeOfR(ptr);
  QELkdStats st;
  tree.getStats(st);
  const char* names[] = {"dim",      "n_points",  "bucket_size", "n_leaves",   "n_empty_leaves",
                         "n_splits", "n_shrinks", "max_depth",   "aspect_sum", "aspect_mean"};
  SEXP out = PROTECT(namedList(names, 10));
  int counts[] = {st.dim,       st.numPoints,  st.bucketSize, st.numLeaves, st.numTrivialLeaves,
                  st.numSplits, st.numShrinks, st.maxDepth};
  for (int i = 0; i < 8; i++) SET_VECTOR_ELT(out, i, Rf_ScalarInteger(counts[i]));
  SET_VECTOR_ELT(out, 8, Rf_ScalarReal(st.aspectSum));
  SET_VECTOR_ELT(out, 9, Rf_ScalarReal(st.aspectMean));
  UNPROTECT(1);
  return out;
}

extern "C" SEXP vorn_cells(SEXP ptr) {
  QELkd_tree& tree = qelTreeOfR(ptr);
  char failure[R_MESSAGE_SIZE] = "";
  int numNodes = walkCells(tree, CellColumns(), 0, failure);
  if (numNodes < 0) Rf_error("VORN: %s", failure);
  const char* names[] = {"depth", "kind", "parent", "points", "cut_dim", "cut_val", "lo", "hi"};
  SEXP out = PROTECT(namedList(names, 8));
  for (int i = 0; i < 6; i++) {
    SET_VECTOR_ELT(out, i, Rf_allocVector(i == 5 ? REALSXP : INTSXP, numNodes));
  }
  SET_VECTOR_ELT(out, 6, Rf_allocMatrix(REALSXP, numNodes, tree.dim));
  SET_VECTOR_ELT(out, 7, Rf_allocMatrix(REALSXP, numNodes, tree.dim));
  CellColumns cols;
  cols.depth = INTEGER(VECTOR_ELT(out, 0));
  cols.kind = INTEGER(VECTOR_ELT(out, 1));
  cols.parent = INTEGER(VECTOR_ELT(out, 2));
  cols.points = INTEGER(VECTOR_ELT(out, 3));
  cols.cutDim = INTEGER(VECTOR_ELT(out, 4));
  cols.cutVal = REAL(VECTOR_ELT(out, 5));
  cols.lo = REAL(VECTOR_ELT(out, 6));
  cols.hi = REAL(VECTOR_ELT(out, 7));
  if (walkCells(tree, cols, numNodes, failure) < 0) Rf_error("VORN: %s", failure);
  UNPROTECT(1);
  return out;
}
