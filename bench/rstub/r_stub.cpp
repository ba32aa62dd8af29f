// Rf_error and Rf_warning for the benchmark. A benchmark has no caller to
// return an error to, so an error ends the process with the message.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

extern "C" [[noreturn]] void Rf_error(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::fputs("vorn_bench: error: ", stderr);
  std::vfprintf(stderr, fmt, ap);
  std::fputc('\n', stderr);
  va_end(ap);
  std::abort();
}

extern "C" void Rf_warning(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::fputs("vorn_bench: warning: ", stderr);
  std::vfprintf(stderr, fmt, ap);
  std::fputc('\n', stderr);
  va_end(ap);
}
