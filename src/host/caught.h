// How every native entry keeps C++ exceptions from reaching its caller (R, or
// the C caller of get_NN_2Set), whose error exits leave by longjmp: storage is
// released while unwinding, and the failure comes back as a message that the
// entry reports once nothing is held any more.
#ifndef VORN_HOST_CAUGHT_H
#define VORN_HOST_CAUGHT_H

#include <cstddef>
#include <cstdio>
#include <exception>
#include <fstream>
#include <new>

#include "search/batch.h"

// Room for every message the entries report, with the values they quote.
const int R_MESSAGE_SIZE = 256;

namespace qel_r {

// Runs work() and returns what it returns, or onFailure when it throws; then
// failure (R_MESSAGE_SIZE characters) says "Out of memory while <doing>" for
// std::bad_alloc and "Unexpected internal failure while <doing>" otherwise
// (with ": " and what() for a std::exception), doing being a printf format
// completed by args.
template <class Work, class Result, class... Args>
Result caught(Work work, Result onFailure, char* failure, const char* doing, Args... args) {
  const char* trouble = nullptr;
  char what[R_MESSAGE_SIZE] = "";  // a copy: the exception is gone after its handler
  try {
    return work();
  } catch (const std::bad_alloc&) {
    trouble = "Out of memory while ";
  } catch (const std::exception& e) {
    trouble = "Unexpected internal failure while ";
    std::snprintf(what, sizeof what, "%s", e.what());
  } catch (...) {
    trouble = "Unexpected internal failure while ";
  }
  int used = std::snprintf(failure, R_MESSAGE_SIZE, "%s", trouble);
  size_t left = static_cast<size_t>(R_MESSAGE_SIZE - used);
  if constexpr (sizeof...(args) == 0) {
    used += std::snprintf(failure + used, left, "%s", doing);
  } else {
    used += std::snprintf(failure + used, left, doing, args...);  // doing: the caller's literal
  }
  if (what[0] != '\0' && used < R_MESSAGE_SIZE - 1) {
    std::snprintf(failure + used, static_cast<size_t>(R_MESSAGE_SIZE - used), ": %s", what);
  }
  return onFailure;
}

// Runs a batch through run(QELbatchFailure&), catching everything: how it
// ended, and on failure its message, or caught's while doing, in failure.
template <class Run>
QELbatchEnd runCaught(Run run, char* failure, const char* doing) {
  return caught(
      [&] {
        QELbatchFailure batchFailure;
        QELbatchEnd end = run(batchFailure);
        if (end == QEL_BATCH_FAILED) {
          std::snprintf(failure, R_MESSAGE_SIZE, "%s", batchFailure.message);
        }
        return end;
      },
      QEL_BATCH_FAILED, failure, doing);
}

// Writes file afresh through write(std::ostream&), never reporting: false and
// a message in failure when the file cannot be opened or written whole, or
// when writing throws (caught's message while doing).
template <class Write, class... Args>
bool writeCaught(const char* file, Write write, char* failure, const char* doing, Args... args) {
  return caught(
      [&] {
        std::ofstream out(file, std::ios::out | std::ios::binary | std::ios::trunc);
        if (!out.is_open()) {
          std::snprintf(failure, R_MESSAGE_SIZE, "Cannot open '%s' for writing", file);
          return false;
        }
        write(out);
        out.close();
        if (out.fail()) {
          std::snprintf(failure, R_MESSAGE_SIZE, "Could not write all of '%s'", file);
          return false;
        }
        return true;
      },
      false, failure, doing, args...);
}

}  // namespace qel_r

#endif
