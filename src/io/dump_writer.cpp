// Writes a tree as text that the reading constructors rebuild it from.
#include <cstdio>
#include <ostream>

#include "core/error.h"
#include "core/version.h"
#include "io/dump.h"
#include "io/tree_walk.h"
#include "tree/bd_tree.h"

namespace {

// Enough significant digits for a faithful round trip of typical data; the
// texts of every dump written so far depend on it.
const int DUMP_PRECISION = 15;

// Writes every node in preorder: its own line or lines, then its low (inner)
// child's text, then its high (outer) child's.
class Dumper : public qel_io::NoSteps {
 public:
  static const bool HIGH_FIRST = false;

  explicit Dumper(std::ostream& out) : out_(out) {}

  void leaf(QELkd_leaf& leaf, int) {
    if (&leaf == KD_TRIVIAL) {
      out_ << "leaf 0\n";
      return;
    }
    out_ << "leaf " << leaf.count;
    for (int j = 0; j < leaf.count; j++) out_ << " " << leaf.bucket[j];
    out_ << "\n";
  }

  void enter(QELkd_split& s, int) {
    out_ << "split " << s.cutDim << " " << s.cutVal << " " << s.loBound << " " << s.hiBound << "\n";
  }

  void enter(QELbd_shrink& s, int) {
    out_ << "shrink " << s.numBounds << "\n";
    for (int j = 0; j < s.numBounds; j++) {
      out_ << s.bounds[j].cutDim << " " << s.bounds[j].cutVal << " " << s.bounds[j].side << "\n";
    }
  }

  void other(QELkd_node* node, int) { node->dump(out_); }

 private:
  std::ostream& out_;
};

void dumpSubtree(QELkd_node* start, QELkd_node::Kind kind, std::ostream& out) {
  Dumper dumper(out);
  qel_io::walk(start, kind, dumper);
}

}  // namespace

// A tree without points has no bounding box; it writes dim zeros for each corner,
// which read back as the box of an empty tree.
void qelDumpTree(QELkd_tree& tree, QELbool withPoints, std::ostream& out, int precision) {
  if (precision < 1) {
    char msg[80];
    std::snprintf(msg, sizeof msg, "The dump precision must be at least 1, not %d", precision);
    qelError(msg, QELerrFatal);
  }
  std::streamsize callersPrecision = out.precision(precision);
  out << "#QEL " << QEL_VERSION << "\n";
  if (withPoints) {
    out << "points " << tree.dim << " " << tree.numPoints << "\n";
    for (int i = 0; i < tree.numPoints; i++) {
      out << i << " ";
      qelPrintPt(tree.points[i], tree.dim, out);
      out << "\n";
    }
  }
  out << "tree " << tree.dim << " " << tree.numPoints << " " << tree.bucketSize << "\n";
  QELpt zeros = tree.boxLo == nullptr ? qelAllocPt(tree.dim, 0.0) : nullptr;
  qelPrintPt(tree.boxLo != nullptr ? tree.boxLo : zeros, tree.dim, out);
  out << "\n";
  qelPrintPt(tree.boxHi != nullptr ? tree.boxHi : zeros, tree.dim, out);
  out << "\n";
  qelDeallocPt(zeros);
  if (tree.root == nullptr) {
    out << "null\n";
  } else {
    dumpSubtree(tree.root, tree.root->kind, out);
  }
  out.precision(callersPrecision);
}

// Leaves the stream's precision at 0, as every earlier version did.
void QELkd_tree::Dump(QELbool withPoints, std::ostream& out) {
  qelDumpTree(*this, withPoints, out, DUMP_PRECISION);
  out.precision(0);
}

void QELkd_split::dump(std::ostream& out) { dumpSubtree(this, NODE_SPLIT, out); }

void QELkd_leaf::dump(std::ostream& out) { dumpSubtree(this, NODE_LEAF, out); }

void QELbd_shrink::dump(std::ostream& out) { dumpSubtree(this, NODE_SHRINK, out); }
