#include "host/r_build.h"

#include <cstdio>
#include <memory>
#include <new>

#include "core/domain.h"
#include "core/number_text.h"
#include "host/r_held.h"
#include "host/r_poll.h"
#include "host/r_row_order.h"
#include "host/r_tree.h"
#include "host/transpose.h"
#include "tree/build_tree.h"
#include "tree/leaf_order.h"

// Every entry follows one order, because Rf_error longjmps past C++ frames:
// check the arguments and allocate every R object first, then do the C++ work
// in a helper that catches everything and leaves a message, and report only
// once that helper has released what it made.

namespace {

using qel_r::RTree;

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
// (one point per column). A tree then holds the columns in its leaves' order,
// and keeps that order in order, its pointIndex, which must outlive it. With
// fresh (coordinates no object holds yet, dropped if the build fails) the
// columns move with the build; else they stay in row order until it is done.
// A build that the control stopped comes back as null, with nothing left behind.
RTree* makeTree(double* coords, bool fresh, int n, int d, const BuildOptions& opts,
                QELcontrol& control, int* order) {
  std::unique_ptr<RTree> made(new RTree);
  if (opts.type == BUILD_BRUTE) {
    made->points = new QELpt[n];
    for (int i = 0; i < n; i++) made->points[i] = coords + static_cast<size_t>(i) * d;
    made->brute = new QELbruteForce(made->points, n, d);
    return made.release();
  }
  QELtreeOptions treeOpts;
  treeOpts.bdTree = opts.type == BUILD_BD;
  treeOpts.bucketSize = opts.bucketSize;
  treeOpts.split = opts.split;
  treeOpts.shrink = opts.shrink;
  // No point array: the searches read the coordinates themselves, and what
  // reads points through entries makes them when asked (qelTreeWithEntriesOfR).
  made->tree = fresh ? qelBuildTreeInLeafOrder(coords, order, n, d, treeOpts, &control)
                     : qelBuildTreeOnBlock(coords, order, n, d, treeOpts, &control);
  if (made->tree == nullptr) return nullptr;
  // The coordinates are ours: each bucket's points can lie in one run.
  qelStoreInLeafOrder(*made->tree);
  return made.release();
}

// makeTree's tree, never reporting: a failure comes back as a message.
RTree* buildTree(double* coords, bool fresh, int n, int d, const BuildOptions& opts,
                 QELcontrol& control, int* order, char* failure) {
  return qel_r::caught([&] { return makeTree(coords, fresh, n, d, opts, control, order); },
                       static_cast<RTree*>(nullptr), failure,
                       "building a tree over %d points in %d dimensions", n, d);
}

// What ptr protects, as a list. Objects saved by earlier versions of the
// package protect their coordinate matrix alone, in row order: they get a list
// holding it and no order.
SEXP heldList(SEXP ptr) {
  SEXP held = R_ExternalPtrProtected(ptr);
  if (TYPEOF(held) != REALSXP || !Rf_isMatrix(held)) return held;
  SEXP list = PROTECT(Rf_allocVector(VECSXP, qel_r::HELD_SLOTS));
  SET_VECTOR_ELT(list, qel_r::HELD_COORDS, held);
  R_SetExternalPtrProtected(ptr, list);
  UNPROTECT(1);
  return list;
}

// R refused coordinates beyond the limit when the object was made, but one
// saved by a version without the limit may hold some: refused here, as the
// library would refuse them in the middle of the build, which must not report.
void checkCoordinates(SEXP coords) {
  int d = Rf_nrows(coords), n = Rf_ncols(coords);
  const double* first = REAL(coords);
  for (int i = 0; i < n; i++) {
    const double* point = first + static_cast<size_t>(i) * d;
    int j = qelFirstOutsideDomain(point, d);
    if (j < 0) continue;
    char value[R_MESSAGE_SIZE], limit[R_MESSAGE_SIZE];
    std::snprintf(value, sizeof value, "%s", qelNumberText(point[j]).c_str());
    std::snprintf(limit, sizeof limit, "%s", qelNumberText(QEL_COORD_LIMIT).c_str());
    Rf_error(
        "VORN: the object's data hold the coordinate %s, beyond the limit %s: build the "
        "tree again with vorn_tree() from coordinates of magnitude at most %s",
        value, limit, limit);
  }
}

// Builds the tree of ptr from the coordinates it protects (fresh: see
// buildTree); Ctrl-C stops the build and raises R's interrupt once nothing is
// held.
void attachBuiltTree(SEXP ptr, const BuildOptions& opts, bool fresh) {
  SEXP held = heldList(ptr);
  SEXP coords = qel_r::coordinatesOf(held);
  checkCoordinates(coords);
  SEXP order = PROTECT(qel_r::leafOrderRoom(held, coords, opts.type != BUILD_BRUTE));
  int d = Rf_nrows(coords), n = Rf_ncols(coords);
  char failure[R_MESSAGE_SIZE] = "";
  qel_r::PollState state;
  QELcontrol control;
  qel_r::watch(control, state);
  RTree* made = buildTree(REAL(coords), fresh, n, d, opts, control,
                          order == R_NilValue ? nullptr : INTEGER(order), failure);
  qel_r::finish(state, made != nullptr);
  if (state.interrupted) Rf_error("VORN: the build was interrupted before it finished");
  if (made == nullptr) Rf_error("VORN: %s", failure);
  // A tree's pointIndex lives in order, protected with the coordinates.
  if (made->tree != nullptr) SET_VECTOR_ELT(held, qel_r::HELD_ORDER, order);
  R_SetExternalPtrAddr(ptr, made);
  UNPROTECT(1);
}

}  // namespace

extern "C" SEXP vorn_build(SEXP x, SEXP type, SEXP split, SEXP shrink, SEXP bucketSize) {
  BuildOptions opts = checkedOptions(type, split, shrink, bucketSize);
  if (TYPEOF(x) != REALSXP || !Rf_isMatrix(x)) Rf_error("VORN: the data must be a double matrix");
  int n = Rf_nrows(x), d = Rf_ncols(x);
  if (n < 1 || d < 1) {
    Rf_error("VORN: the data must have at least one row and one column, not %d x %d", n, d);
  }
  SEXP held = PROTECT(Rf_allocVector(VECSXP, qel_r::HELD_SLOTS));
  SEXP coords = Rf_allocMatrix(REALSXP, d, n);
  SET_VECTOR_ELT(held, qel_r::HELD_COORDS, coords);
  qelTransposeRows(REAL(x), n, d, REAL(coords));
  SEXP ptr = PROTECT(R_MakeExternalPtr(nullptr, qel_r::treeTag(), held));
  R_RegisterCFinalizerEx(ptr, qel_r::finalizeTree, TRUE);
  attachBuiltTree(ptr, opts, true);
  UNPROTECT(2);
  return ptr;
}

extern "C" SEXP vorn_rebuild(SEXP ptr, SEXP type, SEXP split, SEXP shrink, SEXP bucketSize) {
  BuildOptions opts = checkedOptions(type, split, shrink, bucketSize);
  if (!qel_r::isTreePointer(ptr)) Rf_error("VORN: the object is not a vorn tree's native pointer");
  if (R_ExternalPtrAddr(ptr) != nullptr) return ptr;
  // A restored pointer has lost its finalizer along with its address.
  R_RegisterCFinalizerEx(ptr, qel_r::finalizeTree, TRUE);
  attachBuiltTree(ptr, opts, false);
  return ptr;
}
