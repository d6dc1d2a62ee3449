// Round trips through the message pipe (a 536-byte PathData record, a 1 MiB variable record) against
// a plain Unix-socket round trip of the same bytes, in the same run. The peer echoes from a thread.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "YQEMessagePipe.h"
#include "testsupport/temp_machine.h"

namespace {

using JOVUserModeDialog::PathData;
using YQEUtilityIF::VariableData;
using YQEUtilityIF::YQEMessagePipe;

constexpr const char* kPipe = "\\\\.\\pipe\\JOV_Bench_Pipe";
constexpr size_t kVariableSize = 1 << 20;

bool Exact(int fd, void* buffer, size_t size, bool writing) {
  auto* p = static_cast<char*>(buffer);
  for (size_t done = 0; done < size;) {
    const ssize_t n = writing ? send(fd, p + done, size - done, MSG_NOSIGNAL) : recv(fd, p + done, size - done, 0);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// A plain stream-socket round trip of `size` bytes.
void PlainRoundTrip(benchmark::State& state, size_t size) {
  int fds[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
  std::thread echo([fd = fds[1], size] {
    std::vector<char> buffer(size);
    while (Exact(fd, buffer.data(), size, false) && Exact(fd, buffer.data(), size, true)) {
    }
  });
  std::vector<char> out(size, 'x'), in(size);
  for (auto _ : state) {
    Exact(fds[0], out.data(), size, true);
    Exact(fds[0], in.data(), size, false);
  }
  shutdown(fds[0], SHUT_RDWR);
  echo.join();
  close(fds[0]);
  close(fds[1]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size * 2));
}

// The same through the message pipe: a server here, a client echoing in a thread.
template <typename T>
void PipeRoundTrip(benchmark::State& state, T& sent, T& received, std::vector<char>* echoBuffer, size_t bytes) {
  jov::testing::TempMachine machine;
  YQEMessagePipe<T> server(0, kPipe, 256);
  server.createPipe(65536);
  YQEMessagePipe<T> client(1, kPipe, 256);
  client.createPipe();
  server.waitConnect();
  std::thread echo([&] {
    try {
      for (bool stopped = false; !stopped;) {
        T record{};
        if constexpr (std::is_same_v<T, VariableData>) record = {static_cast<uint32_t>(echoBuffer->size()), echoBuffer->data()};
        client.receive(record, stopped);
        if (!stopped) client.send(record, stopped);
      }
    } catch (const std::exception&) {
    }
  });
  const auto capacity = [&] {
    if constexpr (std::is_same_v<T, VariableData>) received.size = static_cast<uint32_t>(bytes);
  };
  for (auto _ : state) {
    bool stopped = false;
    capacity();
    server.send(sent, stopped);
    server.receive(received, stopped);
  }
  client.stop();
  echo.join();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes * 2));
}

void BM_PlainSocket_PathData(benchmark::State& state) { PlainRoundTrip(state, sizeof(PathData)); }

void BM_MessagePipe_PathData(benchmark::State& state) {
  PathData sent{}, received{};
  YQEUtilityIF::copyPath(sent.path, u"E:\\folder\\file.txt");
  PipeRoundTrip(state, sent, received, nullptr, sizeof(PathData));
}

void BM_PlainSocket_Variable1MiB(benchmark::State& state) { PlainRoundTrip(state, 4 + kVariableSize); }

void BM_MessagePipe_Variable1MiB(benchmark::State& state) {
  std::vector<char> out(kVariableSize, 'x'), in(kVariableSize), echo(kVariableSize);
  VariableData sent{static_cast<uint32_t>(kVariableSize), out.data()};
  VariableData received{static_cast<uint32_t>(kVariableSize), in.data()};
  PipeRoundTrip(state, sent, received, &echo, 4 + kVariableSize);
}

}  // namespace

BENCHMARK(BM_PlainSocket_PathData)->UseRealTime();
BENCHMARK(BM_MessagePipe_PathData)->UseRealTime();
BENCHMARK(BM_PlainSocket_Variable1MiB)->UseRealTime();
BENCHMARK(BM_MessagePipe_Variable1MiB)->UseRealTime();

BENCHMARK_MAIN();
