// Watching long native work from R's main thread: Ctrl-C and a progress bar
// (internal to the R package's glue).
#ifndef VORN_HOST_R_POLL_H
#define VORN_HOST_R_POLL_H

#include <chrono>

#include "core/control.h"

namespace qel_r {

// What the poll keeps between calls; lives on the calling thread's stack and
// holds nothing that needs a destructor, since R may longjmp past it.
struct PollState {
  bool progress = false;  // draw a bar once the work has run for a while
  bool barShown = false;
  bool interrupted = false;
  int percentShown = -1;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

// A control whose poll, run on R's main thread by the work it is given to,
// stops the work on Ctrl-C and draws the bar; state is its userData.
void watch(QELcontrol& control, PollState& state);

// Once the work has returned and released everything: ends the bar (full when
// the work finished), then raises R's interrupt if there was one.
void finish(PollState& state, bool finished);

}  // namespace qel_r

#endif
