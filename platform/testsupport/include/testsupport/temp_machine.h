// Test support: a fresh machine root in a temporary folder, and the paths of sibling binaries.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/machine.h"

namespace jov::testing {

// A temporary folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "jov-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A fresh machine root for this process (and the child processes it starts).
class TempMachine {
 public:
  TempMachine() { jov::SetMachineRoot(dir_.path()); }
  const std::filesystem::path& root() const { return dir_.path(); }

 private:
  TempDir dir_;
};

// A program built beside the running test binary (helpers of multi-process tests).
inline std::filesystem::path SiblingBinary(const std::string& name) {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / name;
}

}  // namespace jov::testing
