// The kd-tree: node kinds, the shared empty leaf and the tree itself.
//
// Where the members are defined: construction, the bounding box, the arena and
// release in tree/kd_tree.cpp (over the recursion of tree/builder.cpp); the search
// members and the nodes' search steps in search/legacy_kd.cpp (standard),
// search/legacy_pr.cpp (priority) and search/legacy_fr.cpp (fixed radius);
// the reading constructors in io/dump_reader.cpp, Dump and dump in
// io/dump_writer.cpp, Print and print in io/print.cpp, getStats in io/stats.cpp.
#ifndef VORN_TREE_KD_TREE_H
#define VORN_TREE_KD_TREE_H

#include <istream>
#include <ostream>

#include "core/point_set.h"
#include "core/rect.h"
#include "tree/split_rules.h"

class QELkdStats;
struct QELcontrol;
struct QELtreeOptions;
namespace qel_tree {
class NodeArena;
struct PointBlock;
}  // namespace qel_tree

// Every node step takes a lower bound of the L1 distance from the query to every
// point below the node; the rest of a query's state lives in its search's globals
// (search/legacy_globals.h), which the library's own nodes read only when a step
// is called on its own: the searches walk them without virtual calls.
class QELkd_node {
 public:
  // Which of the library's node classes a node is, set by the builders and the
  // dump reader on the nodes they make (see qelOwnNode), whose class they know
  // exactly: the searches step into those nodes without a virtual call, whose
  // target, a leaf or a cut, is what the branch predictor guesses worst. Every
  // other node, of whatever class, is reached through its virtual steps.
  enum Kind : unsigned char { NODE_OTHER, NODE_LEAF, NODE_SPLIT, NODE_SHRINK };
  Kind kind = NODE_OTHER;
  // Whether the node lives in the node arena of the tree that built it: freeing
  // it then runs its destructor only, as the tree frees the arena's memory at
  // once. Every other node is on the heap and freed with delete.
  bool inArena = false;

  virtual ~QELkd_node() {}
  virtual void qel_search(QELdistance boxDist) = 0;
  virtual void qel_pri_search(QELdistance boxDist) = 0;
  virtual void qel_FR_search(QELdistance boxDist) = 0;
  virtual void getStats(int dim, QELkdStats& stats, QELorthRect& bnd_box) = 0;
  virtual void print(int level, std::ostream& out) = 0;
  virtual void dump(std::ostream& out) = 0;
};

typedef QELkd_node* QELkd_ptr;

// A bucket: a stretch of the tree's pointIndex, viewed, not owned.
class QELkd_leaf : public QELkd_node {
 public:
  int count;
  QELindexArray bucket;

  static const Kind OWN_KIND = NODE_LEAF;

  QELkd_leaf(int n, QELindexArray b) : count(n), bucket(b) {}
  ~QELkd_leaf() override {}

  void qel_search(QELdistance boxDist) override;
  void qel_pri_search(QELdistance boxDist) override;
  void qel_FR_search(QELdistance boxDist) override;
  void getStats(int dim, QELkdStats& stats, QELorthRect& bnd_box) override;
  void print(int level, std::ostream& out) override;
  void dump(std::ostream& out) override;
};

// The one empty leaf that stands for every empty cell of every tree; created by
// the first tree, deleted only by qelClose.
extern QELkd_leaf* KD_TRIVIAL;

// Marks a node that the library made as exactly of class Node (see QELkd_node::kind).
template <class Node>
Node* qelOwnNode(Node* node) {
  node->kind = Node::OWN_KIND;
  return node;
}

// Frees a subtree unless it is absent or the shared empty leaf. Takes room on
// the C stack that does not grow with the depth of the library's own nodes.
void qelDeleteNode(QELkd_ptr node);

// A cut of the cell at cutVal on cutDim; [loBound, hiBound] is the cell on cutDim.
class QELkd_split : public QELkd_node {
 public:
  int cutDim;
  double cutVal;
  double loBound;
  double hiBound;
  QELkd_ptr lowChild;
  QELkd_ptr highChild;

  static const Kind OWN_KIND = NODE_SPLIT;

  QELkd_split(int cd, double cv, double lv, double hv, QELkd_ptr lc, QELkd_ptr hc)
      : cutDim(cd), cutVal(cv), loBound(lv), hiBound(hv), lowChild(lc), highChild(hc) {}
  ~QELkd_split() override {
    qelDeleteNode(lowChild);
    qelDeleteNode(highChild);
  }

  void qel_search(QELdistance boxDist) override;
  void qel_pri_search(QELdistance boxDist) override;
  void qel_FR_search(QELdistance boxDist) override;
  void getStats(int dim, QELkdStats& stats, QELorthRect& bnd_box) override;
  void print(int level, std::ostream& out) override;
  void dump(std::ostream& out) override;
};

class QELkd_tree : public QELpointSet {
 public:
  int dim = 0;
  int numPoints = 0;
  int bucketSize = 0;
  QELptArray points = nullptr;         // the caller's; never copied or freed
  QELindexArray pointIndex = nullptr;  // owned permutation; every bucket is a stretch of it
  QELkd_ptr root = nullptr;            // null for a tree without points
  QELpt boxLo = nullptr;               // bounding box of all points, owned; null until built
  QELpt boxHi = nullptr;

  QELkd_tree(int n = 0, int dd = 0, int bs = 1);  // skeleton: no points, no nodes
  QELkd_tree(QELptArray pa, int n, int dd, int bs = 1, QELsplitRule split = QEL_SPLIT_SUGGEST);
  explicit QELkd_tree(std::istream& in);  // reads a dump
  ~QELkd_tree() override;
  QELkd_tree(const QELkd_tree&) = delete;
  QELkd_tree& operator=(const QELkd_tree&) = delete;

  void qelkSearch(QELpt queryPt, int k, QELindexArray indexOut, QELdistanceArray distOut,
                  double eps = 0.0) override;
  int qelkFRSearch(QELpt queryPt, QELdistance radius, int k = 0, QELindexArray indexOut = nullptr,
                   QELdistanceArray distOut = nullptr, double eps = 0.0) override;
  int theDim() override { return dim; }
  int nPoints() override { return numPoints; }
  QELptArray thePoints() override { return points; }

  virtual void Print(QELbool withPoints, std::ostream& out);
  virtual void Dump(QELbool withPoints, std::ostream& out);
  virtual void getStats(QELkdStats& stats);

  void qelkPriSearch(QELpt queryPt, int k, QELindexArray indexOut, QELdistanceArray distOut,
                     double eps = 0.0);

  // The coordinate block the searches read point i from (see pointBlock), or null.
  QELpt coordinateBlock() const { return pointBlock; }
  // The coordinates in leaf order (see leafCoords), or null.
  QELpt leafOrderedCoords() const { return leafCoords; }

  // Sets up a tree without nodes; a given pi is taken over (and freed by the tree).
  void SkeletonTree(int n, int dd, int bs, QELptArray pa = nullptr, QELindexArray pi = nullptr);

 protected:
  // The coordinate block when point i starts at coordinate i x dim of it, as in
  // an array made by qelAllocPts; the leaf scans then find a point without
  // reading its entry. Null for any other layout.
  QELpt pointBlock = nullptr;
  void findPointBlock();
  // Set by qelStoreInLeafOrder: the point at position j of pointIndex starts at
  // coordinate j x dim of it, so that a bucket's points lie in one run. Null
  // while the points lie where their owner put them.
  QELpt leafCoords = nullptr;
  friend QELpt qelStoreInLeafOrder(QELkd_tree& tree);
  // Where the built nodes live; null for a tree read from a dump.
  qel_tree::NodeArena* nodeArena = nullptr;
  // An arena sized for the nodes that building numPoints points makes.
  void makeNodeArena();
  // Fills box with the enclosing rectangle of pts, the tree's points in
  // index order, and keeps copies of its corners.
  void measureBoundingBox(qel_tree::PointBlock pts, QELorthRect& box);

  // Builds over pa with opts's bucket size and rules, a shrinking rule only
  // when opts.bdTree, which the caller has checked (qel_tree::checkedOptions,
  // or checkedBlockOptions); control, when not null, may stop the build (see
  // qelBuildTree). With pa null, the points are read from block, and the
  // pointIndex is index, the caller's (see qelBuildTreeOnBlock); with
  // rowsFollow, the block's rows move with the indices (qelBuildTreeInLeafOrder).
  QELkd_tree(QELptArray pa, QELpt block, QELindexArray index, int n, int dd,
             const QELtreeOptions& opts, QELcontrol* control, bool rowsFollow = false);
  // A skeleton whose pointIndex is the caller's room index (identity order).
  QELkd_tree(int n, int dd, int bs, QELindexArray index);
  // Whether pointIndex is the tree's to free.
  bool ownsIndex = true;
  friend QELkd_tree* qelBuildTree(QELptArray pa, int n, int dim, const QELtreeOptions& opts,
                                  QELcontrol* control);
  friend QELkd_tree* qelBuildTreeOnBlock(QELpt block, QELindexArray index, int n, int dim,
                                         const QELtreeOptions& opts, QELcontrol* control);
  friend QELkd_tree* qelBuildTreeInLeafOrder(QELpt block, QELindexArray index, int n, int dim,
                                             const QELtreeOptions& opts, QELcontrol* control);

  // The reading constructors of both tree kinds; the kd-tree refuses shrink nodes.
  QELkd_tree(std::istream& in, bool shrinkAllowed);
  // Releases what the tree owns; the destructor's work, shared with failed builds.
  void release();
};

// Builds the subtree of indices[0 .. n - 1] lying in box (restored on return),
// its nodes on the heap.
QELkd_ptr rkd_tree(QELptArray pa, QELindexArray indices, int n, int dim, int bsp,
                   QELorthRect& bnd_box, QELsplitProc splitter);

// Releases the shared empty leaf; only when no tree exists any more.
void qelClose();

#endif
