// The VORN rows: the host entry as R calls it, and the library's kd-tree,
// searched query by query or by the batch search.
#include <algorithm>
#include <string>

#include "rows.h"
#include "vorn.h"

namespace {

class HostRow : public Row {
 public:
  HostRow(bool bd, int searchType) : bd_(bd), searchType_(searchType) {}
  std::string name() const override {
    return std::string("host ") + (bd_ ? "bd" : "kd") + (searchType_ == 1 ? " std" : " pri");
  }
  bool isVorn() const override { return true; }
  // The call with one query builds the same tree whatever the search.
  std::string buildKey() const override { return bd_ ? "host bd" : "host kd"; }
  bool queryIncludesBuild() const override { return true; }
  // Predicted by the library row, which runs both searches on the same tree.
  double pilot(const Problem&, const QuerySet&, int) override { return 0.0; }

  double build(const Problem& p) override {
    // One query: the data set's first point, as a 1 x d column-major matrix.
    std::vector<double> one(p.d);
    for (int j = 0; j < p.d; j++) one[j] = p.rowMajor[j];
    int idx = 0;
    double dist = 0.0;
    double t = benchNow();
    call(p, one.data(), 1, 1, 1, &idx, &dist);
    return benchNow() - t;
  }

  double query(const Problem& p, const QuerySet& q, int k, Results& out) override {
    std::vector<int> idx(static_cast<size_t>(q.count) * k);
    std::vector<double> dist(idx.size());
    double t = benchNow();
    call(p, q.colMajor, q.count, k, searchType_, idx.data(), dist.data());
    t = benchNow() - t;
    out.resize(idx.size());
    for (size_t i = 0; i < idx.size(); i++) {
      out.index[i] = idx[i] - 1;
      out.dist[i] = dist[i];
    }
    return t;
  }

 private:
  void call(const Problem& p, const double* query, int numQuery, int k, int searchType, int* idx,
            double* dist) const {
    int d = p.d, n = p.n, st = searchType, useBd = bd_ ? 1 : 0;
    double eps = 0.0, radius = 0.0;
    get_NN_2Set(const_cast<double*>(p.colMajor), const_cast<double*>(query), &d, &n, &numQuery, &k,
                &eps, &st, &useBd, &radius, idx, dist);
  }

  bool bd_;
  int searchType_;
};

class LibRow : public Row {
 public:
  // owned: the row owns its copy of the points, which it lays out in leaf
  // order after each build, as get_NN_2Set does with its copy.
  LibRow(int bucketSize, bool owned) : bucketSize_(bucketSize), owned_(owned) {}
  ~LibRow() override { release(); }
  std::string name() const override {
    return "lib kd bs" + std::to_string(bucketSize_) + (owned_ ? " owned" : "");
  }
  bool isVorn() const override { return true; }

  double build(const Problem& p) override {
    delete tree_;
    tree_ = nullptr;
    // The points are the caller's in the library, as they are for the peers;
    // an owner's copy is made afresh, since the last build moved its rows.
    if (owned_) qelDeallocPtsOfBlock(pts_, block_);
    if (pts_ == nullptr) {
      pts_ = qelAllocPts(p.n, p.d);
      for (int i = 0; i < p.n; i++) {
        for (int j = 0; j < p.d; j++) pts_[i][j] = p.rowMajor[static_cast<size_t>(i) * p.d + j];
      }
    }
    double t = benchNow();
    tree_ = new QELkd_tree(pts_, p.n, p.d, bucketSize_, QEL_SPLIT_SUGGEST);
    if (owned_) block_ = qelStoreInLeafOrder(*tree_);
    return benchNow() - t;
  }

  double query(const Problem& p, const QuerySet& q, int k, Results& out) override {
    std::vector<QELindex> idx(static_cast<size_t>(q.count) * k);
    std::vector<QELdistance> dist(idx.size());
    double t = benchNow();
    for (int i = 0; i < q.count; i++) {
      QELpt qp = const_cast<double*>(q.rowMajor + static_cast<size_t>(i) * p.d);
      tree_->qelkSearch(qp, k, idx.data() + static_cast<size_t>(i) * k,
                        dist.data() + static_cast<size_t>(i) * k, 0.0);
    }
    t = benchNow() - t;
    out.resize(idx.size());
    for (size_t i = 0; i < idx.size(); i++) {
      out.index[i] = idx[i];
      out.dist[i] = dist[i];
    }
    return t;
  }

  // The slower of the standard and the priority search on this tree, so that
  // the host's priority rows are sized too.
  double pilot(const Problem& p, const QuerySet& q, int k) override {
    Results res;
    double standard = query(p, q, k, res);
    std::vector<QELindex> idx(k);
    std::vector<QELdistance> dist(k);
    double t = benchNow();
    for (int i = 0; i < q.count; i++) {
      QELpt qp = const_cast<double*>(q.rowMajor + static_cast<size_t>(i) * p.d);
      tree_->qelkPriSearch(qp, k, idx.data(), dist.data(), 0.0);
    }
    double priority = benchNow() - t;
    return std::max(standard, priority) / q.count;
  }

  void release() override {
    delete tree_;
    tree_ = nullptr;
    qelDeallocPtsOfBlock(pts_, block_);
  }

 protected:
  int bucketSize_;
  bool owned_;
  QELptArray pts_ = nullptr;
  QELpt block_ = nullptr;  // the start of the coordinates once they are in leaf order
  QELkd_tree* tree_ = nullptr;
};

// The standard search of the same tree, bucket size 1, through the batch, over
// points the row owns and lays out in leaf order, as get_NN_2Set does.
class BatchRow : public LibRow {
 public:
  BatchRow() : LibRow(1, true) {}
  std::string name() const override { return "vorn batch bs1 owned"; }

  double query(const Problem& p, const QuerySet& q, int k, Results& out) override {
    std::vector<QELindex> idx(static_cast<size_t>(q.count) * k);
    std::vector<QELdistance> dist(idx.size());
    QELbatchOutput where;
    where.index = idx.data();
    where.dist = dist.data();
    double t = benchNow();
    qelBatchSearch(*tree_, QELqueryMatrix::rowMajor(q.rowMajor, q.count, p.d), params(k), threads_,
                   where);
    t = benchNow() - t;
    out.resize(idx.size());
    for (size_t i = 0; i < idx.size(); i++) {
      out.index[i] = idx[i];
      out.dist[i] = dist[i];
    }
    return t;
  }

  bool setThreads(int threads) override {
    threads_ = threads;
    return true;
  }

  // Each worker of a batch keeps one workspace for all the queries it runs, and
  // a workspace only grows: one workspace that runs every query holds what the
  // most demanding one needed, the most any worker's can hold.
  size_t workspaceBytes(const Problem& p, const QuerySet& q, int k) override {
    QELsearchWorkspace workspace;
    std::vector<QELindex> idx(k);
    std::vector<QELdistance> dist(k);
    QELsearchParams ps = params(k);
    for (int i = 0; i < q.count; i++) {
      qelSearchTree(*tree_, q.rowMajor + static_cast<size_t>(i) * p.d, ps, workspace, idx.data(),
                    dist.data());
    }
    return workspace.bytesHeld();
  }

 private:
  static QELsearchParams params(int k) {
    QELsearchParams ps;
    ps.kind = QEL_SEARCH_STANDARD;
    ps.k = k;
    return ps;
  }

  int threads_ = 1;
};

}  // namespace

RowPtr makeHostRow(bool bd, int searchType) { return RowPtr(new HostRow(bd, searchType)); }
RowPtr makeLibRow(int bucketSize, bool owned) { return RowPtr(new LibRow(bucketSize, owned)); }
RowPtr makeBatchRow() { return RowPtr(new BatchRow()); }
