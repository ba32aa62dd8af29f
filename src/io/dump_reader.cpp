// Rebuilds a tree from the text that Dump writes. The text is outside input: every
// number is checked before it is used, so that no text can make the reader step
// outside its arrays or build a tree that a search, printout, statistic or dump
// would trip over.
#include <cfloat>
#include <cstring>
#include <istream>
#include <limits>
#include <locale>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "tree/bd_tree.h"
#include "tree/build.h"

namespace {

// Bounds the recursion of every search, printout, statistic, dump and destructor
// of a tree that was read. Built trees stay far shallower except on contrived
// data: a midpoint rule may halve a cell some 2100 times per coordinate between
// the smallest and the largest doubles.
const int MAX_DUMP_DEPTH = 10000;
// A word quoted in a message is cut to this many characters, so that every
// message fits in MESSAGE_SIZE.
const size_t QUOTED_WORD_SIZE = 32;
// The longest message: a fixed text of under 100 characters, a quoted word and
// a few 32-bit numbers.
const size_t MESSAGE_SIZE = 256;

struct DumpError {
  std::string message;
};

[[noreturn]] void fail(std::string message) { throw DumpError{std::move(message)}; }

[[noreturn]] void failFormat(const std::string& what) { fail("Illegal dump format: " + what); }

std::string quoted(const std::string& w) {
  if (w.size() <= QUOTED_WORD_SIZE) return "\"" + w + "\"";
  return "\"" + w.substr(0, QUOTED_WORD_SIZE) + "...\"";
}

// "1 point", "2 points".
std::string pointsText(int n) { return std::to_string(n) + (n == 1 ? " point" : " points"); }

bool isNodeWord(const std::string& w) {
  return w == "null" || w == "leaf" || w == "split" || w == "shrink";
}

// An optional sign and at least one digit: an integer, whether or not it fits.
bool looksIntegral(const std::string& w) {
  size_t start = (!w.empty() && (w[0] == '-' || w[0] == '+')) ? 1 : 0;
  if (start == w.size()) return false;
  for (size_t i = start; i < w.size(); i++) {
    if (w[i] < '0' || w[i] > '9') return false;
  }
  return true;
}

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
  DumpParser(std::istream& in, bool shrinkAllowed) : in_(in), shrinkAllowed_(shrinkAllowed) {
    number_.imbue(in.getloc());
  }

  // Returns whether the leaves listed every point.
  bool parse(DumpParts& parts) {
    std::string w;
    if (!(in_ >> w) || w != "#QEL") fail("Incorrect header for dump file");
    in_.ignore(std::numeric_limits<std::streamsize>::max(), '\n');  // version text: not compared
    if (!(in_ >> w) || w != "points") fail("Points must be supplied in the dump file");
    readPointsLine(parts);
    readPoints(parts);
    if (!(in_ >> w) || w != "tree") fail("Illegal dump format.\tExpecting section heading");
    readTreeLine(parts);
    std::vector<QELcoord> lo = readCoords(parts.dim, "a coordinate of the bounding box");
    std::vector<QELcoord> hi = readCoords(parts.dim, "a coordinate of the bounding box");
    numPoints_ = parts.numPoints;
    dim_ = parts.dim;
    if (parts.numPoints == 0) {
      // A tree without points has no bounding box, as a built one; its corner
      // lines were read only to reach the node list.
      readEmptyRoot();
      parts.pointIndex = new QELindex[0];
      return true;
    }
    parts.boxLo = cornerOf(lo);
    parts.boxHi = cornerOf(hi);
    // Entries that no leaf lists (a text with too few indices) hold point 0.
    parts.pointIndex = new QELindex[parts.numPoints]();
    index_ = parts.pointIndex;
    listed_.assign(static_cast<size_t>(parts.numPoints), false);
    parts.root.reset(nodeList());
    if (parts.root == nullptr) {
      failFormat("the tree has " + pointsText(parts.numPoints) + " but no root node");
    }
    return nextFree_ == parts.numPoints;
  }

 private:
  std::istream& in_;
  bool shrinkAllowed_;
  std::istringstream number_;  // parses one word at a time, in the text's locale
  int dim_ = 0;
  int numPoints_ = 0;
  QELindexArray index_ = nullptr;
  int nextFree_ = 0;
  std::vector<bool> listed_;  // the points some leaf already holds

  // `what` names the item that belongs where the word is read, for the message.
  std::string word(const char* what) {
    std::string w;
    if (!(in_ >> w)) failFormat(std::string("the text ends where ") + what + " belongs");
    return w;
  }

  // A number is a whole word: "1.5" is no integer and "3x" no number.
  int integer(const char* what) {
    std::string w = word(what);
    long long v = 0;
    number_.clear();
    number_.str(w);
    bool whole = static_cast<bool>(number_ >> v) && number_.eof();
    if (!whole && !looksIntegral(w)) failFormat(quoted(w) + " stands where " + what + " belongs");
    if (!whole || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
      failFormat(std::string(what) + ", " + quoted(w) + ", does not fit in 32 bits");
    }
    return static_cast<int>(v);
  }

  // A decimal text beyond the largest double (the writer's 15 digits round the
  // largest doubles up past it) reads as the largest double of its sign; "inf"
  // and "nan" are no numbers, so every value read is finite.
  double real(const char* what) {
    std::string w = word(what);
    double v = 0.0;
    number_.clear();
    number_.str(w);
    bool parsed = static_cast<bool>(number_ >> v);
    if (number_.eof() && (parsed || v == DBL_MAX || v == -DBL_MAX)) return v;
    failFormat(quoted(w) + " stands where " + what + " belongs");
  }

  void readPointsLine(DumpParts& parts) {
    parts.dim = integer("the dimension on the points line");
    parts.numPoints = integer("the number of points on the points line");
    if (parts.dim < 0 || parts.numPoints < 0) {
      failFormat("the points line gives dimension " + std::to_string(parts.dim) + " and " +
                 pointsText(parts.numPoints) + "; neither may be negative");
    }
    if (parts.numPoints > 0 && parts.dim < 1) {
      failFormat("a tree with " + pointsText(parts.numPoints) +
                 " needs a dimension of at least 1, not " + std::to_string(parts.dim));
    }
  }

  // Storage grows only with what the text actually holds, so that a text that
  // claims huge sizes fails at its end instead of reserving memory for them.
  // Points the text does not list keep coordinates 0.
  void readPoints(DumpParts& parts) {
    std::vector<QELindex> ids;
    std::vector<QELcoord> coords;
    for (int j = 0; j < parts.numPoints; j++) {
      int i = integer("the index of a point");
      if (i < 0 || i >= parts.numPoints) fail("Point index is out of range");
      ids.push_back(i);
      for (int d = 0; d < parts.dim; d++) coords.push_back(real("a coordinate of a point"));
    }
    parts.points = qelAllocPts(parts.numPoints, parts.dim);
    size_t numCoords = static_cast<size_t>(parts.numPoints) * static_cast<size_t>(parts.dim);
    if (numCoords > 0) std::memset(parts.points[0], 0, numCoords * sizeof(QELcoord));
    for (size_t j = 0; j < ids.size(); j++) {
      for (int d = 0; d < parts.dim; d++) {
        parts.points[ids[j]][d] = coords[j * static_cast<size_t>(parts.dim) + d];
      }
    }
  }

  void readTreeLine(DumpParts& parts) {
    int treeDim = integer("the dimension on the tree line");
    int treeNumPoints = integer("the number of points on the tree line");
    if (treeDim != parts.dim || treeNumPoints != parts.numPoints) {
      failFormat("the tree line gives dimension " + std::to_string(treeDim) + " and " +
                 pointsText(treeNumPoints) + ", the points line dimension " +
                 std::to_string(parts.dim) + " and " + pointsText(parts.numPoints));
    }
    parts.bucketSize = integer("the bucket size on the tree line");
    // A built tree with points has a bucket size of at least 1; an empty one
    // keeps whatever it was given.
    if (parts.numPoints > 0 && parts.bucketSize < 1) {
      failFormat("a tree with " + pointsText(parts.numPoints) +
                 " needs a bucket size of at least 1, not " + std::to_string(parts.bucketSize));
    }
  }

  std::vector<QELcoord> readCoords(int dim, const char* what) {
    std::vector<QELcoord> coords;
    for (int d = 0; d < dim; d++) coords.push_back(real(what));
    return coords;
  }

  static QELpt cornerOf(const std::vector<QELcoord>& coords) {
    int dim = static_cast<int>(coords.size());
    QELpt corner = qelAllocPt(dim, 0.0);
    for (int d = 0; d < dim; d++) corner[d] = coords[d];
    return corner;
  }

  void readEmptyRoot() {
    std::string w = word("a node");
    if (w == "null") return;
    if (isNodeWord(w)) failFormat("the tree has no points but a root node");
    fail("Illegal node type in dump file");
  }

  int cutDim(const char* what) {
    int cd = integer(what);
    if (cd < 0 || cd >= dim_) {
      failFormat("cutting dimension " + std::to_string(cd) + " lies outside 0 to " +
                 std::to_string(dim_ - 1));
    }
    return cd;
  }

  // Every inner node must hold a point, so that the priority search's queue of
  // numPoints places cannot overflow: each queued subtree then holds a leaf of
  // its own, and the leaves hold at most numPoints indices together.
  static void checkHoldsPoints(const QELkd_node* a, const QELkd_node* b) {
    if (a == KD_TRIVIAL && b == KD_TRIVIAL) failFormat("an inner node has no points below it");
  }

  // A split or shrink node whose children are still being read.
  struct OpenNode {
    bool isShrink = false;
    int cutDim = 0;  // of a split
    double cutVal = 0.0;
    double loBound = 0.0;
    double hiBound = 0.0;
    int numBounds = 0;  // of a shrink
    std::unique_ptr<QELorthHalfSpace[]> bounds;
    qel_build::NodeHolder first;  // the low or inner child, once it is read
  };

  // The node list in preorder. Open inner nodes wait on a stack of their own
  // rather than on the call stack, so that reading as deep a tree as allowed
  // needs no more call stack than reading a flat one.
  QELkd_ptr nodeList() {
    std::vector<OpenNode> open;
    for (;;) {
      if (open.size() > static_cast<size_t>(MAX_DUMP_DEPTH)) {
        failFormat("the tree is nested more than 10000 levels deep");
      }
      std::string w = word("a node");
      qel_build::NodeHolder done;
      if (w == "leaf") {
        done.reset(leaf());
      } else if (w == "split") {
        open.push_back(openSplit());
        continue;
      } else if (w == "shrink") {
        open.push_back(openShrink());
        continue;
      } else if (w == "null") {
        if (!open.empty()) failFormat("\"null\" stands where a child node belongs");
        return nullptr;
      } else {
        fail("Illegal node type in dump file");
      }
      // A finished node is the first child of the innermost open node, or its
      // second, which finishes that node in turn.
      for (;;) {
        if (open.empty()) return done.release();
        OpenNode& top = open.back();
        if (top.first == nullptr) {
          top.first = std::move(done);
          break;
        }
        checkHoldsPoints(top.first.get(), done.get());
        done.reset(finish(top, done));
        open.pop_back();
      }
    }
  }

  QELkd_ptr leaf() {
    int count = integer("the count of a leaf");
    if (count < 0) failFormat("a leaf has the negative count " + std::to_string(count));
    if (count == 0) return KD_TRIVIAL;
    if (count > numPoints_ - nextFree_) {
      failFormat("the leaves list more point indices than the tree's " + pointsText(numPoints_));
    }
    QELindexArray bucket = index_ + nextFree_;
    for (int j = 0; j < count; j++) {
      int i = integer("a point index of a leaf");
      if (i < 0 || i >= numPoints_) fail("Point index is out of range");
      // As in a built tree, every point lies in one leaf only, once.
      if (listed_[i])
        failFormat("point " + std::to_string(i) + " appears in the leaves more than once");
      listed_[i] = true;
      bucket[j] = i;
    }
    nextFree_ += count;
    return qelOwnNode(new QELkd_leaf(count, bucket));
  }

  OpenNode openSplit() {
    OpenNode n;
    n.cutDim = cutDim("the cutting dimension of a split");
    n.cutVal = real("the cutting value of a split");
    n.loBound = real("the low bound of a split");
    n.hiBound = real("the high bound of a split");
    return n;
  }

  OpenNode openShrink() {
    if (!shrinkAllowed_) fail("Shrinking node not allowed in kd-tree");
    OpenNode n;
    n.isShrink = true;
    n.numBounds = integer("the number of bounds of a shrink");
    long long maxBounds = 2LL * dim_;
    if (n.numBounds < 0 || n.numBounds > maxBounds) {
      failFormat("a shrinking node has " + std::to_string(n.numBounds) + " bounds, outside 0 to " +
                 std::to_string(maxBounds) + " (twice the dimension)");
    }
    // Read before allocating, like the points.
    std::vector<QELorthHalfSpace> read;
    for (int j = 0; j < n.numBounds; j++) {
      int cd = cutDim("the cutting dimension of a half-space");
      double cv = real("the cutting value of a half-space");
      int side = integer("the side of a half-space");
      if (side != 1 && side != -1) {
        failFormat("a half-space has side " + std::to_string(side) + ", not 1 or -1");
      }
      read.emplace_back(cd, cv, side);
    }
    n.bounds.reset(new QELorthHalfSpace[n.numBounds]);
    for (int j = 0; j < n.numBounds; j++) n.bounds[j] = read[j];
    return n;
  }

  // The node that an open node becomes with its second child; the node takes
  // over the children and the bounds.
  static QELkd_ptr finish(OpenNode& node, qel_build::NodeHolder& second) {
    QELkd_ptr n;
    if (node.isShrink) {
      n = qelOwnNode(
          new QELbd_shrink(node.numBounds, node.bounds.get(), node.first.get(), second.get()));
      node.bounds.release();
    } else {
      n = qelOwnNode(new QELkd_split(node.cutDim, node.cutVal, node.loBound, node.hiBound,
                                     node.first.get(), second.get()));
    }
    node.first.release();
    second.release();
    return n;
  }
};

}  // namespace

QELkd_tree::QELkd_tree(std::istream& in) : QELkd_tree(in, false) {}

// The parts are built apart from the tree and handed over only when the whole
// text was accepted. A refusal is reported after unwinding, when nothing is held:
// the host's error exit does not return, and would skip any destructor still due.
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
    findPointBlock();
  } catch (const DumpError& e) {
    std::strncpy(failure, e.message.c_str(), MESSAGE_SIZE - 1);
  }
  if (failure[0] != '\0') qelError(failure, QELerrFatal);
  // Warned only once the tree holds everything: the host may turn it into an error.
  if (!complete) qelError("Didn't see as many points as expected", QELerrWarning);
}
