#include "test_log.h"

#include <fstream>
#include <sstream>

#include "base/dos_path.h"
#include "base/machine.h"
#include "logger/log_file_manager.h"
#include "logger/logger.h"
#include "testsupport/temp_machine.h"

namespace utillib_test {
namespace {

// The log folder on the host, as the logger resolved it when its first line was written.
std::filesystem::path g_folder;

class LogEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static jov::testing::TempDir folder;  // lives as long as the process
    jov::SetMachineRoot(folder.path());
    std::filesystem::create_directories(folder.path() / "c");
    jov::SetDriveRoot(u'C', folder.path() / "c");
    DRULLogger::setProgramKind(DRULLogger::ProgramFiler);
    DRULLogger::LogConfig config;
    config.levelWord = 2;  // debug lines too
    DRULLogger::setLogConfig(config);
    DRULLogger::writeLog(0, DRULLogger::LogInfo, 0, u"test_log", u"LogEnvironment::SetUp", __LINE__, u"test log opened");
    g_folder = DRULLogger::hostPath(DRULLogger::LogFileManager::getInstance()->folder());
    jov::SetDriveRoot(u'C', {});
  }
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new LogEnvironment);

}  // namespace

std::filesystem::path CurrentLogFile() {
  std::filesystem::path newest;
  for (const auto& entry : std::filesystem::directory_iterator(g_folder)) {
    if (newest.empty() || entry.path().filename() > newest.filename()) newest = entry.path();
  }
  return newest;
}

LogTail::LogTail() : file_(CurrentLogFile()), start_(std::filesystem::file_size(file_)) {}

std::string LogTail::text() const {
  std::ifstream in(file_, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(start_));
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace utillib_test
