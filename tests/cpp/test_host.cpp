/*
 * Records the formatted text and the raw format string of each error and warning in shared lists
 * that tests read afterwards and empty with clear(). An error also throws once recorded; a warning
 * returns to its caller.
 */
#include "test_host.h"

#include <cstdarg>
#include <cstdio>

namespace test_host {
std::vector<std::string> errors;
std::vector<std::string> warnings;
std::vector<std::string> formats;
void clear() {
  errors.clear();
  warnings.clear();
  formats.clear();
}
}  // namespace test_host

namespace {
std::string format(const char* fmt, va_list ap) {
  // Longer messages are cut to 1023 characters plus the terminator.
  char buf[1024];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  return buf;
}
}  // namespace

extern "C" void Rf_error(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string msg = format(fmt, ap);
  va_end(ap);
  test_host::formats.push_back(fmt);
  test_host::errors.push_back(msg);
  throw QELtestFatal(msg);
}

extern "C" void Rf_warning(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string msg = format(fmt, ap);
  va_end(ap);
  test_host::formats.push_back(fmt);
  test_host::warnings.push_back(msg);
}
