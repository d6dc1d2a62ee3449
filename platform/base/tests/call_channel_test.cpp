#include "base/call_channel.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

namespace jov {
namespace {

constexpr ChannelShape kShape{4, 256, 4096};

std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Answers code 1 with its parameters reversed and its bulk bytes as they came.
CallChannelServer::Reply Echo(const CallChannelServer::Request& request) {
  CallChannelServer::Reply reply;
  reply.status = int32_t(request.header.code);
  reply.params.assign(request.params.rbegin(), request.params.rend());
  reply.bulk.assign(request.bulk.begin(), request.bulk.end());
  return reply;
}

struct Pair {
  int sock[2];
  Pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sock), 0); }
};

// A client and a server of one connection in this process.
struct Channel {
  std::unique_ptr<CallChannelClient> client;
  std::unique_ptr<CallChannelServer> server;
  explicit Channel(CallChannelServer::Handler handler = Echo, int workers = 1) {
    Pair pair;
    client = CallChannelClient::Connect(pair.sock[0], kShape);
    server = CallChannelServer::Accept(pair.sock[1], kShape, std::move(handler), workers);
  }
};

TEST(CallChannel, CallsCarryParametersAndBulkBothWays) {
  Channel channel;
  ASSERT_TRUE(channel.client && channel.server);
  std::vector<uint8_t> params, bulk;
  const std::vector<uint8_t> big(kShape.bulk_bytes, 0x5a);
  EXPECT_EQ(channel.client->Call(7, Bytes("abc"), big, &params, &bulk), 7);
  EXPECT_EQ(params, Bytes("cba"));
  EXPECT_EQ(bulk, big);
  // Empty both ways, then too large for the slot: refused without a call.
  EXPECT_EQ(channel.client->Call(0, {}, {}, &params, &bulk), 0);
  EXPECT_TRUE(params.empty() && bulk.empty());
  const std::vector<uint8_t> over(kShape.bulk_bytes + 1);
  EXPECT_EQ(channel.client->Call(1, {}, over), kChannelMalformed);
  EXPECT_EQ(channel.client->Call(1, over, {}), kChannelMalformed);
  EXPECT_FALSE(channel.client->dead());
}

TEST(CallChannel, MalformedSlotsAreAnsweredWithAnErrorAndTheChannelServesOn) {
  int served = 0;
  Channel channel([&](const CallChannelServer::Request& request) {
    ++served;
    return Echo(request);
  });
  ASSERT_TRUE(channel.client && channel.server);
  struct Case {
    const char* what;
    CallHeader header;
    bool ok;
  } cases[] = {
      {"parameters past their place", {1, kShape.param_bytes + 1, 0, 0}, false},
      {"parameters filling their place", {1, kShape.param_bytes, 0, 0}, true},
      {"bulk offset past the place", {1, 0, kShape.bulk_bytes + 1, 0}, false},
      {"bulk length past the place", {1, 0, 0, kShape.bulk_bytes + 1}, false},
      {"offset and length past the place", {1, 0, 64, kShape.bulk_bytes - 63}, false},
      {"offset and length that wrap", {1, 0, 64, UINT32_MAX - 32}, false},
      {"lengths of all ones", {1, UINT32_MAX, UINT32_MAX, UINT32_MAX}, false},
      {"empty bulk at the place's end", {1, 0, kShape.bulk_bytes, 0}, true},
      {"bulk filling the place from an offset", {1, 0, 64, kShape.bulk_bytes - 64}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::memcpy(channel.client->SlotForTest(2) + 16, &c.header, sizeof(c.header));
    ReplyHeader reply;
    const int before = served;
    EXPECT_EQ(channel.client->PostForTest(2, &reply), c.ok ? 1 : kChannelMalformed);
    EXPECT_EQ(served - before, c.ok ? 1 : 0);  // a malformed slot never reaches the handler
    channel.client->SlotForTest(2)[0] = kSlotFree;
    std::vector<uint8_t> params;
    EXPECT_EQ(channel.client->Call(3, Bytes("xy"), {}, &params), 3);
    EXPECT_EQ(params, Bytes("yx"));
  }
}

TEST(CallChannel, ThreadsOfOneProcessEachGetTheirOwnReply) {
  Channel channel(Echo, 2);
  ASSERT_TRUE(channel.client && channel.server);
  constexpr int kThreads = 12, kCalls = 500;  // more threads than slots: some wait for a slot
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<uint8_t> params, bulk;
      for (int i = 0; i < kCalls; ++i) {
        const std::string mine = std::to_string(t) + "/" + std::to_string(i);
        const int32_t status = channel.client->Call(uint32_t(t), Bytes(mine), Bytes(mine), &params, &bulk);
        if (status != t || bulk != Bytes(mine) || params != std::vector<uint8_t>(mine.rbegin(), mine.rend())) {
          ++wrong;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Calls answered later (code 2: held; code 3 answers the held calls with its own parameters) wait
// beside other calls of the same thread, and the answer count wakes a thread that waits for any of
// them; a call still held at the client's hang-up holds up no worker.
TEST(CallChannel, CallsAnsweredLaterWaitBesideOthersOfTheSameThread) {
  std::mutex mutex;
  std::vector<uint32_t> held;
  CallChannelServer* server = nullptr;
  Pair pair;
  auto client = CallChannelClient::Connect(pair.sock[0], kShape);
  auto owned = CallChannelServer::Accept(
      pair.sock[1], kShape,
      [&](const CallChannelServer::Request& request) {
        std::lock_guard lock(mutex);
        if (request.header.code == 2) {
          held.push_back(request.slot);
          return CallChannelServer::Reply{0, {}, {}, true};
        }
        if (request.header.code == 3) {
          for (uint32_t slot : held) server->Answer(slot, 22, request.params, {});
          held.clear();
        }
        return Echo(request);
      },
      1);
  ASSERT_TRUE(client && owned);
  server = owned.get();

  int32_t status = 0;
  const uint32_t first = client->Post(2, {}, {}, &status);
  const uint32_t second = client->Post(2, {}, {}, &status);
  ASSERT_NE(first, UINT32_MAX);
  ASSERT_NE(second, UINT32_MAX);
  EXPECT_EQ(client->Call(1, Bytes("ab"), {}), 1);  // served while both wait
  EXPECT_FALSE(client->Answered(first) || client->Answered(second));
  const uint32_t seen = client->Answers();
  auto answered = std::async(std::launch::async, [&] { client->AwaitAnswers(seen); });
  EXPECT_EQ(client->Call(3, Bytes("xy"), {}), 3);
  answered.get();
  std::vector<uint8_t> params;
  EXPECT_EQ(client->Await(second, &params), 22);
  EXPECT_EQ(params, Bytes("xy"));
  EXPECT_TRUE(client->Answered(first));
  EXPECT_EQ(client->Await(first, &params), 22);

  // One held at the hang-up: the server ends although nobody answered it.
  ASSERT_NE(client->Post(2, {}, {}, &status), UINT32_MAX);
  client.reset();
  owned->Wait();
  EXPECT_TRUE(owned->dead());
}

// A thread that serves while it waits (as a filter port's sender does) takes the calls alone: the
// worker steps aside for it, and serves again, what it left over included, once it went.
TEST(CallChannel, TheWorkerStepsAsideWhileAThreadServesAndTakesOverWhenItGoes) {
  std::mutex mutex;
  std::vector<std::thread::id> servedBy;
  Channel channel(
      [&](const CallChannelServer::Request& request) {
        std::lock_guard lock(mutex);
        servedBy.push_back(std::this_thread::get_id());
        return Echo(request);
      },
      1);
  ASSERT_TRUE(channel.client && channel.server);
  std::atomic<bool> stop{false};
  std::thread server([&] { channel.server->WorkWhile([&] { return !stop.load(); }, std::chrono::seconds(5)); });
  const std::thread::id serving = server.get_id();
  auto served = [&] {
    std::lock_guard lock(mutex);
    return servedBy.size();
  };
  auto servedSince = [&](size_t from, std::thread::id by) {
    std::lock_guard lock(mutex);
    return std::all_of(servedBy.begin() + from, servedBy.end(), [&](std::thread::id id) { return id == by; });
  };
  auto servedAnyBy = [&](std::thread::id by) {
    std::lock_guard lock(mutex);
    return std::find(servedBy.begin(), servedBy.end(), by) != servedBy.end();
  };
  // Until the serving thread has started the worker takes the calls, and until the worker has seen it
  // it may take a call or two more.
  for (int i = 0; i < 100000 && !servedAnyBy(serving); ++i) ASSERT_EQ(channel.client->Call(1, Bytes("a"), {}), 1);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(channel.client->Call(1, Bytes("a"), {}), 1);
  const size_t from = served();
  for (int i = 0; i < 10; ++i) ASSERT_EQ(channel.client->Call(1, Bytes("a"), {}), 1);
  EXPECT_TRUE(servedSince(from, serving));

  // Told to go, the serving thread leaves at the next call, which is answered by one or the other.
  stop = true;
  ASSERT_EQ(channel.client->Call(1, Bytes("b"), {}), 1);
  server.join();
  auto after = std::async(std::launch::async, [&] {
    for (int i = 0; i < 5; ++i) EXPECT_EQ(channel.client->Call(1, Bytes("c"), {}), 1);
  });
  ASSERT_EQ(after.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the worker stayed aside";
}

// A thread serving while it waits for something another thread brings (its reply, served by the
// worker) looks again when roused, not only after its long look-again time.
TEST(CallChannel, ARousedServingThreadLooksAgainAtOnce) {
  Channel channel;
  ASSERT_TRUE(channel.client && channel.server);
  std::atomic<bool> arrived{false};
  auto serving = std::async(std::launch::async, [&] {
    channel.server->WorkWhile([&] { return !arrived.load(); }, std::chrono::hours(1));
  });
  ASSERT_EQ(channel.client->Call(1, Bytes("a"), {}), 1);  // it serves, spins, and sleeps with nothing posted
  arrived = true;
  channel.server->Rouse();
  if (serving.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "still waiting after a rouse";
    channel.client.reset();  // the hang-up ends it
  }
}

// A server that hangs up while a call waits to be answered later: the call fails, none hangs.
TEST(CallChannel, AServerThatHangsUpFailsTheCallsItHeld) {
  Channel channel([](const CallChannelServer::Request&) { return CallChannelServer::Reply{0, {}, {}, true}; });
  ASSERT_TRUE(channel.client && channel.server);
  int32_t status = 0;
  const uint32_t slot = channel.client->Post(2, {}, {}, &status);
  ASSERT_NE(slot, UINT32_MAX);
  auto waiting = std::async(std::launch::async, [&] { return channel.client->Await(slot); });
  channel.server.reset();
  EXPECT_EQ(waiting.get(), kChannelDisconnected);
  EXPECT_EQ(channel.client->Post(2, {}, {}, &status), UINT32_MAX);
  EXPECT_EQ(status, kChannelDisconnected);
}

TEST(CallChannel, RefusesARegionNotOfItsShape) {
  struct Case {
    const char* what;
    size_t size;
    bool seal;
  } cases[] = {
      {"smaller than the shape", kShape.RegionBytes() - 64, true},
      {"larger than the shape", kShape.RegionBytes() + 4096, true},
      {"not sealed", kShape.RegionBytes(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pair pair;
    const int fd = memfd_create("t", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    ASSERT_EQ(ftruncate(fd, off_t(c.size)), 0);
    if (c.seal) {
      ASSERT_EQ(fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW), 0);
    }
    ASSERT_TRUE(PassDescriptor(pair.sock[0], fd));
    close(fd);
    EXPECT_EQ(CallChannelServer::Accept(pair.sock[1], kShape, Echo), nullptr);
    close(pair.sock[0]);
    close(pair.sock[1]);
  }
  Pair pair;  // no descriptor at all
  ASSERT_EQ(write(pair.sock[0], "x", 1), 1);
  EXPECT_EQ(CallChannelServer::Accept(pair.sock[1], kShape, Echo), nullptr);
  close(pair.sock[0]);
  close(pair.sock[1]);
}

// A server process killed while it runs a call: that call, a call waiting for a slot and every later
// call fail at once, none hangs.
TEST(CallChannel, AServerKilledMidCallFailsEveryCall) {
  Pair pair;
  int started[2];
  ASSERT_EQ(pipe2(started, O_CLOEXEC), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pair.sock[0]);
    auto server = CallChannelServer::Accept(pair.sock[1], kShape, [&](const CallChannelServer::Request&) {
      if (write(started[1], "s", 1) != 1) _exit(2);
      pause();  // never answers
      return CallChannelServer::Reply{};
    }, 4);
    if (server) server->Wait();
    _exit(1);
  }
  close(pair.sock[1]);
  close(started[1]);
  auto client = CallChannelClient::Connect(pair.sock[0], kShape);
  ASSERT_TRUE(client);
  std::vector<std::future<int32_t>> calls;
  for (uint32_t i = 0; i < kShape.slot_count + 2; ++i) {
    calls.push_back(std::async(std::launch::async, [&] { return client->Call(1, Bytes("p"), {}); }));
  }
  char byte;
  for (uint32_t i = 0; i < kShape.slot_count; ++i) ASSERT_EQ(read(started[0], &byte, 1), 1);  // every slot in flight
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  for (auto& call : calls) EXPECT_EQ(call.get(), kChannelDisconnected);
  EXPECT_TRUE(client->dead());
  EXPECT_EQ(client->Call(1, {}, {}), kChannelDisconnected);
  close(started[0]);
}

// A client process killed while its call runs: the server finishes the call, sees the hang-up and
// ends, its owner free to clean up after the client.
TEST(CallChannel, AClientKilledMidCallEndsTheServersChannel) {
  Pair pair;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pair.sock[1]);
    auto client = CallChannelClient::Connect(pair.sock[0], kShape);
    if (client) client->Call(1, Bytes("p"), {});
    _exit(1);
  }
  close(pair.sock[0]);
  std::promise<void> killed;
  std::promise<void> running;
  auto after = killed.get_future().share();
  std::atomic<int> served{0};
  auto server = CallChannelServer::Accept(pair.sock[1], kShape, [&](const CallChannelServer::Request& request) {
    running.set_value();
    after.wait();
    ++served;
    return Echo(request);
  });
  ASSERT_TRUE(server);
  running.get_future().wait();
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  killed.set_value();
  server->Wait();
  EXPECT_TRUE(server->dead());
  EXPECT_EQ(served.load(), 1);
}

}  // namespace
}  // namespace jov
