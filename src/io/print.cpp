// The readable printout: the tree on its side, high side at the top.
#include <ostream>

#include "core/version.h"
#include "tree/bd_tree.h"

namespace {

void linePrefix(int level, std::ostream& out) {
  out << "    ";
  for (int i = 0; i < level; i++) out << "..";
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
    root->print(0, out);
  } else {
    out << "    Null tree.\n";
  }
}

void QELkd_split::print(int level, std::ostream& out) {
  highChild->print(level + 1, out);
  linePrefix(level, out);
  out << "Split cd=" << cutDim << " cv=" << cutVal << " lbnd=" << loBound << " hbnd=" << hiBound
      << "\n";
  lowChild->print(level + 1, out);
}

void QELkd_leaf::print(int level, std::ostream& out) {
  linePrefix(level, out);
  if (this == KD_TRIVIAL) {
    out << "Leaf (trivial)\n";
    return;
  }
  out << "Leaf n=" << count << " <";
  for (int j = 0; j < count; j++) {
    if (j > 0) out << ",";
    out << bucket[j];
  }
  out << ">\n";
}

// Two half-spaces share a line.
void QELbd_shrink::print(int level, std::ostream& out) {
  outChild->print(level + 1, out);
  linePrefix(level, out);
  out << "Shrink";
  for (int i = 0; i < numBounds; i++) {
    if (i % 2 == 0) {
      out << "\n";
      for (int j = 0; j < level + 2; j++) out << "  ";
    }
    out << "  ([" << bounds[i].cutDim << "]" << (bounds[i].side > 0 ? ">=" : "< ")
        << bounds[i].cutVal << ")";
  }
  out << "\n";
  inChild->print(level + 1, out);
}
