// jovmf on the real road: the kernel loads it, its entry finds jovudfsr loaded, and the cartridge
// volume that the driver mounts in an emulated unit gets an instance with its port and events.
#include "jovmf.h"
#include "testing/dispatch_road_fixture.h"

using namespace jov::jovmf;

namespace {

class JovmfRoadTest : public DispatchRoadFixture {
 protected:
  void SetUp() override {
    DispatchRoadFixture::SetUp();
    // The minifilter's log beside the driver's.
    jov::registry::Key key;
    ASSERT_EQ(jov::registry::CreateKey(
                  u"\\Registry\\Machine\\Software\\Wow6432Node\\Zarv Corporation\\Velarion Software\\jovmf", &key),
              STATUS_SUCCESS);
    const DWORD level = 3, files = 2;
    const std::u16string folder = u"C:\\logs";
    key.SetValue(u"LogLevel", REG_DWORD, &level, sizeof(level));
    key.SetValue(u"MaxLogFileNum", REG_DWORD, &files, sizeof(files));
    key.SetValue(u"LogFolder", REG_SZ, folder.c_str(), (folder.size() + 1) * sizeof(WCHAR));
    jov::kernel::RegisterDriverEntry(u"jovmf", DrulmfDriverEntry, jov::kernel::DriverKind::Driver);
    UNICODE_STRING service = jov::MakeUnicodeString(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\jovmf");
    ASSERT_EQ(ZwLoadDriver(&service), STATUS_SUCCESS);
    ASSERT_NE(Globals.FilterHandle, nullptr);
  }
  void TearDown() override {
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
    if (!Globals.FilterHandle) return;
    if (jov::fltmgr::UnloadFilter(Globals.FilterHandle, mandatory) != STATUS_SUCCESS) return;
    if (PDRIVER_OBJECT driver = jov::kernel::FindDriver(u"\\Driver\\jovmf")) jov::kernel::UnloadDriver(driver);
  }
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
  static void ResetEvent(std::u16string_view name) {
    std::u16string text(name);
    UNICODE_STRING unicode = jov::MakeUnicodeString(text);
    HANDLE handle = nullptr;
    if (PKEVENT event = IoCreateNotificationEvent(&unicode, &handle)) KeResetEvent(event);
    if (handle) ZwClose(handle);
  }
};

TEST_F(JovmfRoadTest, MountedCartridgeVolumeGetsAnInstanceAPortAndTheServiceEvents) {
  ResetEvent(kPortEventName);
  ResetEvent(kMountNotifyEventName);
  MakeWritableTreeDrive();
  HANDLE root = OpenOrFail(u"\\");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(Globals.InstanceCount, 1);
  EXPECT_EQ(EventState(kPortEventName), 1);
  EXPECT_EQ(EventState(kMountNotifyEventName), 1);
  EXPECT_NE(Globals.SharedPortEvent, nullptr);
  EXPECT_EQ(Globals.PortNameRollingChar, u'1');
  Close(root);

  // A non-mandatory unload is refused while the instance is attached, and changes nothing.
  EXPECT_EQ(jov::fltmgr::UnloadFilter(Globals.FilterHandle, false), STATUS_FLT_DO_NOT_DETACH);
  EXPECT_EQ(Globals.InstanceCount, 1);
}

TEST_F(JovmfRoadTest, DetachRemovesTheInstanceAndLetsTheFilterUnload) {
  MakeWritableTreeDrive();
  HANDLE root = OpenOrFail(u"\\");
  ASSERT_EQ(Globals.InstanceCount, 1);
  PDEVICE_OBJECT volumeDevice = target_->Vpb->DeviceObject;
  Close(root);
  EXPECT_EQ(jov::fltmgr::DetachVolume(Globals.FilterHandle, volumeDevice), STATUS_SUCCESS);
  EXPECT_EQ(Globals.InstanceCount, 0);
  EXPECT_EQ(jov::fltmgr::UnloadFilter(Globals.FilterHandle, false), STATUS_SUCCESS);
  if (PDRIVER_OBJECT driver = jov::kernel::FindDriver(u"\\Driver\\jovmf")) jov::kernel::UnloadDriver(driver);
}

}  // namespace
