// The port protocol's cost: GET_VOLUME_SIZE_INFORMATION round trips (a program's volume size query)
// and 64 KiB WRITE_FILE commands (a program's 64 KiB write on a served file), the whole road from the
// I/O manager through jovmf to a writer handler that answers at once (a thread of this process, or a
// process of its own through the kernel side's socket), against the same exchange over a plain Unix
// socket between two processes (the request's bytes one way, the reply's bytes back). The ratio
// socket time / port time is what the protocol's road costs.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "jovmf_road_fixture.h"
#include "port_process.h"
#include "scripted_port_client.h"

namespace {

namespace dp = jov::drulport;

constexpr uint32_t kChunk = 65536;

class Road : public JovmfRoadFixture {
 public:
  void TestBody() override {}
  // The writer handler in another process when `apart`, else a thread of this one.
  bool Up(bool apart) {
    SetUp();
    MakeWritableTreeDrive();
    volume_ = OpenVolume(kHandler);
    const std::u16string name = PortName(kHandler, volume_);
    if (apart) {
      const std::filesystem::path socketPath = jov::MachineRoot() / "ports.sock";
      ports_.emplace(socketPath);
      writer_.emplace(std::vector<std::string>{jov::testing::SiblingBinary("jovmf_scripted_writer").string(),
                                               socketPath.string(), jov::Utf16ToUtf8(name), "fast"});
      jov::kernel::ProcessIdentity identity;
      if (writer_->Line() != "connected\n" ||
          jov::kernel::LinuxProcessIdentity(static_cast<ULONG>(writer_->pid()), true, &identity) != STATUS_SUCCESS ||
          Control(identity, volume_, DRULPORTCTL_START_SESSION) != STATUS_SUCCESS) {
        return false;
      }
      return OpenFiles();
    }
    transport_.emplace(kHandler);
    if (!client_.Connect(name)) return false;
    client_.record = false;
    // Answers at once, without the model's work.
    const std::vector<uint8_t> size =
        dp::BuildReply(0, scripted::WriterModel::kSession, 0, dp::RecordBytes(dp::DRUL_PORT_VOLUME_SIZE_REPLY{1 << 30, 1 << 29}));
    client_.SetScript([size](const scripted::Packet& p) {
      if (p.Code() == dp::Code::GET_VOLUME_SIZE_INFORMATION) return scripted::Action{scripted::Action::Replace, size};
      if (p.Code() == dp::Code::WRITE_FILE) {
        std::vector<uint8_t> count(4);
        dp::PutU32(count, 0, p.header.DataSize - 12);
        return scripted::Action{scripted::Action::Replace,
                                dp::BuildReply(0, p.header.SessionHandle, p.header.FileHandle, count)};
      }
      return scripted::Action{};
    });
    client_.Start();
    if (Control(kHandler, volume_, DRULPORTCTL_START_SESSION) != STATUS_SUCCESS) return false;
    return OpenFiles();
  }
  bool OpenFiles() {
    jov::kernel::CallerProcess caller(kProgram);
    return Open(u"\\", &root_, FILE_READ_DATA | SYNCHRONIZE, FILE_SYNCHRONOUS_IO_NONALERT) == STATUS_SUCCESS &&
           Open(u"\\bench.bin", &file_, FILE_READ_DATA | FILE_WRITE_DATA, 0, FILE_OVERWRITE_IF, FILE_SHARE_READ) ==
               STATUS_SUCCESS;
  }
  void Down() {
    client_.Stop();
    transport_.reset();
    TearDown();
    writer_.reset();
    ports_.reset();
  }
  bool VolumeSize() {
    jov::kernel::CallerProcess caller(kProgram);
    FILE_FS_SIZE_INFORMATION size{};
    IO_STATUS_BLOCK iosb{};
    return ZwQueryVolumeInformationFile(root_, &iosb, &size, sizeof(size), FileFsSizeInformation) == STATUS_SUCCESS &&
           size.TotalAllocationUnits.QuadPart == (1 << 30) / 2048;
  }
  bool Write(std::vector<uint8_t>& data) {
    jov::kernel::CallerProcess caller(kProgram);
    IO_STATUS_BLOCK iosb{};
    LARGE_INTEGER at{};
    return ZwWriteFile(file_, nullptr, nullptr, nullptr, &iosb, data.data(), kChunk, &at, nullptr) == STATUS_SUCCESS &&
           iosb.Information == kChunk;
  }

 private:
  static inline const jov::kernel::ProcessIdentity kProgram{4300, u"C:\\apps\\bench.exe", true, true, 30};
  scripted::Client client_;
  std::optional<jov::fltmgr::InProcessFilterTransportScope> transport_;
  std::optional<port_process::PortSocket> ports_;
  std::optional<port_process::Child> writer_;
  HANDLE volume_ = nullptr, root_ = nullptr, file_ = nullptr;
};

void VolumeSizeThroughThePort(benchmark::State& state, bool apart) {
  Road road;
  if (!road.Up(apart)) {
    state.SkipWithError("set-up failed");
    road.Down();
    return;
  }
  for (auto _ : state) {
    if (!road.VolumeSize()) {
      state.SkipWithError("query failed");
      break;
    }
  }
  road.Down();
}

void WriteFile64KThroughThePort(benchmark::State& state, bool apart) {
  Road road;
  if (!road.Up(apart)) {
    state.SkipWithError("set-up failed");
    road.Down();
    return;
  }
  std::vector<uint8_t> data(kChunk, 0x6B);
  for (auto _ : state) {
    if (!road.Write(data)) {
      state.SkipWithError("write failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kChunk);
  road.Down();
}

void BM_VolumeSizeThroughThePort(benchmark::State& state) { VolumeSizeThroughThePort(state, false); }
void BM_VolumeSizeThroughThePortFromAnotherProcess(benchmark::State& state) { VolumeSizeThroughThePort(state, true); }
void BM_WriteFile64KThroughThePort(benchmark::State& state) { WriteFile64KThroughThePort(state, false); }
void BM_WriteFile64KThroughThePortFromAnotherProcess(benchmark::State& state) { WriteFile64KThroughThePort(state, true); }

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size) {
    const ssize_t n = write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}
bool ReadAll(int fd, uint8_t* data, size_t size) {
  while (size) {
    const ssize_t n = read(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The same exchange between two processes over a stream socket pair: `request` bytes there,
// `reply` bytes back, as the command packet and the reply the port carries.
void SocketExchange(benchmark::State& state, size_t request, size_t reply) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    state.SkipWithError("socketpair failed");
    return;
  }
  const pid_t child = fork();
  if (child == 0) {
    close(pair[0]);
    std::vector<uint8_t> in(request), out(reply, 2);
    while (ReadAll(pair[1], in.data(), in.size()) && WriteAll(pair[1], out.data(), out.size())) {
    }
    _exit(0);
  }
  close(pair[1]);
  std::vector<uint8_t> out(request, 1), in(reply);
  for (auto _ : state) {
    if (!WriteAll(pair[0], out.data(), out.size()) || !ReadAll(pair[0], in.data(), in.size())) {
      state.SkipWithError("echo failed");
      break;
    }
  }
  close(pair[0]);
  waitpid(child, nullptr, 0);
}

// GET_VOLUME_SIZE_INFORMATION: a 16-byte command, a 32-byte reply.
void BM_VolumeSizeOverASocket(benchmark::State& state) { SocketExchange(state, 16, 32); }
// WRITE_FILE of 64 KiB: 65564 bytes out, a 20-byte reply.
void BM_WriteFile64KOverASocket(benchmark::State& state) {
  SocketExchange(state, 16 + 12 + kChunk, 20);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kChunk);
}

BENCHMARK(BM_VolumeSizeOverASocket)->Iterations(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VolumeSizeThroughThePort)->Iterations(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VolumeSizeThroughThePortFromAnotherProcess)->Iterations(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteFile64KOverASocket)->Iterations(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteFile64KThroughThePort)->Iterations(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteFile64KThroughThePortFromAnotherProcess)->Iterations(20000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
