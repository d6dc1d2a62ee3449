// The in-process road of the harnesses that run the driver's routines on a machine: the machine's files
// in memory and the work items on the input's thread, so that an input costs its routines and not the
// disc under /tmp (a truncated file there is discarded on the device) or a hand-off to a worker thread.
//
// The header defines libFuzzer's initialisation, which sets the road up before the harness builds its
// machine: include it in exactly one source of a harness.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "kernel/inline_work.h"

namespace jov::fuzz {

// The machines of the process go to a folder of their own under /dev/shm, removed when the process
// exits (the harnesses are never torn down, so their machines' folders would stay).
inline void InProcessRoad() {
  std::error_code error;
  if (!std::getenv("TMPDIR") && std::filesystem::is_directory("/dev/shm", error)) {
    static std::string folder = "/dev/shm/jov-fuzz-XXXXXX";
    if (mkdtemp(folder.data())) {
      setenv("TMPDIR", folder.c_str(), 1);
      std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
      });
    }
  }
  jov::RunWorkItemsInline(true);
}

}  // namespace jov::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  jov::fuzz::InProcessRoad();
  return 0;
}
