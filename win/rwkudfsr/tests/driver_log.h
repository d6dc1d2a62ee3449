// Test support: the lines the driver's routines log, read back from the daily file of the log that
// DriverFixture opens, each split into its level character, routine and message.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "driver_fixture.h"

struct DriverLogLine {
  char level;
  std::string routine;
  std::string message;
  bool operator==(const DriverLogLine&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const DriverLogLine& line) {
  return out << "[" << line.level << "][" << line.routine << "]" << line.message;
}

class DriverLogTest : public DriverFixture {
 protected:
  void StartLog(DWORD level) {
    ConfigureLog(level, 2);
    ASSERT_EQ(OpenLog(), STATUS_SUCCESS);
  }

  // Closes the log, which writes every queued line, and takes the lines out of the folder.
  std::vector<DriverLogLine> StopLog() {
    CloseLog();
    std::vector<DriverLogLine> lines;
    for (const auto& entry : std::filesystem::directory_iterator(LogFolder())) {
      for (std::string text : Lines(ReadText(entry.path()))) {
        // "[L] [hh:mm:ss:mmm.uuu] [_:NULL][Routine](line):message\r"
        if (!text.empty() && text.back() == '\r') text.pop_back();
        const size_t open = text.find("][", 23);
        const size_t close = text.find("](", open);
        const size_t colon = text.find("):", close);
        if (text.rfind("[", 0) != 0 || colon == std::string::npos) continue;
        lines.push_back({text[1], text.substr(open + 2, close - open - 2), text.substr(colon + 2)});
      }
      std::filesystem::remove(entry.path());
    }
    return lines;
  }
};
