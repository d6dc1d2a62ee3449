// A change notification of a cartridge directory through ZwNotifyChangeDirectoryFile: the waiter
// returns when a file is created in the directory, with the new name in its record.
#include <gmock/gmock.h>

#include <atomic>
#include <thread>

#include "kernel/zw_notify.h"
#include "testing/write_road_fixture.h"

namespace {

class ChangeNotifyTest : public WriteRoadFixture {
 protected:
  void SetUp() override {
    WriteRoadFixture::SetUp();
    ASSERT_NE(MountFormatted(), nullptr);
  }
};

TEST_F(ChangeNotifyTest, ACreatedFileWakesTheWaiter) {
  HANDLE root = nullptr;
  ASSERT_EQ(Create(u"\\", &root, FILE_OPEN, FILE_DIRECTORY_FILE, FILE_LIST_DIRECTORY | SYNCHRONIZE), STATUS_SUCCESS);
  alignas(8) UCHAR buffer[512] = {};
  IO_STATUS_BLOCK iosb{};
  std::atomic<NTSTATUS> status{STATUS_PENDING};
  std::thread waiter([&] {
    status = ZwNotifyChangeDirectoryFile(root, nullptr, nullptr, nullptr, &iosb, buffer, sizeof buffer,
                                         FILE_NOTIFY_CHANGE_FILE_NAME, FALSE);
  });
  // Files are made until the waiter, whose request may reach the driver after the first ones, wakes.
  HANDLE file = nullptr;
  for (int i = 0; i < 2000 && status == STATUS_PENDING; ++i) {
    const std::u16string name = u"\\new" + jov::Utf8ToUtf16(std::to_string(i)) + u".txt";
    ASSERT_EQ(Create(name, &file, FILE_CREATE, FILE_NON_DIRECTORY_FILE), STATUS_SUCCESS);
    Close(file);
    YmfsFspClose(nullptr);
    std::this_thread::yield();
  }
  waiter.join();
  ASSERT_EQ(status, STATUS_SUCCESS);
  ASSERT_GT(iosb.Information, sizeof(FILE_NOTIFY_INFORMATION) - sizeof(WCHAR));
  auto* record = reinterpret_cast<FILE_NOTIFY_INFORMATION*>(buffer);
  EXPECT_EQ(record->Action, FILE_ACTION_ADDED);
  const std::u16string name(record->FileName, record->FileNameLength / sizeof(WCHAR));
  EXPECT_THAT(jov::Utf16ToUtf8(name), ::testing::MatchesRegex("new[0-9]+\\.txt"));
}

TEST_F(ChangeNotifyTest, AFileIsNotWatched) {
  HANDLE file = nullptr;
  ASSERT_EQ(Create(u"\\plain.txt", &file, FILE_CREATE, FILE_NON_DIRECTORY_FILE), STATUS_SUCCESS);
  alignas(8) UCHAR buffer[64];
  IO_STATUS_BLOCK iosb{};
  EXPECT_FALSE(NT_SUCCESS(ZwNotifyChangeDirectoryFile(file, nullptr, nullptr, nullptr, &iosb, buffer, sizeof buffer,
                                                      FILE_NOTIFY_CHANGE_FILE_NAME, FALSE)));
}

}  // namespace
