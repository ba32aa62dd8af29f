#include "host/r_cells.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "host/r_held.h"
#include "host/r_tree.h"
#include "io/tree_walk.h"

namespace {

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

// Writes one row per node in preorder, the low (inner) child first. The cell
// of the node being visited is kept in one box, narrowed on the way down and
// put back on the way up from what each open node changed.
class CellWriter : public qel_io::NoSteps {
 public:
  static const bool HIGH_FIRST = false;

  CellWriter(const QELkd_tree& tree, const CellColumns& out, int numNodes)
      : out_(out), numNodes_(numNodes), dim_(tree.dim), box_(2 * static_cast<size_t>(tree.dim)) {
    for (int j = 0; j < dim_; j++) {
      box_[j] = tree.boxLo[j];
      box_[dim_ + j] = tree.boxHi[j];
    }
  }

  int rows() const { return row_; }

  void leaf(QELkd_leaf& leaf, int depth) { write(depth, CELL_LEAF, leaf.count, nullptr); }
  // A node of another class has no cell of its own; the library's trees hold none.
  void other(QELkd_node*, int depth) { write(depth, CELL_LEAF, 0, nullptr); }

  void enter(QELkd_split& s, int depth) {
    open(write(depth, CELL_SPLIT, 0, &s));
    narrow(dim_ + s.cutDim, s.cutVal);  // the low side's upper end
  }
  void between(QELkd_split& s, int) {
    undoToMark();
    narrow(s.cutDim, s.cutVal);  // the high side's lower end
  }
  void leave(QELkd_split&, int) { close(); }

  // The inner box is the cell cut by the half-spaces that narrow it.
  void enter(QELbd_shrink& s, int depth) {
    open(write(depth, CELL_SHRINK, 0, nullptr));
    for (int b = 0; b < s.numBounds; b++) {
      const QELorthHalfSpace& h = s.bounds[b];
      if (h.side > 0 && h.cutVal > box_[h.cutDim]) narrow(h.cutDim, h.cutVal);
      if (h.side < 0 && h.cutVal < box_[dim_ + h.cutDim]) narrow(dim_ + h.cutDim, h.cutVal);
    }
  }
  void between(QELbd_shrink&, int) { undoToMark(); }
  void leave(QELbd_shrink&, int) { close(); }

  // In preorder a node comes before everything below it, so walking the rows
  // backwards adds every subtree's points before its parent's are passed on.
  void sumPointsUpwards() {
    if (out_.points == nullptr) return;
    for (int row = row_ - 1; row > 0; row--) out_.points[out_.parent[row] - 1] += out_.points[row];
  }

 private:
  const CellColumns& out_;
  int numNodes_;
  int dim_;
  int row_ = 0;
  std::vector<double> box_;                      // lo[0 .. dim-1], then hi
  std::vector<std::pair<size_t, double>> undo_;  // the box entries changed, with their old values
  std::vector<size_t> marks_;                    // of each open node, where its changes start
  std::vector<int> openRows_;                    // the row of each open node, by depth

  // Writes the row of a node at depth, returning its number.
  int write(int depth, CellKind kind, int points, const QELkd_split* s) {
    int row = row_++;
    if (out_.depth == nullptr || row >= numNodes_) return row;
    out_.depth[row] = depth;
    out_.kind[row] = kind;
    out_.parent[row] = depth == 0 ? NA_INTEGER : openRows_[depth - 1] + 1;
    out_.points[row] = points;
    out_.cutDim[row] = s != nullptr ? s->cutDim + 1 : NA_INTEGER;
    out_.cutVal[row] = s != nullptr ? s->cutVal : NA_REAL;
    for (int j = 0; j < dim_; j++) {
      out_.lo[static_cast<size_t>(j) * numNodes_ + row] = box_[j];
      out_.hi[static_cast<size_t>(j) * numNodes_ + row] = box_[dim_ + j];
    }
    return row;
  }

  void open(int row) {
    openRows_.push_back(row);
    marks_.push_back(undo_.size());
  }

  void close() {
    undoToMark();
    marks_.pop_back();
    openRows_.pop_back();
  }

  void narrow(size_t at, double value) {
    undo_.push_back({at, box_[at]});
    box_[at] = value;
  }

  void undoToMark() {
    while (undo_.size() > marks_.back()) {
      box_[undo_.back().first] = undo_.back().second;
      undo_.pop_back();
    }
  }
};

// Runs the walk, catching what it may throw; the number of nodes, or -1 and a
// message on failure.
int walkCells(QELkd_tree& tree, const CellColumns& out, int numNodes, char* failure) {
  if (tree.root == nullptr) return 0;
  return qel_r::caught(
      [&] {
        CellWriter writer(tree, out, numNodes);
        qel_io::walk(tree.root, tree.root->kind, writer);
        writer.sumPointsUpwards();
        return writer.rows();
      },
      -1, failure, "walking the tree's cells");
}

}  // namespace

extern "C" SEXP vorn_cells(SEXP ptr) {
  QELkd_tree& tree = qelTreeOfR(ptr);
  char failure[R_MESSAGE_SIZE] = "";
  int numNodes = walkCells(tree, CellColumns(), 0, failure);
  if (numNodes < 0) Rf_error("VORN: %s", failure);
  const char* names[] = {"depth", "kind", "parent", "points", "cut_dim", "cut_val", "lo", "hi"};
  SEXP out = PROTECT(qel_r::namedList(names, 8));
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
