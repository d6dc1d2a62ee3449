// The service as a child process on a machine whose kernel runs in this process with the minifilter
// loaded: the filter's instances reach the service through the kernel host's filter port socket, so
// the cartridge drive E: gets its writer handler ("E," "0"), and the disk listing reads the drive's
// product through the volume handle's storage property query.
#include <csignal>
#include <sstream>

#include "testsupport/build_paths.h"
#include "fltmgr/fltkernel.h"
#include "host/filter_install.h"
#include "host_fixture.h"
#include "jovmf.h"
#include "kernel/zw.h"
#include "registry/store.h"
#include "service_test_support.h"

namespace {

using yqe_testing::ChildProgram;

constexpr char16_t kFilterKey[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\jovmf";
constexpr char16_t kFilterObject[] = u"\\Driver\\jovmf";

class ServiceFindsCartridgeDrivesTest : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    // No writer handler of this test serves the port: opens of the volume do not wait for its session.
    jov::registry::Key filter;
    const DWORD noWait = 0;
    ASSERT_EQ(jov::registry::CreateKey(
                  u"\\Registry\\Machine\\Software\\Wow6432Node\\Zarv Corporation\\Velarion Software\\jovmf", &filter),
              STATUS_SUCCESS);
    filter.SetValue(u"SessionWaitSeconds", REG_DWORD, &noWait, sizeof noWait);
    // The filter's log beside the service's.
    const DWORD level = 3;
    const std::u16string folder = u"C:\\svclog";
    filter.SetValue(u"LogLevel", REG_DWORD, &level, sizeof level);
    filter.SetValue(u"LogFolder", REG_SZ, folder.c_str(), (folder.size() + 1) * sizeof(WCHAR));
    yqe_testing::SetRegistryString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zarv Corporation\\Velarion Software\\jovsvc",
                                   u"LogFolder", u"C:\\svclog\\");
    yqe_testing::SetRegistryDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zarv Corporation\\Velarion Software\\jovsvc",
                                  u"LogLevel", 2);
    // The service's folder is the stand-ins' one: the writer handler it starts is the stand-in.
    ASSERT_EQ(YQEServiceGlobal::CYQEServiceModule::RegisterAppId(true, yqe_testing::kStandIns / "JOVService"), S_OK);
    std::ofstream(machine_.root() / "session.conf") << "user=" << getuid() << "\n";
    std::ofstream(machine_.root() / "standin.log");

    // As the kernel host does before the minifilter loads: the instance the service looks for.
    ASSERT_EQ(jov::host::InstallFilterInstance(), STATUS_SUCCESS);
    Boot();
    // A kernel host that loads the minifilter itself has it already.
    if (!jov::kernel::FindDriver(kFilterObject)) {
      jov::kernel::RegisterDriverEntry(u"jovmf", ::DrulmfDriverEntry, jov::kernel::DriverKind::Driver);
      UNICODE_STRING service = jov::MakeUnicodeString(kFilterKey);
      ASSERT_EQ(ZwLoadDriver(&service), STATUS_SUCCESS);
      loadedFilter_ = true;
    }
    ASSERT_NE(jov::jovmf::Globals.FilterHandle, nullptr);
  }

  void TearDown() override {
    if (service_) {
      service_->Signal(SIGTERM);
      service_->Wait();
      service_.reset();
    }
    // The stand-in writer handlers run until they are ended.
    for (const std::string& line : StandIns()) {
      const size_t at = line.find(" pid=");
      if (at != std::string::npos) kill(std::stoi(line.substr(at + 5)), SIGKILL);
    }
    if (loadedFilter_) {
      jov::fltmgr::UnloadFilter(jov::jovmf::Globals.FilterHandle, true);
      if (PDRIVER_OBJECT driver = jov::kernel::FindDriver(kFilterObject)) jov::kernel::UnloadDriver(driver);
      jov::kernel::UnregisterDriverEntry(u"jovmf");
    }
    HostFixture::TearDown();
  }

  // Mounts the cartridge volume of E: (volumes mount on their first open).
  void MountE() {
    HANDLE handle = nullptr;
    UNICODE_STRING name = jov::MakeUnicodeString(u"\\??\\E:\\");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    IO_STATUS_BLOCK iosb{};
    ASSERT_EQ(ZwCreateFile(&handle, FILE_READ_ATTRIBUTES | SYNCHRONIZE, &attributes, &iosb, nullptr, 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, FILE_DIRECTORY_FILE, nullptr, 0),
              STATUS_SUCCESS);
    ZwClose(handle);
  }

  std::string ServiceLog() const {
    std::string text;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(machine_.root() / "c" / "svclog", ec)) {
      text += yqe_testing::ReadFile(entry.path());
    }
    return text;
  }
  std::vector<std::string> StandIns() const {
    std::vector<std::string> lines;
    std::istringstream in(yqe_testing::ReadFile(machine_.root() / "standin.log"));
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("JOVWriterHandler ", 0) == 0) lines.push_back(line);
    }
    return lines;
  }

  std::unique_ptr<ChildProgram> service_;
  bool loadedFilter_ = false;
};

TEST_F(ServiceFindsCartridgeDrivesTest, TheMountedCartridgeDriveGetsItsWriterHandler) {
  MountE();
  service_ = std::make_unique<ChildProgram>(std::vector<std::string>{JOV_SERVICE_BIN});
  ASSERT_TRUE(yqe_testing::WaitUntil([&] { return ServiceLog().find("The system started.") != std::string::npos; }))
      << ServiceLog();
  ASSERT_TRUE(yqe_testing::WaitUntil([&] { return !StandIns().empty(); })) << ServiceLog();
  const std::vector<std::string> started = StandIns();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_NE(started[0].find(" args=E,|0 "), std::string::npos) << started[0];
  // The disk listing follows the launch.
  EXPECT_TRUE(yqe_testing::WaitUntil([&] { return ServiceLog().find("DiskInformation : ") != std::string::npos; }));
  const std::string log = ServiceLog();
  EXPECT_NE(log.find("m_nDrives=0x00000010"), std::string::npos) << log;
  // C: is a local drive: the search finds no volume of the Filter Manager there.
  EXPECT_NE(log.find("FilterVolumeInstanceFindFirst(wszDrivePath[C:\\]):return 0x80070002"), std::string::npos) << log;
  // The disk listing: the drive's product reaches the service through the volume handle.
  EXPECT_EQ(log.find("DeviceIoControl(IOCTL_STORAGE_QUERY_PROPERTY) error"), std::string::npos) << log;
  EXPECT_NE(log.find("\\\\.\\E: "), std::string::npos) << log;
}

}  // namespace
