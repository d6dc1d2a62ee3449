// A stand-in for the desktop's opener for the window tests: a script named by JOV_DESKTOP_OPENER that
// writes the arguments it was started with, one a line, to a file.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "divar_qt.h"
#include "testsupport/temp_machine.h"

namespace divar_testing {

class RecordingOpener {
 public:
  RecordingOpener() {
    {
      std::ofstream script(opener_);
      script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > " << opened_.string() << ".part && mv " << opened_.string()
             << ".part " << opened_.string() << "\n";
    }
    std::filesystem::permissions(opener_, std::filesystem::perms::owner_all);
    setenv("JOV_DESKTOP_OPENER", opener_.c_str(), 1);
  }
  ~RecordingOpener() { unsetenv("JOV_DESKTOP_OPENER"); }
  RecordingOpener(const RecordingOpener&) = delete;
  RecordingOpener& operator=(const RecordingOpener&) = delete;

  // The first argument of the opener's run, once it has run; empty when it did not run in time.
  std::string waitForFirstArgument() {
    if (!WaitFor([&] { return std::filesystem::exists(opened_); })) return {};
    std::ifstream in(opened_);
    std::string line;
    std::getline(in, line);
    return line;
  }

  // From now on the opener names a program that does not exist.
  void makeMissing() { setenv("JOV_DESKTOP_OPENER", (dir_.path() / "missing").c_str(), 1); }

 private:
  jov::testing::TempDir dir_;
  std::filesystem::path opener_ = dir_.path() / "opener", opened_ = dir_.path() / "opened";
};

}  // namespace divar_testing
