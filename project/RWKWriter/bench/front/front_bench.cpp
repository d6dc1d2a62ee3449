// The writer front on one machine booted in this process (unit0 holding a formatted cartridge as E:):
//   - 1 GiB through DRULWriter::UserDataWriter::Write in 1 MiB calls, against dd oflag=direct bs=1M of
//     the same bytes into the folder of the cartridge's disc images;
//   - 10,000 files of 4 to 64 KiB through the packed container, its close included, against tar of
//     the same files into that folder (BENCH_PACKED_FILES=<n> writes n files instead).
// Each reports its wall time; the counter "ratio" is the reference's time over the writer's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "BLXKKZE/BLXKKZEAPI/PackedFileIO.h"
#include "RWKWriter/UserDataManagerWrapper.h"
#include "RWKWriter/UserDataWriter.h"
#include "emu/cartridge.h"
#include "bench_machine.h"

namespace {

constexpr size_t kCall = size_t{1} << 20;
constexpr size_t kTotal = size_t{1} << 30;

int PackedFiles() {
  static const int files = [] {
    const char* n = std::getenv("BENCH_PACKED_FILES");
    return n && std::atoi(n) > 0 ? std::atoi(n) : 10000;
  }();
  return files;
}

// The machine with the volume the front set up for packed files.
class FrontMachine : public BenchMachine {
 public:
  FrontMachine()
      : BenchMachine([] {
          MakeFilesCartridge("f0");
          MakeUnit("unit0", "ZV000042", "f0");
        }, /*withFilter=*/false) {
    _Volume_Param p;
    p.disableLocalCache = true;
    p.pckdWrtMaxFNum = static_cast<uint32_t>(PackedFiles()) + 1;
    p.pckdWrtEndSects = 0x10000000;
    DRULWriter::CreateVolume(u"E:", p);
  }
  // The folder of the cartridge's disc images: the reference writes beside them.
  std::filesystem::path discFolder() const { return jov::emu::CartridgePath("f0"); }
};

double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The writer's time as the iteration's, the reference's beside it and their ratio.
void Report(benchmark::State& state, double writer, const char* reference, double seconds) {
  state.SetIterationTime(writer);
  state.counters["writer_s"] = writer;
  state.counters[reference] = seconds;
  state.counters["ratio"] = seconds / writer;
}

void Run(const std::string& command) {
  if (std::system(command.c_str()) != 0) std::abort();
}

void BM_FrontWriteAgainstDd(benchmark::State& state) {
  FrontMachine machine;
  std::vector<uint8_t> data(kCall);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + 7);
  const auto source = machine.discFolder() / "source.bin";
  {
    std::ofstream out(source, std::ios::binary);
    for (size_t done = 0; done < kTotal; done += kCall) out.write(reinterpret_cast<const char*>(data.data()), kCall);
  }
  int round = 0;
  for (auto _ : state) {
    const std::u16string name = u"big" + std::u16string(1, u'a' + round++);
    const double writer = Seconds([&] {
      auto file = DRULWriter::UserDataWriter::createFile(u"E:", name, GENERIC_WRITE, 0, nullptr, 2, 0, nullptr);
      for (size_t done = 0; done < kTotal; done += kCall) {
        uint32_t n = 0;
        file->Write(data.data(), kCall, n);
      }
      file->Close(false);
    });
    const auto target = machine.discFolder() / "dd.bin";
    const double dd = Seconds([&] {
      Run("dd if=" + source.string() + " of=" + target.string() + " oflag=direct bs=1M status=none");
    });
    std::filesystem::remove(target);
    Report(state, writer, "dd_s", dd);
  }
  std::filesystem::remove(source);
}
BENCHMARK(BM_FrontWriteAgainstDd)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_PackedFilesAgainstTar(benchmark::State& state) {
  FrontMachine machine;
  const auto folder = machine.discFolder() / "files";
  std::filesystem::create_directories(folder);
  const int count = PackedFiles();
  std::vector<std::vector<uint8_t>> files(count);
  for (int i = 0; i < count; ++i) {
    files[i].assign(4096 + static_cast<size_t>(i * 7919) % (60 * 1024), static_cast<uint8_t>(i));
    std::ofstream(folder / ("f" + std::to_string(i)), std::ios::binary)
        .write(reinterpret_cast<const char*>(files[i].data()), static_cast<std::streamsize>(files[i].size()));
  }
  for (auto _ : state) {
    const double writer = Seconds([&] {
      for (int i = 0; i < count; ++i) {
        std::u16string name = u"p";
        for (char c : std::to_string(i)) name += static_cast<char16_t>(c);
        auto file = DRULWriter::UserDataWriter::createFile(u"E:", name, GENERIC_WRITE, 0, nullptr, 2, 0, nullptr);
        if (i == 0) {
          _DRUL_FILE_INFORMATION_FOR_SET set{DRUL_VALID_FILE_ATTRIBUTES, DRUL_CONTROL_PACKED_WRITE_START, 0, 0, 0};
          file->SetFileInformation(set);
        }
        uint32_t n = 0;
        file->Write(files[i].data(), static_cast<uint32_t>(files[i].size()), n);
        file->Close(false);
      }
      try {
        DRULWriter::FlushVolumeBuffers(u"E:");
      } catch (const DRULWriterException&) {
        // A driver that does not rebuild allocations yet still has the container written and closed.
      }
    });
    const auto target = machine.discFolder() / "files.tar";
    const double tar = Seconds([&] {
      Run("tar -cf " + target.string() + " -C " + folder.string() + " . && sync " + target.string());
    });
    std::filesystem::remove(target);
    Report(state, writer, "tar_s", tar);
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_PackedFilesAgainstTar)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
