// Trees as deep as the data is long: built, measured and freed on a thread
// whose C stack is far too small for a walk that recursed once per level.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "test_host.h"
#include "tree_fixtures.h"
#include "vorn.h"

using namespace tree_fixtures;

namespace {

// 256 KiB: a recursion of a few hundred bytes per level overflows it within a
// thousand levels, while the trees here are 5,000 and 100,000 levels deep.
const size_t SMALL_STACK = 256 * 1024;

// Runs f on a thread with a SMALL_STACK C stack and waits for it.
void onSmallStack(const std::function<void()>& f) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, SMALL_STACK), 0);
  auto run = [](void* job) -> void* {
    (*static_cast<const std::function<void()>*>(job))();
    return nullptr;
  };
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&f)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

std::vector<QELindex> identity(int n) {
  std::vector<QELindex> idx(n);
  for (int i = 0; i < n; i++) idx[i] = i;
  return idx;
}

QELtreeOptions options(bool bdTree, QELsplitRule split, QELshrinkRule shrink) {
  QELtreeOptions opts;
  opts.bdTree = bdTree;
  opts.split = split;
  opts.shrink = shrink;
  return opts;
}

// Builds the tree over pts as the constructors do, and again through the
// exported builder (heap nodes, no coordinate block), and checks that both are
// the same tree, at least minDepth deep; then frees everything. All of it on
// the small stack.
void buildCompareAndFree(const Points& pts, bool bdTree, QELsplitRule split, QELshrinkRule shrink,
                         int minDepth) {
  onSmallStack([&] {
    QELkd_tree* tree = bdTree ? new QELbd_tree(pts.pa(), pts.n(), pts.dim(), 1, split, shrink)
                              : new QELkd_tree(pts.pa(), pts.n(), pts.dim(), 1, split);
    EXPECT_GE(treeDepth(tree->root), minDepth);

    std::vector<QELindex> idx = identity(pts.n());
    QELorthRect cell(pts.dim());
    qelEnclRect(pts.pa(), idx.data(), pts.n(), pts.dim(), cell);
    QELkd_ptr heapRoot =
        bdTree ? rbd_tree(pts.pa(), idx.data(), pts.n(), pts.dim(), 1, cell, qelSplitProcOf(split),
                          shrink)
               : rkd_tree(pts.pa(), idx.data(), pts.n(), pts.dim(), 1, cell, qelSplitProcOf(split));
    EXPECT_TRUE(nodeTexts(heapRoot) == nodeTexts(tree->root));
    EXPECT_EQ(idx, std::vector<QELindex>(tree->pointIndex, tree->pointIndex + pts.n()));

    QELkd_tree* built = qelBuildTree(pts.pa(), pts.n(), pts.dim(), options(bdTree, split, shrink));
    ASSERT_NE(built, nullptr);
    EXPECT_TRUE(nodeTexts(built->root) == nodeTexts(tree->root));

    qelDeleteNode(heapRoot);
    delete built;
    delete tree;
  });
}

}  // namespace

TEST(DeepTrees, TheDeepFixtureIsDeeperThanAHundredThousandLevels) {
  Points pts = deepTreePoints();
  buildCompareAndFree(pts, false, DEEP_TREE_RULE, QEL_SHRINK_NONE, 100000);
  buildCompareAndFree(pts, true, DEEP_TREE_RULE, QEL_SHRINK_NONE, 100000);
  EXPECT_TRUE(test_host::errors.empty());
}

// The recommended rule peels one point per level off the geometric data: 4,995
// levels for the kd-tree of 5,001 points, 3,002 for the bd-tree.
TEST(DeepTrees, GeometricDataUnderTheRecommendedRules) {
  Points pts = geometricPoints(1000, 5);
  buildCompareAndFree(pts, false, QEL_SPLIT_SUGGEST, QEL_SHRINK_NONE, 4900);
  buildCompareAndFree(pts, true, QEL_SPLIT_SUGGEST, QEL_SHRINK_SUGGEST, 3000);
}

// Deleting the root of a deep heap subtree runs the split destructor, which
// must free the levels below without recursing through them.
TEST(DeepTrees, DeletingADeepHeapSubtreeThroughItsRoot) {
  Points pts = deepTreePoints();
  onSmallStack([&] {
    std::vector<QELindex> idx = identity(pts.n());
    QELorthRect cell(pts.dim());
    qelEnclRect(pts.pa(), idx.data(), pts.n(), pts.dim(), cell);
    QELkd_ptr root = rkd_tree(pts.pa(), idx.data(), pts.n(), pts.dim(), 1, cell, midpt_split);
    ASSERT_NE(dynamic_cast<QELkd_split*>(root), nullptr);
    EXPECT_GE(treeDepth(root), 100000);
    delete root;
  });
}

// A node of another class in front of the library's own nodes frees what it
// holds through qelDeleteNode, in a tree of heap nodes and in a built tree,
// whose nodes live in its arena: each foreign node's destructor runs once, and
// the sanitizer build sees every other node freed once and nothing leaked.
TEST(DeepTrees, NodesOfOtherClassesAmongTheLibrarysOwn) {
  static int wrappersFreed;
  struct Wrapper : QELkd_node {
    explicit Wrapper(QELkd_node* inner) : inner_(inner) {}
    ~Wrapper() override {
      wrappersFreed++;
      qelDeleteNode(inner_);
    }
    void qel_search(QELdistance) override {}
    void qel_pri_search(QELdistance) override {}
    void qel_FR_search(QELdistance) override {}
    void getStats(int, QELkdStats&, QELorthRect&) override {}
    void print(int, std::ostream&) override {}
    void dump(std::ostream&) override {}
    QELkd_node* inner_;
  };
  // Wraps every node of the library's own at the given depths.
  auto wrapAt = [](QELkd_ptr& root, std::vector<int> depths) {
    int wrapped = 0;
    std::vector<std::pair<QELkd_ptr*, int>> open{{&root, 0}};
    while (!open.empty()) {
      QELkd_ptr* slot = open.back().first;
      int depth = open.back().second;
      open.pop_back();
      QELkd_ptr node = *slot;
      if (node == KD_TRIVIAL || node->kind == QELkd_node::NODE_OTHER) continue;
      if (auto* s = dynamic_cast<QELkd_split*>(node)) {
        open.push_back({&s->lowChild, depth + 1});
        open.push_back({&s->highChild, depth + 1});
      } else if (auto* b = dynamic_cast<QELbd_shrink*>(node)) {
        open.push_back({&b->inChild, depth + 1});
        open.push_back({&b->outChild, depth + 1});
      }
      if (std::find(depths.begin(), depths.end(), depth) != depths.end()) {
        *slot = new Wrapper(node);
        wrapped++;
      }
    }
    return wrapped;
  };
  Points pts = clusteredPoints(300, 3, 17);
  for (bool bd : {false, true}) {
    wrappersFreed = 0;
    QELkd_tree* tree =
        bd ? new QELbd_tree(pts.pa(), pts.n(), 3, 2) : new QELkd_tree(pts.pa(), pts.n(), 3, 2);
    int wrapped = wrapAt(tree->root, {0, 2, 3, 7});
    delete tree;
    EXPECT_GT(wrapped, 8);
    EXPECT_EQ(wrappersFreed, wrapped);

    wrappersFreed = 0;
    std::vector<QELindex> idx = identity(pts.n());
    QELorthRect cell(3);
    qelEnclRect(pts.pa(), idx.data(), pts.n(), 3, cell);
    QELkd_ptr root =
        bd ? rbd_tree(pts.pa(), idx.data(), pts.n(), 3, 2, cell, sl_midpt_split, QEL_SHRINK_SIMPLE)
           : rkd_tree(pts.pa(), idx.data(), pts.n(), 3, 2, cell, sl_midpt_split);
    wrapped = wrapAt(root, {1, 4, 5});
    qelDeleteNode(root);
    EXPECT_GT(wrapped, 8);
    EXPECT_EQ(wrappersFreed, wrapped);
  }
}

// The three searches, through the legacy members and the batch on the calling
// thread, follow the deep tree down to its deepest leaves on the small stack
// and find what brute force finds.
TEST(DeepTrees, SearchesOnTheSmallStack) {
  Points pts = deepTreePoints();
  // Queries at the two close points, towards the far one (a batch refuses
  // coordinates beyond QEL_COORD_LIMIT, as the far point's are) and between.
  std::vector<double> queries(4 * DEEP_TREE_DIM, 0.0);
  for (int d = 0; d < DEEP_TREE_DIM; d++) {
    queries[DEEP_TREE_DIM + d] = pts[1][d];
    queries[2 * DEEP_TREE_DIM + d] = std::ldexp(1.0, 990);
    queries[3 * DEEP_TREE_DIM + d] = 0.5;
  }
  QELbruteForce brute(pts.pa(), pts.n(), pts.dim());
  for (bool bdTree : {false, true}) {
    SCOPED_TRACE(bdTree ? "bd-tree" : "kd-tree");
    onSmallStack([&] {
      QELkd_tree* tree =
          bdTree ? new QELbd_tree(pts.pa(), pts.n(), pts.dim(), 1, DEEP_TREE_RULE, QEL_SHRINK_NONE)
                 : new QELkd_tree(pts.pa(), pts.n(), pts.dim(), 1, DEEP_TREE_RULE);
      QELsearchParams p;
      p.k = 3;
      std::vector<QELindex> batchIdx(4 * 3);
      std::vector<QELdistance> batchDist(4 * 3);
      QELbatchOutput out;
      out.index = batchIdx.data();
      out.dist = batchDist.data();
      for (QELsearchKind kind : {QEL_SEARCH_STANDARD, QEL_SEARCH_PRIORITY, QEL_SEARCH_RADIUS}) {
        p.kind = kind;
        p.radius = 1e308;
        EXPECT_TRUE(qelBatchSearch(
            *tree, QELqueryMatrix::rowMajor(queries.data(), 4, DEEP_TREE_DIM), p, 1, out));
        for (int i = 0; i < 4; i++) {
          QELpt q = queries.data() + i * DEEP_TREE_DIM;
          QELindex want[3], got[3];
          QELdistance wantDist[3], gotDist[3];
          brute.qelkSearch(q, 3, want, wantDist);
          if (kind == QEL_SEARCH_STANDARD) tree->qelkSearch(q, 3, got, gotDist);
          if (kind == QEL_SEARCH_PRIORITY) tree->qelkPriSearch(q, 3, got, gotDist);
          if (kind == QEL_SEARCH_RADIUS) {
            EXPECT_EQ(tree->qelkFRSearch(q, 1e308, 3, got, gotDist), 3);
          }
          // Far from the two close points their distances round to one value;
          // where they tie, the order is the search's own.
          bool unique = i < 2;
          for (int j = 0; j < 3; j++) {
            EXPECT_EQ(gotDist[j], wantDist[j]) << "search " << kind << " query " << i;
            EXPECT_EQ(batchDist[i * 3 + j], wantDist[j]) << "batch " << kind << " query " << i;
            if (unique) {
              EXPECT_EQ(got[j], want[j]) << "search " << kind << " query " << i;
              EXPECT_EQ(batchIdx[i * 3 + j], want[j]) << "batch " << kind << " query " << i;
            }
          }
        }
      }
      delete tree;
    });
  }
  EXPECT_TRUE(test_host::errors.empty());
}
