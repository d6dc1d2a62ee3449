// jovmf on the real road: the kernel loads it, its entry finds jovudfsr loaded, and the cartridge
// volume that the driver mounts in an emulated unit gets an instance with its port and events.
#include <future>

#include "fltmgr/inprocess_transport.h"
#include "jovmf.h"
#include "jovmfctl.h"
#include "rwkfsctl.h"
#include "scripted_port_client.h"
#include "jovmf_road_fixture.h"
#include "win32/fltuser.h"

using namespace jov::jovmf;

namespace {

class JovmfRoadTest : public JovmfRoadFixture {
 protected:
  // What the filter's daily logs hold so far.
  std::string FilterLog() {
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(LogFolder())) {
      if (entry.path().filename().string().rfind("JOVMF", 0) == 0) text += ReadText(entry.path());
    }
    return text;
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
  // The set-up's lines: the volume's types by name, the checks passed, the service told.
  const std::string log = FilterLog();
  for (const char* line : {"FILE_DEVICE_DISK_FILE_SYSTEM", "FLT_FSTYPE_UNKNOWN", "InstanceSetup:Success DriverName ProductID",
                           "InstanceSetup:Event signaled to Drulsvc!!!", "DrulMountNotifyEvent signaled to T1Utility"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }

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

TEST_F(JovmfRoadTest, PortNameAnswerFitsItsLengthAndTwoBytesAndTheNameIsTheOnePortOfTheVolume) {
  MakeWritableTreeDrive();
  HANDLE volume = OpenVolume(kHandler);
  ASSERT_NE(volume, nullptr);
  const std::u16string name = PortName(kHandler, volume);
  ASSERT_EQ(name.rfind(u"\\FileSystem\\Filters\\RWKPORT_", 0), 0u) << jov::Utf16ToUtf8(name);
  EXPECT_EQ(name.size(), 28u + 8 + 3 + 1);
  EXPECT_EQ(name.substr(36, 4), u"om00");  // "\Device\CdRom0" and the first rolling character
  std::vector<char16_t> buffer(100, u'x');
  const ULONG exact = static_cast<ULONG>(name.size() * 2);
  EXPECT_EQ(Control(kHandler, volume, DRULPORTCTL_PORT_NAME, buffer.data(), exact), STATUS_BUFFER_TOO_SMALL);
  ULONG_PTR information = 0;
  EXPECT_EQ(Control(kHandler, volume, DRULPORTCTL_PORT_NAME, buffer.data(), exact + 2, &information), STATUS_SUCCESS);
  EXPECT_EQ(information, exact);
  EXPECT_EQ(buffer[name.size()], u'\0');  // zero-filled behind the name
  EXPECT_EQ(buffer[name.size() + 1], u'x');  // nothing written past the buffer given

  // One client: the first connection is the writer handler; a second one is refused.
  jov::fltmgr::InProcessFilterTransportScope transport(kHandler);
  HANDLE port = INVALID_HANDLE_VALUE, second = INVALID_HANDLE_VALUE;
  ASSERT_EQ(FilterConnectCommunicationPort(name.c_str(), 0, nullptr, 0, nullptr, &port), S_OK);
  EXPECT_NE(FilterConnectCommunicationPort(name.c_str(), 0, nullptr, 0, nullptr, &second), S_OK);
  CloseHandle(port);
}

TEST_F(JovmfRoadTest, OnlyThePortsClientStartsTheSessionAndOnlyOnce) {
  MakeWritableTreeDrive();
  HANDLE volume = OpenVolume(kHandler);
  ASSERT_NE(volume, nullptr);
  const std::u16string name = PortName(kHandler, volume);
  // Before any client, and from a namesake of the writer handler once it is connected: refused.
  EXPECT_EQ(Control(kHandler, volume, DRULPORTCTL_START_SESSION), STATUS_ACCESS_DENIED);
  jov::fltmgr::InProcessFilterTransportScope transport(kHandler);
  scripted::Client client;
  ASSERT_TRUE(client.Connect(name));
  client.Start();
  EXPECT_EQ(Control(kNamesake, volume, DRULPORTCTL_START_SESSION), STATUS_ACCESS_DENIED);
  EXPECT_TRUE(client.Packets().empty());

  EXPECT_EQ(Control(kHandler, volume, DRULPORTCTL_START_SESSION), STATUS_SUCCESS);
  EXPECT_EQ(client.PacketsOf(scripted::dp::Code::CREATE_SESSION).size(), 1u);
  // A second start neither starts nor closes the running session.
  // The volume was not mounted from the management cache: the session's read cache starts empty.
  auto deletes = client.PacketsOf(scripted::dp::Code::DELETE_CACHE);
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(std::vector<uint8_t>(deletes[0].bytes.begin() + 16, deletes[0].bytes.end()), std::vector<uint8_t>(8, 0xFF));
  EXPECT_EQ(Control(kHandler, volume, DRULSTABCTL_START_TASK), STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(client.Packets().size(), 2u);
  EXPECT_TRUE(client.model.SessionOpen());
  client.Stop();
}

TEST_F(JovmfRoadTest, FailedSessionStartLeavesTheVolumeInPassThroughAndClosesTheSession) {
  MakeWritableTreeDrive();
  HANDLE volume = OpenVolume(kHandler);
  const std::u16string name = PortName(kHandler, volume);
  jov::fltmgr::InProcessFilterTransportScope transport(kHandler);
  scripted::Client client;
  ASSERT_TRUE(client.Connect(name));
  client.SetScript([](const scripted::Packet&) {
    return scripted::Action{scripted::Action::Replace,
                            scripted::dp::BuildReply(static_cast<int32_t>(STATUS_IO_TIMEOUT), scripted::dp::kNoHandle, 0)};
  });
  client.Start();
  EXPECT_EQ(Control(kHandler, volume, DRULPORTCTL_START_SESSION), STATUS_IO_TIMEOUT);
  // The close of the session runs on a work item and ends the writer handler's connection; the
  // detach waits for queued items. No session was open: nothing but the start was sent.
  PDEVICE_OBJECT volumeDevice = target_->Vpb->DeviceObject;
  Close(volume);
  EXPECT_EQ(jov::fltmgr::DetachVolume(Globals.FilterHandle, volumeDevice), STATUS_SUCCESS);
  client.Stop();
  EXPECT_EQ(client.Packets().size(), 1u);
}

TEST_F(JovmfRoadTest, WriterHandlerGoingAwayTurnsTheServiceSideOff) {
  MakeWritableTreeDrive();
  HANDLE volume = OpenVolume(kHandler);
  const std::u16string name = PortName(kHandler, volume);
  ResetEvent(kInfoChangeEventName);
  jov::fltmgr::InProcessFilterTransportScope transport(kHandler);
  HANDLE port = INVALID_HANDLE_VALUE;
  ASSERT_EQ(FilterConnectCommunicationPort(name.c_str(), 0, nullptr, 0, nullptr, &port), S_OK);
  EXPECT_EQ(EventState(kInfoChangeEventName), 0);
  CloseHandle(port);
  // The port is closed: no new writer handler connects to it; the service hears of the change.
  EXPECT_EQ(FilterConnectCommunicationPort(name.c_str(), 0, nullptr, 0, nullptr, &port),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(EventState(kInfoChangeEventName), 1);
  // The instance stays attached until its teardown.
  EXPECT_EQ(Globals.InstanceCount, 1);
}

TEST_F(JovmfRoadTest, RecognitionFileIsAlwaysRefused) {
  MakeWritableTreeDrive();
  HANDLE root = OpenOrFail(u"\\");
  const std::u16string recognition(kRecognitionName);
  HANDLE handle = nullptr;
  EXPECT_EQ(Open(recognition, &handle), STATUS_ACCESS_DENIED);  // kernel mode
  {
    jov::kernel::CallerProcess caller({4103, u"C:\\Program Files\\jov\\JOVService.exe", true, true, 13});
    EXPECT_EQ(Open(recognition, &handle), STATUS_ACCESS_DENIED);
  }
  Close(root);
}

// Before the session, a program's open waits for the session start of the writer handler.
TEST_F(JovmfRoadTest, OpenBeforeTheSessionWaitsForItsStart) {
  MakeWritableTreeDrive();
  HANDLE volume = OpenVolume(kHandler);
  const std::u16string name = PortName(kHandler, volume);
  auto open = std::async(std::launch::async, [&] {
    jov::kernel::CallerProcess caller(kNamesake);  // the writer handler's image name makes no difference
    HANDLE handle = nullptr;
    NTSTATUS status = Open(u"\\note.txt", &handle);
    return status;
  });
  EXPECT_NE(open.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
  jov::fltmgr::InProcessFilterTransportScope transport(kHandler);
  scripted::Client client;
  ASSERT_TRUE(client.Connect(name));
  client.Start();
  EXPECT_EQ(Control(kHandler, volume, DRULPORTCTL_START_SESSION), STATUS_SUCCESS);
  EXPECT_EQ(open.get(), STATUS_SUCCESS);
  client.Stop();
}

// A machine whose drives no service manages sets the wait; with none, an open goes on at once.
TEST_F(JovmfRoadTest, TheWaitForTheSessionIsASetting) {
  jov::registry::Key key;
  ASSERT_EQ(jov::registry::CreateKey(
                u"\\Registry\\Machine\\Software\\Wow6432Node\\Zarv Corporation\\Velarion Software\\jovmf", &key),
            STATUS_SUCCESS);
  const DWORD seconds = 0;
  key.SetValue(u"SessionWaitSeconds", REG_DWORD, &seconds, sizeof(seconds));
  MakeWritableTreeDrive();
  jov::kernel::CallerProcess caller(kNamesake);
  HANDLE handle = nullptr;
  EXPECT_EQ(Open(u"\\note.txt", &handle), STATUS_SUCCESS);
  if (handle) ZwClose(handle);
}

TEST_F(JovmfRoadTest, SizesOfOtherProcessesComeFromTheWriterHandler) {
  MakeWritableTreeDrive();
  HANDLE root = OpenOrFail(u"\\");
  HANDLE volume = OpenVolume(kHandler);
  const std::u16string name = PortName(kHandler, volume);
  jov::fltmgr::InProcessFilterTransportScope transport(kHandler);
  scripted::Client client;
  ASSERT_TRUE(client.Connect(name));
  client.Start();
  auto query = [&](FS_INFORMATION_CLASS cls, void* buffer, ULONG length) {
    jov::kernel::CallerProcess caller(kNamesake);
    IO_STATUS_BLOCK iosb{};
    NTSTATUS status = ZwQueryVolumeInformationFile(root, &iosb, buffer, length, cls);
    return std::pair{status, iosb.Information};
  };
  // Without a writer handler's answer the file system answers.
  FILE_FS_FULL_SIZE_INFORMATION full{};
  auto [status, information] = query(FileFsFullSizeInformation, &full, sizeof(full));
  ASSERT_EQ(status, STATUS_SUCCESS);
  EXPECT_EQ(full.BytesPerSector, 2048u);

  ASSERT_EQ(Control(kHandler, volume, DRULPORTCTL_START_SESSION), STATUS_SUCCESS);
  std::tie(status, information) = query(FileFsFullSizeInformation, &full, sizeof(full));
  EXPECT_EQ(status, STATUS_SUCCESS);
  EXPECT_EQ(information, 32u);
  EXPECT_EQ(full.TotalAllocationUnits.QuadPart, 488'281'250);
  EXPECT_EQ(full.CallerAvailableAllocationUnits.QuadPart, 292'968'750);
  EXPECT_EQ(full.ActualAvailableAllocationUnits.QuadPart, 292'968'750);
  EXPECT_EQ(full.SectorsPerAllocationUnit, 1u);
  EXPECT_EQ(full.BytesPerSector, 2048u);
  FILE_FS_SIZE_INFORMATION size{};
  std::tie(status, information) = query(FileFsSizeInformation, &size, sizeof(size));
  EXPECT_EQ(information, 24u);
  EXPECT_EQ(size.AvailableAllocationUnits.QuadPart, 292'968'750);
  client.model.capacity = 0;  // nothing known: all zero
  std::tie(status, information) = query(FileFsSizeInformation, &size, sizeof(size));
  EXPECT_EQ(size.TotalAllocationUnits.QuadPart, 0);
  EXPECT_EQ(size.BytesPerSector, 0u);
}

TEST(JovmfVolumeInfo, FileSystemNameIsTheFiltersAsFarAsTheBufferHolds) {
  alignas(8) UCHAR buffer[64] = {};
  ULONG_PTR information = 0;
  EXPECT_EQ(ChangeFileSystemNameFsAttributeInformation(buffer, sizeof(buffer), &information), STATUS_SUCCESS);
  auto* info = reinterpret_cast<PFILE_FS_ATTRIBUTE_INFORMATION>(buffer);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(info->FileSystemName), info->FileSystemNameLength / 2), u"JOVUDF");
  EXPECT_EQ(information, 12u + 12);
  EXPECT_EQ(ChangeFileSystemNameFsAttributeInformation(buffer, 12 + 5, &information), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(info->FileSystemNameLength, 4u);
  EXPECT_EQ(ChangeFileSystemNameFsAttributeInformation(buffer, 8, &information), STATUS_BUFFER_TOO_SMALL);
}

TEST_F(JovmfRoadTest, ControlCodesAnsweredByTheFilter) {
  MakeWritableTreeDrive();
  HANDLE volume = OpenVolume(kHandler);
  struct Case {
    ULONG code;
    NTSTATUS status;
  };
  for (const Case& c : {Case{DRULMFCTL_EMULATION_WRITE_ERROR, STATUS_SUCCESS}, Case{DRULMF_DUMP_LOCAL_DATA, STATUS_SUCCESS},
                        // Asks for write access, which this handle lacks.
                        Case{RWKFSCTL_SET_FILE_CONTROL_OPTION, STATUS_ACCESS_DENIED},
                        // Exclusive access was never entered: nobody may leave it.
                        Case{RWKFSCTL_EXIT_EXCLUSIVE_ACCESS_MODE, STATUS_UNSUCCESSFUL}}) {
    ULONG option = 0x10;
    EXPECT_EQ(Control(kHandler, volume, c.code, nullptr, 0, nullptr, &option, 3), c.status) << std::hex << c.code;
  }
  // The option belongs to served files only: a file of the driver, opened for writing, is refused.
  HANDLE note = nullptr;
  ASSERT_EQ(Open(u"\\note.txt", &note, FILE_READ_DATA | FILE_WRITE_DATA | SYNCHRONIZE), STATUS_SUCCESS);
  ULONG option = 0x10;
  EXPECT_EQ(Control(kHandler, note, RWKFSCTL_SET_FILE_CONTROL_OPTION, nullptr, 0, nullptr, &option, 4),
            STATUS_UNSUCCESSFUL);
}

}  // namespace
