// The resource compiler's preprocessor and the error it reports.
#pragma once

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "rc.h"

namespace jov::rc {

struct CompileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A place in a script, for errors.
struct Where {
  std::string file;
  int line = 0;
  [[noreturn]] void Fail(const std::string& message) const;
};

// A line that survives preprocessing, with where it came from.
struct Line {
  std::string text;
  std::string file;
  int line;
};

using Macros = std::map<std::string, std::string>;

struct Preprocessor {
  explicit Preprocessor(const Options& o) : options(o) {}
  void Run(const std::filesystem::path& file, const std::string& text, int depth = 0);
  std::string ReadFile(const std::filesystem::path& file, const Where& where);

  const Options& options;
  Macros macros;
  std::vector<Line> lines;
  std::vector<std::string> dependencies;
};

}  // namespace jov::rc
