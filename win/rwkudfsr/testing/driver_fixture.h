// A machine for the driver's support layer: drive C: in the machine root, the driver's registry key,
// a device object for work items, and the log opened and closed as mount and shutdown do.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/dos_path.h"
#include "support/error_log.h"
#include "registry/store.h"
#include "testsupport/temp_machine.h"
#include "support/ymfs_data.h"

class DriverFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    jov::SetTimeZoneForTests("UTC0");
    std::filesystem::create_directories(Drive());
    jov::SetDriveRoot(u'C', Drive());
    YmfsInitializeSupportData(u"1,0,0,1");
    ASSERT_EQ(jov::registry::CreateKey(
                  u"\\Registry\\Machine\\SOFTWARE\\Zarv Corporation\\Velarion Software\\jovudfsr", &key_),
              STATUS_SUCCESS);
    static int serial = 0;
    driverName_ = u"\\FileSystem\\SupportTest" + jov::Utf8ToUtf16(std::to_string(serial++));
    UNICODE_STRING name = jov::MakeUnicodeString(driverName_);
    ASSERT_EQ(IoCreateDriver(&name, [](PDRIVER_OBJECT, PUNICODE_STRING) { return STATUS_SUCCESS; }), STATUS_SUCCESS);
    driver_ = jov::kernel::FindDriver(driverName_);
    ASSERT_EQ(IoCreateDevice(driver_, 0, nullptr, FILE_DEVICE_DISK_FILE_SYSTEM, 0, FALSE, &device_), STATUS_SUCCESS);
  }
  void TearDown() override {
    CloseLog();
    jov::kernel::UnloadDriver(driver_);
    jov::SetDriveRoot(u'C', {});
    jov::SetTimeZoneForTests(nullptr);
  }

  std::filesystem::path Drive() const { return machine_.root() / "c"; }
  std::filesystem::path LogFolder() const { return Drive() / "logs"; }

  void SetDword(const std::u16string& name, DWORD value) {
    ASSERT_EQ(key_.SetValue(name, REG_DWORD, &value, sizeof(value)), STATUS_SUCCESS);
  }
  void SetString(const std::u16string& name, const std::u16string& value) {
    ASSERT_EQ(key_.SetValue(name, REG_SZ, value.c_str(), (value.size() + 1) * sizeof(WCHAR)), STATUS_SUCCESS);
  }
  // The three log settings, with the folder at C:\logs.
  void ConfigureLog(DWORD level, DWORD maxFiles, bool makeFolder = true) {
    SetDword(u"LogLevel", level);
    SetString(u"LogFolder", u"C:\\logs");
    SetDword(u"MaxLogFileNum", maxFiles);
    if (makeFolder) std::filesystem::create_directories(LogFolder());
  }
  NTSTATUS OpenLog(BOOLEAN writer = TRUE) {
    return LogOpen(LOG_KIND_JOVUDFSR, device_, writer, &YmfsData.LogHandle, &YmfsData.LogLevel);
  }
  // Shutdown: the queue is written (or discarded) and the file closed.
  void CloseLog() {
    if (!YmfsData.LogHandle) return;
    KeWaitForSingleObject(&YmfsData.LogMutex, Executive, KernelMode, FALSE, nullptr);
    LogClose(YmfsData.LogHandle);
    YmfsData.LogHandle = nullptr;
    KeReleaseMutex(&YmfsData.LogMutex, FALSE);
  }

  static std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  jov::testing::TempMachine machine_;
  jov::registry::Key key_;
  std::u16string driverName_;
  PDRIVER_OBJECT driver_ = nullptr;
  PDEVICE_OBJECT device_ = nullptr;
};
