// The native entries' catcher: no exception escapes, and the message says what
// ran out or broke while doing what.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <stdexcept>
#include <string>

#include "host/caught.h"

namespace {

// The fallback -1 differs from the work's 7, so the result shows which path ran; the buffer starts
// empty and must still be empty after success.
TEST(Caught, ReturnsWhatTheWorkReturnsAndLeavesNoMessage) {
  char failure[R_MESSAGE_SIZE] = "";
  EXPECT_EQ(qel_r::caught([] { return 7; }, -1, failure, "counting"), 7);
  EXPECT_STREQ(failure, "");
}

TEST(Caught, SaysWhatFailedWhileDoingWhat) {
  struct Case {
    void (*thrower)();
    const char* expected;
  };
  // One case per kind of throw: bad_alloc has its own wording, another std::exception adds its
  // what() after a colon, and a thrown int has no text to add, so the message ends with the task.
  const Case cases[] = {
      {[] { throw std::bad_alloc(); },
       "Out of memory while building a tree over 5 points in 2 dimensions"},
      {[] { throw std::runtime_error("a node of a class the library did not make"); },
       "Unexpected internal failure while building a tree over 5 points in 2 dimensions: a node "
       "of a class the library did not make"},
      {[] { throw 3; },
       "Unexpected internal failure while building a tree over 5 points in 2 dimensions"},
  };
  for (const Case& c : cases) {
    char failure[R_MESSAGE_SIZE] = "";
    int got = qel_r::caught(
        [&] {
          // Each thrower throws, so the 1 is never returned; it makes the lambda's type int, like
          // the fallback.
          c.thrower();
          return 1;
        },
        -1, failure, "building a tree over %d points in %d dimensions", 5, 2);
    EXPECT_EQ(got, -1);
    EXPECT_STREQ(failure, c.expected);
  }
}

TEST(Caught, CutsALongMessageToItsRoom) {
  std::string longName(2 * R_MESSAGE_SIZE, 'f');
  // Eight spare bytes filled with '#' make a write past R_MESSAGE_SIZE visible: the text may take
  // R_MESSAGE_SIZE - 1 characters plus its terminator, and the next byte must still be '#'.
  char failure[R_MESSAGE_SIZE + 8];
  std::memset(failure, '#', sizeof failure);
  // The body only throws, so without the stated bool its return type would be deduced as void.
  qel_r::caught([]() -> bool { throw std::bad_alloc(); }, false, failure, "writing '%s'",
                longName.c_str());
  EXPECT_EQ(std::strlen(failure), static_cast<size_t>(R_MESSAGE_SIZE - 1));
  EXPECT_EQ(failure[R_MESSAGE_SIZE], '#');
}

TEST(WriteCaught, WritesTheFileWholeOrSaysWhy) {
  std::string file = ::testing::TempDir() + "vorn-caught.txt";
  char failure[R_MESSAGE_SIZE] = "";
  EXPECT_TRUE(qel_r::writeCaught(
      file.c_str(), [](std::ostream& out) { out << "line\n"; }, failure, "writing"));
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "line");
  std::remove(file.c_str());

  std::string missing = ::testing::TempDir() + "no-such-folder/x.txt";
  EXPECT_FALSE(qel_r::writeCaught(
      missing.c_str(), [](std::ostream&) {}, failure, "writing"));
  EXPECT_EQ(std::string(failure), "Cannot open '" + missing + "' for writing");

  // This path can be opened, as the first call showed, so the failure comes from the writer itself
  // and the message names the task, not the file.
  EXPECT_FALSE(qel_r::writeCaught(
      file.c_str(), [](std::ostream&) { throw std::bad_alloc(); }, failure, "printing the tree"));
  EXPECT_STREQ(failure, "Out of memory while printing the tree");
  std::remove(file.c_str());
}

}  // namespace
