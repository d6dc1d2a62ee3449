// One command over a filter port against one request over a plain Unix socket, same sizes: a
// kernel thread's FltSendMessage to a client thread that takes it with an overlapped FilterGetMessage
// waited for with GetOverlappedResult and answers with FilterReplyMessage, or without waiting for the
// reply's outcome (FilterReplyMessageUnconfirmed, as the writer handler answers a write) (the client reaching the kernel in
// process, or through the kernel side's socket as the kernel host serves it); and a thread that
// writes a request on a socket pair to a thread that reads it and writes the answer.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "bench_filter.h"
#include "fltmgr/fltkernel.h"
#include "fltmgr/inprocess_transport.h"
#include "fltmgr/port_clients.h"
#include "testsupport/temp_machine.h"
#include "win32/windows.h"

namespace {

// Each round trip's time; the median goes to the counters beside the mean, which on a busy machine
// mostly shows the scheduler's stalls; and the process's voluntary context switches per round trip
// (every thread of both sides is in this process), which counts the hand-offs whatever the load.
class RoundTrips {
 public:
  explicit RoundTrips(benchmark::State& state) : state_(state), switches_(Switches()) {}
  ~RoundTrips() {
    if (times_.empty()) return;
    state_.counters["switches"] = static_cast<double>(Switches() - switches_) / static_cast<double>(times_.size());
    std::nth_element(times_.begin(), times_.begin() + times_.size() / 2, times_.end());
    state_.counters["median_us"] = times_[times_.size() / 2];
  }
  void Start() { start_ = std::chrono::steady_clock::now(); }
  void Stop() { times_.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start_).count()); }

 private:
  static long Switches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
  }

  benchmark::State& state_;
  const long switches_;
  std::vector<double> times_;
  std::chrono::steady_clock::time_point start_;
};

// Serves the kernel side's socket at `path` for as long as it lives.
class SocketServer {
 public:
  explicit SocketServer(const std::filesystem::path& path) : listener_(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 4);
    acceptor_ = std::thread([this] {
      for (int fd; (fd = accept(listener_, nullptr, nullptr)) >= 0;) {
        servers_.emplace_back([fd] { jov::fltmgr::ServeFilterPortClient(fd); });
      }
    });
  }
  ~SocketServer() {
    shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    close(listener_);
    for (std::thread& server : servers_) server.join();
  }

 private:
  int listener_;
  std::thread acceptor_;
  std::vector<std::thread> servers_;
};

void FilterPortRoundTrips(benchmark::State& state, bool throughSocket, bool confirmed = true) {
  const ULONG messageSize = static_cast<ULONG>(state.range(0));
  const ULONG replySize = static_cast<ULONG>(state.range(1));
  jov::testing::TempMachine machine;
  benchfilter::BenchFilter filter;
  jov::fltmgr::InProcessFilterTransport inProcess;
  std::optional<SocketServer> server;
  std::optional<jov::win32::SocketFilterTransport> socketTransport;
  if (throughSocket) {
    server.emplace(machine.root() / "filters.sock");
    socketTransport.emplace(machine.root() / "filters.sock");
    jov::win32::SetFilterTransport(&*socketTransport);
  } else {
    jov::win32::SetFilterTransport(&inProcess);
  }
  HANDLE port = INVALID_HANDLE_VALUE;
  if (FilterConnectCommunicationPort(benchfilter::kPortName, 0, nullptr, 0, nullptr, &port) != S_OK) {
    state.SkipWithError("connect failed");
    return;
  }
  std::thread client(benchfilter::Serve, port, replySize, confirmed);
  std::vector<UCHAR> message(messageSize, 1);
  std::vector<UCHAR> reply(replySize + 256);
  {
    RoundTrips times(state);
    for (auto _ : state) {
      times.Start();
      if (!filter.Send(message, reply, replySize)) {
        state.SkipWithError("send failed");
        break;
      }
      times.Stop();
    }
  }
  filter.CloseClient();
  client.join();
  CloseHandle(port);
  jov::win32::SetFilterTransport(nullptr);
}

void BM_FilterPort(benchmark::State& state) { FilterPortRoundTrips(state, false); }
void BM_FilterPortThroughSocket(benchmark::State& state) { FilterPortRoundTrips(state, true); }
void BM_FilterPortThroughSocketUnconfirmed(benchmark::State& state) { FilterPortRoundTrips(state, true, false); }

void BM_UnixSocket(benchmark::State& state) {
  const size_t messageSize = static_cast<size_t>(state.range(0));
  const size_t replySize = static_cast<size_t>(state.range(1));
  int fds[2];
  socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds);
  std::thread server([&] {
    std::vector<char> request(65792);
    std::vector<char> answer(replySize);
    while (recv(fds[1], request.data(), request.size(), 0) > 0) send(fds[1], answer.data(), answer.size(), 0);
  });
  std::vector<char> message(messageSize, 1);
  std::vector<char> reply(replySize + 256);
  {
    RoundTrips times(state);
    for (auto _ : state) {
      times.Start();
      send(fds[0], message.data(), message.size(), 0);
      if (recv(fds[0], reply.data(), reply.size(), 0) != static_cast<ssize_t>(replySize)) {
        state.SkipWithError("receive failed");
        break;
      }
      times.Stop();
    }
  }
  shutdown(fds[0], SHUT_RDWR);
  server.join();
  close(fds[0]);
  close(fds[1]);
}

BENCHMARK(BM_FilterPort)->Args({16, 16})->Args({65536, 20})->UseRealTime();
BENCHMARK(BM_FilterPortThroughSocket)->Args({16, 16})->Args({65536, 20})->UseRealTime();
BENCHMARK(BM_FilterPortThroughSocketUnconfirmed)->Args({16, 16})->Args({65536, 20})->UseRealTime();
BENCHMARK(BM_UnixSocket)->Args({16, 16})->Args({65536, 20})->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
