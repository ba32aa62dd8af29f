#include "host/r_poll.h"

#include <cstring>
#include <type_traits>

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

void showProgress(PollState& s, double done, double total) {
  if (!s.progress || total <= 0) return;
  double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - s.start).count();
  if (s.barShown || elapsed >= PROGRESS_AFTER_SECONDS) {
    drawBar(s, static_cast<int>(100 * done / total));
  }
}

void endBar(PollState& s, bool finished) {
  if (!s.barShown) return;
  if (finished) drawBar(s, 100);
  REprintf("\n");
}

// The state of a bar that R drives, kept in a raw vector: PollState is
// trivially copyable, and R frees the vector with the rest of its garbage.
PollState& barOf(SEXP bar) {
  if (TYPEOF(bar) != RAWSXP || XLENGTH(bar) != static_cast<R_xlen_t>(sizeof(PollState))) {
    Rf_error("VORN: internal error: not a progress bar");
  }
  return *reinterpret_cast<PollState*>(RAW(bar));
}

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
  showProgress(s, done, total);
}

}  // namespace

void watch(QELcontrol& control, PollState& state) {
  control.poll = poll;
  control.userData = &state;
}

void finish(PollState& state, bool finished) {
  endBar(state, finished);
  if (state.interrupted) Rf_onintr();
}

}  // namespace qel_r

extern "C" SEXP vorn_bar_start(SEXP show) {
  static_assert(std::is_trivially_copyable<qel_r::PollState>::value,
                "a bar's state lives in a raw vector");
  SEXP bar = Rf_allocVector(RAWSXP, sizeof(qel_r::PollState));
  qel_r::PollState state;
  state.progress = Rf_asLogical(show) == TRUE;
  std::memcpy(RAW(bar), &state, sizeof state);
  return bar;
}

extern "C" SEXP vorn_bar_step(SEXP bar, SEXP done, SEXP total) {
  qel_r::showProgress(qel_r::barOf(bar), Rf_asReal(done), Rf_asReal(total));
  return R_NilValue;
}

extern "C" SEXP vorn_bar_close(SEXP bar, SEXP finished) {
  qel_r::endBar(qel_r::barOf(bar), Rf_asLogical(finished) == TRUE);
  return R_NilValue;
}
