// jovmf on the real road: the kernel loads it beside jovudfsr, the cartridge volume that the driver
// mounts in an emulated unit gets an instance; helpers open the volume, ask its port name and send
// control requests as a given process. Include in exactly one source of a test program.
#pragma once

#include "fltmgr/inprocess_transport.h"
#include "jovmf.h"
#include "jovmfctl.h"
#include "testing/dispatch_road_fixture.h"
#include "win32/fltuser.h"

class JovmfRoadFixture : public DispatchRoadFixture {
 protected:
  void SetUp() override {
    DispatchRoadFixture::SetUp();
    LoadFilter();
  }
  // Loads jovmf, logging up to that level; it attaches to the volumes mounted already and to every
  // later one.
  void LoadFilter(DWORD logLevel = 3) {
    // The minifilter's log beside the driver's.
    jov::registry::Key key;
    ASSERT_EQ(jov::registry::CreateKey(
                  u"\\Registry\\Machine\\Software\\Wow6432Node\\Zarv Corporation\\Velarion Software\\jovmf", &key),
              STATUS_SUCCESS);
    const DWORD level = logLevel, files = 2;
    const std::u16string folder = u"C:\\logs";
    key.SetValue(u"LogLevel", REG_DWORD, &level, sizeof(level));
    key.SetValue(u"MaxLogFileNum", REG_DWORD, &files, sizeof(files));
    key.SetValue(u"LogFolder", REG_SZ, folder.c_str(), (folder.size() + 1) * sizeof(WCHAR));
    jov::kernel::RegisterDriverEntry(u"jovmf", ::DrulmfDriverEntry, jov::kernel::DriverKind::Driver);
    UNICODE_STRING service = jov::MakeUnicodeString(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\jovmf");
    ASSERT_EQ(ZwLoadDriver(&service), STATUS_SUCCESS);
    ASSERT_NE(jov::jovmf::Globals.FilterHandle, nullptr);
  }
  // How long creates on a volume without a writer handler's session wait for one ("SessionWaitSeconds").
  static void SetHoldWindow(DWORD seconds) {
    jov::registry::Key key;
    ASSERT_EQ(jov::registry::CreateKey(
                  u"\\Registry\\Machine\\Software\\Wow6432Node\\Zarv Corporation\\Velarion Software\\jovmf", &key),
              STATUS_SUCCESS);
    key.SetValue(u"SessionWaitSeconds", REG_DWORD, &seconds, sizeof(seconds));
  }
  void TearDown() override {
    for (HANDLE handle : events_) ZwClose(handle);
    CloseAll();
    UnloadFilter(true);
    if (HasFailure()) {
      for (const auto& entry : std::filesystem::directory_iterator(LogFolder())) {
        if (entry.path().filename().string().rfind("JOVMF", 0) == 0) std::cerr << ReadText(entry.path());
      }
    }
    jov::kernel::UnregisterDriverEntry(u"jovmf");
    DispatchRoadFixture::TearDown();
  }
  void UnloadFilter(bool mandatory) {
    if (!jov::jovmf::Globals.FilterHandle) return;
    if (jov::fltmgr::UnloadFilter(jov::jovmf::Globals.FilterHandle, mandatory) != STATUS_SUCCESS) return;
    if (PDRIVER_OBJECT driver = jov::kernel::FindDriver(u"\\Driver\\jovmf")) jov::kernel::UnloadDriver(driver);
  }
  // The volume E: as a process opens it, and a control request on it as that process sends it.
  HANDLE OpenVolume(const jov::kernel::ProcessIdentity& who) {
    jov::kernel::CallerProcess caller(who);
    HANDLE handle = nullptr;
    EXPECT_EQ(Open(u"", &handle, FILE_READ_DATA | SYNCHRONIZE), STATUS_SUCCESS);
    return handle;
  }
  NTSTATUS Control(const jov::kernel::ProcessIdentity& who, HANDLE handle, ULONG code, void* output = nullptr,
                   ULONG outputLength = 0, ULONG_PTR* information = nullptr, void* input = nullptr,
                   ULONG inputLength = 0) {
    jov::kernel::CallerProcess caller(who);
    IO_STATUS_BLOCK iosb{};
    NTSTATUS status = ZwFsControlFile(handle, nullptr, nullptr, nullptr, &iosb, code, input, inputLength, output,
                                      outputLength);
    if (information) *information = iosb.Information;
    return status;
  }
  std::u16string PortName(const jov::kernel::ProcessIdentity& who, HANDLE volume) {
    std::vector<char16_t> buffer(100, u'x');
    ULONG_PTR information = 0;
    EXPECT_EQ(Control(who, volume, DRULPORTCTL_PORT_NAME, buffer.data(), 200, &information), STATUS_SUCCESS);
    return std::u16string(buffer.data(), information / 2);
  }

  static inline const jov::kernel::ProcessIdentity kHandler{4101, u"C:\\jov\\JOVWriterHandler.exe", true, true, 11};
  // Another program of the machine's owner under the writer handler's own image name.
  static inline const jov::kernel::ProcessIdentity kNamesake{4102, u"C:\\tmp\\JOVWriterHandler.exe", true, true, 12};

  // The state of a named event, opened as the service opens it.
  static LONG EventState(std::u16string_view name) {
    std::u16string text(name);
    UNICODE_STRING unicode = jov::MakeUnicodeString(text);
    HANDLE handle = nullptr;
    PKEVENT event = IoCreateNotificationEvent(&unicode, &handle);
    LONG state = event ? KeReadStateEvent(event) : -1;
    if (handle) ZwClose(handle);
    return state;
  }
  // Resets the event and holds it for the rest of the test, as the service does.
  void ResetEvent(std::u16string_view name) {
    std::u16string text(name);
    UNICODE_STRING unicode = jov::MakeUnicodeString(text);
    HANDLE handle = nullptr;
    if (PKEVENT event = IoCreateNotificationEvent(&unicode, &handle)) KeResetEvent(event);
    if (handle) events_.push_back(handle);
  }
  std::vector<HANDLE> events_;
};
