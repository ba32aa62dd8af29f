// Spreading a batch of independent items over threads (internal to the library).
#ifndef VORN_SEARCH_CHUNK_RUNNER_H
#define VORN_SEARCH_CHUNK_RUNNER_H

#include <functional>

#include "core/control.h"

namespace qel_search {

// Works through items [begin, end) on one thread, with state of that thread's own.
typedef std::function<void(int begin, int end)> ChunkRunner;
// Called once on each thread that takes part, before its first chunk.
typedef std::function<ChunkRunner()> RunnerFactory;

// How a run ended. A failure is carried here, never reported from a thread, so
// that the caller can report it once every thread is joined and released.
struct Outcome {
  bool stopped = false;  // the control asked to stop
  bool failed = false;
  char message[160] = {0};
};

// Runs items [0, numItems) in chunks that threads take in turn, so that uneven
// items balance: on the calling thread alone when threads is 1, else on that
// many threads (at most 1024) while the calling thread polls the control.
// Every thread is joined before it returns.
Outcome runChunks(int numItems, int threads, const RunnerFactory& makeRunner, QELcontrol* control);

}  // namespace qel_search

#endif
