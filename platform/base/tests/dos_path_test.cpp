// The machine's own Windows folders on drive C: map into the machine root while C: is the Linux root,
// both ways; a configured drive C: keeps them, and a user's own folders keep C:\ = /.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "base/dos_path.h"
#include "base/machine.h"
#include "base/text.h"
#include "testsupport/temp_machine.h"

namespace {

namespace fs = std::filesystem;

class SystemFoldersTest : public ::testing::Test {
 protected:
  SystemFoldersTest() {
    if (const char* set = std::getenv("JOV_DRIVE_C")) saved_ = set;
    unsetenv("JOV_DRIVE_C");
  }
  ~SystemFoldersTest() override {
    if (saved_) setenv("JOV_DRIVE_C", saved_->c_str(), 1);
  }
  static fs::path Map(std::u16string_view path) {
    fs::path host;
    EXPECT_EQ(jov::DosPathToHost(path, &host), jov::DosPathResult::Ok) << jov::Utf16ToUtf8(path);
    return host;
  }

  std::optional<std::string> saved_;
  jov::testing::TempMachine machine_;
};

TEST_F(SystemFoldersTest, TheMachinesFoldersAreInTheMachineRoot) {
  const fs::path root = jov::MachineRootPath();
  struct Case {
    std::u16string path;
    fs::path host;
  };
  const Case cases[] = {
      {u"C:\\ProgramData\\Zarv Corporation\\Log\\a.log", root / "ProgramData/Zarv Corporation/Log/a.log"},
      {u"\\DosDevices\\c:\\programdata\\x", root / "ProgramData/x"},
      {u"C:\\ProgramData", root / "ProgramData"},
      {u"C:\\Program Files\\Zarv\\log", root / "Program Files/Zarv/log"},
      {u"\\??\\C:\\Program Files (x86)\\Zarv", root / "Program Files (x86)/Zarv"},
      {u"C:\\WINDOWS\\Temp", root / "Windows/Temp"},
      // Only the first component names a machine's folder; the user's own folders stay where they are.
      {u"C:\\home\\ProgramData", "/home/ProgramData"},
      {u"C:\\ProgramDataX\\y", "/ProgramDataX/y"},
      {u"C:\\", "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(Map(c.path), c.host) << jov::Utf16ToUtf8(c.path);
  // A path below a machine folder cannot climb out of it.
  fs::path host;
  EXPECT_EQ(jov::DosPathToHost(u"C:\\ProgramData\\..\\..\\etc", &host), jov::DosPathResult::InvalidName);
  // And back: a file in the machine's folder has its Windows name on drive C:.
  EXPECT_EQ(jov::HostToDosPath(root / "ProgramData/Zarv Corporation/Log"), u"C:\\ProgramData\\Zarv Corporation\\Log");
  EXPECT_EQ(jov::HostToDosPath(root / "Windows"), u"C:\\Windows");
  EXPECT_EQ(jov::HostToDosPath("/home/user/a"), u"C:\\home\\user\\a");
}

TEST_F(SystemFoldersTest, AConfiguredDriveCKeepsThem) {
  jov::testing::TempDir drive;
  jov::SetDriveRoot(u'C', drive.path());
  EXPECT_EQ(Map(u"C:\\ProgramData\\x"), drive.path() / "ProgramData/x");
  EXPECT_EQ(jov::HostToDosPath(drive.path() / "ProgramData/x"), u"C:\\ProgramData\\x");
}

}  // namespace
