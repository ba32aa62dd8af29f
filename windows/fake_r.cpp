// A stand-in for R.dll, for the smoke test only. It exports the two functions
// of R's that vorn.dll imports, and they behave as R's do: Rf_error formats and
// records the message, then leaves the library for good through a long jump
// into the caller; Rf_warning formats, records and returns.
#define R_NO_REMAP
#include "fake_r.h"

#include <R_ext/Error.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

extern "C" {

__declspec(dllexport) FakeRState fakeR_state;

__declspec(dllexport) void Rf_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(fakeR_state.lastError, sizeof fakeR_state.lastError, format, args);
  va_end(args);
  fakeR_state.errors++;
  void** target = fakeR_state.errorJump;
  if (target == nullptr) {
    std::fprintf(stderr, "fake R.dll: error outside a call: %s\n", fakeR_state.lastError);
    std::exit(70);
  }
  fakeR_state.errorJump = nullptr;
  // Like R's error exit: no frame of the library runs again, nothing unwinds.
  __builtin_longjmp(target, 1);
}

__declspec(dllexport) void Rf_warning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(fakeR_state.lastWarning, sizeof fakeR_state.lastWarning, format, args);
  va_end(args);
  fakeR_state.warnings++;
}
}
