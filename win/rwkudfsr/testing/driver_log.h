// Test support: the lines the driver's routines log, read back from the daily file of the log that
// DriverFixture opens, each split into its level character, routine and message.
#pragma once

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "testing/driver_fixture.h"

struct DriverLogLine {
  char level;
  std::string routine;
  std::string message;
  bool operator==(const DriverLogLine&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const DriverLogLine& line) {
  return out << "[" << line.level << "][" << line.routine << "]" << line.message;
}

// While the log is open the test holds its writer back, so that every line stays in the queue until
// StopLog: the queue keeps the first 16 lines and drops the rest, the same on every run, however busy
// the machine is. A window whose lines a test reads must stay below that limit (by its level or by
// starting late), or lines may be missing; StopLog fails the test when the queue filled up.
class DriverLogTest : public DriverFixture {
 protected:
  void TearDown() override {
    ReleaseWriter();
    DriverFixture::TearDown();
  }

  void StartLog(DWORD level) {
    ConfigureLog(level, 2);
    ASSERT_EQ(OpenLog(), STATUS_SUCCESS);
  }
  NTSTATUS OpenLog() {
    const NTSTATUS status = DriverFixture::OpenLog();
    if (NT_SUCCESS(status) && YmfsData.LogHandle) {
      KeWaitForSingleObject(&YmfsData.LogHandle->FileMutex, Executive, KernelMode, FALSE, nullptr);
      writerHeld_ = true;
    }
    return status;
  }

  // Lets the log's writer run, so that something else may close the log; its lines are then written as
  // they come, with no limit and nothing for StopLog to check.
  void LetLogWrite() { ReleaseWriter(); }

  // Drops the lines so far and logs on at the level.
  void RestartLog(DWORD level) {
    TakeLines();
    StartLog(level);
  }

  // Closes the log, which writes every queued line, and takes the lines out of the folder.
  std::vector<DriverLogLine> StopLog() {
    std::vector<DriverLogLine> lines = TakeLines();
    EXPECT_LT(lines.size(), LOG_QUEUE_LIMIT) << "the log's queue filled up: later lines were dropped";
    return lines;
  }

  // The same, every line whole as "[L] text" (its time stamp left out), status report lines included.
  std::vector<std::string> StopLogText() {
    std::vector<std::string> lines;
    TakeLines(&lines);
    EXPECT_LT(lines.size(), LOG_QUEUE_LIMIT) << "the log's queue filled up: later lines were dropped";
    return lines;
  }

 private:
  std::vector<DriverLogLine> TakeLines(std::vector<std::string>* whole = nullptr) {
    ReleaseWriter();
    CloseLog();
    std::vector<DriverLogLine> lines;
    // The daily files in the order of their dates.
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(LogFolder())) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      for (std::string text : Lines(ReadText(file))) {
        // "[L] [hh:mm:ss:mmm.uuu] [_:NULL][Routine](line):message\r"
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (whole && text.size() > 4 && text[0] == '[') {
          const size_t stamp = text.find("] ", 4);
          if (stamp != std::string::npos) whole->push_back(text.substr(0, 4) + text.substr(stamp + 2));
        }
        const size_t open = text.find("][", 23);
        const size_t close = text.find("](", open);
        const size_t colon = text.find("):", close);
        if (text.rfind("[", 0) != 0 || colon == std::string::npos) continue;
        lines.push_back({text[1], text.substr(open + 2, close - open - 2), text.substr(colon + 2)});
      }
      std::filesystem::remove(file);
    }
    return lines;
  }

 private:
  void ReleaseWriter() {
    if (!writerHeld_) return;
    KeReleaseMutex(&YmfsData.LogHandle->FileMutex, FALSE);
    writerHeld_ = false;
  }

  bool writerHeld_ = false;
};
