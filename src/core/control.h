// Lets a caller watch and stop long work (a build or a batch of queries).
#ifndef VORN_CORE_CONTROL_H
#define VORN_CORE_CONTROL_H
#include <atomic>
struct QELcontrol {
  // Set by any thread; the work stops at its next check and undoes what it started.
  std::atomic<bool> stop{false};
  // Called only on the thread that started the work, every so often while it runs (a build:
  // every few thousand points placed; a batch: between chunks, at least every 50 ms), with
  // the work done so far and in all. It may set stop. Null: nothing is called.
  void (*poll)(QELcontrol& control, double done, double total) = nullptr;
  void* userData = nullptr;
  bool stopRequested() const { return stop.load(std::memory_order_relaxed); }
};
#endif
