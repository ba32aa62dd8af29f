#include "search/chunk_runner.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace qel_search {

namespace {

// Chunks per thread that a batch aims for: enough for uneven queries to
// balance, few enough that taking a chunk costs nothing measurable.
const int CHUNKS_PER_THREAD = 32;
// A chunk stays small enough that the calling thread, when it runs the batch
// itself, polls the control well within 50 ms even for slow queries.
const int MAX_CHUNK = 64;
// How often the calling thread polls while other threads work.
const std::chrono::milliseconds POLL_INTERVAL(20);
// No batch runs on more threads than this: far beyond the cores of any one
// machine, and small enough that chunk arithmetic on it cannot overflow.
const int MAX_THREADS = 1024;

int chunkSize(int numItems, int threads) {
  return std::max(1, std::min(MAX_CHUNK, numItems / (threads * CHUNKS_PER_THREAD)));
}

void describeFailure(Outcome& outcome, std::exception_ptr failure) {
  outcome.failed = true;
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    std::snprintf(outcome.message, sizeof outcome.message, "Out of memory in a search thread");
  } catch (const std::exception& e) {
    std::snprintf(outcome.message, sizeof outcome.message, "A search thread failed: %s", e.what());
  } catch (...) {
    std::snprintf(outcome.message, sizeof outcome.message,
                  "A search thread failed for an unknown reason");
  }
}

bool stopAsked(const QELcontrol* control) { return control != nullptr && control->stopRequested(); }

void poll(QELcontrol* control, int done, int total) {
  if (control != nullptr && control->poll != nullptr) control->poll(*control, done, total);
}

// The batch on the calling thread alone: it polls between chunks.
Outcome runHere(int numItems, const RunnerFactory& makeRunner, QELcontrol* control) {
  Outcome outcome;
  try {
    ChunkRunner run = makeRunner();
    int chunk = chunkSize(numItems, 1);
    for (int begin = 0; begin < numItems; begin += chunk) {
      poll(control, begin, numItems);
      if (stopAsked(control)) {
        outcome.stopped = true;
        break;
      }
      run(begin, std::min(numItems, begin + chunk));
    }
  } catch (...) {
    describeFailure(outcome, std::current_exception());
  }
  return outcome;
}

// What the threads of one batch share.
class SharedRun {
 public:
  SharedRun(int numItems, int threads)
      : numItems_(numItems), chunk_(chunkSize(numItems, threads)) {}

  // One thread's part: chunks until none is left, the control stops the
  // batch or another thread has failed.
  void work(const RunnerFactory& makeRunner, const QELcontrol* control) {
    try {
      ChunkRunner run = makeRunner();
      for (;;) {
        if (abandoned_.load() || stopAsked(control)) break;
        int begin = next_.fetch_add(chunk_);
        if (begin >= numItems_) break;
        int end = std::min(numItems_, begin + chunk_);
        run(begin, end);
        done_.fetch_add(end - begin);
      }
    } catch (...) {
      std::lock_guard<std::mutex> hold(lock_);
      if (!failure_) failure_ = std::current_exception();
      abandoned_.store(true);
    }
    std::lock_guard<std::mutex> hold(lock_);
    threadsLeft_--;
    finished_.notify_one();
  }

  // Counted once the thread exists; it may already have finished and counted
  // itself out, so the count is whole only once every thread is started.
  void started() {
    std::lock_guard<std::mutex> hold(lock_);
    threadsLeft_++;
  }

  // Polls the control until every thread has finished.
  void watch(QELcontrol* control) {
    std::unique_lock<std::mutex> hold(lock_);
    while (threadsLeft_ > 0) {
      finished_.wait_for(hold, POLL_INTERVAL);
      hold.unlock();
      poll(control, done_.load(), numItems_);
      hold.lock();
    }
  }

  void abandon() { abandoned_.store(true); }

  Outcome outcome(const QELcontrol* control) {
    Outcome outcome;
    if (failure_) {
      describeFailure(outcome, failure_);
    } else if (done_.load() < numItems_) {
      outcome.stopped = stopAsked(control);
      if (!outcome.stopped) {
        std::snprintf(outcome.message, sizeof outcome.message,
                      "A search thread could not be started");
        outcome.failed = true;
      }
    }
    return outcome;
  }

 private:
  const int numItems_;
  const int chunk_;
  std::atomic<int> next_{0};
  std::atomic<int> done_{0};
  std::atomic<bool> abandoned_{false};
  std::mutex lock_;
  std::condition_variable finished_;
  int threadsLeft_ = 0;
  std::exception_ptr failure_;
};

Outcome runOnThreads(int numItems, int threads, const RunnerFactory& makeRunner,
                     QELcontrol* control) {
  SharedRun shared(numItems, threads);
  std::vector<std::thread> pool;
  try {
    pool.reserve(threads);
    for (int t = 0; t < threads; t++) {
      pool.emplace_back([&shared, &makeRunner, control] { shared.work(makeRunner, control); });
      shared.started();
    }
  } catch (...) {
    shared.abandon();  // the threads that did start finish their chunks and leave
  }
  shared.watch(control);
  for (std::thread& t : pool) t.join();
  return shared.outcome(control);
}

}  // namespace

Outcome runChunks(int numItems, int threads, const RunnerFactory& makeRunner, QELcontrol* control) {
  if (numItems <= 0) return Outcome();
  threads = std::min(threads, MAX_THREADS);
  int chunks = (numItems + chunkSize(numItems, threads) - 1) / chunkSize(numItems, threads);
  int useful = std::min(threads, chunks);
  if (useful <= 1) return runHere(numItems, makeRunner, control);
  return runOnThreads(numItems, useful, makeRunner, control);
}

}  // namespace qel_search
