#include "host/r_print.h"

#include <cstdio>
#include <ostream>
#include <streambuf>
#include <string>

#include "host/r_held.h"
#include "host/r_tree.h"
#include "io/tree_walk.h"

namespace {

// Passes whole lines on to another buffer until a limit is reached, and then
// refuses every character: the stream writing to it fails, and a failed
// stream formats nothing, so the printer's remaining lines, however deeply
// indented, cost no text. Holds at most one line, and no more of it than the
// byte limit leaves room for.
class LineLimitBuf : public std::streambuf {
 public:
  LineLimitBuf(std::streambuf& to, double maxLines, double maxBytes)
      : to_(to), maxLines_(maxLines), maxBytes_(maxBytes) {}

  double linesWritten() const { return lines_; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    for (std::streamsize i = 0; i < n; i++) {
      if (full_ || !take(s[i])) return i;
    }
    return n;
  }

 private:
  std::streambuf& to_;
  double maxLines_;
  double maxBytes_;
  double lines_ = 0;
  double bytes_ = 0;
  bool full_ = false;
  std::string line_;

  bool take(char c) {
    if (lines_ >= maxLines_ || bytes_ + static_cast<double>(line_.size()) + 1 > maxBytes_) {
      full_ = true;
      return false;
    }
    line_.push_back(c);
    if (c != '\n') return true;
    std::streamsize size = static_cast<std::streamsize>(line_.size());
    if (to_.sputn(line_.data(), size) != size) {
      full_ = true;
      return false;
    }
    lines_ += 1;
    bytes_ += static_cast<double>(size);
    line_.clear();
    return true;
  }
};

// The lines the printer writes for each node: one per leaf and per split; a
// shrink's heading and then one line per pair of its half-spaces.
class LineCount : public qel_io::NoSteps {
 public:
  static const bool HIGH_FIRST = true;
  double lines = 0;

  void leaf(QELkd_leaf&, int) { lines += 1; }
  void between(QELkd_split&, int) { lines += 1; }
  void between(QELbd_shrink& s, int) { lines += 1 + (s.numBounds + 1) / 2; }
  // A node of another class prints itself; the library's trees hold none.
  void other(QELkd_node*, int) { lines += 1; }
};

// The version line, the points' heading and lines, and the nodes' lines (or
// the one of an empty tree).
double printoutLines(QELkd_tree& tree, bool withPoints) {
  double lines = 1 + (withPoints ? 1.0 + tree.numPoints : 0.0);
  if (tree.root == nullptr) return lines + 1;
  LineCount count;
  qel_io::walk(tree.root, tree.root->kind, count);
  return lines + count.lines;
}

// Never reports: false and a message on failure.
bool printTree(QELkd_tree& tree, const char* file, bool withPoints, double maxLines,
               double maxBytes, double* lines, char* failure) {
  auto print = [&](std::ostream& out) {
    LineLimitBuf limited(*out.rdbuf(), maxLines, maxBytes);
    std::ostream cut(&limited);
    tree.Print(withPoints ? QELtrue : QELfalse, cut);
    lines[0] = limited.linesWritten();
    lines[1] = printoutLines(tree, withPoints);
  };
  return qel_r::writeCaught(file, print, failure, "printing the tree");
}

}  // namespace

extern "C" SEXP vorn_print(SEXP ptr, SEXP path, SEXP points, SEXP maxLines, SEXP maxBytes) {
  QELkd_tree& tree = Rf_asLogical(points) == TRUE ? qelTreeWithEntriesOfR(ptr) : qelTreeOfR(ptr);
  const char* file = qel_r::filePath(path);
  double lineLimit = Rf_asReal(maxLines), byteLimit = Rf_asReal(maxBytes);
  if (!(lineLimit >= 0) || !(byteLimit >= 0)) {
    Rf_error("VORN: the printout's limits must be numbers of at least 0");
  }
  SEXP out = PROTECT(Rf_allocVector(REALSXP, 2));
  char failure[R_MESSAGE_SIZE] = "";
  if (!printTree(tree, file, Rf_asLogical(points) == TRUE, lineLimit, byteLimit, REAL(out),
                 failure)) {
    Rf_error("VORN: %s", failure);
  }
  UNPROTECT(1);
  return out;
}
