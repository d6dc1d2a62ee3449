// The writer-handler launcher, the power broadcast and the module's own texts, in the test process
// with the drives stood in (the kernel host does not serve filter-instance searches to other
// processes yet): the writer handlers are the real stand-in programs.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "service_test_support.h"
#include "service_paths.h"
#include "utility_launcher.h"
#include "win32/windows.h"

using namespace yqe_testing;
using namespace YQEServiceGlobal;

namespace {

// The log folder of every in-process test: the logging library takes its folder once per process.
const std::filesystem::path& InProcessLogFolder() {
  static jov::testing::TempDir dir;
  return dir.path();
}

struct FakeDrives : DriveAccess {
  std::map<WCHAR, std::vector<std::u16string>> instances;  // letter -> instance names
  std::map<WCHAR, std::u16string> ports;
  std::set<WCHAR> notReady;
  std::set<WCHAR> unopenable;
  std::vector<std::string> opened;                          // recognition opens
  std::vector<std::tuple<WCHAR, uint32_t, uint32_t>> notices;  // letter, event, sequence

  DWORD LogicalDrives() override {
    DWORD mask = 1u << 2;  // C:
    for (const auto& [letter, names] : instances) mask |= 1u << (letter - u'A');
    return mask;
  }
  HRESULT VolumeInstanceNames(WCHAR letter, std::vector<std::u16string>* names, bool* first) override {
    *first = false;
    if (!instances.count(letter)) {
      *first = true;
      return HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS);
    }
    *names = instances[letter];
    return HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS);
  }
  void RecognitionOpen(WCHAR letter) override { opened.push_back(std::string(1, static_cast<char>(letter))); }
  HRESULT PortName(WCHAR letter, std::u16string* name) override {
    if (!ports.count(letter)) return E_HANDLE;
    *name = ports[letter];
    return S_OK;
  }
  bool PowerNotice(WCHAR letter, const RWKFS_SYSTEM_POWER_INFORMATION& notice, uint32_t* vote) override {
    if (unopenable.count(letter)) return false;
    notices.emplace_back(letter, notice.PowerEvent, notice.ResumeSequence);
    *vote = notReady.count(letter) ? static_cast<uint32_t>(STATUS_DEVICE_NOT_READY) : 0;
    return true;
  }
};

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetRegistryString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zarv Corporation\\Velarion Software\\jovsvc", u"LogFolder",
                      WindowsPath(InProcessLogFolder()) + u"\\");
    auto drives = std::make_unique<FakeDrives>();
    drives_ = drives.get();
    module_ = std::make_unique<CYQEServiceModule>(std::move(drives));
  }
  // Ends the writer handlers this process started (also those that did not record themselves yet).
  void TearDown() override {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
      const std::string id = entry.path().filename().string();
      if (id.empty() || !std::isdigit(static_cast<unsigned char>(id[0]))) continue;
      const auto exe = std::filesystem::read_symlink(entry.path() / "exe", ec);
      if (ec || exe.parent_path() != kStandIns) continue;
      std::istringstream stat(ReadFile(entry.path() / "stat"));
      std::string pid, name, state;
      int parent = 0;
      stat >> pid >> name >> state >> parent;
      if (parent == getpid()) kill(std::stoi(id), SIGKILL);
    }
  }
  std::string Log() const {
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(InProcessLogFolder())) text += ReadFile(entry.path());
    return text;
  }
  std::vector<std::string> Handlers(size_t count) {
    WaitUntil([&] { return machine_.StandInLines("JOVWriterHandler").size() >= count; });
    return machine_.StandInLines("JOVWriterHandler");
  }
  static std::string Args(const std::string& line) { return line.substr(line.find("args="), line.find(' ', line.find("args=")) - line.find("args=")); }

  ServiceMachine machine_;
  FakeDrives* drives_ = nullptr;
  std::unique_ptr<CYQEServiceModule> module_;
};

TEST_F(LauncherTest, OneWriterHandlerPerPortInLetterOrder) {
  drives_->instances = {{u'E', {u"Other", u"JOVMF INSTANCE"}}, {u'G', {u"jovmf instance"}}, {u'F', {u"Other"}}};
  drives_->ports = {{u'E', u"\\FileSystem\\Filters\\RWKPORT_1"}, {u'G', u"\\FileSystem\\Filters\\RWKPORT_2"},
                    {u'F', u"\\FileSystem\\Filters\\RWKPORT_3"}};
  module_->launcher().LaunchDRULVolumeHandlerProcess(LaunchNormal);
  EXPECT_EQ(module_->launcher().drives(), (1u << 4) | (1u << 6));
  auto lines = Handlers(2);
  ASSERT_EQ(lines.size(), 2u);
  std::set<std::string> args = {Args(lines[0]), Args(lines[1])};
  EXPECT_EQ(args, (std::set<std::string>{"args=E,|0", "args=G,|0"}));
  EXPECT_EQ(drives_->opened, (std::vector<std::string>{"E", "G"}));

  // A new cartridge in H: only H is started, E and G are refused as listed.
  drives_->instances[u'H'] = {u"JOVMF INSTANCE"};
  drives_->ports[u'H'] = u"\\FileSystem\\Filters\\RWKPORT_4";
  module_->launcher().LaunchDRULVolumeHandlerProcess(LaunchNormal);
  lines = Handlers(3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(Args(lines[2]), "args=H,|0");
  EXPECT_TRUE(module_->launcher().DoesPortNameExistInList(u"\\FileSystem\\Filters\\RWKPORT_1"));
  EXPECT_FALSE(module_->launcher().DoesPortNameExistInList(u"\\filesystem\\filters\\rwkport_1"));
  EXPECT_NE(Log().find("DoesPortNameExistInList(pszPortName=[\\FileSystem\\Filters\\RWKPORT_1]) is not false"),
            std::string::npos);
}

TEST_F(LauncherTest, AKilledWriterHandlerIsLoggedAndItsPortServedAgain) {
  drives_->instances = {{u'E', {u"JOVMF INSTANCE"}}};
  drives_->ports = {{u'E', u"\\FileSystem\\Filters\\RWKPORT_K"}};
  module_->launcher().LaunchDRULVolumeHandlerProcess(LaunchNormal);
  auto lines = Handlers(1);
  ASSERT_EQ(lines.size(), 1u);
  const int pid = std::stoi(lines[0].substr(lines[0].find("pid=") + 4));
  kill(pid, SIGKILL);
  const std::string ended = "JOVWriterHandler(pid=" + std::to_string(pid) + ") ended by signal 9";
  ASSERT_TRUE(WaitUntil([&] { return Log().find(ended) != std::string::npos; })) << Log();
  ASSERT_TRUE(WaitUntil([&] { return !module_->launcher().DoesPortNameExistInList(u"\\FileSystem\\Filters\\RWKPORT_K"); }));
  module_->launcher().LaunchDRULVolumeHandlerProcess(LaunchNormal);
  EXPECT_EQ(Handlers(2).size(), 2u);
}

TEST_F(LauncherTest, FailuresLeaveNoListEntry) {
  drives_->instances = {{u'E', {u"JOVMF INSTANCE"}}, {u'G', {u"JOVMF INSTANCE"}}};
  drives_->ports = {{u'G', u"\\FileSystem\\Filters\\RWKPORT_G"}};  // E has no port
  // "ImagePath" names a folder that holds no writer handler.
  SetRegistryString(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\Zarv Velarion Service", u"ImagePath",
                    u"\"C:\\jov-no-writer-handler\\JOVService.exe\"");
  module_->launcher().LaunchDRULVolumeHandlerProcess(LaunchNormal);
  const std::string log = Log();
  EXPECT_NE(log.find("FindDrulPortFromDriveLetter(driveLetter=[E], pszPortName) is false."), std::string::npos);
  EXPECT_NE(log.find("/JOVWriterHandler G, 0], 0, 0, FALSE, CREATE_NEW_CONSOLE"), std::string::npos) << log;
  EXPECT_FALSE(module_->launcher().DoesPortNameExistInList(u"\\FileSystem\\Filters\\RWKPORT_G"));
  EXPECT_FALSE(module_->launcher().CreateDRULVolumeHandlerProcess(LaunchNormal, u'1'));
}

TEST_F(LauncherTest, PowerNoticesCarryTheSequenceAndNotReadyDeniesTheSuspend) {
  drives_->instances = {{u'E', {u"JOVMF INSTANCE"}}, {u'G', {u"JOVMF INSTANCE"}}};
  drives_->ports = {{u'E', u"P_E"}, {u'G', u"P_G"}};
  // No drive in the mask: TRUE without a notice.
  EXPECT_EQ(module_->NotifyPowerMessage(PBT_APMQUERYSUSPEND), static_cast<uint32_t>(TRUE));
  EXPECT_TRUE(drives_->notices.empty());
  module_->launcher().LaunchDRULVolumeHandlerProcess(LaunchNormal);

  ASSERT_EQ(module_->powerSequence(), 1u);
  EXPECT_EQ(module_->NotifyPowerMessage(PBT_APMRESUMEAUTOMATIC), static_cast<uint32_t>(TRUE));
  using Notice = std::tuple<WCHAR, uint32_t, uint32_t>;
  EXPECT_EQ(drives_->notices, (std::vector<Notice>{{u'E', 18, 1}, {u'G', 18, 2}}));
  EXPECT_EQ(module_->powerSequence(), 3u);

  drives_->notices.clear();
  EXPECT_EQ(module_->NotifyPowerMessage(PBT_APMSTANDBY), static_cast<uint32_t>(TRUE));
  EXPECT_TRUE(drives_->notices.empty());
  drives_->notReady = {u'G'};
  EXPECT_EQ(module_->NotifyPowerMessage(PBT_APMQUERYSUSPEND), BROADCAST_QUERY_DENY);
  EXPECT_EQ(drives_->notices, (std::vector<Notice>{{u'E', 0, 0}, {u'G', 0, 0}}));
  // A drive that does not open is skipped and still counts.
  drives_->notices.clear();
  drives_->unopenable = {u'G'};
  EXPECT_EQ(module_->NotifyPowerMessage(PBT_APMSUSPEND), static_cast<uint32_t>(TRUE));
  EXPECT_EQ(drives_->notices, (std::vector<Notice>{{u'E', 4, 0}}));
  EXPECT_EQ(module_->powerSequence(), 7u);
}

TEST(ServiceTextTest, UtcOffset) {
  const struct {
    long west;
    bool dst, zoneDst;
    const char* text;
  } cases[] = {
      {-9 * 3600, false, false, "UTC+9:00"}, {5 * 3600, false, true, "UTC-5:00"}, {0, false, false, "UTC+0:00"},
      {-34200, false, false, "UTC+9:30"},    {5 * 3600, true, true, "UTC-4:00"},  {5 * 3600, true, false, "UTC-5:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CYQEServiceModule::FormatUtcOffset(c.west, c.dst, c.zoneDst), c.text) << c.west;
  }
}

TEST(ServiceTextTest, UtilityCommandLines) {
  EXPECT_EQ(UtilityCommandLine(0), u"JOVUtility.exe CreateUtilityWithLocalSystemUser LangID=0x0");
  EXPECT_EQ(UtilityCommandLine(0x804), u"JOVUtility.exe CreateUtilityWithLocalSystemUser LangID=0x804");
}

TEST(ServiceRegistrationTest, RegisteringTwiceKeepsOneDependency) {
  jov::testing::TempMachine machine;
  ASSERT_EQ(CYQEServiceModule::RegisterAppId(true, "/opt/jov/JOVService"), S_OK);
  ASSERT_EQ(CYQEServiceModule::RegisterAppId(true, "/opt/jov/JOVService"), S_OK);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\Zarv Velarion Service", 0,
                          KEY_READ, &key),
            ERROR_SUCCESS);
  char16_t list[64] = {};
  DWORD size = sizeof list, type = 0, value = 0, valueSize = sizeof value;
  ASSERT_EQ(RegQueryValueExW(key, u"DependOnService", nullptr, &type, reinterpret_cast<LPBYTE>(list), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(list, size / 2), std::u16string(u"RPCSS\0jovudfs\0\0", 15));
  ASSERT_EQ(RegQueryValueExW(key, u"Type", nullptr, nullptr, reinterpret_cast<LPBYTE>(&value), &valueSize),
            ERROR_SUCCESS);
  EXPECT_EQ(value, 0x110u);
  ASSERT_EQ(RegQueryValueExW(key, u"Start", nullptr, nullptr, reinterpret_cast<LPBYTE>(&value), &valueSize),
            ERROR_SUCCESS);
  EXPECT_EQ(value, 2u);
  RegCloseKey(key);
  EXPECT_EQ(ServiceFolder(), std::filesystem::path("/opt/jov"));
  EXPECT_EQ(FolderOfImagePath(u"\"C:\\opt\\jov\\JOVService.exe\""), std::filesystem::path("/opt/jov"));
  EXPECT_EQ(FolderOfImagePath(u"JOVService"), std::filesystem::path());
  EXPECT_EQ(CYQEServiceModule::UnregisterAppId(), S_OK);
  EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\Zarv Velarion Service", 0,
                          KEY_READ, &key),
            ERROR_SUCCESS);
}

TEST(DiskPartTest, VolumeLines) {
  const struct {
    const char* line;
    bool volume;
    int number;
    char letter;
    const char* label;
    const char* fs;
  } cases[] = {
      {"  Volume 0     E   CARTRIDGE1   JOVUD  Removable    100 MB  Healthy", true, 0, 'E', "CARTRIDGE1 ", "JOVUD"},
      {"  Volume 12    C                NTFS   Partition    251 GB  Healthy", true, 12, 'C', "           ", "NTFS "},
      {"  Volume 3                      FAT32  Partition    100 MB  Healthy    System", false, 0, 0, "", ""},
      {"  Volume ###  Ltr  Label        Fs     Type        Size     Status     Info", false, 0, 0, "", ""},
      {"Leaving DiskPart...", false, 0, 0, "", ""},
  };
  for (const auto& c : cases) {
    DiskPartVolume volume;
    ASSERT_EQ(ParseDiskPartLine(c.line, &volume), c.volume) << c.line;
    if (!c.volume) continue;
    EXPECT_EQ(volume.number, c.number);
    EXPECT_EQ(volume.letter, c.letter);
    EXPECT_EQ(volume.label, c.label);
    EXPECT_EQ(volume.fileSystem, c.fs);
  }
}

TEST(DiskPartTest, ListingLinesFromTheDrivesAndDiskpart) {
  std::map<char, DiskMapEntry> map;
  map['C'].productId = "SSD";
  map['C'].disks = {0};
  map['E'].productId = "CARTRIDGE DRIVE";
  map['E'].disks = {1, 2};
  map['F'].productId = "OTHER";
  ApplyDiskPartOutput({"  Volume 0     C                NTFS   Partition    251 GB  Healthy",
                       "  Volume 1     E   ARCHIVE01    JOVUD  Removable   3013 GB  Healthy",
                       "  Volume 2     G   LOST         JOVUD  Removable   3013 GB  Healthy",
                       "  Volume 3                      FAT32  Partition    100 MB  Healthy"},
                      &map);
  std::vector<std::string> lines;
  for (const auto& [letter, entry] : map) lines.push_back(DiskListingLine(letter, entry));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "DiskInformation : SSD : C:\\ : DiskNumber0 : VolumeNumber0",
                       "DiskInformation : CARTRIDGE DRIVE : E:\\ : DiskNumber1,2 : VolumeNumber1 : ARCHIVE01  ",
                       "DiskInformation : OTHER : F:\\ : DiskNumber",
                   }));
}

TEST(DiskPartTest, OutputChunksMakeWholeLines) {
  std::vector<std::string> lines;
  bool provisional = false;
  AppendOutput("first\r\nsec", &lines, &provisional);
  AppendOutput("ond\r", &lines, &provisional);
  AppendOutput("\nthird", &lines, &provisional);
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", "third"}));
  AppendOutput("\r\n\r\n", &lines, &provisional);
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", "third", ""}));
}

}  // namespace
