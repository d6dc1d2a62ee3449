// Test support: the paths of the build's own programs and libraries, found at run time, so that no
// absolute path of one checkout is compiled into a test (the compiler cache then serves every clone).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// The source tree the build folder was configured from (its CMakeCache.txt names it).
inline const std::filesystem::path& SourceDir() {
  static const std::filesystem::path dir = [] {
    std::ifstream cache(BuildDir() / "CMakeCache.txt");
    const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    for (std::string line; std::getline(cache, line);) {
      if (line.rfind(key, 0) == 0) return std::filesystem::path(line.substr(key.size()));
    }
    std::abort();
  }();
  return dir;
}

// A path below the source tree, as a string ("fuzz/regressions").
inline std::string SourcePath(const std::string& relative) { return (SourceDir() / relative).string(); }

}  // namespace jov::testing
