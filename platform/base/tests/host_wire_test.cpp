// A read's reply goes straight into the caller's memory; a reply that does not have the read's form,
// or carries more than the caller's buffer holds, is a lost connection and touches nothing past it.
// A call through the channel in a host that dies ends with an error.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "base/host_wire.h"
#include "base/status.h"

namespace {

class CallIntoTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
  void TearDown() override {
    close(fds_[0]);
    close(fds_[1]);
  }

  // The peer takes one request and answers with the payload.
  int32_t Exchange(const std::vector<uint8_t>& replyPayload, uint32_t replyKind, std::span<uint8_t> data,
                   uint64_t* information, size_t* received) {
    std::thread peer([&] {
      uint32_t kind = 0;
      std::vector<uint8_t> request;
      if (jov::wire::ReceiveMessage(fds_[1], &kind, &request)) jov::wire::SendMessage(fds_[1], replyKind, replyPayload);
    });
    const std::vector<uint8_t> request{1, 2, 3};
    const int32_t status = jov::wire::CallInto(fds_[0], jov::wire::kRead, request, information, data, received);
    peer.join();
    return status;
  }
  static std::vector<uint8_t> Reply(int32_t status, uint64_t information, const std::vector<uint8_t>& bytes) {
    jov::wire::Writer w;
    w.U32(static_cast<uint32_t>(status));
    w.U64(information);
    w.Bytes(bytes);
    return w.bytes();
  }

  int fds_[2] = {-1, -1};
};

TEST_F(CallIntoTest, Cases) {
  const uint32_t readReply = jov::wire::kRead | jov::wire::kReplyBit;
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
    uint32_t kind;
    int32_t status;
    size_t received;
  };
  const std::vector<uint8_t> five{1, 2, 3, 4, 5};
  const Case cases[] = {
      {"data", Reply(STATUS_SUCCESS, 5, five), readReply, STATUS_SUCCESS, 5},
      {"end of file", Reply(STATUS_END_OF_FILE, 0, {}), readReply, STATUS_END_OF_FILE, 0},
      {"a bare failure", {0x22, 0, 0, 0xC0}, readReply, static_cast<int32_t>(STATUS_ACCESS_DENIED), 0},
      {"more than the buffer", Reply(STATUS_SUCCESS, 9, std::vector<uint8_t>(9, 7)), readReply,
       STATUS_PORT_DISCONNECTED, 0},
      {"another kind", Reply(STATUS_SUCCESS, 5, five), jov::wire::kWrite | jov::wire::kReplyBit,
       STATUS_PORT_DISCONNECTED, 0},
      {"a bare success", {0, 0, 0, 0}, readReply, STATUS_PORT_DISCONNECTED, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> buffer(8, 0xEE);
    uint64_t information = 77;
    size_t received = 77;
    EXPECT_EQ(Exchange(c.payload, c.kind, {buffer.data(), 5}, &information, &received), c.status);
    EXPECT_EQ(received, c.received);
    EXPECT_EQ(buffer[5], 0xEE) << "nothing past the caller's buffer";
    if (c.received) {
      EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 5), five);
    }
    // A lost connection leaves the rest of the reply unread: start over on a fresh pair.
    TearDown();
    SetUp();
  }
}

// A caller sleeps once per call: the host taking its request does not wake it, only the reply does.
TEST_F(CallIntoTest, ACallerIsWokenByItsReplyAlone) {
  using namespace std::chrono_literals;
  const auto sleeps = [] {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
  };
  for (const bool into : {false, true}) {
    SCOPED_TRACE(into ? "CallInto" : "Call");
    std::thread peer([&] {
      std::this_thread::sleep_for(50ms);  // the caller waits by now
      uint32_t kind = 0;
      std::vector<uint8_t> request;
      if (!jov::wire::ReceiveMessage(fds_[1], &kind, &request)) return;
      std::this_thread::sleep_for(50ms);
      jov::wire::SendMessage(fds_[1], kind | jov::wire::kReplyBit, Reply(STATUS_SUCCESS, 0, {}));
    });
    const std::vector<uint8_t> request(16, 1);
    const long before = sleeps();
    if (into) {
      uint64_t information = 0;
      size_t received = 0;
      uint8_t data[1];
      EXPECT_EQ(jov::wire::CallInto(fds_[0], jov::wire::kRead, request, &information, data, &received), STATUS_SUCCESS);
    } else {
      std::vector<uint8_t> reply;
      EXPECT_EQ(jov::wire::Call(fds_[0], jov::wire::kRead, request, &reply), STATUS_SUCCESS);
    }
    EXPECT_EQ(sleeps() - before, 1);
    peer.join();
  }
}

}  // namespace

namespace {

// A host that takes the channel's region and the first request posted in it, then dies.
TEST(HostChannelTest, ACallInAHostThatDiesEndsWithAnError) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  const pid_t host = fork();
  if (host == 0) {
    close(fds[0]);
    const int region = jov::ReceiveDescriptor(fds[1]);  // the first byte of the request, and the region
    uint8_t rest[7];
    if (region < 0 || recv(fds[1], rest, sizeof rest, MSG_WAITALL) != sizeof rest) _exit(1);
    auto mapped = jov::SharedBuffer::Adopt(region);
    jov::wire::Writer success;
    success.U32(STATUS_SUCCESS);
    if (!mapped || !jov::wire::SendMessage(fds[1], jov::wire::kOpenChannel | jov::wire::kReplyBit, success.bytes())) _exit(1);
    jov::WakeWord& state = jov::SlotState(jov::SlotAt(*mapped, jov::wire::kChannelShape, 0));
    for (uint32_t now = state.value.load(); now != jov::kSlotPosted;) now = state.AwaitChange(now);
    state.Publish(jov::kSlotTaken);
    pause();
    _exit(0);
  }
  close(fds[1]);
  auto channel = jov::wire::Channel::Open(fds[0]);
  ASSERT_TRUE(channel);
  std::vector<uint8_t> reply;
  auto call = std::async(std::launch::async, [&] { return channel->Call(jov::wire::kStatus, {}, {}, &reply); });
  EXPECT_EQ(call.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);  // in the host
  kill(host, SIGKILL);
  waitpid(host, nullptr, 0);
  ASSERT_EQ(call.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(call.get(), STATUS_PORT_DISCONNECTED);
  // And so does the next.
  EXPECT_EQ(channel->Call(jov::wire::kStatus, {}, {}, &reply), STATUS_PORT_DISCONNECTED);
  close(fds[0]);
}

}  // namespace
