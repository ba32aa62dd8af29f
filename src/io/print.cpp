// The readable printout: the tree on its side, high side at the top.
#include <ostream>
#include <string>

#include "core/version.h"
#include "io/tree_walk.h"
#include "tree/bd_tree.h"

namespace {

// Writes every node between its high (outer) subtree above and its low
// (inner) subtree below, each line indented by the node's level.
class Printer : public qel_io::NoSteps {
 public:
  static const bool HIGH_FIRST = true;

  Printer(int level, std::ostream& out) : level_(level), out_(out) {}

  void leaf(QELkd_leaf& leaf, int depth) {
    linePrefix(depth);
    if (&leaf == KD_TRIVIAL) {
      out_ << "Leaf (trivial)\n";
      return;
    }
    out_ << "Leaf n=" << leaf.count << " <";
    for (int j = 0; j < leaf.count; j++) {
      if (j > 0) out_ << ",";
      out_ << leaf.bucket[j];
    }
    out_ << ">\n";
  }

  void between(QELkd_split& s, int depth) {
    linePrefix(depth);
    out_ << "Split cd=" << s.cutDim << " cv=" << s.cutVal << " lbnd=" << s.loBound
         << " hbnd=" << s.hiBound << "\n";
  }

  // Two half-spaces share a line.
  void between(QELbd_shrink& s, int depth) {
    linePrefix(depth);
    out_ << "Shrink";
    for (int i = 0; i < s.numBounds; i++) {
      if (i % 2 == 0) {
        out_ << "\n";
        writeRepeated(blanks_, ' ', 2 * static_cast<size_t>(level_ + depth + 2));
      }
      out_ << "  ([" << s.bounds[i].cutDim << "]" << (s.bounds[i].side > 0 ? ">=" : "< ")
           << s.bounds[i].cutVal << ")";
    }
    out_ << "\n";
  }

  void other(QELkd_node* node, int depth) { node->print(level_ + depth, out_); }

 private:
  int level_;  // of the walk's start
  std::ostream& out_;
  std::string dots_;    // as many as the deepest line so far needed
  std::string blanks_;  // likewise

  // A run of one character goes out in one piece, so that a deep line costs
  // one write rather than one per level.
  void writeRepeated(std::string& run, char c, size_t count) {
    if (run.size() < count) run.resize(count, c);
    out_.write(run.data(), static_cast<std::streamsize>(count));
  }

  // Four blanks and ".." per level.
  void linePrefix(int depth) {
    out_ << "    ";
    writeRepeated(dots_, '.', 2 * static_cast<size_t>(level_ + depth));
  }
};

void printSubtree(QELkd_node* start, QELkd_node::Kind kind, int level, std::ostream& out) {
  Printer printer(level, out);
  qel_io::walk(start, kind, printer);
}

}  // namespace

void QELkd_tree::Print(QELbool withPoints, std::ostream& out) {
  out << "QEL Version " << QEL_VERSION << "\n";
  if (withPoints) {
    out << "    Points:\n";
    for (int i = 0; i < numPoints; i++) {
      out << "\t" << i << ": ";
      qelPrintPt(points[i], dim, out);
      out << "\n";
    }
  }
  if (root != nullptr) {
    printSubtree(root, root->kind, 0, out);
  } else {
    out << "    Null tree.\n";
  }
}

void QELkd_split::print(int level, std::ostream& out) {
  printSubtree(this, NODE_SPLIT, level, out);
}

void QELkd_leaf::print(int level, std::ostream& out) { printSubtree(this, NODE_LEAF, level, out); }

void QELbd_shrink::print(int level, std::ostream& out) {
  printSubtree(this, NODE_SHRINK, level, out);
}
