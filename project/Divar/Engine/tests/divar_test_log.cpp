#include "divar_test_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "DivarLog.h"
#include "base/dos_path.h"
#include "logger/logger.h"
#include "testsupport/temp_machine.h"

namespace divar_testing {
namespace {

std::filesystem::path& LogFolder() {
  static std::filesystem::path folder;
  return folder;
}

class DivarLogEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The Divar logs into C:\ProgramData\...\Log: drive C: points at this program's own folder until
    // the logger has fixed its folder with the first line.
    const auto previous = jov::DriveRoot(u'C');
    LogFolder() = dir_.path() / "ProgramData" / "Zarv Corporation" / "Velarion Software" / "Log";
    std::filesystem::create_directories(LogFolder());
    jov::SetDriveRoot(u'C', dir_.path());
    DRULLogger::setProgramKind(DRULLogger::ProgramFiler);
    DRULLogger::LogConfig config;
    config.levelWord = 2;
    DRULLogger::setLogConfig(config);
    DIVAR_LOG(DivarLog::kInfo, u"divar_tests", u"DivarLogEnvironment::SetUp", u"tests start");
    jov::SetDriveRoot(u'C', previous);
  }

 private:
  jov::testing::TempDir dir_;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new DivarLogEnvironment);

}  // namespace

std::string LogText() {
  std::string text;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(LogFolder(), ec)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    text += content.str();
  }
  return text;
}

size_t LogCount(const std::string& text) {
  const std::string log = LogText();
  size_t count = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
  return count;
}

}  // namespace divar_testing
