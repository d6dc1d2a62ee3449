// Test support: the paths of the build's own programs and libraries, found at run time, so that no
// absolute path of one checkout is compiled into a test (the compiler cache then serves every clone).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace jov::testing {

// The build folder: JOV_BUILD_DIR (CTest sets it for every test), else the nearest folder above the
// running program that holds CMakeCache.txt.
inline const std::filesystem::path& BuildDir() {
  static const std::filesystem::path dir = [] {
    if (const char* env = std::getenv("JOV_BUILD_DIR"); env && *env) return std::filesystem::path(env);
    std::filesystem::path at = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    for (; !at.empty() && at != at.root_path(); at = at.parent_path()) {
      if (std::filesystem::exists(at / "CMakeCache.txt")) return at;
    }
    std::abort();
  }();
  return dir;
}

// A path below the build folder, as a string ("bin/jovhost").
inline std::string BuildPath(const std::string& relative) { return (BuildDir() / relative).string(); }

}  // namespace jov::testing
