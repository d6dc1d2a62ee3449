// Test support of the host's tests and benchmarks: the machine's drive C: and the driver's settings,
// drive units, and cartridges whose disc 0 carries a volume this system formatted, with files in its root.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/dos_path.h"
#include "emu/cartridge.h"
#include "emu/drive.h"
#include "mount/mount_checks.h"
#include "registry/store.h"
#include "registry/winreg.h"
#include "testing/formatted_cartridge.h"

// Drive C: in the machine root's folder c/, with the driver's cache folders (and the volume check's) and
// their settings, as scripts/machine-setup.sh writes them; throws when the registry store refuses them.
inline void PrepareDriveAndSettings(const std::filesystem::path& root) {
  std::filesystem::create_directories(root / "c" / "fscache");
  std::filesystem::create_directories(root / "c" / "cache" / "LocalCacheFile");
  std::filesystem::create_directories(root / "c" / "efe");
  jov::SetDriveRoot(u'C', root / "c");
  jov::registry::Key key;
  bool ok = jov::registry::CreateKey(RWKFS_DRIVER_KEY, &key) == STATUS_SUCCESS;
  for (const auto& [name, value] : {std::pair<std::u16string, std::u16string>{u"FsCacheFilePath", u"C:\\fscache"},
                                    {u"LocalCacheFilePath", u"C:\\cache\\LocalCacheFile"},
                                    {u"EFECacheFilePath", u"C:\\efe"}}) {
    ok = ok && key.SetValue(name, REG_SZ, value.c_str(), (value.size() + 1) * sizeof(WCHAR)) == STATUS_SUCCESS;
  }
  for (const auto& [name, value] : {std::pair<std::u16string, DWORD>{u"LmtFsCchTtlBlks", 100000},
                                    {u"LmtFsCchFileNum", 100}}) {
    ok = ok && key.SetValue(name, REG_DWORD, &value, sizeof(value)) == STATUS_SUCCESS;
  }
  // No service manages these drives: the filter does not hold opens back waiting for a session.
  jov::registry::Key filter;
  const DWORD noWait = 0;
  ok = ok &&
       jov::registry::CreateKey(u"\\Registry\\Machine\\Software\\Wow6432Node\\Zarv Corporation\\Velarion Software\\jovmf",
                                &filter) == STATUS_SUCCESS &&
       filter.SetValue(u"SessionWaitSeconds", REG_DWORD, &noWait, sizeof(noWait)) == STATUS_SUCCESS;
  if (!ok) throw std::runtime_error("the driver's settings were not stored");
}

// The settings of the minifilter, the service and the writer handler: their logs in C:\logs (lines up to
// `level`), the handler's local cache in C:\cache\LocalCache and off (the writer would otherwise keep a
// copy of the head of every file a test writes), and the kernel logs of the minifilter and of the file
// system in C:\logs too; throws when the registry store refuses them.
inline void PrepareLogAndCacheSettings(const std::filesystem::path& root, DWORD level) {
  std::filesystem::create_directories(root / "c" / "logs");
  auto text = [](HKEY key, const char16_t* name, const std::u16string& value) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))) == ERROR_SUCCESS;
  };
  auto number = [](HKEY key, const char16_t* name, DWORD value) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) == ERROR_SUCCESS;
  };
  bool ok = true;
  for (const char16_t* path : {u"SOFTWARE\\Wow6432Node\\Zarv Corporation\\Velarion Software\\jovmf",
                               u"SOFTWARE\\Zarv Corporation\\Velarion Software\\jovsvc"}) {
    HKEY key = nullptr;
    ok = ok && RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
                   ERROR_SUCCESS;
    if (!key) continue;
    ok = ok && number(key, u"LogLevel", level) && text(key, u"LogFolder", u"C:\\logs") &&
         text(key, u"LocalCacheFilePath", u"C:\\cache\\LocalCache") && number(key, u"DisableLocalCache", 1);
    RegCloseKey(key);
  }
  for (const char16_t* name : {u"jovmf", u"jovudfsr"}) {
    jov::registry::Key key;
    const DWORD kernelLevel = 3, files = 2;
    const std::u16string folder = u"C:\\logs";
    ok = ok &&
         jov::registry::CreateKey(
             u"\\Registry\\Machine\\Software\\Wow6432Node\\Zarv Corporation\\Velarion Software\\" +
                 std::u16string(name),
             &key) == STATUS_SUCCESS &&
         key.SetValue(u"LogLevel", REG_DWORD, &kernelLevel, sizeof(kernelLevel)) == STATUS_SUCCESS &&
         key.SetValue(u"MaxLogFileNum", REG_DWORD, &files, sizeof(files)) == STATUS_SUCCESS &&
         key.SetValue(u"LogFolder", REG_SZ, folder.c_str(), (folder.size() + 1) * sizeof(WCHAR)) == STATUS_SUCCESS;
  }
  if (!ok) throw std::runtime_error("the log and cache settings were not stored");
}

// A drive unit of the type (12 unless said) holding the cartridge, the disc of `slot` in the drive.
inline void MakeUnit(const std::string& name, const std::string& serial, const std::string& cartridge,
                     uint32_t driveType = 12, int slot = 0) {
  jov::emu::UnitConfig unit;
  unit.name = name;
  unit.driveType = driveType;
  unit.serial = serial;
  unit.cartridge = cartridge;
  unit.slot = slot;
  jov::emu::WriteUnitConfig(unit);
}

// A cartridge carrying the formatted volume on disc 0, with the files in its root (their entries in
// the metadata file's free sectors from sector 6 on, their data in whole clusters of the partition).
inline void MakeFilesCartridge(const std::string& name,
                               const std::vector<std::pair<std::u16string, std::string>>& files = {}) {
  using namespace formatted;
  Volume volume;
  auto sectors = volume.Sectors();
  if (!files.empty()) {
    // Each metadata sector lies in both copies of the metadata file.
    auto put = [&](uint32_t rsn, Bytes bytes) {
      bytes.resize((bytes.size() + kSector - 1) / kSector * kSector, 0);
      for (uint32_t run : {kMainRun, kMirrorRun}) {
        std::copy(bytes.begin(), bytes.end(), sectors[kPartitionStart + run].begin() + rsn * kSector);
      }
    };
    Bytes fids = ParentFid(kRootRsn, kRootFidsRsn);
    uint32_t entry = 6;
    uint32_t data = 1024;  // partition blocks, in whole 32-sector clusters
    uint32_t uniqueId = 16;
    for (const auto& [fileName, content] : files) {
      fids = Concat({fids, NamedFid(fileName, entry, uniqueId, 0, kRootFidsRsn)});
      put(entry, DataFile(content.size(), uniqueId++, data).Build(entry));
      sectors[kPartitionStart + data] = Block(Bytes(content.begin(), content.end()));
      data += static_cast<uint32_t>(Block(Bytes(content.begin(), content.end())).size() / kSector);
      ++entry;
    }
    Efe root;
    root.fileType = kTypeDirectory;
    root.informationLength = root.objectSize = fids.size();
    root.allocationDescriptors = ShortAd(static_cast<uint32_t>(fids.size()), kRootFidsRsn);
    put(kRootRsn, root.Build(kRootRsn));
    put(kRootFidsRsn, fids);
  }
  const auto path = jov::emu::CartridgePath(name);
  jov::emu::Cartridge::Create(path, *jov::emu::FindMedium(0xF1), "SN-" + name);
  jov::emu::Cartridge cartridge(path);
  const auto record = FormatRecord(kPartitionStart + kMetaFeRsn, volume.slot);
  LayCartridge(cartridge, volume, record, sectors);
  cartridge.SaveMemory();
}
