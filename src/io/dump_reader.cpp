// Rebuilds a tree from the text that Dump writes. The text is outside input:
// every number is checked before it is used, so that no text can make the
// reader step outside its arrays, and the tree must be one that a builder
// could have made up to the rounding of its values (every point in its leaf's
// cell, split bounds that are the cell's), since the searches' pruning holds
// only for such trees.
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

#include "core/domain.h"
#include "core/error.h"
#include "core/number_text.h"
#include "io/dump.h"
#include "tree/bd_tree.h"
#include "tree/build.h"

namespace {

// A word quoted in a message is cut to this many characters (at most four
// characters each), so that every message fits in MESSAGE_SIZE.
const size_t QUOTED_WORD_SIZE = 32;
// No word of a dump comes near this length (a double at full precision takes
// 24 characters): a longer one ends the reading, so that a text without white
// space, a disk image say, is refused without being held in memory.
const size_t LONGEST_WORD = 4096;
// The longest message: fixed words of under 200 characters, a quoted word of
// at most 135 and a few numbers of at most 24 characters each.
const size_t MESSAGE_SIZE = 512;

struct DumpError {
  std::string message;
};

[[noreturn]] void fail(std::string message) { throw DumpError{std::move(message)}; }

// A byte that is no printable character shows as its code, "\x07", so that
// the message stays one readable line.
std::string quoted(const std::string& w) {
  std::string q = "\"";
  for (size_t i = 0; i < w.size() && i < QUOTED_WORD_SIZE; i++) {
    unsigned char c = static_cast<unsigned char>(w[i]);
    if (c >= 0x20 && c < 0x7f) {
      q += static_cast<char>(c);
    } else {
      const char* hex = "0123456789abcdef";
      q += std::string("\\x") + hex[c >> 4] + hex[c & 15];
    }
  }
  return q + (w.size() > QUOTED_WORD_SIZE ? "...\"" : "\"");
}

// "1 point", "2 points".
std::string pointsText(int n) { return std::to_string(n) + (n == 1 ? " point" : " points"); }

std::string lineText(long long line) { return " (line " + std::to_string(line) + ")"; }

std::string linesText(long long first, long long second) {
  if (first == second) return lineText(first);
  return " (lines " + std::to_string(first) + " and " + std::to_string(second) + ")";
}

// "lies beyond the coordinate limit 1e+300".
std::string beyondLimitText() {
  return "lies beyond the coordinate limit " + qelNumberText(QEL_COORD_LIMIT);
}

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
  qel_tree::NodeHolder root;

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
  DumpParser(std::istream& in, bool shrinkAllowed)
      : in_(in),
        locale_(in.getloc()),
        ctype_(std::use_facet<std::ctype<char>>(locale_)),
        shrinkAllowed_(shrinkAllowed) {
    number_.imbue(locale_);
  }

  // Returns how many point indices the leaves listed.
  int parse(DumpParts& parts) {
    readHeader();
    readHeading("points", "Points must be supplied in the dump file");
    readPointsLine(parts);
    readPoints(parts);
    readHeading("tree", "Illegal dump format.\tExpecting section heading");
    readTreeLine(parts);
    readBox(parts.dim);
    if (parts.numPoints == 0) {
      // A tree without points has no bounding box, as a built one; its corner
      // lines were read only to reach the node list.
      readEmptyRoot();
      parts.pointIndex = new QELindex[0];
      return 0;
    }
    parts.boxLo = cornerOf(lo_);
    parts.boxHi = cornerOf(hi_);
    dim_ = parts.dim;
    numPoints_ = parts.numPoints;
    points_ = parts.points;
    // Entries that no leaf lists (a text with too few indices) hold point 0.
    parts.pointIndex = new QELindex[parts.numPoints]();
    index_ = parts.pointIndex;
    leafLine_.assign(static_cast<size_t>(parts.numPoints), 0);
    sideBound_.assign(2 * static_cast<size_t>(parts.dim), 0);
    parts.root.reset(nodeList());
    if (parts.root == nullptr) {
      failFormat("the tree has " + pointsText(parts.numPoints) + " but no root node");
    }
    return nextFree_;
  }

 private:
  typedef std::char_traits<char> Traits;

  std::istream& in_;
  std::locale locale_;  // the text's, for its white space and its numbers
  const std::ctype<char>& ctype_;
  bool shrinkAllowed_;
  std::istringstream number_;  // parses one word at a time
  long long line_ = 1;         // the line the text has reached
  long long wordLine_ = 0;     // the line of the last word read
  int dim_ = 0;
  int numPoints_ = 0;
  QELptArray points_ = nullptr;
  QELindexArray index_ = nullptr;
  int nextFree_ = 0;
  std::vector<long long> leafLine_;  // the line of the leaf that lists each point, or 0

  // The cell of the node being read, with the line that set each of its bounds.
  std::vector<QELcoord> lo_;
  std::vector<QELcoord> hi_;
  std::vector<long long> loLine_;
  std::vector<long long> hiLine_;
  // A bound of the cell as it was before an inner node narrowed it for a child.
  struct SavedBound {
    int dim;
    bool high;
    QELcoord value;
    long long line;
  };
  std::vector<SavedBound> saved_;
  // For each side of each coordinate, 1 + the half-space of the shrink being
  // read that bounds it, or 0.
  std::vector<int> sideBound_;

  [[noreturn]] void failFormat(const std::string& what) { failFormatAt(what, lineText(wordLine_)); }

  [[noreturn]] static void failFormatAt(const std::string& what, const std::string& where) {
    fail("Illegal dump format: " + what + where);
  }

  std::string afterLastWord() const { return " (after line " + std::to_string(wordLine_) + ")"; }

  bool isSpace(Traits::int_type c) const {
    return ctype_.is(std::ctype_base::space, Traits::to_char_type(c));
  }

  static bool isEnd(Traits::int_type c) { return Traits::eq_int_type(c, Traits::eof()); }

  // The next word as the stream's operator>> would read it, counting the line
  // ends before it; false at the end of the text.
  bool nextWord(std::string& w) {
    w.clear();
    std::streambuf* buf = in_.rdbuf();
    if (!in_.good() || buf == nullptr) {
      in_.setstate(std::ios_base::failbit);
      return false;
    }
    Traits::int_type c = buf->sgetc();
    for (; !isEnd(c) && isSpace(c); c = buf->snextc()) {
      if (Traits::to_char_type(c) == '\n') line_++;
    }
    for (; !isEnd(c) && !isSpace(c); c = buf->snextc()) {
      if (w.size() == LONGEST_WORD) {
        fail("Illegal dump format: a word of more than " + std::to_string(LONGEST_WORD) +
             " characters, " + quoted(w) + ", is no part of a dump" + lineText(line_));
      }
      w.push_back(Traits::to_char_type(c));
    }
    if (isEnd(c)) in_.setstate(std::ios_base::eofbit);
    if (w.empty()) {
      in_.setstate(std::ios_base::failbit);
      return false;
    }
    wordLine_ = line_;
    return true;
  }

  // Passes the rest of the line and its end.
  void skipRestOfLine() {
    std::streambuf* buf = in_.rdbuf();
    for (Traits::int_type c = buf->sgetc(); !isEnd(c); c = buf->snextc()) {
      if (Traits::to_char_type(c) == '\n') {
        buf->sbumpc();
        line_++;
        return;
      }
    }
    in_.setstate(std::ios_base::eofbit);
  }

  void readHeader() {
    std::string w;
    if (!nextWord(w)) fail("Incorrect header for dump file: the text ends where \"#QEL\" belongs");
    if (w != "#QEL") {
      fail("Incorrect header for dump file: " + quoted(w) + " stands where \"#QEL\" belongs" +
           lineText(wordLine_));
    }
    skipRestOfLine();  // the version text: not compared
  }

  void readHeading(const std::string& heading, const std::string& message) {
    std::string w;
    if (!nextWord(w)) {
      fail(message + ": the text ends where \"" + heading + "\" belongs" + afterLastWord());
    }
    if (w != heading) {
      fail(message + ": " + quoted(w) + " stands where \"" + heading + "\" belongs" +
           lineText(wordLine_));
    }
  }

  // `what` names the item that belongs where the word is read, for the message.
  std::string word(const char* what) {
    std::string w;
    if (!nextWord(w)) {
      failFormatAt(std::string("the text ends where ") + what + " belongs", afterLastWord());
    }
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

  // Every value read is finite: "inf" and "nan" are no numbers, and a decimal
  // text beyond the largest double is refused.
  double real(const char* what) {
    std::string w = word(what);
    double v = 0.0;
    number_.clear();
    number_.str(w);
    bool parsed = static_cast<bool>(number_ >> v);
    if (parsed && number_.eof()) return v;
    bool beyondLargest = number_.eof() && (v == DBL_MAX || v == -DBL_MAX);
    if (!beyondLargest) failFormat(quoted(w) + " stands where " + what + " belongs");
    failFormat(std::string(what) + ", " + quoted(w) + ", lies beyond the largest double");
  }

  // Every value of the tree section lies in the coordinate domain, as every
  // value that a builder derives from points within it does: beyond it the
  // searches' sums could overflow.
  double coordinate(const char* what) {
    double v = real(what);
    if (!qelCoordInDomain(v)) {
      failFormat(std::string(what) + ", " + qelNumberText(v) + ", " + beyondLimitText());
    }
    return v;
  }

  [[noreturn]] void failIndex(int i) {
    fail("Point index is out of range: " + std::to_string(i) + " lies outside 0 to " +
         std::to_string(numPoints_ - 1) + lineText(wordLine_));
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
    numPoints_ = parts.numPoints;
  }

  // Storage grows only with what the text actually holds, so that a text that
  // claims huge sizes fails at its end instead of reserving memory for them.
  // Once each of the numPoints indices is listed once, every point has its
  // coordinates.
  void readPoints(DumpParts& parts) {
    std::vector<QELindex> ids;
    std::vector<long long> lines;
    std::vector<QELcoord> coords;
    for (int j = 0; j < parts.numPoints; j++) {
      int i = integer("the index of a point");
      if (i < 0 || i >= parts.numPoints) failIndex(i);
      ids.push_back(i);
      lines.push_back(wordLine_);
      for (int d = 0; d < parts.dim; d++) {
        double v = real("a coordinate of a point");
        if (!qelCoordInDomain(v)) {
          failFormat("coordinate " + std::to_string(d) + " of point " + std::to_string(i) + ", " +
                     qelNumberText(v) + ", " + beyondLimitText());
        }
        coords.push_back(v);
      }
    }
    std::vector<long long> lineOf(ids.size(), 0);
    for (size_t j = 0; j < ids.size(); j++) {
      long long& first = lineOf[ids[j]];
      if (first != 0) {
        failFormatAt("point " + std::to_string(ids[j]) + " appears in the points section twice",
                     linesText(first, lines[j]));
      }
      first = lines[j];
    }
    parts.points = qelAllocPts(parts.numPoints, parts.dim);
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

  // The box is the root's cell.
  void readBox(int dim) {
    for (int d = 0; d < dim; d++) {
      lo_.push_back(coordinate("a coordinate of the bounding box"));
      loLine_.push_back(wordLine_);
    }
    for (int d = 0; d < dim; d++) {
      hi_.push_back(coordinate("a coordinate of the bounding box"));
      hiLine_.push_back(wordLine_);
    }
    for (int d = 0; d < dim; d++) {
      if (lo_[d] > hi_[d]) {
        failFormatAt("the bounding box's low corner, " + qelNumberText(lo_[d]) +
                         ", lies above its high corner, " + qelNumberText(hi_[d]) +
                         ", on coordinate " + std::to_string(d),
                     linesText(loLine_[d], hiLine_[d]));
      }
    }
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
    fail("Illegal node type in dump file: " + quoted(w) + lineText(wordLine_));
  }

  int cutDim(const char* what) {
    int cd = integer(what);
    if (cd < 0 || cd >= dim_) {
      failFormat("cutting dimension " + std::to_string(cd) + " lies outside 0 to " +
                 std::to_string(dim_ - 1));
    }
    return cd;
  }

  // Sets one bound of the cell for the children of a node being read.
  void narrow(int d, bool high, QELcoord value, long long line) {
    std::vector<QELcoord>& bound = high ? hi_ : lo_;
    std::vector<long long>& lines = high ? hiLine_ : loLine_;
    saved_.push_back(SavedBound{d, high, bound[d], lines[d]});
    bound[d] = value;
    lines[d] = line;
  }

  // Puts back the bounds narrowed since saved_ had `mark` entries.
  void restoreCell(size_t mark) {
    while (saved_.size() > mark) {
      const SavedBound& b = saved_.back();
      (b.high ? hi_ : lo_)[b.dim] = b.value;
      (b.high ? hiLine_ : loLine_)[b.dim] = b.line;
      saved_.pop_back();
    }
  }

  // Points on a bound of the cell lie in it, as points on a cut lie on both sides.
  void checkInCell(int i) {
    for (int d = 0; d < dim_; d++) {
      double c = points_[i][d];
      bool below = c < lo_[d];
      if (!below && !(c > hi_[d])) continue;
      failFormat("point " + std::to_string(i) + " lies outside its leaf's cell: coordinate " +
                 std::to_string(d) + " is " + qelNumberText(c) + ", " +
                 (below ? "below the cell's low bound " + qelNumberText(lo_[d]) + " from line " +
                              std::to_string(loLine_[d])
                        : "above the cell's high bound " + qelNumberText(hi_[d]) + " from line " +
                              std::to_string(hiLine_[d])));
    }
  }

  // A split or shrink node whose children are still being read.
  struct OpenNode {
    bool isShrink = false;
    long long line = 0;  // of its first word
    int cutDim = 0;      // of a split
    double cutVal = 0.0;
    double loBound = 0.0;
    double hiBound = 0.0;
    int numBounds = 0;  // of a shrink
    std::unique_ptr<QELorthHalfSpace[]> bounds;
    size_t cellMark = 0;         // saved_'s size before the node narrowed the cell
    qel_tree::NodeHolder first;  // the low or inner child, once it is read
  };

  // Every inner node must hold a point, so that the priority search's queue of
  // numPoints places cannot overflow: each queued subtree then holds a leaf of
  // its own, and the leaves hold at most numPoints indices together.
  static void checkHoldsPoints(const OpenNode& node, const QELkd_node* second) {
    if (node.first.get() == KD_TRIVIAL && second == KD_TRIVIAL) {
      failFormatAt("an inner node has no points below it", lineText(node.line));
    }
  }

  // The node list in preorder. Open inner nodes wait on a stack of their own
  // rather than on the call stack, so that a tree of any depth reads with the
  // call stack of a flat one; the stack holds at most one entry per node word
  // of the text.
  QELkd_ptr nodeList() {
    std::vector<OpenNode> open;
    for (;;) {
      std::string w = word("a node");
      qel_tree::NodeHolder done;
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
        fail("Illegal node type in dump file: " + quoted(w) + lineText(wordLine_));
      }
      // A finished node is the first child of the innermost open node, or its
      // second, which finishes that node in turn.
      for (;;) {
        if (open.empty()) return done.release();
        OpenNode& top = open.back();
        restoreCell(top.cellMark);
        if (top.first == nullptr) {
          top.first = std::move(done);
          // A split's high child lies above the cut; a shrink's outer child
          // in the shrink's whole cell.
          if (!top.isShrink) narrow(top.cutDim, false, top.cutVal, top.line);
          break;
        }
        checkHoldsPoints(top, done.get());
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
      if (i < 0 || i >= numPoints_) failIndex(i);
      // As in a built tree, every point lies in one leaf only, once.
      if (leafLine_[i] != 0) {
        failFormatAt("point " + std::to_string(i) + " appears in the leaves more than once",
                     linesText(leafLine_[i], wordLine_));
      }
      leafLine_[i] = wordLine_;
      checkInCell(i);
      bucket[j] = i;
    }
    nextFree_ += count;
    return qelOwnNode(new QELkd_leaf(count, bucket));
  }

  // The bounds repeat the cell's, which the searches take them for; the cut
  // lies in the cell. The low child's cell lies below the cut.
  OpenNode openSplit() {
    OpenNode n;
    n.line = wordLine_;
    n.cutDim = cutDim("the cutting dimension of a split");
    n.cutVal = coordinate("the cutting value of a split");
    n.loBound = coordinate("the low bound of a split");
    n.hiBound = coordinate("the high bound of a split");
    int d = n.cutDim;
    if (n.loBound != lo_[d] || n.hiBound != hi_[d]) {
      failFormatAt("a split's bounds, " + qelNumberText(n.loBound) + " to " +
                       qelNumberText(n.hiBound) + ", differ from its cell's, " +
                       qelNumberText(lo_[d]) + " to " + qelNumberText(hi_[d]) + ", on coordinate " +
                       std::to_string(d),
                   lineText(n.line));
    }
    if (n.cutVal < lo_[d] || n.cutVal > hi_[d]) {
      failFormatAt("a split's cut, " + qelNumberText(n.cutVal) + ", lies outside its cell, " +
                       qelNumberText(lo_[d]) + " to " + qelNumberText(hi_[d]) + ", on coordinate " +
                       std::to_string(d),
                   lineText(n.line));
    }
    n.cellMark = saved_.size();
    narrow(d, true, n.cutVal, n.line);
    return n;
  }

  // The inner child's cell is the shrink's cell within every half-space.
  OpenNode openShrink() {
    if (!shrinkAllowed_) fail("Shrinking node not allowed in kd-tree" + lineText(wordLine_));
    OpenNode n;
    n.line = wordLine_;
    n.isShrink = true;
    n.numBounds = integer("the number of bounds of a shrink");
    long long maxBounds = 2LL * dim_;
    if (n.numBounds < 0 || n.numBounds > maxBounds) {
      failFormat("a shrinking node has " + std::to_string(n.numBounds) + " bounds, outside 0 to " +
                 std::to_string(maxBounds) + ", twice the dimension");
    }
    // Read before allocating, like the points.
    std::vector<QELorthHalfSpace> read;
    std::vector<long long> lines;
    for (int j = 0; j < n.numBounds; j++) {
      int cd = cutDim("the cutting dimension of a half-space");
      lines.push_back(wordLine_);
      double cv = coordinate("the cutting value of a half-space");
      int side = integer("the side of a half-space");
      if (side != 1 && side != -1) {
        failFormat("a half-space has side " + std::to_string(side) + ", not 1 or -1");
      }
      read.emplace_back(cd, cv, side);
    }
    checkOneHalfSpacePerSide(read, lines);
    n.bounds.reset(new QELorthHalfSpace[n.numBounds]);
    for (int j = 0; j < n.numBounds; j++) n.bounds[j] = read[j];
    n.cellMark = saved_.size();
    for (int j = 0; j < n.numBounds; j++) {
      const QELorthHalfSpace& h = read[j];
      if (h.side > 0 && h.cutVal > lo_[h.cutDim]) narrow(h.cutDim, false, h.cutVal, lines[j]);
      if (h.side < 0 && h.cutVal < hi_[h.cutDim]) narrow(h.cutDim, true, h.cutVal, lines[j]);
    }
    return n;
  }

  // A shrink bounds each side of a coordinate at most once, as a built one
  // does: the searches add up the distances to every half-space that a query
  // lies outside of, and would count one side twice.
  void checkOneHalfSpacePerSide(const std::vector<QELorthHalfSpace>& bounds,
                                const std::vector<long long>& lines) {
    for (size_t j = 0; j < bounds.size(); j++) {
      const QELorthHalfSpace& h = bounds[j];
      int& seen = sideBound_[2 * static_cast<size_t>(h.cutDim) + (h.side > 0 ? 0 : 1)];
      if (seen != 0) {
        failFormatAt("a shrinking node has two half-spaces on the " +
                         std::string(h.side > 0 ? "low" : "high") + " side of coordinate " +
                         std::to_string(h.cutDim) + ", at " +
                         qelNumberText(bounds[seen - 1].cutVal) + " and " + qelNumberText(h.cutVal),
                     linesText(lines[seen - 1], lines[j]));
      }
      seen = static_cast<int>(j) + 1;
    }
    for (const QELorthHalfSpace& h : bounds) {
      sideBound_[2 * static_cast<size_t>(h.cutDim) + (h.side > 0 ? 0 : 1)] = 0;
    }
  }

  // The node that an open node becomes with its second child; the node takes
  // over the children and the bounds.
  static QELkd_ptr finish(OpenNode& node, qel_tree::NodeHolder& second) {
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
  qel_tree::ensureTrivialLeaf();
  char failure[MESSAGE_SIZE] = "";
  char shortfall[MESSAGE_SIZE] = "";
  try {
    DumpParts parts;
    int listed = DumpParser(in, shrinkAllowed).parse(parts);
    if (listed < parts.numPoints) {
      std::string warning = "Didn't see as many points as expected: the leaves list " +
                            std::to_string(listed) + " of the tree's " +
                            pointsText(parts.numPoints);
      std::strncpy(shortfall, warning.c_str(), MESSAGE_SIZE - 1);
    }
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
  if (shortfall[0] != '\0') qelError(shortfall, QELerrWarning);
}
