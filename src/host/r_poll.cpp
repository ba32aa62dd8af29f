#include "host/r_poll.h"

#define R_NO_REMAP
#include <Rinternals.h>
// After Rinternals.h, which it needs.
#include <R_ext/GraphicsEngine.h>  // Rf_onintr, R's own way to raise an interrupt

namespace qel_r {

namespace {

// The bar appears only once the work has run this long, so quick work stays quiet.
const double PROGRESS_AFTER_SECONDS = 1.0;
// As utils::txtProgressBar(style = 3) at its default width.
const int PROGRESS_WIDTH = 50;

void drawBar(PollState& s, int percent) {
  if (percent == s.percentShown) return;
  char bar[PROGRESS_WIDTH + 1];
  int filled = percent * PROGRESS_WIDTH / 100;
  for (int i = 0; i < PROGRESS_WIDTH; i++) bar[i] = i < filled ? '=' : ' ';
  bar[PROGRESS_WIDTH] = '\0';
  REprintf("\r  |%s| %3d%%", bar, percent);
  s.barShown = true;
  s.percentShown = percent;
}

void checkInterrupt(void*) { R_CheckUserInterrupt(); }

void poll(QELcontrol& control, double done, double total) {
  PollState& s = *static_cast<PollState*>(control.userData);
  // R_CheckUserInterrupt longjmps on an interrupt; R_ToplevelExec catches that
  // jump here and reports it, and the interrupt is raised again once the work
  // has released everything.
  if (!R_ToplevelExec(checkInterrupt, nullptr)) {
    s.interrupted = true;
    control.stop = true;
    return;
  }
  if (!s.progress || total <= 0) return;
  double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - s.start).count();
  if (s.barShown || elapsed >= PROGRESS_AFTER_SECONDS) {
    drawBar(s, static_cast<int>(100 * done / total));
  }
}

}  // namespace

void watch(QELcontrol& control, PollState& state) {
  control.poll = poll;
  control.userData = &state;
}

void finish(PollState& state, bool finished) {
  if (state.barShown) {
    if (finished) drawBar(state, 100);
    REprintf("\n");
  }
  if (state.interrupted) Rf_onintr();
}

}  // namespace qel_r
