// The minifilter's entry, settings, attach rules and drive checks, in a machine of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "jovmf.h"
#include "kernel/zw.h"
#include "registry/store.h"
#include "storage/control_codes.h"
#include "testsupport/temp_machine.h"

using namespace jov::jovmf;

namespace {

int g_jovudfsrLoads = 0;
NTSTATUS FakeJovudfsr(PDRIVER_OBJECT, PUNICODE_STRING) {
  ++g_jovudfsrLoads;
  return STATUS_SUCCESS;
}

class JovmfEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    jov::kernel::RegisterDriverEntry(u"jovmf", DrulmfDriverEntry, jov::kernel::DriverKind::Driver);
    jov::kernel::RegisterDriverEntry(u"jovudfsr", FakeJovudfsr, jov::kernel::DriverKind::FileSystem);
    g_jovudfsrLoads = 0;
  }
  void TearDown() override {
    if (Globals.FilterHandle) ASSERT_EQ(jov::fltmgr::UnloadFilter(Globals.FilterHandle, true), STATUS_SUCCESS);
    for (auto name : {u"\\Driver\\jovmf", u"\\FileSystem\\jovudfsr"}) {
      if (PDRIVER_OBJECT driver = jov::kernel::FindDriver(name)) jov::kernel::UnloadDriver(driver);
    }
    jov::kernel::UnregisterDriverEntry(u"jovmf");
    jov::kernel::UnregisterDriverEntry(u"jovudfsr");
  }
  NTSTATUS Load() {
    UNICODE_STRING service = jov::MakeUnicodeString(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\jovmf");
    return ZwLoadDriver(&service);
  }
  void SetValue(const std::u16string& key, const std::u16string& name, ULONG type, const void* data, ULONG size) {
    jov::registry::Key handle;
    ASSERT_EQ(jov::registry::CreateKey(key, &handle), STATUS_SUCCESS);
    ASSERT_EQ(handle.SetValue(name, type, data, size), STATUS_SUCCESS);
  }
  static constexpr char16_t kJovmfKey[] =
      u"\\Registry\\Machine\\Software\\Wow6432Node\\Zarv Corporation\\Velarion Software\\jovmf";

  jov::testing::TempMachine machine_;
};

TEST_F(JovmfEntryTest, EntryLoadsTheCartridgeDriverAndFiltersThoughOtherDriversAreAbsent) {
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  EXPECT_EQ(g_jovudfsrLoads, 1);
  EXPECT_NE(Globals.FilterHandle, nullptr);
  EXPECT_EQ(Globals.PortNameRollingChar, u'0');
  EXPECT_EQ(Globals.LockControlEnabled, 1);
}

TEST_F(JovmfEntryTest, UnloadIsRefusedWhileAnInstanceIsAttachedUnlessMandatory) {
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  Globals.InstanceCount = 1;
  EXPECT_EQ(DrulmfUnload(0), STATUS_FLT_DO_NOT_DETACH);
  EXPECT_NE(Globals.FilterHandle, nullptr);
  Globals.InstanceCount = 0;
  EXPECT_EQ(jov::fltmgr::UnloadFilter(Globals.FilterHandle, false), STATUS_SUCCESS);
  EXPECT_EQ(Globals.FilterHandle, nullptr);
}

TEST_F(JovmfEntryTest, RegistryValueTakesAtMostFourBytesWhateverTheType) {
  ULONG value = 7;
  EXPECT_EQ(GetRegistryValue(4, u"LogLevel", &value), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(value, 0u);
  EXPECT_FALSE(NT_SUCCESS(GetRegistryValue(kPathJovmf, u"CrashOnSignalDevice", &value)));  // no key
  const UCHAR two[] = {0x34, 0x12};
  SetValue(kJovmfKey, u"Two", REG_BINARY, two, sizeof(two));
  const UCHAR six[] = {1, 2, 3, 4, 5, 6};
  SetValue(kJovmfKey, u"Six", REG_BINARY, six, sizeof(six));
  std::u16string longText(400, u'x');  // past the first buffer: the query grows it
  SetValue(kJovmfKey, u"Long", REG_SZ, longText.c_str(), (longText.size() + 1) * 2);
  value = 0xFFFFFFFF;
  EXPECT_EQ(GetRegistryValue(kPathJovmf, u"Two", &value), STATUS_SUCCESS);
  EXPECT_EQ(value, 0x1234u);
  EXPECT_EQ(GetRegistryValue(kPathJovmf, u"Six", &value), STATUS_SUCCESS);
  EXPECT_EQ(value, 0x04030201u);
  EXPECT_EQ(GetRegistryValue(kPathJovmf, u"Long", &value), STATUS_SUCCESS);
  EXPECT_EQ(value, 0x00780078u);
}

// Refusals that the rules make before the volume is looked at.
TEST_F(JovmfEntryTest, AttachRulesRefuseOtherDevicesFileSystemsAndManualAttachment) {
  const ULONG one = 1;
  SetValue(kJovmfKey, u"CrashOnSignalDevice", REG_DWORD, &one, sizeof(one));
  struct Case {
    DEVICE_TYPE device;
    FLT_FILESYSTEM_TYPE fs;
    ULONG flags;
  };
  const Case refused[] = {
      {FILE_DEVICE_NETWORK_FILE_SYSTEM, FLT_FSTYPE_UNKNOWN, FLTFL_INSTANCE_SETUP_NEWLY_MOUNTED_VOLUME},
      {FILE_DEVICE_DISK_FILE_SYSTEM, FLT_FSTYPE_NTFS, FLTFL_INSTANCE_SETUP_NEWLY_MOUNTED_VOLUME},
      {FILE_DEVICE_CD_ROM_FILE_SYSTEM, FLT_FSTYPE_CDFS, FLTFL_INSTANCE_SETUP_NEWLY_MOUNTED_VOLUME},
      {FILE_DEVICE_CD_ROM_FILE_SYSTEM, FLT_FSTYPE_FAT, FLTFL_INSTANCE_SETUP_NEWLY_MOUNTED_VOLUME},  // FAT on CD-ROM
      {FILE_DEVICE_DISK_FILE_SYSTEM, FLT_FSTYPE_UNKNOWN, FLTFL_INSTANCE_SETUP_MANUAL_ATTACHMENT},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(DrulmfInstanceSetup(nullptr, c.flags, c.device, c.fs), STATUS_FLT_DO_NOT_ATTACH)
        << c.device << " " << c.fs << " " << c.flags;
  }
  for (ULONG value : {0u, 2u}) {
    SetValue(kJovmfKey, u"CrashOnSignalDevice", REG_DWORD, &value, sizeof(value));
    EXPECT_EQ(DrulmfInstanceSetup(nullptr, FLTFL_INSTANCE_SETUP_NEWLY_MOUNTED_VOLUME, FILE_DEVICE_DISK_FILE_SYSTEM,
                                  FLT_FSTYPE_FAT),
              STATUS_FLT_DO_NOT_ATTACH);
  }
}

std::u16string MakeName(const std::u16string& volume, NTSTATUS* status = nullptr) {
  std::u16string text = volume;
  UNICODE_STRING name = jov::MakeUnicodeString(text);
  UNICODE_STRING port{};
  NTSTATUS s = GeneratePortName(&name, &port);
  if (status) *status = s;
  std::u16string result = NT_SUCCESS(s) ? std::u16string(reinterpret_cast<char16_t*>(port.Buffer), port.Length / 2) : u"";
  DrulmfFreeUnicodeString(&port);
  return result;
}

TEST_F(JovmfEntryTest, PortNamesTakeTheVolumesTailAndTheRollingCharacter) {
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  struct Case {
    std::u16string volume;
    std::u16string tail;
  };
  for (const Case& c : {Case{u"\\Device\\CdRom0", u"om00"}, Case{u"\\Device\\Harddisk1\\DR1", u"sk11"},
                        Case{u"\\Device\\X", u"e\\X2"}}) {
    const std::u16string name = MakeName(c.volume);
    ASSERT_EQ(name.size(), 40u) << jov::Utf16ToUtf8(name);
    EXPECT_EQ(name.substr(0, 28), kPortNamePrefix);
    EXPECT_EQ(name.substr(36), c.tail);
  }
  NTSTATUS status = STATUS_SUCCESS;
  EXPECT_EQ(MakeName(u"\\D", &status), u"");
  EXPECT_FALSE(NT_SUCCESS(status));

  // "0"-"9", "a"-"z", "A"-"Z": the 63rd name after load starts over.
  jov::jovmf::ResetPortTables();
  Globals.PortNameRollingChar = u'0';
  std::u16string rolled;
  for (int i = 0; i < 63; ++i) rolled += MakeName(u"\\Device\\CdRom" + std::u16string(1, u'A' + i % 20))[39];
  EXPECT_EQ(rolled, u"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0");
}

TEST_F(JovmfEntryTest, SameSecondAndTailGetsADuplicateSuffix) {
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  // Two names in one second with the same rolling character; retried when the second turned between.
  for (int attempt = 0; attempt < 5; ++attempt) {
    Globals.PortNameRollingChar = u'7';
    const std::u16string first = MakeName(u"\\Device\\CdRom0");
    Globals.PortNameRollingChar = u'7';
    const std::u16string second = MakeName(u"\\Device\\CdRom0");
    if (first.substr(28, 8) != second.substr(28, 8)) continue;
    EXPECT_EQ(second, first + u"0001");
    Globals.PortNameRollingChar = u'7';
    EXPECT_EQ(MakeName(u"\\Device\\CdRom0").substr(40), u"0002");
    return;
  }
  FAIL() << "the clock turned a second between every pair";
}

TEST_F(JovmfEntryTest, IconFolderUpTo484BytesAndTheDrivesModelByItsLink) {
  const std::u16string settings = u"\\Registry\\Machine\\Software\\Wow6432Node\\Zarv Corporation\\Velarion Software\\Settings";
  EXPECT_FALSE(DrulmfLoadIconFolder());  // no value
  const std::u16string folder242 = u"C:\\icons\\" + std::u16string(241 - 9, u'i') + u"\\";
  ASSERT_EQ(folder242.size(), 242u);  // 484 bytes
  for (const auto& [folder, usable] : {std::pair{folder242, true}, std::pair{folder242 + u"x", false}}) {
    SetValue(settings, u"IconFolder", REG_SZ, folder.c_str(), (folder.size() + 1) * 2);
    EXPECT_EQ(DrulmfLoadIconFolder(), usable) << folder.size();
  }
  const std::u16string folder = u"C:\\icons\\";
  SetValue(settings, u"IconFolder", REG_SZ, folder.c_str(), (folder.size() + 1) * 2);
  ASSERT_TRUE(DrulmfLoadIconFolder());
  DriveIcons icons;
  ASSERT_TRUE(DrulmfMatchDriveModel(u"\\??\\scsi#optical&ven_zarv&prod_vmt-k310f#4&1234&0&000100#{53f56307}", &icons));
  EXPECT_EQ(icons.label, u"VMT-K310F");
  EXPECT_EQ(icons.loadedIcon, u"C:\\icons\\VMT-K12F_disc.ico");
  EXPECT_EQ(icons.noMediaIcon, u"C:\\icons\\VMT-K12F.ico");
  ASSERT_TRUE(DrulmfMatchDriveModel(u"\\??\\USB#Vid_3A5C&Pid_0111#ZV000042#{a5dcbf10}", &icons));
  EXPECT_EQ(icons.label, u"VMT-K11U");
  EXPECT_FALSE(DrulmfMatchDriveModel(u"\\??\\USB#Vid_3A5C&Pid_0999#x", &icons));

  // A label already there stays; the missing icons are added.
  const std::u16string hardware = u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\TestDrive\\Device Parameters";
  const std::u16string label = u"MY DRIVE";
  SetValue(hardware, u"Label", REG_SZ, label.c_str(), (label.size() + 1) * 2);
  UNICODE_STRING keyName = jov::MakeUnicodeString(const_cast<std::u16string&>(hardware));
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &keyName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE key = nullptr;
  ASSERT_EQ(ZwOpenKey(&key, KEY_READ | KEY_WRITE, &attributes), STATUS_SUCCESS);
  EXPECT_TRUE(DrulmfSetDriveIcons(key, icons));
  auto read = [&](const char16_t* name) {
    UNICODE_STRING value = jov::MakeUnicodeString(name);
    alignas(8) UCHAR buffer[600] = {};
    ULONG returned = 0;
    EXPECT_EQ(ZwQueryValueKey(key, &value, KeyValuePartialInformation, buffer, sizeof(buffer), &returned), STATUS_SUCCESS);
    auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer);
    return std::pair{info->Type, std::u16string(reinterpret_cast<char16_t*>(info->Data), info->DataLength / 2)};
  };
  EXPECT_EQ(read(u"Label").second, label + u'\0');
  EXPECT_EQ(read(u"Icons"), (std::pair<ULONG, std::u16string>{REG_MULTI_SZ, icons.loadedIcon + u'\0'}));
  EXPECT_EQ(read(u"NoMediaIcons").second, icons.noMediaIcon + u'\0');
  ZwClose(key);
}

std::string Match(const std::string& product, ULONG cut = 0) {
  std::vector<UCHAR> descriptor(132, 0);
  STORAGE_DEVICE_DESCRIPTOR header{};
  header.ProductIdOffset = 60;
  std::memcpy(descriptor.data(), &header, sizeof(header));
  std::memcpy(descriptor.data() + 60, product.data(), product.size());
  return MatchProductId(descriptor.data(), cut ? cut : static_cast<ULONG>(descriptor.size()));
}

TEST(JovmfDriveChecks, ProductIdsMatchTheirRowsPrefixInOrder) {
  EXPECT_EQ(Match("VMT-K210U       "), "VMT-K210U");
  EXPECT_EQ(Match("VLT-K410FX"), "VLT-K410F");  // nine characters, further ones ignored
  EXPECT_EQ(Match("VMT-K12F  "), "VMT-K12F");
  EXPECT_EQ(Match("YQE-T2XYZ"), "YQE-T2");
  EXPECT_EQ(Match("VMT-K1"), "");        // shares six characters with an eight-character id only
  EXPECT_EQ(Match("VMT-K410U"), "");
  EXPECT_EQ(Match("VMT-K210U", 64), "VMT-");  // a short answer compares the bytes it holds
  EXPECT_EQ(Match("VMT-K210U", 60), "");      // the id lies outside the answer
  EXPECT_EQ(MatchProductId(nullptr, 0), "");
}

TEST(JovmfDriveChecks, DriverAndFileSystemNames) {
  struct Case {
    const char16_t* name;
    int kind;
  };
  for (const Case& c : {Case{u"\\FileSystem\\jovudfsr", 3}, Case{u"\\FileSystem\\udfs", 0},
                        Case{u"\\FileSystem\\meiudf", 0}, Case{u"\\FileSystem\\JOVUDFSR", -1},
                        Case{u"\\FileSystem\\jovudfsrx", -1}, Case{u"\\FileSystem\\Ntfs", -1}}) {
    UNICODE_STRING name = jov::MakeUnicodeString(c.name);
    EXPECT_EQ(DriverKindOf(&name), c.kind) << jov::Utf16ToUtf8(c.name);
  }
  for (auto name : {u"UDF", u"JOVUDFS", u"JOVUDFSR", u"UDFFS25", u"JOV"}) EXPECT_TRUE(FileSystemNameAccepted(name));
  for (auto name : {u"NTFS", u"UDFX", u"", u"JOVUDFSRX"}) EXPECT_FALSE(FileSystemNameAccepted(name));
}

}  // namespace
