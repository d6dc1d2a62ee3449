// The eject of a local drive: the file system mounted on the drive's folder is unmounted; a drive
// that is a folder inside another file system is refused and stays.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <filesystem>

#include "base/dos_path.h"
#include "win32/file.h"
#include "win32_test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr DWORD kEjectMedia = 0x002D4808;  // IOCTL_STORAGE_EJECT_MEDIA

bool IsMountPoint(const fs::path& folder) {
  struct stat here {}, up {};
  return stat(folder.c_str(), &here) == 0 && stat(folder.parent_path().c_str(), &up) == 0 && here.st_dev != up.st_dev;
}

BOOL Eject(char16_t letter) {
  const std::u16string device = std::u16string(u"\\\\.\\") + letter + u":";
  HANDLE volume = CreateFileW(device.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr);
  if (volume == INVALID_HANDLE_VALUE) return FALSE;
  DWORD returned = 0;
  const BOOL locked = DeviceIoControl(volume, 0x00090018 /* FSCTL_LOCK_VOLUME */, nullptr, 0, nullptr, 0, &returned, nullptr);
  const BOOL ejected = DeviceIoControl(volume, kEjectMedia, nullptr, 0, nullptr, 0, &returned, nullptr);
  const DWORD error = GetLastError();
  CloseHandle(volume);
  SetLastError(error);
  return locked && ejected;
}

TEST(LocalEject, UnmountsTheDrivesOwnFileSystemOnly) {
  jov::testing::TempMachine machine;
  jov::testing::TempDir dir;
  const fs::path stick = dir.path() / "stick";
  fs::create_directories(stick / "inside");
  if (mount("jovstick", stick.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "mounting needs privileges";
  fs::create_directories(stick / "inside");
  jov::SetDriveRoot(u'R', stick / "inside");
  jov::SetDriveRoot(u'S', stick);
  // A folder inside the stick's file system is no drive of its own.
  EXPECT_FALSE(Eject(u'R'));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
  EXPECT_TRUE(IsMountPoint(stick));
  EXPECT_TRUE(Eject(u'S'));
  EXPECT_FALSE(IsMountPoint(stick));
  if (IsMountPoint(stick)) umount2(stick.c_str(), MNT_DETACH);
  jov::SetDriveRoot(u'R', {});
  jov::SetDriveRoot(u'S', {});
}

}  // namespace
