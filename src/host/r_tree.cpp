// The lifetime of R's tree objects: what their external pointers own, the
// finalizer, and the checks every entry makes before it touches a tree.
#include "host/r_tree.h"

#include <algorithm>
#include <new>

#include "core/domain.h"
#include "core/points.h"
#include "host/r_held.h"

namespace qel_r {

// Each part is freed the way it was made. A tree read from a dump has its destructor run by hand
// before its storage goes back, and its points are freed with qelDeallocPts. Otherwise points is a
// plain array of pointers, and deleting it leaves the coordinates they lead to alone.
RTree::~RTree() {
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

SEXP treeTag() { return Rf_install("vorn_tree"); }

// The type goes first, as only an external pointer has a tag to read. Symbols are unique by name,
// so comparing addresses settles the tag.
bool isTreePointer(SEXP ptr) {
  return TYPEOF(ptr) == EXTPTRSXP && R_ExternalPtrTag(ptr) == treeTag();
}

// Clearing the address makes a second run harmless, as when R collects an object that vorn_release
// already freed: it deletes null.
void finalizeTree(SEXP ptr) {
  delete static_cast<RTree*>(R_ExternalPtrAddr(ptr));
  R_ClearExternalPtr(ptr);
}

SEXP coordinatesOf(SEXP held) {
  SEXP coords = TYPEOF(held) == VECSXP && Rf_length(held) == HELD_SLOTS
                    ? VECTOR_ELT(held, HELD_COORDS)
                    : R_NilValue;
  if (TYPEOF(coords) != REALSXP || !Rf_isMatrix(coords)) {
    Rf_error("VORN: this tree object holds no coordinates to build its tree from");
  }
  return coords;
}

// A pointer freed by vorn_release has a null address too and ends in the second error.
const RTree& heldOf(SEXP ptr) {
  if (!isTreePointer(ptr)) Rf_error("VORN: the object is not a vorn tree's native pointer");
  const RTree* held = static_cast<const RTree*>(R_ExternalPtrAddr(ptr));
  if (held == nullptr) {
    Rf_error("VORN: the tree's native part is gone (the object was restored by readRDS or load)");
  }
  return *held;
}

const char* filePath(SEXP path) {
  if (!Rf_isString(path) || Rf_length(path) != 1 || STRING_ELT(path, 0) == NA_STRING) {
    Rf_error("VORN: the file must be one character string");
  }
  return R_ExpandFileName(Rf_translateChar(STRING_ELT(path, 0)));
}

// The list comes back unprotected, its elements still NULL; the caller protects it before
// allocating again.
SEXP namedList(const char** names, int n) {
  SEXP list = PROTECT(Rf_allocVector(VECSXP, n));
  SEXP nms = PROTECT(Rf_allocVector(STRSXP, n));
  for (int i = 0; i < n; i++) SET_STRING_ELT(nms, i, Rf_mkChar(names[i]));
  Rf_setAttrib(list, R_NamesSymbol, nms);
  UNPROTECT(2);
  return list;
}

}  // namespace qel_r

QELkd_tree& qelTreeOfR(SEXP ptr) {
  const qel_r::RTree& held = qel_r::heldOf(ptr);
  if (held.tree == nullptr) Rf_error("VORN: a brute-force set has no tree");
  return *held.tree;
}

QELkd_tree& qelTreeWithEntriesOfR(SEXP ptr) {
  QELkd_tree& tree = qelTreeOfR(ptr);
  if (tree.points != nullptr) return tree;
  auto* held = static_cast<qel_r::RTree*>(R_ExternalPtrAddr(ptr));
  // A failed allocation gives null here rather than an exception, which must not pass through R's
  // C frames.
  QELptArray entries = new (std::nothrow) QELpt[tree.numPoints];
  if (entries == nullptr) {
    Rf_error("VORN: Out of memory while making the entries of the tree's %d points",
             tree.numPoints);
  }
  // A tree built without entries holds its coordinates in leaf order.
  QELpt leaf = tree.leafOrderedCoords();
  // With dim 3 and pointIndex 2, 0, 1, entries[2] leads to leaf, entries[0] to leaf + 3 and
  // entries[1] to leaf + 6, so entries are indexed by row.
  for (int j = 0; j < tree.numPoints; j++)
    entries[tree.pointIndex[j]] = leaf + static_cast<size_t>(j) * tree.dim;
  // The object owns the array and frees it; the tree borrows it, and its set pointer lets later
  // calls return early.
  held->points = entries;
  tree.points = entries;
  return tree;
}

const QELbruteForce* qelBruteOfR(SEXP ptr) { return qel_r::heldOf(ptr).brute; }

extern "C" SEXP vorn_is_live(SEXP ptr) {
  return Rf_ScalarLogical(qel_r::isTreePointer(ptr) && R_ExternalPtrAddr(ptr) != nullptr);
}

extern "C" SEXP vorn_release(SEXP ptr) {
  if (qel_r::isTreePointer(ptr)) qel_r::finalizeTree(ptr);
  return R_NilValue;
}

extern "C" SEXP vorn_shape(SEXP ptr) {
  const qel_r::RTree& held = qel_r::heldOf(ptr);
  SEXP out = PROTECT(Rf_allocVector(INTSXP, 3));
  INTEGER(out)[0] = held.brute != nullptr;
  INTEGER(out)[1] = held.brute != nullptr ? held.brute->numPoints : held.tree->numPoints;
  INTEGER(out)[2] = held.brute != nullptr ? held.brute->dim : held.tree->dim;
  UNPROTECT(1);
  return out;
}

extern "C" SEXP vorn_coord_limit() { return Rf_ScalarReal(QEL_COORD_LIMIT); }

extern "C" SEXP vorn_points(SEXP ptr) {
  // A brute-force set's coordinates stay in row order; a built tree's follow
  // its leaves; a tree read from a dump has the reader's, through its entries.
  if (qel_r::heldOf(ptr).brute != nullptr) {
    // This is the matrix the object itself keeps, not a copy.
    return qel_r::coordinatesOf(R_ExternalPtrProtected(ptr));
  }
  const QELkd_tree& tree = qelTreeOfR(ptr);
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, tree.dim, tree.numPoints));
  double* to = REAL(out);
  QELpt leaf = tree.leafOrderedCoords();
  for (int j = 0; j < tree.numPoints; j++) {
    // Row j in leaf order holds point pointIndex[j].
    const double* from =
        leaf != nullptr ? leaf + static_cast<size_t>(j) * tree.dim : tree.points[j];
    // Leaf order needs the permutation to find the row, while entries are by row already. With dim
    // 2, pointIndex[0] = 5 sends the first leaf point to offset 10, the start of column 5 counted
    // from zero.
    int i = leaf != nullptr ? tree.pointIndex[j] : j;
    std::copy_n(from, tree.dim, to + static_cast<size_t>(i) * tree.dim);
  }
  UNPROTECT(1);
  return out;
}

extern "C" SEXP vorn_leaf_stretch(SEXP ptr, SEXP first, SEXP count) {
  const QELkd_tree& tree = qelTreeOfR(ptr);
  int start = Rf_asInteger(first), n = Rf_asInteger(count);
  if (start == NA_INTEGER || n == NA_INTEGER || start < 1 || n < 0 ||
      start - 1 > tree.numPoints - n) {
    Rf_error("VORN: a stretch must lie within the tree's %d points", tree.numPoints);
  }
  int from = start - 1;
  const char* names[] = {"rows", "points"};
  SEXP out = PROTECT(qel_r::namedList(names, 2));
  SEXP rows = SET_VECTOR_ELT(out, 0, Rf_allocVector(INTSXP, n));
  SEXP points = SET_VECTOR_ELT(out, 1, Rf_allocMatrix(REALSXP, tree.dim, n));
  QELpt leaf = tree.leafOrderedCoords();
  for (int j = 0; j < n; j++) {
    int i = tree.pointIndex[from + j];
    INTEGER(rows)[j] = i + 1;
    const double* coords =
        leaf != nullptr ? leaf + static_cast<size_t>(from + j) * tree.dim : tree.points[i];
    std::copy_n(coords, tree.dim, REAL(points) + static_cast<size_t>(j) * tree.dim);
  }
  UNPROTECT(1);
  return out;
}
