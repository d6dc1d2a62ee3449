// The engine's start and end with four drives holding cartridges (JOVExplorerEngine::initialize up
// to the end of threadEnd and terminate) against opening each volume directly and reading its mount
// record and label with LibDriveImpl, in the same run.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cstdlib>
#include <string>

#include "JOVExplorerEngine.h"
#include "LibDriveImpl.h"
#include "engine_machine.h"

namespace {

constexpr char16_t kLetters[] = u"EFGH";

void Check(bool ok) {
  if (!ok) std::abort();
}

void BM_EngineStartAndEnd(benchmark::State& state) {
  EngineMachine::Shared();
  for (auto _ : state) {
    JOVExplorerEngine::initialize();
    Check(JOVExplorerEngine::getJOVExplorerEngine()->getDriveList().size() == 4);
    JOVExplorerEngine::threadEnd();
    JOVExplorerEngine::terminate();
  }
}
BENCHMARK(BM_EngineStartAndEnd)->Unit(benchmark::kMillisecond);

void BM_VolumesReadDirectly(benchmark::State& state) {
  EngineMachine::Shared();
  LibDriveImpl drive;
  for (auto _ : state) {
    for (char16_t letter : std::u16string(kLetters)) {
      const std::u16string root{letter, u':'};
      HANDLE volume = INVALID_HANDLE_VALUE;
      Check(drive.openVolume(root, false, &volume, false));
      LibDriveIf::RWKFS_MOUNT_INFORMATION record{};
      Check(drive.getMountInformation(&volume, record));
      drive.closeVolume(&volume);
      WCHAR label[64] = {};
      Check(GetVolumeInformationW((root + u"\\").c_str(), label, 64, nullptr, nullptr, nullptr, nullptr, 0));
    }
  }
}
BENCHMARK(BM_VolumesReadDirectly)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
