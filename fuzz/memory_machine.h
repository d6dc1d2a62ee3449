// The machines a harness makes go to a folder of their own under /dev/shm, removed when the process
// exits (the harnesses are never torn down, so their machines' folders would stay): an input then costs
// its routines and not the disc under /tmp, where every file a harness lays down and reads back is a
// file-system round trip (a truncated file is even discarded on the device). Call it from libFuzzer's
// initialisation, before the harness builds its machine.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace jov::fuzz {

inline void MachineInMemory() {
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
}

}  // namespace jov::fuzz
