// What the test-only R.dll records, shared by the stand-in and the smoke test.
#ifndef VORN_WINDOWS_FAKE_R_H
#define VORN_WINDOWS_FAKE_R_H

// Room for any message of the library with its prefix.
const int FAKE_R_MESSAGE_SIZE = 1024;

// Exported by the stand-in R.dll as the data symbol "fakeR_state".
struct FakeRState {
  // Where Rf_error leaves to: a buffer filled by __builtin_setjmp in a frame
  // of the caller that is still live; null when no call is running.
  void** errorJump;
  int errors;
  int warnings;
  char lastError[FAKE_R_MESSAGE_SIZE];
  char lastWarning[FAKE_R_MESSAGE_SIZE];
};

#endif
