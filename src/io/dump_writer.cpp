// Writes a tree as text that the reading constructors rebuild it from.
#include <ostream>

#include "core/version.h"
#include "tree/bd_tree.h"

namespace {

// Enough significant digits for a faithful round trip of typical data.
const int DUMP_PRECISION = 15;

}  // namespace

// A tree without points has no bounding box; it writes dim zeros for each corner,
// which read back as the box of an empty tree.
void QELkd_tree::Dump(QELbool withPoints, std::ostream& out) {
  out << "#QEL " << QEL_VERSION << "\n";
  out.precision(DUMP_PRECISION);
  if (withPoints) {
    out << "points " << dim << " " << numPoints << "\n";
    for (int i = 0; i < numPoints; i++) {
      out << i << " ";
      qelPrintPt(points[i], dim, out);
      out << "\n";
    }
  }
  out << "tree " << dim << " " << numPoints << " " << bucketSize << "\n";
  QELpt zeros = boxLo == nullptr ? qelAllocPt(dim, 0.0) : nullptr;
  qelPrintPt(boxLo != nullptr ? boxLo : zeros, dim, out);
  out << "\n";
  qelPrintPt(boxHi != nullptr ? boxHi : zeros, dim, out);
  out << "\n";
  qelDeallocPt(zeros);
  if (root == nullptr) {
    out << "null\n";
  } else {
    root->dump(out);
  }
  out.precision(0);
}

void QELkd_split::dump(std::ostream& out) {
  out << "split " << cutDim << " " << cutVal << " " << loBound << " " << hiBound << "\n";
  lowChild->dump(out);
  highChild->dump(out);
}

void QELkd_leaf::dump(std::ostream& out) {
  if (this == KD_TRIVIAL) {
    out << "leaf 0\n";
    return;
  }
  out << "leaf " << count;
  for (int j = 0; j < count; j++) out << " " << bucket[j];
  out << "\n";
}

void QELbd_shrink::dump(std::ostream& out) {
  out << "shrink " << numBounds << "\n";
  for (int j = 0; j < numBounds; j++) {
    out << bounds[j].cutDim << " " << bounds[j].cutVal << " " << bounds[j].side << "\n";
  }
  inChild->dump(out);
  outChild->dump(out);
}
