// The requests that close or open a cartridge's volume metadata, from this process against a machine
// started as users start it, when the disc refuses the writes (`jovcart fault ... write-error`):
// - a format of a volume with files whose metadata is closed, the writes that open it for the erase
//   refused (on the integrity descriptors): the format fails and every file is still there, also after
//   the cartridge was taken out and put back; the same format without the fault empties the volume. Both
//   kinds: a write-once cartridge laid with files, and a rewritable one that its first mount formatted
//   and the machine then wrote files to;
// - a volume lock whose metadata close is refused: the lock fails and is given back.
#include <set>

#include "YQEUtilityLib.h"
#include "road_files.h"
#include "rwkfsctl.h"
#include "running_machine.h"
#include "test_log.h"
#include "win32/file.h"

namespace road_test {
namespace {

using YqeUtilityLib::YQEUtility;
using utillib_test::LogTail;

const std::string kFirstText = "one, on the cartridge\n";
const std::string kSecondBytes(70000, 'x');

std::string FileContent(const std::u16string& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string bytes(200000, '\0');
  DWORD read = 0;
  if (!ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr)) read = 0;
  CloseHandle(file);
  bytes.resize(read);
  return bytes;
}

bool PutFile(const std::u16string& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
  return CloseHandle(file) && ok;
}

// E: a write-once cartridge with two files; F: a rewritable one, loaded blank.
class WriteFaultRoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* path = std::getenv("PATH");
    setenv("PATH", (std::string(JOV_BIN_DIR) + ":" + (path ? path : "")).c_str(), 1);
    machine_ = new RunningMachine({{"unit0", "wo0", {{u"one.txt", kFirstText}, {u"two.bin", kSecondBytes}}}, {"unit1", "", {}}});
    if (!machine_->started()) return;
    RunningMachine::Run("jovcart", {"create", "re1", "E2", "SN-re1"});
    RunningMachine::Run("jovcart", {"load", "re1", "unit1"});
  }
  static void TearDownTestSuite() {
    delete machine_;
    machine_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(machine_ && machine_->started()); }
  void TearDown() override {
    RunningMachine::Run("jovcart", {"fault", "unit0", "clear"});
    RunningMachine::Run("jovcart", {"fault", "unit1", "clear"});
    if (HasFailure()) std::cerr << RunningMachine::Status() << machine_->Logs(".log");
  }

  // The unit's cartridge taken out and put back: its volume mounted afresh, its metadata closed.
  static void Reload(const std::string& unit) {
    ASSERT_EQ(RunningMachine::Run("jovcart", {"eject", unit}).status, 0) << RunningMachine::Status();
    ASSERT_EQ(RunningMachine::Run("jovcart", {"load", unit == "unit0" ? "wo0" : "re1", unit}).status, 0);
    ASSERT_TRUE(RunningMachine::WaitForSession(unit)) << RunningMachine::Status();
  }

  // A format refused by the disc's writes fails and leaves the files; without the fault it empties the
  // volume.
  static void FailedFormatKeepsTheFiles(const std::string& unit, const std::u16string& drive, bool backTrack) {
    ASSERT_TRUE(RunningMachine::WaitForSession(unit));
    ASSERT_NO_FATAL_FAILURE(Reload(unit));
    const std::set<std::u16string> files{u"one.txt", u"two.bin"};
    ASSERT_EQ(Listing(drive + u"\\"), files);
    LogTail log;
    ASSERT_EQ(RunningMachine::Run("jovcart", {"fault", unit, "write-error", "lba=320", "count=32", "times=10"}).status, 0);
    EXPECT_NE(YQEUtility(drive, nullptr).doAllDelete(backTrack, 0, nullptr), 0u) << log.text();
    RunningMachine::Run("jovcart", {"fault", unit, "clear"});
    EXPECT_EQ(Listing(drive + u"\\"), files) << "nothing was erased";
    EXPECT_EQ(FileContent(drive + u"\\one.txt"), kFirstText);
    EXPECT_TRUE(FileContent(drive + u"\\two.bin") == kSecondBytes);

    // The cartridge is taken out and put back, as its user does after a failure: it mounts with its files.
    ASSERT_NO_FATAL_FAILURE(Reload(unit));
    EXPECT_EQ(Listing(drive + u"\\"), files);

    ASSERT_EQ(YQEUtility(drive, nullptr).doAllDelete(backTrack, 0, nullptr), 0u) << log.text();
    ASSERT_TRUE(RunningMachine::WaitForSession(unit));
    EXPECT_TRUE(Listing(drive + u"\\").empty());
  }

  static RunningMachine* machine_;
};

RunningMachine* WriteFaultRoad::machine_ = nullptr;

TEST_F(WriteFaultRoad, WriteOnce) { FailedFormatKeepsTheFiles("unit0", u"E:", false); }

TEST_F(WriteFaultRoad, Rewritable) {
  ASSERT_TRUE(RunningMachine::WaitForSession("unit1"));
  ASSERT_TRUE(PutFile(u"F:\\one.txt", kFirstText));
  ASSERT_TRUE(PutFile(u"F:\\two.bin", kSecondBytes));
  FailedFormatKeepsTheFiles("unit1", u"F:", false);
}

TEST_F(WriteFaultRoad, RewritableBackToItsInitialState) {
  ASSERT_TRUE(RunningMachine::WaitForSession("unit1"));
  ASSERT_TRUE(PutFile(u"F:\\one.txt", kFirstText));
  ASSERT_TRUE(PutFile(u"F:\\two.bin", kSecondBytes));
  FailedFormatKeepsTheFiles("unit1", u"F:", true);
}

// A lock whose metadata close the disc refuses fails, and is given back: once the disc takes writes
// again another handle locks the volume.
TEST_F(WriteFaultRoad, ALockWhoseCloseFailsIsRefusedAndGivenBack) {
  ASSERT_TRUE(RunningMachine::WaitForSession("unit1"));
  ASSERT_TRUE(PutFile(u"F:\\locked.txt", kFirstText));
  ASSERT_EQ(RunningMachine::Run("jovcart", {"fault", "unit1", "write-error", "lba=0", "count=12219392", "times=-1"}).status,
            0);
  HANDLE first = CreateFileW(u"\\\\.\\F:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(first, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_FALSE(DeviceIoControl(first, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, nullptr, nullptr));
  RunningMachine::Run("jovcart", {"fault", "unit1", "clear"});
  // A lock takes only a volume whose one open handle is the locker's.
  CloseHandle(first);
  HANDLE second = CreateFileW(u"\\\\.\\F:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(second, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_TRUE(DeviceIoControl(second, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, nullptr, nullptr)) << GetLastError();
  DeviceIoControl(second, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, nullptr, nullptr);
  CloseHandle(second);
}

}  // namespace
}  // namespace road_test
