// The kernel host's request road against the same work done locally, on one machine booted in this
// process with its server on a thread, the requests sent over its socket as another process's are:
//   - 10,000 CreateFileW/CloseHandle pairs on the cartridge root E:\ against open/close of a local file;
//   - one small host call (the size of an open file), a null host call (a control request the file
//     system answers at once), the drive letters the host answers itself (the road alone) and ReadFile
//     of 64 KiB the driver has cached;
//   - ReadFile of a 64 MiB file of the cartridge in 64 KiB, 1 MiB and 32 MiB requests
//     (FILE_FLAG_SEQUENTIAL_SCAN) against pread of the same bytes of the disc image, its pages dropped
//     from the page cache first;
//   - a 32 MiB WriteFile the file system refuses at once (the handle may only read): the request's road
//     through the host alone, against a bare 32 MiB request (SocketFloor/33554432/32);
// and the floor of each host call: a bare request and reply of the same sizes over a Unix stream
// socket between this process and a child that answers (SocketFloor/<request>/<reply>; a
// CreateFileW/CloseHandle pair is two small ones); beside it the floor of a call through shared memory:
// a 32-byte request and reply through one slot of a region the child shares (SharedMemoryFloor), and
// the same through the call channel of base/call_channel.h (ChannelFloor).
// A filter port command: a 64 KiB message a filter of this machine sends (FltSendMessage) to a client
// in another process, connected through the host's filter port socket and serving the port as the
// writer handler does, and its 20-byte reply (FilterPortCommand); beside it one 64 KiB memcpy
// (Memcpy), which with SharedMemoryFloor makes that command's floor.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "base/call_channel.h"
#include "base/host_wire.h"
#include "bench_filter.h"
#include "bench_machine.h"
#include "rwkfsctl.h"
#include "win32/file.h"

namespace {

constexpr int kPairs = 10000;
constexpr size_t kFileBytes = size_t(64) << 20;

void Check(bool ok) {
  if (!ok) std::abort();
}

// A machine with unit0 holding a formatted cartridge with big.bin as E:.
class FilesMachine : public BenchMachine {
 public:
  FilesMachine()
      : BenchMachine([] {
          MakeFilesCartridge("f0", {{u"big.bin", std::string(kFileBytes, 'b')}});
          MakeUnit("unit0", "ZV000042", "f0");
        }) {}
};

void BM_HostCreateClose(benchmark::State& state) {
  FilesMachine machine;
  auto pair = [] {
    HANDLE h = CreateFileW(u"E:\\", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    Check(h != INVALID_HANDLE_VALUE);
    CloseHandle(h);
  };
  pair();  // the first create mounts the volume (about a second): not a create's cost
  for (auto _ : state) {
    for (int i = 0; i < kPairs; ++i) pair();
  }
  state.SetItemsProcessed(state.iterations() * kPairs);
}

void BM_LocalOpenClose(benchmark::State& state) {
  jov::testing::TempDir folder;
  std::ofstream(folder.path() / "f") << "x";
  const std::string path = (folder.path() / "f").string();
  for (auto _ : state) {
    for (int i = 0; i < kPairs; ++i) {
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      Check(fd >= 0);
      close(fd);
    }
  }
  state.SetItemsProcessed(state.iterations() * kPairs);
}

void BM_HostFileRead(benchmark::State& state) {
  const auto request = static_cast<DWORD>(state.range(0));
  const int requests = int(kFileBytes / request);
  FilesMachine machine;
  std::vector<char> buffer(request);
  for (auto _ : state) {
    HANDLE file = CreateFileW(u"E:\\big.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    Check(file != INVALID_HANDLE_VALUE);
    for (int i = 0; i < requests; ++i) {
      DWORD done = 0;
      Check(ReadFile(file, buffer.data(), request, &done, nullptr) && done == request);
    }
    CloseHandle(file);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kFileBytes));
}

// WriteFile of range(0) bytes on a handle open for reading only: the host receives the whole request
// and the file system refuses it without touching the disc.
void BM_HostLargeWrite(benchmark::State& state) {
  const auto request = static_cast<DWORD>(state.range(0));
  FilesMachine machine;
  HANDLE file = CreateFileW(u"E:\\big.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  Check(file != INVALID_HANDLE_VALUE);
  std::vector<char> buffer(request, 'w');
  auto write = [&] {
    DWORD done = 0;
    Check(!WriteFile(file, buffer.data(), request, &done, nullptr) && done == 0);
  };
  write();  // the connection's first large request also maps its buffer: timed apart in docs/benchmarks.md
  for (auto _ : state) write();
  CloseHandle(file);
  state.SetBytesProcessed(state.iterations() * int64_t(request));
}

// One host call with little work behind it: the size of an open cartridge file (against
// SocketFloor/32/32).
void BM_HostQuerySize(benchmark::State& state) {
  FilesMachine machine;
  HANDLE file = CreateFileW(u"E:\\big.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  Check(file != INVALID_HANDLE_VALUE);
  for (auto _ : state) {
    LARGE_INTEGER size{};
    Check(GetFileSizeEx(file, &size) && size.QuadPart == LONGLONG(kFileBytes));
  }
  CloseHandle(file);
  state.SetItemsProcessed(state.iterations());
}

// A null host call: a control request the file system answers at once (FSCTL_IS_PATHNAME_VALID on an
// open file), against SharedMemoryFloor and SocketFloor/32/32. JOV_HOST_CHANNEL=0 times the socket road.
void BM_HostNullCall(benchmark::State& state) {
  FilesMachine machine;
  HANDLE file = CreateFileW(u"E:\\big.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  Check(file != INVALID_HANDLE_VALUE);
  for (auto _ : state) {
    DWORD returned = 0;
    Check(DeviceIoControl(file, FSCTL_IS_PATHNAME_VALID, nullptr, 0, nullptr, 0, &returned, nullptr));
  }
  CloseHandle(file);
  state.SetItemsProcessed(state.iterations());
}

// The road alone: GetLogicalDrives, one request the host answers itself (its drive letters), without
// the I/O manager or a driver behind it.
void BM_HostLetters(benchmark::State& state) {
  FilesMachine machine;
  for (auto _ : state) Check((GetLogicalDrives() & (1u << ('E' - 'A'))) != 0);
  state.SetItemsProcessed(state.iterations());
}

// ReadFile of range(0) bytes the driver holds in its cache: the first 1 MiB of the file, read over
// and over (against SocketFloor/32/<size>).
void BM_HostCachedRead(benchmark::State& state) {
  const auto request = static_cast<DWORD>(state.range(0));
  FilesMachine machine;
  HANDLE file = CreateFileW(u"E:\\big.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  Check(file != INVALID_HANDLE_VALUE);
  std::vector<char> buffer(request);
  DWORD at = 0;
  for (auto _ : state) {
    if (at + request > (1u << 20)) {
      Check(SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_BEGIN));
      at = 0;
    }
    DWORD done = 0;
    Check(ReadFile(file, buffer.data(), request, &done, nullptr) && done == request);
    at += request;
  }
  CloseHandle(file);
  state.SetBytesProcessed(state.iterations() * int64_t(request));
}

void BM_ImagePread(benchmark::State& state) {
  const auto request = static_cast<size_t>(state.range(0));
  const int requests = int(kFileBytes / request);
  FilesMachine machine;
  const int fd = open((machine.root() / "cartridges" / "f0" / "disc-00.img").c_str(), O_RDONLY | O_CLOEXEC);
  Check(fd >= 0);
  std::vector<char> buffer(request);
  for (auto _ : state) {
    // From the disk, as the unit reads it: none of the image's pages stay cached between the rounds.
    state.PauseTiming();
    Check(fdatasync(fd) == 0 && posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0);
    state.ResumeTiming();
    for (int i = 0; i < requests; ++i) {
      const off_t at = off_t(formatted::kPartitionStart + 1024) * formatted::kSector + off_t(i) * request;
      Check(pread(fd, buffer.data(), request, at) == ssize_t(request));
    }
  }
  close(fd);
  state.SetBytesProcessed(state.iterations() * int64_t(kFileBytes));
}

bool Full(int fd, char* p, size_t n, bool out) {
  while (n > 0) {
    const ssize_t r = out ? write(fd, p, n) : read(fd, p, n);
    if (r <= 0) return false;
    p += r, n -= size_t(r);
  }
  return true;
}

// A child process that runs `serve` on its end of a new Unix socket pair, then exits: its id, and this
// process's end in *sock.
template <class Serve>
pid_t Peer(int* sock, Serve serve) {
  int pair[2];
  Check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0);
  const pid_t child = fork();
  Check(child >= 0);
  if (child == 0) {
    close(pair[0]);
    serve(pair[1]);
    _exit(0);
  }
  close(pair[1]);
  *sock = pair[0];
  return child;
}

// One request of range(0) bytes answered with range(1) bytes by a child process, over a stream
// socket with each side's buffers as the host's.
void BM_SocketFloor(benchmark::State& state) {
  const auto request = static_cast<size_t>(state.range(0)), reply = static_cast<size_t>(state.range(1));
  int sock;
  const pid_t child = Peer(&sock, [&](int peer) {
    std::vector<char> in(request), out(reply, 'r');
    while (Full(peer, in.data(), in.size(), false) && Full(peer, out.data(), out.size(), true)) {
    }
  });
  std::vector<char> out(request, 'q'), in(reply);
  auto exchange = [&] { Check(Full(sock, out.data(), out.size(), true) && Full(sock, in.data(), in.size(), false)); };
  exchange();  // both sides' buffers touched once
  for (auto _ : state) exchange();
  close(sock);
  waitpid(child, nullptr, 0);
  state.SetItemsProcessed(state.iterations());
}

// One 32-byte request answered with a 32-byte reply by a child process through one slot of shared
// memory: a sealed memfd passed once over a Unix socket (SCM_RIGHTS), each side publishing its half
// with a release store and waking the other by futex after a bounded spin. The slot's word counts the
// turns: odd when a request waits, even when its reply does.
void BM_SharedMemoryFloor(benchmark::State& state) {
  struct Slot {
    jov::WakeWord turn;
    char request[32];
    char reply[32];
  };
  constexpr uint32_t kEnd = UINT32_MAX;
  int sock;
  const pid_t child = Peer(&sock, [](int peer) {
    auto region = jov::SharedBuffer::Adopt(jov::ReceiveDescriptor(peer));
    Check(region != nullptr);
    auto* slot = reinterpret_cast<Slot*>(region->data());
    char in[32];
    for (uint32_t seen = 0;;) {
      seen = slot->turn.AwaitChange(seen);
      if (seen == kEnd) return;
      std::memcpy(in, slot->request, sizeof(in));
      std::memcpy(slot->reply, in, sizeof(in));
      slot->turn.Publish(++seen);
    }
  });
  int fd = -1;
  auto region = jov::SharedBuffer::Create(4096, &fd, "jov-floor");
  Check(region != nullptr);
  // Made before the child sees it: a word made afresh under a child already sleeping on it would
  // lose the child's count of sleepers, and with it the wake.
  auto* slot = new (region->data()) Slot{};
  Check(jov::PassDescriptor(sock, fd));
  close(fd);
  char out[32] = "request", in[32];
  uint32_t turn = 0;
  auto exchange = [&] {
    std::memcpy(slot->request, out, sizeof(out));
    slot->turn.Publish(++turn);
    turn = slot->turn.AwaitChange(turn);
    std::memcpy(in, slot->reply, sizeof(in));
  };
  exchange();
  for (auto _ : state) exchange();
  slot->turn.Publish(kEnd);
  close(sock);
  waitpid(child, nullptr, 0);
  state.SetItemsProcessed(state.iterations());
}

// The same exchange through the call channel: a slot taken and given back, the server's copy and
// checks of the request, a worker's scan of the slots.
void BM_ChannelFloor(benchmark::State& state) {
  const jov::ChannelShape shape;
  int sock;
  const pid_t child = Peer(&sock, [&](int peer) {
    auto server = jov::CallChannelServer::Accept(peer, shape, [](const jov::CallChannelServer::Request& r) {
      return jov::CallChannelServer::Reply{0, r.params, {}};
    });
    Check(server != nullptr);
    server->Wait();
  });
  auto client = jov::CallChannelClient::Connect(sock, shape);
  Check(client != nullptr);
  const std::vector<uint8_t> out(32, 'q');
  std::vector<uint8_t> in;
  auto exchange = [&] { Check(client->Call(1, out, {}, &in) == 0 && in.size() == 32); };
  exchange();
  for (auto _ : state) exchange();
  client.reset();
  waitpid(child, nullptr, 0);
  state.SetItemsProcessed(state.iterations());
}

constexpr char kPortClientArgument[] = "--filter-port-client";
constexpr ULONG kCommandReply = 20;

// The client process of FilterPortCommand: connects through the filter port socket at `socketPath`
// and serves the port until it ends.
int RunPortClient(const char* socketPath) {
  jov::win32::SocketFilterTransport transport(socketPath);
  jov::win32::SetFilterTransport(&transport);
  HANDLE port = INVALID_HANDLE_VALUE;
  if (FilterConnectCommunicationPort(benchfilter::kPortName, 0, nullptr, 0, nullptr, &port) != S_OK) return 1;
  benchfilter::Serve(port, kCommandReply, false);
  CloseHandle(port);
  return 0;
}

void BM_FilterPortCommand(benchmark::State& state) {
  BenchMachine machine([] {}, false);
  benchfilter::BenchFilter filter;
  const std::string socketPath = jov::wire::FilterPortSocketPath().string();
  char* argv[] = {const_cast<char*>("/proc/self/exe"), const_cast<char*>(kPortClientArgument),
                  const_cast<char*>(socketPath.c_str()), nullptr};
  pid_t child;
  Check(posix_spawn(&child, argv[0], nullptr, nullptr, argv, environ) == 0);
  if (!filter.AwaitClient(30)) {
    state.SkipWithError("no client");
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return;
  }
  std::vector<UCHAR> message(state.range(0), 'm'), reply(kCommandReply + 256);
  Check(filter.Send(message, reply, kCommandReply));
  for (auto _ : state) Check(filter.Send(message, reply, kCommandReply));
  filter.CloseClient();
  waitpid(child, nullptr, 0);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Memcpy(benchmark::State& state) {
  std::vector<char> from(state.range(0), 'm'), to(state.range(0));
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_HostCreateClose)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LocalOpenClose)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HostFileRead)->Arg(64 << 10)->Arg(1 << 20)->Arg(32 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HostLargeWrite)->Arg(64 << 10)->Arg(32 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HostQuerySize)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_HostNullCall)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_HostLetters)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_HostCachedRead)->Arg(64 << 10)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ImagePread)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SocketFloor)->Args({32, 32})->Args({32, 64 << 10})->Args({64 << 10, 32})->Args({32 << 20, 32})->Args({32, 32 << 20})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SharedMemoryFloor)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ChannelFloor)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FilterPortCommand)->Arg(64 << 10)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Memcpy)->Arg(64 << 10)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], kPortClientArgument) == 0) return RunPortClient(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
