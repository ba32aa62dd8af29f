// Rebuilds a tree from the text that Dump writes. The text is outside input: every
// number is checked before it is used, so that no text can make the reader step
// outside its arrays or build a tree that a search or printout would trip over.
#include <cstring>
#include <istream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "tree/bd_tree.h"
#include "tree/build.h"

namespace {

// Deeper nesting than any tree the builders make from real data; it bounds the
// recursion of the reader and of every later search.
const int MAX_DUMP_DEPTH = 10000;
// Messages are copied out of the exception before they are reported.
const size_t MESSAGE_SIZE = 200;

struct DumpError {
  const char* message;
};

[[noreturn]] void fail(const char* message) { throw DumpError{message}; }

// Everything read so far; released while unwinding when the text is refused.
struct DumpParts {
  int dim = 0;
  int numPoints = 0;
  int bucketSize = 0;
  QELptArray points = nullptr;
  QELindexArray pointIndex = nullptr;
  QELpt boxLo = nullptr;
  QELpt boxHi = nullptr;
  qel_build::NodeHolder root;

  ~DumpParts() {
    root.reset();
    qelDeallocPts(points);
    delete[] pointIndex;
    qelDeallocPt(boxLo);
    qelDeallocPt(boxHi);
  }
};

class DumpParser {
 public:
  DumpParser(std::istream& in, bool shrinkAllowed) : in_(in), shrinkAllowed_(shrinkAllowed) {}

  // Returns whether the leaves listed every point.
  bool parse(DumpParts& parts) {
    if (word() != "#QEL") fail("Incorrect header for dump file");
    in_.ignore(std::numeric_limits<std::streamsize>::max(), '\n');  // version text: not compared
    if (word() != "points") fail("Points must be supplied in the dump file");
    parts.dim = integer();
    parts.numPoints = integer();
    if (parts.dim < 0 || parts.numPoints < 0) {
      fail("Illegal dump format: the dimension and the number of points must not be negative");
    }
    readPoints(parts);
    if (word() != "tree") fail("Illegal dump format.\tExpecting section heading");
    int treeDim = integer();
    int treeNumPoints = integer();
    if (treeDim != parts.dim || treeNumPoints != parts.numPoints) {
      fail("Illegal dump format: the tree line's dimension or number of points differs from the "
           "points line's");
    }
    parts.bucketSize = integer();
    parts.boxLo = readCorner(parts.dim);
    parts.boxHi = readCorner(parts.dim);
    parts.pointIndex = new QELindex[parts.numPoints];
    dim_ = parts.dim;
    numPoints_ = parts.numPoints;
    index_ = parts.pointIndex;
    parts.root.reset(node(0));
    if (parts.numPoints > 0 && parts.dim < 1) {
      fail("Illegal dump format: a tree with points needs a dimension of at least 1");
    }
    if ((parts.root == nullptr) != (parts.numPoints == 0)) {
      fail("Illegal dump format: a tree has a root node exactly when it has points");
    }
    return nextFree_ == parts.numPoints;
  }

 private:
  std::istream& in_;
  bool shrinkAllowed_;
  int dim_ = 0;
  int numPoints_ = 0;
  QELindexArray index_ = nullptr;
  int nextFree_ = 0;

  std::string word() {
    std::string w;
    if (!(in_ >> w)) fail("Illegal dump format: the text ends early");
    return w;
  }
  int integer() {
    long long v;
    if (!(in_ >> v)) fail("Illegal dump format: the text ends early or holds a word where an integer belongs");
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
      fail("Illegal dump format: an integer is out of range");
    }
    return static_cast<int>(v);
  }
  double real() {
    double v;
    if (!(in_ >> v)) fail("Illegal dump format: the text ends early or holds a word where a number belongs");
    return v;
  }

  // Storage grows only with what the text actually holds, so that a text that
  // claims huge sizes fails at its end instead of reserving memory for them.
  // Points the text does not list keep coordinates 0.
  void readPoints(DumpParts& parts) {
    std::vector<QELindex> ids;
    std::vector<QELcoord> coords;
    for (int j = 0; j < parts.numPoints; j++) {
      int i = integer();
      if (i < 0 || i >= parts.numPoints) fail("Point index is out of range");
      ids.push_back(i);
      for (int d = 0; d < parts.dim; d++) coords.push_back(real());
    }
    parts.points = qelAllocPts(parts.numPoints, parts.dim);
    size_t numCoords = static_cast<size_t>(parts.numPoints) * parts.dim;
    if (numCoords > 0) std::memset(parts.points[0], 0, numCoords * sizeof(QELcoord));
    for (size_t j = 0; j < ids.size(); j++) {
      for (int d = 0; d < parts.dim; d++) parts.points[ids[j]][d] = coords[j * parts.dim + d];
    }
  }

  QELpt readCorner(int dim) {
    std::vector<QELcoord> coords;
    for (int d = 0; d < dim; d++) coords.push_back(real());
    QELpt corner = qelAllocPt(dim, 0.0);
    for (int d = 0; d < dim; d++) corner[d] = coords[d];
    return corner;
  }

  int cutDim() {
    int cd = integer();
    if (cd < 0 || cd >= dim_) fail("Illegal dump format: a cutting dimension lies outside 0 to dim - 1");
    return cd;
  }

  QELkd_ptr child(int depth) {
    QELkd_ptr c = node(depth);
    if (c == nullptr) fail("Illegal dump format: \"null\" stands where a child node belongs");
    return c;
  }

  // Every inner node must hold a point, so that the priority search's queue of
  // numPoints places cannot overflow.
  static void checkHoldsPoints(const QELkd_node* a, const QELkd_node* b) {
    if (a == KD_TRIVIAL && b == KD_TRIVIAL) {
      fail("Illegal dump format: an inner node has no points below it");
    }
  }

  QELkd_ptr node(int depth) {
    if (depth > MAX_DUMP_DEPTH) fail("Illegal dump format: the tree is nested more than 10000 levels deep");
    std::string w = word();
    if (w == "null") return nullptr;
    if (w == "leaf") return leaf();
    if (w == "split") return split(depth);
    if (w == "shrink") return shrink(depth);
    fail("Illegal node type in dump file");
  }

  QELkd_ptr leaf() {
    int count = integer();
    if (count < 0) fail("Illegal dump format: a leaf has a negative count");
    if (count == 0) return KD_TRIVIAL;
    if (count > numPoints_ - nextFree_) {
      fail("Illegal dump format: the leaves list more point indices than the tree has points");
    }
    QELindexArray bucket = index_ + nextFree_;
    for (int j = 0; j < count; j++) {
      int i = integer();
      if (i < 0 || i >= numPoints_) fail("Point index is out of range");
      bucket[j] = i;
    }
    nextFree_ += count;
    return new QELkd_leaf(count, bucket);
  }

  QELkd_ptr split(int depth) {
    int cd = cutDim();
    double cv = real();
    double lv = real();
    double hv = real();
    qel_build::NodeHolder low(child(depth + 1));
    qel_build::NodeHolder high(child(depth + 1));
    checkHoldsPoints(low.get(), high.get());
    QELkd_ptr n = new QELkd_split(cd, cv, lv, hv, low.get(), high.get());
    low.release();
    high.release();
    return n;
  }

  QELkd_ptr shrink(int depth) {
    if (!shrinkAllowed_) fail("Shrinking node not allowed in kd-tree");
    int numBounds = integer();
    if (numBounds < 0) fail("Illegal dump format: a shrinking node has a negative number of bounds");
    if (numBounds > 2 * dim_) {
      fail("Illegal dump format: a shrinking node has more than 2 x dim bounds");
    }
    std::unique_ptr<QELorthHalfSpace[]> bounds(new QELorthHalfSpace[numBounds]);
    for (int j = 0; j < numBounds; j++) {
      bounds[j].cutDim = cutDim();
      bounds[j].cutVal = real();
      bounds[j].side = integer();
      if (bounds[j].side != 1 && bounds[j].side != -1) {
        fail("Illegal dump format: a half-space side must be 1 or -1");
      }
    }
    qel_build::NodeHolder in(child(depth + 1));
    qel_build::NodeHolder out(child(depth + 1));
    checkHoldsPoints(in.get(), out.get());
    QELkd_ptr n = new QELbd_shrink(numBounds, bounds.get(), in.get(), out.get());
    bounds.release();
    in.release();
    out.release();
    return n;
  }
};

}  // namespace

QELkd_tree::QELkd_tree(std::istream& in) : QELkd_tree(in, false) {}

// The parts are built apart from the tree and handed over only when the whole
// text was accepted. A refusal is reported after unwinding, when nothing is held.
QELkd_tree::QELkd_tree(std::istream& in, bool shrinkAllowed) {
  qel_build::ensureTrivialLeaf();
  char failure[MESSAGE_SIZE] = "";
  bool complete = true;
  try {
    DumpParts parts;
    complete = DumpParser(in, shrinkAllowed).parse(parts);
    SkeletonTree(parts.numPoints, parts.dim, parts.bucketSize, parts.points, parts.pointIndex);
    parts.points = nullptr;
    parts.pointIndex = nullptr;
    boxLo = parts.boxLo;
    boxHi = parts.boxHi;
    parts.boxLo = parts.boxHi = nullptr;
    root = parts.root.release();
  } catch (const DumpError& e) {
    std::strncpy(failure, e.message, MESSAGE_SIZE - 1);
  }
  if (failure[0] != '\0') qelError(failure, QELerrFatal);
  // Warned only once the tree holds everything: the host may turn it into an error.
  if (!complete) qelError("Didn't see as many points as expected", QELerrWarning);
}
