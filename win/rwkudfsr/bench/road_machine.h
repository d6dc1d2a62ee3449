// The machine of the end-to-end benchmarks: drive C:, the driver's registry values, the real driver
// loaded through the kernel's driver table, and a cartridge laid by the benchmark in an emulated unit
// with the letter E:, mounted by the first open of E:\. It brings the mount's stand-ins: include it in
// exactly one source of a benchmark program.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "dispatch/dispatch.h"
#include "registry/store.h"
#include "storage/device.h"
#include "testing/drive_fixture.h"
#include "testing/edited_cartridge.h"
#include "testing/stand_ins_mount.h"
#include "testing/tree_cartridge.h"
#include "testsupport/temp_machine.h"

inline void BenchCheck(bool ok) {
  if (!ok) std::abort();
}

class RoadMachine {
 public:
  // lay: writes the cartridge's discs and memory (the cartridge is closed afterwards).
  explicit RoadMachine(const std::function<void(jov::emu::Cartridge&)>& lay) {
    std::filesystem::create_directories(Drive());
    jov::SetDriveRoot(u'C', Drive());
    jov::registry::Key key;
    BenchCheck(NT_SUCCESS(jov::registry::CreateKey(RWKFS_DRIVER_KEY, &key)));
    for (const auto& [name, value] : {std::pair<std::u16string, std::u16string>{u"FsCacheFilePath", u"C:\\fscache"},
                                      {u"LocalCacheFilePath", u"C:\\cache\\LocalCacheFile"}}) {
      BenchCheck(NT_SUCCESS(key.SetValue(name, REG_SZ, value.c_str(), (value.size() + 1) * sizeof(WCHAR))));
    }
    for (const auto& [name, value] : {std::pair<std::u16string, DWORD>{u"LmtFsCchTtlBlks", 10000000},
                                      {u"LmtFsCchFileNum", 100}}) {
      BenchCheck(NT_SUCCESS(key.SetValue(name, REG_DWORD, &value, sizeof(value))));
    }
    std::filesystem::create_directories(Drive() / "fscache");
    std::filesystem::create_directories(Drive() / "cache" / "LocalCacheFile");

    jov::kernel::RegisterDriverEntry(u"jovudfsr", DriverEntry, jov::kernel::DriverKind::FileSystem);
    UNICODE_STRING service = jov::MakeUnicodeString(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\jovudfsr");
    BenchCheck(ZwLoadDriver(&service) == STATUS_SUCCESS);

    MakeEditedCartridge("bench", 0xF1, lay);
    jov::emu::EmulatedDrive* drive = nullptr;
    MakeUnitForCartridge(0, "bench", 12, 0, &drive, &target_);
    UNICODE_STRING link = jov::MakeUnicodeString(u"\\??\\E:");
    UNICODE_STRING device = jov::MakeUnicodeString(u"\\Device\\CdRom0");
    BenchCheck(IoCreateSymbolicLink(&link, &device) == STATUS_SUCCESS);
  }

  // Opens a path (the first open mounts the volume); a failed open ends the benchmark.
  HANDLE Open(std::u16string path, ULONG options) {
    UNICODE_STRING name = jov::MakeUnicodeString(path);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    IO_STATUS_BLOCK iosb{};
    HANDLE handle = nullptr;
    BenchCheck(ZwCreateFile(&handle, FILE_READ_DATA | FILE_LIST_DIRECTORY | SYNCHRONIZE, &attributes, &iosb, nullptr,
                            0, FILE_SHARE_READ, FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT | options, nullptr,
                            0) == STATUS_SUCCESS);
    return handle;
  }
  std::filesystem::path Root() const { return machine_.root(); }

  // The main of a benchmark program over a machine that lives to the end of the process: the machine's
  // folder goes at the end, and the process ends without tearing the loaded driver down.
  static int Main(int argc, char** argv, RoadMachine* (*machine)()) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (RoadMachine* made = machine()) {
      std::error_code ec;
      std::filesystem::remove_all(made->Root(), ec);
    }
    std::_Exit(0);
  }

 private:
  std::filesystem::path Drive() const { return machine_.root() / "c"; }

  jov::testing::TempMachine machine_;
  PDEVICE_OBJECT target_ = nullptr;
};
