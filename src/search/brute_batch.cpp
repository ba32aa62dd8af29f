#include "search/brute_batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "core/kbest.h"
#include "search/brute_lanes.h"

namespace {

// Queries go through the lanes in groups of this many; the batch hands out
// passes of such groups.
using qel_search::LANES;

// A block of data points is measured against every group of a pass while it
// stays in the first-level cache: about this many bytes of coordinates.
const int BLOCK_BYTES = 32 * 1024;
const int MIN_BLOCK_POINTS = 16;
const int MAX_BLOCK_POINTS = 512;
// Groups of one pass: each query of a pass keeps its k-best list over the whole
// scan, so that a block read from memory serves 64 queries.
const int PASS_GROUPS = 8;
// Places of the k-best lists of one pass (1 MB): a large k makes passes of
// fewer groups, down to one.
const size_t PASS_ROOM = size_t(1) << 16;
// How often a pass polls the control when it runs on the calling thread: one
// pass over a large set can outlast the batch's own polling.
const std::chrono::milliseconds POLL_INTERVAL(20);

// Offers the distances d[0], d[LANES], ... of points first, first + 1, ... in
// this order. Once the list is full, an offer that cannot change it is skipped:
// the list then keeps only a key below its worst, and add would drop any other
// into its spare place.
void offerAll(QELkBest& best, const double* d, int count, QELindex first) {
  int p = 0;
  for (; p < count && best.numHeld < best.capacity; p++) best.add(d[p * LANES], first + p);
  QELdistance worst = best.worstKey();
  for (; p < count; p++) {
    if (d[p * LANES] < worst) {
      best.add(d[p * LANES], first + p);
      worst = best.worstKey();
    }
  }
}

// offerAll for the points but skip, in the same order.
void offerAllBut(QELkBest& best, const double* d, int count, QELindex first, QELindex skip) {
  int before = skip - first;
  if (before < 0 || before >= count) return offerAll(best, d, count, first);
  offerAll(best, d, before, first);
  offerAll(best, d + (before + 1) * LANES, count - before - 1, skip + 1);
}

// What the threads of one batch share: where to poll and whether a pass was
// cut short by a stop, which the chunk runner cannot see once its last chunks
// have returned.
struct BruteRun {
  QELcontrol* control;
  std::thread::id caller;
  int numGroups;
  int passGroups;
  int numPasses;
  std::atomic<bool> cutShort{false};
};

// Groups of one pass for k neighbours among n points: PASS_GROUPS, fewer when
// their lists would pass PASS_ROOM, and fewer where full passes would leave
// threads idle: the passes come in rounds of one per thread, as even as the
// groups allow.
int passGroupsFor(int k, int n, int numGroups, int threads) {
  size_t perGroup = QELkBest::roomNeeded(k, n) * LANES;
  int64_t most = static_cast<int64_t>(
      std::max<size_t>(1, std::min<size_t>(PASS_GROUPS, PASS_ROOM / perGroup)));
  int64_t workers = std::max(1, threads);
  int64_t perRound = workers * most;
  int64_t rounds = std::max<int64_t>(1, (numGroups + perRound - 1) / perRound);
  int64_t spread = (numGroups + workers * rounds - 1) / (workers * rounds);
  return static_cast<int>(std::max<int64_t>(1, std::min(most, spread)));
}

// One thread's share of a batch: the k-best lists of a pass, its queries
// gathered lane by lane, and the distances of one block.
class BruteRunner {
 public:
  BruteRunner(const QELbruteForce& set, const QELbatchQueries& queries,
              const QELsearchParams& params, const QELbatchOutput& out, BruteRun& run)
      : set_(set),
        queries_(queries),
        params_(params),
        out_(out),
        run_(run),
        onCaller_(std::this_thread::get_id() == run.caller),
        blockPoints_(
            std::max(MIN_BLOCK_POINTS,
                     std::min(MAX_BLOCK_POINTS, BLOCK_BYTES / (8 * std::max(1, set.dim))))),
        dist_(static_cast<size_t>(blockPoints_) * LANES),
        point_(static_cast<size_t>(set.dim)),
        lastPoll_(std::chrono::steady_clock::now()) {}

  // Passes [beginPass, endPass): the batch hands out whole passes, so that
  // each block read from memory serves a full pass's queries however many
  // threads share the batch.
  void run(int beginPass, int endPass) {
    for (int p = beginPass; p < endPass && !run_.cutShort.load(); p++) runPass(p);
  }

 private:
  void runPass(int pass) {
    int beginGroup = pass * run_.passGroups;
    int endGroup = std::min(run_.numGroups, beginGroup + run_.passGroups);
    int first = beginGroup * LANES;
    int last = std::min(queries_.count(), endGroup * LANES);
    passFirst_ = first;
    startLists(last - first);
    gatherLanes(first, last);
    int n = set_.numPoints;
    for (int b = 0; b < n; b += blockPoints_) {
      if (b > 0 && stopAsked(pass + static_cast<double>(b) / n)) return;
      int count = std::min(blockPoints_, n - b);
      for (int g = 0; g < endGroup - beginGroup; g++) {
        int q0 = g * LANES;
        int inGroup = std::min(LANES, last - first - q0);
        const double* lanes = lanes_.data() + static_cast<size_t>(q0) * set_.dim;
        qel_search::measureLanes(qel_search::widthFor(inGroup), set_.points, b, count, set_.dim,
                                 lanes, dist_.data(), lowest_);
        for (int l = 0; l < inGroup; l++) offerBlock(q0 + l, l, b, count);
      }
    }
    writeResults(first, last);
  }

  void startLists(int numQueries) {
    room_.resize(static_cast<size_t>(numQueries) * roomPerList());
    lists_.clear();
    for (int q = 0; q < numQueries; q++) {
      lists_.emplace_back(params_.k, set_.numPoints, room_.data() + q * roomPerList());
    }
    inRange_.assign(numQueries, 0);
  }

  size_t roomPerList() const { return QELkBest::roomNeeded(params_.k, set_.numPoints); }

  // Query first + q of the pass goes to lane q % LANES of group q / LANES; the
  // lanes a short group leaves empty repeat its last query.
  void gatherLanes(int first, int last) {
    int dim = set_.dim;
    lanes_.resize(static_cast<size_t>(last - first + LANES) * dim);
    for (int q0 = 0; q0 < last - first; q0 += LANES) {
      int inGroup = std::min(LANES, last - first - q0);
      int width = qel_search::widthFor(inGroup);
      double* group = lanes_.data() + static_cast<size_t>(q0) * dim;
      for (int l = 0; l < width; l++) {
        int i = first + q0 + std::min(l, inGroup - 1);
        const double* coords = queries_.point(set_, i, i, point_.data());
        for (int j = 0; j < dim; j++) group[j * width + l] = coords[j];
      }
    }
  }

  // The block's points, in index order, to the list of query q of the pass
  // (but a self-join's own point). A block whose least distance is not below a
  // full list's worst, or beyond the radius, holds nothing to offer.
  void offerBlock(int q, int lane, int first, int count) {
    QELkBest& best = lists_[q];
    const double* d = dist_.data() + lane;
    int i = passFirst_ + q;
    QELindex skip = queries_.selfJoin ? i : QEL_NO_INDEX;
    bool full = best.numHeld == best.capacity;
    if (params_.kind != QEL_SEARCH_RADIUS) {
      if (!full || lowest_[lane] < best.worstKey()) offerAllBut(best, d, count, first, skip);
      return;
    }
    QELdistance radius = queries_.radii != nullptr ? queries_.radii[i] : params_.radius;
    if (!(lowest_[lane] <= radius)) return;
    int within = 0;
    for (int p = 0; p < count; p++) {
      if (d[p * LANES] <= radius && first + p != skip) {  // a NaN distance is never within
        within++;
        offerAll(best, d + p * LANES, 1, first + p);
      }
    }
    inRange_[q] += within;
  }

  void writeResults(int first, int last) {
    for (int q = 0; q < last - first; q++) {
      int i = first + q;
      for (int j = 0; j < params_.k; j++) {
        size_t at = out_.place(i, j, params_.k, queries_.count());
        if (out_.index != nullptr) out_.index[at] = lists_[q].infoAt(j);
        if (out_.dist != nullptr) out_.dist[at] = lists_[q].keyAt(j);
      }
      if (out_.inRange != nullptr) out_.inRange[i] = inRange_[q];
      if (out_.visited != nullptr) out_.visited[i] = set_.numPoints;
    }
  }

  // Between blocks: whether to leave the pass, after polling the control when
  // this is the calling thread and the last poll is long enough ago.
  bool stopAsked(double passesDone) {
    QELcontrol* control = run_.control;
    if (control == nullptr) return false;
    if (onCaller_ && control->poll != nullptr) {
      std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
      if (now - lastPoll_ >= POLL_INTERVAL) {
        lastPoll_ = now;
        control->poll(*control, passesDone, run_.numPasses);
      }
    }
    if (!control->stopRequested()) return false;
    run_.cutShort.store(true);
    return true;
  }

  const QELbruteForce& set_;
  const QELbatchQueries& queries_;
  const QELsearchParams& params_;
  const QELbatchOutput& out_;
  BruteRun& run_;
  const bool onCaller_;
  const int blockPoints_;
  std::vector<QELkBest::Slot> room_;
  std::deque<QELkBest> lists_;
  std::vector<int> inRange_;
  std::vector<double> lanes_;
  std::vector<double> dist_;
  double lowest_[LANES];
  std::vector<double> point_;
  int passFirst_ = 0;
  std::chrono::steady_clock::time_point lastPoll_;
};

}  // namespace

qel_search::Outcome qel_search::runBruteBatch(const QELbruteForce& set,
                                              const QELbatchQueries& queries,
                                              const QELsearchParams& params, int threads,
                                              const QELbatchOutput& out, QELcontrol* control) {
  BruteRun run;
  run.control = control;
  run.caller = std::this_thread::get_id();
  run.numGroups = queries.count() / LANES + (queries.count() % LANES != 0 ? 1 : 0);
  run.passGroups = passGroupsFor(params.k, set.numPoints, run.numGroups, threads);
  run.numPasses = (run.numGroups + run.passGroups - 1) / run.passGroups;
  auto makeRunner = [&]() -> ChunkRunner {
    std::shared_ptr<BruteRunner> runner =
        std::make_shared<BruteRunner>(set, queries, params, out, run);
    return [runner](int begin, int end) { runner->run(begin, end); };
  };
  Outcome outcome = runChunks(run.numPasses, threads, makeRunner, control);
  if (!outcome.failed && run.cutShort.load()) outcome.stopped = true;
  return outcome;
}
