// The I/O manager's file-system path: 10,000 rounds of open, 4 KiB read and close of a file on the toy
// file system through its drive letter (device-path open, create IRP, fast-I/O read, cleanup and
// close IRPs), against the same rounds on a local file through the host-file Zw calls.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "base/dos_path.h"
#include "kernel/kernel.h"
#include "testsupport/temp_machine.h"
#include "toy_fs.h"

namespace {

constexpr int kRounds = 10000;

void Check(bool ok) {
  if (!ok) std::abort();
}

void OpenReadClose(std::u16string path, benchmark::State& state) {
  UNICODE_STRING name = jov::MakeUnicodeString(path);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  char buffer[4096];
  for (auto _ : state) {
    for (int i = 0; i < kRounds; ++i) {
      IO_STATUS_BLOCK iosb{};
      HANDLE handle = nullptr;
      Check(NT_SUCCESS(ZwCreateFile(&handle, GENERIC_READ, &attributes, &iosb, nullptr, 0, FILE_SHARE_READ, FILE_OPEN,
                                    FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, nullptr, 0)));
      Check(NT_SUCCESS(ZwReadFile(handle, nullptr, nullptr, nullptr, &iosb, buffer, sizeof buffer, nullptr, nullptr)));
      Check(iosb.Information == sizeof buffer);
      benchmark::DoNotOptimize(buffer[0]);
      ZwClose(handle);
    }
  }
  state.SetItemsProcessed(state.iterations() * kRounds);
}

void BM_ToyVolumeOpenReadClose(benchmark::State& state) {
  jov::testing::TempMachine machine;
  jov::kernel::testing::ToyFileSystem toy(u"ToyBench");
  jov::kernel::testing::ToyDisk disk(u"ToyBenchDisk", u'T');
  OpenReadClose(u"\\??\\T:\\big", state);
}

void BM_LocalFileOpenReadClose(benchmark::State& state) {
  jov::testing::TempMachine machine;
  jov::testing::TempDir folder;
  std::ofstream(folder.path() / "big") << std::string(8192, 'x');
  jov::SetDriveRoot(u'L', folder.path());
  OpenReadClose(u"\\??\\L:\\big", state);
  jov::SetDriveRoot(u'L', {});
}

BENCHMARK(BM_ToyVolumeOpenReadClose)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalFileOpenReadClose)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
