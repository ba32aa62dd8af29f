// The peer rows: nanoflann's and FLANN's kd-trees under their L1 distances,
// over the same row-major points, searched exactly, one query at a time on one
// thread unless a row is set to more.
#include <flann/flann.hpp>
#include <functional>
#include <nanoflann.hpp>
#include <string>
#include <thread>

#include "rows.h"

namespace {

// nanoflann reads the points through an adaptor; the array stays the caller's.
struct RowMajorSource {
  const double* pts;
  size_t n;
  size_t d;
  size_t kdtree_get_point_count() const { return n; }
  double kdtree_get_pt(uint32_t i, size_t j) const { return pts[i * d + j]; }
  template <class Box>
  bool kdtree_get_bbox(Box&) const {
    return false;
  }
};

typedef nanoflann::L1_Adaptor<double, RowMajorSource, double, uint32_t> NanoL1;
// Dimension known only at run time (-1), as in VORN.
typedef nanoflann::KDTreeSingleIndexAdaptor<NanoL1, RowMajorSource, -1, uint32_t> NanoTree;

// nanoflann's L1 metric, counting its distance calls: a search makes one for
// every point of every leaf it scans.
struct CountingL1 : NanoL1 {
  using NanoL1::NanoL1;
  double evalMetric(const double* a, uint32_t b, size_t size, double worst = -1) const {
    calls++;
    return NanoL1::evalMetric(a, b, size, worst);
  }
  mutable long calls = 0;
};
typedef nanoflann::KDTreeSingleIndexAdaptor<CountingL1, RowMajorSource, -1, uint32_t> CountingTree;

// Queries begin .. end - 1 of q on tree, their k neighbours to their places of idx and dist.
template <class Tree>
void nanoflannSearch(const Tree& tree, const Problem& p, const QuerySet& q, int k, int begin,
                     int end, uint32_t* idx, double* dist) {
  nanoflann::SearchParams params(0, 0.0f, true);
  for (int i = begin; i < end; i++) {
    nanoflann::KNNResultSet<double, uint32_t, size_t> rs(static_cast<size_t>(k));
    rs.init(idx + static_cast<size_t>(i) * k, dist + static_cast<size_t>(i) * k);
    tree.findNeighbors(rs, q.rowMajor + static_cast<size_t>(i) * p.d, params);
  }
}

template <class Index>
void copyResults(const std::vector<Index>& idx, const std::vector<double>& dist, Results& out) {
  out.resize(idx.size());
  for (size_t i = 0; i < idx.size(); i++) {
    out.index[i] = static_cast<int64_t>(idx[i]);
    out.dist[i] = dist[i];
  }
}

class NanoflannRow : public Row {
 public:
  explicit NanoflannRow(int leafSize) : leafSize_(leafSize) {}
  std::string name() const override { return "nanoflann leaf" + std::to_string(leafSize_); }
  bool isVorn() const override { return false; }

  double build(const Problem& p) override {
    tree_.reset();
    source_ = RowMajorSource{p.rowMajor, static_cast<size_t>(p.n), static_cast<size_t>(p.d)};
    double t = benchNow();
    tree_.reset(new NanoTree(p.d, source_, nanoflann::KDTreeSingleIndexAdaptorParams(leafSize_)));
    return benchNow() - t;
  }

  double query(const Problem& p, const QuerySet& q, int k, Results& out) override {
    std::vector<uint32_t> idx(static_cast<size_t>(q.count) * k);
    std::vector<double> dist(idx.size());
    double t = benchNow();
    if (threads_ == 1) {
      search(p, q, k, 0, q.count, idx.data(), dist.data());
    } else {
      // findNeighbors is const: the threads share the tree, each with its own
      // contiguous range of the queries and of the outputs.
      std::vector<std::thread> workers;
      for (int w = 0; w < threads_; w++) {
        int begin = static_cast<int>(static_cast<int64_t>(q.count) * w / threads_);
        int end = static_cast<int>(static_cast<int64_t>(q.count) * (w + 1) / threads_);
        workers.emplace_back(&NanoflannRow::search, this, std::cref(p), std::cref(q), k, begin, end,
                             idx.data(), dist.data());
      }
      for (std::thread& w : workers) w.join();
    }
    t = benchNow() - t;
    copyResults(idx, dist, out);
    return t;
  }

  void release() override { tree_.reset(); }
  bool setThreads(int threads) override {
    threads_ = threads;
    return true;
  }

 private:
  // Queries begin .. end - 1, their k neighbours to their places of idx and dist.
  void search(const Problem& p, const QuerySet& q, int k, int begin, int end, uint32_t* idx,
              double* dist) const {
    nanoflannSearch(*tree_, p, q, k, begin, end, idx, dist);
  }

  int leafSize_;
  int threads_ = 1;
  RowMajorSource source_{nullptr, 0, 0};
  std::unique_ptr<NanoTree> tree_;
};

// The tree of NanoflannRow, timed on the CPU clock, and a second one to count
// on: nanoflann's build reads only the points, never the metric, so the two
// trees are the same and their searches visit the same points.
class NanoflannVisitRow : public VisitRow {
 public:
  NanoflannVisitRow(const Problem& p, int leafSize)
      : p_(p),
        source_{p.rowMajor, static_cast<size_t>(p.n), static_cast<size_t>(p.d)},
        plain_(p.d, source_, nanoflann::KDTreeSingleIndexAdaptorParams(leafSize)),
        counting_(p.d, source_, nanoflann::KDTreeSingleIndexAdaptorParams(leafSize)) {}
  bool isVorn() const override { return false; }

  double run(const QuerySet& q, int k, Results& out) override {
    std::vector<uint32_t> idx(static_cast<size_t>(q.count) * k);
    std::vector<double> dist(idx.size());
    double t = benchCpuNow();
    nanoflannSearch(plain_, p_, q, k, 0, q.count, idx.data(), dist.data());
    t = benchCpuNow() - t;
    copyResults(idx, dist, out);
    return t;
  }

  long countVisits(const QuerySet& q, int k, Results& out) override {
    std::vector<uint32_t> idx(static_cast<size_t>(q.count) * k);
    std::vector<double> dist(idx.size());
    counting_.distance.calls = 0;
    nanoflannSearch(counting_, p_, q, k, 0, q.count, idx.data(), dist.data());
    copyResults(idx, dist, out);
    return counting_.distance.calls;
  }

 private:
  Problem p_;
  RowMajorSource source_;
  NanoTree plain_;
  CountingTree counting_;
};

typedef flann::KDTreeSingleIndex<flann::L1<double>> FlannTree;

// FLANN's single kd-tree over p's points (which it copies into leaf order, its
// default), built as the "flann leaf" rows build it.
template <class Distance>
flann::KDTreeSingleIndex<Distance>* newFlannTree(const Problem& p, int leafSize,
                                                 Distance distance) {
  flann::Matrix<double> data(const_cast<double*>(p.rowMajor), p.n, p.d);
  auto* tree = new flann::KDTreeSingleIndex<Distance>(
      data, flann::KDTreeSingleIndexParams(leafSize, true), distance);
  tree->buildIndex();
  return tree;
}

// Every query of q on tree, on cores threads, their k neighbours to idx and dist.
template <class Tree>
void flannSearch(const Tree& tree, int d, const QuerySet& q, int k, int cores, size_t* idx,
                 double* dist) {
  flann::Matrix<double> queries(const_cast<double*>(q.rowMajor), q.count, d);
  flann::Matrix<size_t> indices(idx, q.count, k);
  flann::Matrix<double> dists(dist, q.count, k);
  // The single kd-tree ignores checks and searches exactly with eps 0.
  flann::SearchParams params(flann::FLANN_CHECKS_UNLIMITED, 0.0f, true);
  params.cores = cores;
  tree.knnSearch(queries, indices, dists, static_cast<size_t>(k), params);
}

class FlannRow : public Row {
 public:
  explicit FlannRow(int leafSize) : leafSize_(leafSize) {}
  std::string name() const override { return "flann leaf" + std::to_string(leafSize_); }
  bool isVorn() const override { return false; }

  double build(const Problem& p) override {
    tree_.reset();
    double t = benchNow();
    tree_.reset(newFlannTree(p, leafSize_, flann::L1<double>()));
    return benchNow() - t;
  }

  double query(const Problem& p, const QuerySet& q, int k, Results& out) override {
    std::vector<size_t> idx(static_cast<size_t>(q.count) * k);
    std::vector<double> dist(idx.size());
    double t = benchNow();
    flannSearch(*tree_, p.d, q, k, threads_, idx.data(), dist.data());
    t = benchNow() - t;
    copyResults(idx, dist, out);
    return t;
  }

  void release() override { tree_.reset(); }
  bool setThreads(int threads) override {
    threads_ = threads;
    return true;
  }

 private:
  int leafSize_;
  int threads_ = 1;
  std::unique_ptr<FlannTree> tree_;
};

// FLANN's L1 distance, counting its calls: a search makes one for every point
// of every leaf it scans. The index keeps its own copy of the functor, so the
// count lives outside it.
struct CountingFlannL1 : flann::L1<double> {
  long* calls = nullptr;
  template <typename It1, typename It2>
  ResultType operator()(It1 a, It2 b, size_t size, ResultType worst = -1) const {
    ++*calls;
    return flann::L1<double>::operator()(a, b, size, worst);
  }
};
typedef flann::KDTreeSingleIndex<CountingFlannL1> CountingFlannTree;

// The tree of FlannRow, timed on the CPU clock, and a second one to count on:
// FLANN's build reads only the points, never the distance (which only its
// searches call), so the two trees are the same and visit the same points.
class FlannVisitRow : public VisitRow {
 public:
  FlannVisitRow(const Problem& p, int leafSize)
      : d_(p.d),
        plain_(newFlannTree(p, leafSize, flann::L1<double>())),
        counting_(newFlannTree(p, leafSize, countingDistance(&calls_))) {}
  bool isVorn() const override { return false; }

  double run(const QuerySet& q, int k, Results& out) override {
    std::vector<size_t> idx(static_cast<size_t>(q.count) * k);
    std::vector<double> dist(idx.size());
    double t = benchCpuNow();
    flannSearch(*plain_, d_, q, k, 1, idx.data(), dist.data());
    t = benchCpuNow() - t;
    copyResults(idx, dist, out);
    return t;
  }

  long countVisits(const QuerySet& q, int k, Results& out) override {
    std::vector<size_t> idx(static_cast<size_t>(q.count) * k);
    std::vector<double> dist(idx.size());
    calls_ = 0;
    flannSearch(*counting_, d_, q, k, 1, idx.data(), dist.data());
    copyResults(idx, dist, out);
    return calls_;
  }

 private:
  static CountingFlannL1 countingDistance(long* calls) {
    CountingFlannL1 distance;
    distance.calls = calls;
    return distance;
  }

  int d_;
  long calls_ = 0;
  std::unique_ptr<FlannTree> plain_;
  std::unique_ptr<CountingFlannTree> counting_;
};

}  // namespace

RowPtr makeNanoflannRow(int leafSize) { return RowPtr(new NanoflannRow(leafSize)); }
RowPtr makeFlannRow(int leafSize) { return RowPtr(new FlannRow(leafSize)); }
std::unique_ptr<VisitRow> makeNanoflannVisitRow(const Problem& p, int leafSize) {
  return std::unique_ptr<VisitRow>(new NanoflannVisitRow(p, leafSize));
}
std::unique_ptr<VisitRow> makeFlannVisitRow(const Problem& p, int leafSize) {
  return std::unique_ptr<VisitRow>(new FlannVisitRow(p, leafSize));
}

bool flannUsesCores() {
#ifdef _OPENMP
  return true;
#else
  return false;
#endif
}
