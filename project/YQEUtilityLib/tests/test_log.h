// The test program's log: the library writes through the program's logger, whose folder is fixed when
// its first line is written. A global environment makes that folder one of the test process's own,
// before any test makes its machine, with debug lines on; LogTail reads what a test's steps added.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace utillib_test {

// The log file the program writes now.
std::filesystem::path CurrentLogFile();

// The lines added to the log since the object was made (UTF-8).
class LogTail {
 public:
  LogTail();
  std::string text() const;
  bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }

 private:
  std::filesystem::path file_;
  uintmax_t start_ = 0;
};

}  // namespace utillib_test
