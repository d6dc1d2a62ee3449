// The per-file write engine against plain direct writes, on one machine booted in this process:
//   - 1 GiB through the engine to the emulated unit in 32 MiB buffers, parity on, new write mode
//     (error window 0x9000) and the driver's default write policy;
//   - the same in old write mode with verification on write;
//   - dd of the same bytes with oflag=direct bs=1M into the folder that holds the cartridge.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "BLXKKZE/Common/YmfsCtrlVolume/OBase.h"
#include "BLXKKZE/Common/YmfsCtrlVolume/YmfsCtrlVolume.h"
#include "BLXKKZE/CorlithFileIO/Buffer/BufferUserData.h"
#include "BLXKKZE/CorlithFileIO/Parity/ParityConstant.h"
#include "BLXKKZE/CorlithFileIO/USBManager.h"
#include "BLXKKZE/CorlithFileIO/WriterThread/UserDataFileIOImpl.h"
#include "emu/drive.h"
#include "bench_machine.h"

namespace {

using CorlithFileIO::BufferUserData;
using CorlithFileIO::UserDataFileIOImpl;
using CorlithFileIO::YMFSFile;

constexpr uint64_t kTotal = uint64_t{1} << 30;
constexpr uint32_t kBuffer = 32u << 20;

void Check(bool ok) {
  if (!ok) std::abort();
}

std::vector<uint8_t> Data() {
  std::vector<uint8_t> data(kBuffer);
  std::mt19937_64 random(7);
  for (size_t i = 0; i + 8 <= data.size(); i += 8) {
    const uint64_t word = random();
    std::memcpy(&data[i], &word, 8);
  }
  return data;
}

// unit0 holding an empty formatted cartridge as E:, with the given error reporting window.
class EngineMachine : public BenchMachine {
 public:
  explicit EngineMachine(uint32_t window)
      : BenchMachine([window] {
          MakeFilesCartridge("f0");
          MakeUnit("unit0", "ZV000042", "f0");
          jov::emu::UnitConfig config = jov::emu::ReadUnitConfig("unit0");
          config.errorReportingWindow = window;
          jov::emu::WriteUnitConfig(config);
        }, /*withFilter=*/false) {}
};

void WriteThroughEngine(benchmark::State& state, uint32_t window, bool verify) {
  const std::vector<uint8_t> data = Data();
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto machine = std::make_unique<EngineMachine>(window);
    YmfsCtrlVolume::forgetWritePolicy();
    YmfsCtrlVolume::setVolumeParameters(3, verify, 0, u"", false, 1, 0, 0, true);
    auto base = std::make_shared<OBase>(u"E:", OBase::WRITE_MODE_NEW);
    Check(base->good() == 0);
    Ymfs::MountInfo info;
    Check(base->getYmfsCtrlVolume().getVolumeMountInformation(&info) == 0);
    USBManager::setupRubForMedium(info.mediumType);
    const auto s = YmfsCtrlVolume::settings();
    const auto g = ParityConstant::setupParityConstant(s.writeClusterBlocks, s.parityInClusterBlocks,
                                                       USBManager::getBlockNumOfRub(), YmfsCtrlVolume::isGEN3Media());
    const std::u16string name = u"E:\\$\\bench" + std::u16string(1, u'a' + n++ % 26);
    auto body = std::make_shared<YMFSFile>();
    Check(body->createFile(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_FLAG_NO_BUFFERING, nullptr));
    Check(body->customizeFileSetting());
    auto parity = std::make_shared<YMFSFile>();
    Check(parity->createFile(name + u":" + ParityConstant::streamName(g.totalSymbols, g.dataSymbols),
                             GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_FLAG_NO_BUFFERING, nullptr));
    Check(parity->customizeFileSetting());
    auto engine = std::make_shared<UserDataFileIOImpl>(u"E:", 0, base, true);
    Check(engine->setup(kBuffer) == 0);
    Check(engine->setFile(body, parity) == 0);
    // The front's ring: a buffer is filled again once the engine gave it back.
    std::vector<std::shared_ptr<BufferUserData>> ring;
    for (uint32_t i = 0; i < s.bufferNum; ++i) ring.push_back(std::make_shared<BufferUserData>(data.data(), kBuffer));
    state.ResumeTiming();
    for (uint64_t written = 0, i = 0; written < kTotal; written += kBuffer, ++i) {
      auto& buffer = ring[i % ring.size()];
      while (buffer->isInUse()) std::this_thread::yield();
      uint32_t copied = 0;
      buffer->append(data.data(), kBuffer, &copied);
      buffer->isWhenClose = written + kBuffer == kTotal;
      if (buffer->isWhenClose) {
        Check(engine->flush(buffer) == 0);
      } else {
        engine->write(buffer);
      }
    }
    Check(engine->closeImpl() == 0);
    state.PauseTiming();
    engine.reset();
    body.reset();
    parity.reset();
    base.reset();
    machine.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kTotal));
}

void BM_EngineNewMode(benchmark::State& state) { WriteThroughEngine(state, 0x9000, false); }
void BM_EngineOldModeVerify(benchmark::State& state) { WriteThroughEngine(state, 0, true); }

void BM_DdDirect(benchmark::State& state) {
  EngineMachine machine(0);
  const std::vector<uint8_t> data = Data();
  const auto source = machine.root() / "source.bin";
  {
    std::ofstream out(source, std::ios::binary);
    for (uint64_t written = 0; written < kTotal; written += kBuffer) out.write(reinterpret_cast<const char*>(data.data()), kBuffer);
  }
  const std::string command = "dd if=" + source.string() + " of=" + (machine.root() / "cartridges" / "f0" / "dd.bin").string() +
                              " oflag=direct bs=1M status=none";
  for (auto _ : state) Check(std::system(command.c_str()) == 0);
  state.SetBytesProcessed(state.iterations() * int64_t(kTotal));
}

BENCHMARK(BM_EngineNewMode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_DdDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_EngineOldModeVerify)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
