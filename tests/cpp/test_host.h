// Test-only stand-in for R's error and warning functions.
#ifndef VORN_TEST_HOST_H
#define VORN_TEST_HOST_H

#include <stdexcept>
#include <string>
#include <vector>

// Thrown by the stand-in Rf_error: like R's, it never returns to the library.
struct QELtestFatal : std::runtime_error {
  explicit QELtestFatal(const std::string& msg) : std::runtime_error(msg) {}
};

namespace test_host {
// Every message handed to the host, as formatted, oldest first.
extern std::vector<std::string> errors;
extern std::vector<std::string> warnings;
// The format strings the library passed, to check that a message is never one.
extern std::vector<std::string> formats;
void clear();
}  // namespace test_host

#endif
