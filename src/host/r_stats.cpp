/*
 * Answers what shape a tree has and how many bytes the native object behind R's external pointer
 * takes. The tree computes its own statistics, which are copied into a named list by position. The
 * byte count walks the nodes and works out the rest from the number of points and the dimension;
 * it takes a brute-force set too, for which the statistics end in an R error.
 */
#include "host/r_stats.h"

#include "host/r_held.h"
#include "host/r_tree.h"
#include "io/stats.h"
#include "io/tree_walk.h"

namespace {

// The bytes of the nodes below a tree's root, as the classes lay them out;
// the shared empty leaf belongs to no tree.
class NodeBytes : public qel_io::NoSteps {
 public:
  static const bool HIGH_FIRST = false;
  double bytes = 0;

  void leaf(QELkd_leaf& leaf, int) {
    if (&leaf != KD_TRIVIAL) bytes += sizeof(QELkd_leaf);
  }
  void enter(QELkd_split&, int) { bytes += sizeof(QELkd_split); }
  // A shrink's half-spaces lie in an array of their own: 3 bounds add the node and 3 half-spaces.
  void enter(QELbd_shrink& s, int) {
    bytes += sizeof(QELbd_shrink) + static_cast<double>(s.numBounds) * sizeof(QELorthHalfSpace);
  }
  void other(QELkd_node*, int) {}
};

double nodeBytes(QELkd_tree& tree) {
  NodeBytes count;
  if (tree.root != nullptr) qel_io::walk(tree.root, tree.root->kind, count);
  return count.bytes + 2.0 * tree.dim * sizeof(double);  // the bounding box's corners
}

}  // namespace

extern "C" SEXP vorn_stats(SEXP ptr) {
  QELkd_tree& tree = qelTreeOfR(ptr);
  QELkdStats st;
  tree.getStats(st);
  const char* names[] = {"dim",      "n_points",  "bucket_size", "n_leaves",   "n_empty_leaves",
                         "n_splits", "n_shrinks", "max_depth",   "aspect_sum", "aspect_mean"};
  SEXP out = PROTECT(qel_r::namedList(names, 10));
  // These must keep the order of the first eight names.
  int counts[] = {st.dim,       st.numPoints,  st.bucketSize, st.numLeaves, st.numTrivialLeaves,
                  st.numSplits, st.numShrinks, st.maxDepth};
  for (int i = 0; i < 8; i++) SET_VECTOR_ELT(out, i, Rf_ScalarInteger(counts[i]));
  SET_VECTOR_ELT(out, 8, Rf_ScalarReal(st.aspectSum));
  SET_VECTOR_ELT(out, 9, Rf_ScalarReal(st.aspectMean));
  UNPROTECT(1);
  return out;
}

// The order part can grow between calls, since qelTreeWithEntriesOfR adds an array of n pointers
// to a tree that had none.
extern "C" SEXP vorn_memory(SEXP ptr) {
  const qel_r::RTree& held = qel_r::heldOf(ptr);
  // Doubles keep n * d from overflowing: 100000 points in 30000 dimensions make 3e9 coordinates,
  // more than an int holds.
  double n = held.tree != nullptr ? held.tree->numPoints : held.brute->numPoints;
  double d = held.tree != nullptr ? held.tree->dim : held.brute->dim;
  // A built tree's permutation is the leaf order the object keeps, counted once.
  double nodes = 0, order = held.points != nullptr ? n * sizeof(QELpt) : 0;
  if (held.tree != nullptr) {
    nodes = nodeBytes(*held.tree);
    order += n * sizeof(QELindex);
  }
  const char* names[] = {"nodes", "coordinates", "order"};
  SEXP out = PROTECT(Rf_allocVector(REALSXP, 3));
  SEXP nms = PROTECT(Rf_allocVector(STRSXP, 3));
  double values[] = {nodes, n * d * sizeof(double), order};
  for (int i = 0; i < 3; i++) {
    REAL(out)[i] = values[i];
    SET_STRING_ELT(nms, i, Rf_mkChar(names[i]));
  }
  Rf_setAttrib(out, R_NamesSymbol, nms);
  UNPROTECT(2);
  return out;
}
