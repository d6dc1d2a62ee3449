// The host's call channel: a connection's requests through the slot of a region its client shares,
// the slot read by the host as a hostile client may write it, many threads of one process calling at
// once, and a client killed while its request waits in the host.
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/call_channel.h"
#include "base/host_wire.h"
#include "base/shared_buffer.h"
#include "host_fixture.h"
#include "win32/file.h"

namespace {

using jov::wire::kChannelShape;

class ChannelTest : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    MakeUnit("unit1", "ZV000043", "g0");
    Boot();
  }

  // A raw connection whose region this test writes as a client of its own would.
  struct RawChannel {
    int fd = jov::wire::ConnectHost();
    std::unique_ptr<jov::SharedBuffer> region;
    ~RawChannel() {
      if (fd >= 0) close(fd);
    }
    // Opens the channel with a region of `size` bytes: the host's status.
    NTSTATUS Open(size_t size) {
      int passed = -1;
      region = jov::SharedBuffer::Create(size, &passed);
      if (!region) return STATUS_NO_MEMORY;
      const NTSTATUS status = jov::wire::CallPassing(fd, jov::wire::kOpenChannel, passed);
      close(passed);
      return status;
    }
    uint8_t* slot() const { return jov::SlotAt(*region, kChannelShape, 0); }
    // Posts the slot with `header` (its places as they lie) and waits for the reply's header.
    jov::ReplyHeader Post(const jov::CallHeader& header) {
      std::memcpy(slot() + jov::kSlotHeaderAt, &header, sizeof header);
      jov::WakeWord& state = jov::SlotState(slot());
      state.Publish(jov::kSlotPosted);
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      uint32_t now = jov::kSlotPosted;
      while ((now == jov::kSlotPosted || now == jov::kSlotTaken) && std::chrono::steady_clock::now() < until) {
        now = state.AwaitChangeFor(now, jov::kCallSpin, std::chrono::milliseconds(50));
      }
      EXPECT_EQ(now, jov::kSlotReplied);
      jov::ReplyHeader reply;
      std::memcpy(&reply, slot() + jov::kSlotHeaderAt, sizeof reply);
      state.value.store(jov::kSlotFree);
      return reply;
    }
  };

  // Polls `count` until it returns `want` (for up to 20 s): whether it did.
  template <typename Count>
  static bool Becomes(const Count& count, size_t want) {
    for (int i = 0; i < 2000; ++i) {
      if (count() == want) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

TEST_F(ChannelTest, MalformedSlotsAreRefusedAndTheConnectionServesOn) {
  // A region of another size is refused; the connection goes on over its socket.
  {
    RawChannel other;
    EXPECT_EQ(other.Open(kChannelShape.RegionBytes() + 4096), STATUS_INVALID_PARAMETER);
    std::vector<uint8_t> reply;
    EXPECT_EQ(jov::wire::Call(other.fd, jov::wire::kStatus, {}, &reply), STATUS_SUCCESS);
  }
  RawChannel raw;
  ASSERT_EQ(raw.Open(kChannelShape.RegionBytes()), STATUS_SUCCESS);
  const uint32_t params = kChannelShape.param_bytes, bulk = kChannelShape.bulk_bytes;
  const jov::CallHeader malformed[] = {
      {jov::wire::kStatus, params + 1, 0, 0},           // parameters past their place
      {jov::wire::kStatus, 0, bulk + 1, 0},             // bulk bytes starting past theirs
      {jov::wire::kStatus, 0, 0, bulk + 1},             // more bulk bytes than their place
      {jov::wire::kStatus, 0, bulk - 8, 16},            // bulk bytes running past its end
      {jov::wire::kStatus, 0, 0xFFFFFFF0u, 0x20},       // an offset and length that wrap
      {jov::wire::kStatus, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
  };
  for (const jov::CallHeader& header : malformed) {
    const jov::ReplyHeader reply = raw.Post(header);
    EXPECT_EQ(reply.status, jov::kChannelMalformed) << header.param_length << " " << header.bulk_offset;
  }
  // The connection serves on: a request in the slot, its reply there.
  jov::ReplyHeader reply = raw.Post({jov::wire::kStatus, 0, 0, 0});
  ASSERT_EQ(reply.status, 0);
  ASSERT_GE(reply.param_length + reply.bulk_length, 4u);
  jov::wire::Reader status({jov::SlotParams(raw.slot()), reply.param_length});
  EXPECT_EQ(status.U32(), STATUS_SUCCESS);
  // A request posted as coming on the socket comes there; its small reply lies in the slot.
  ASSERT_TRUE(jov::wire::SendMessage(raw.fd, jov::wire::kLetters, {}));
  reply = raw.Post({jov::wire::kOnSocket, 0, 0, 0});
  ASSERT_EQ(reply.status, 0);
  ASSERT_EQ(reply.param_length, 8u);
  jov::wire::Reader mask({jov::SlotParams(raw.slot()), reply.param_length});
  EXPECT_EQ(mask.U32(), STATUS_SUCCESS);
  EXPECT_NE(mask.U32() & (1u << ('F' - 'A')), 0u);
}

// Threads of one process call at once, each on its own connection and slot: each gets its own reply.
TEST_F(ChannelTest, ManyThreadsOfOneProcessEachGetTheirOwnReply) {
  const std::string hello = "hello, cartridge\n";
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 12; ++t) {
    threads.emplace_back([&, t] {
      HANDLE file = CreateFileW(u"F:\\hello.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      if (file == INVALID_HANDLE_VALUE) {
        ++wrong;
        return;
      }
      for (int i = 0; i < 200; ++i) {
        const size_t at = static_cast<size_t>(t + i) % hello.size();
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at);
        char byte = 0;
        DWORD done = 0;
        if (!ReadFile(file, &byte, 1, &done, &where) || done != 1 || byte != hello[at]) {
          ++wrong;
        }
      }
      CloseHandle(file);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

// A client killed while its request waits in the host (a lock another handle holds): once the
// request ends, its reply finds no one and the client's handles close.
TEST_F(ChannelTest, AClientKilledInAWaitingRequestHasItsHandlesClosed) {
  HANDLE mine = CreateFileW(u"F:\\hello.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            0, nullptr);
  ASSERT_NE(mine, INVALID_HANDLE_VALUE) << GetLastError();
  OVERLAPPED range{};
  range.Offset = 100;
  ASSERT_TRUE(LockFileEx(mine, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 4, 0, &range)) << GetLastError();
  const size_t before = server_->OpenHandles();

  int output[2];
  ASSERT_EQ(pipe(output), 0);
  const pid_t child = fork();
  if (child == 0) {
    dup2(output[1], STDOUT_FILENO);
    const std::string helper = Helper();
    execl(helper.c_str(), helper.c_str(), "lock", "F:\\hello.txt", "100", "4", "exclusive", "wait", nullptr);
    _exit(127);
  }
  close(output[1]);
  char text[32] = {};
  ASSERT_GT(read(output[0], text, sizeof text - 1), 0);
  EXPECT_STREQ(text, "locking\n");
  EXPECT_TRUE(Becomes([&] { return server_->OpenHandles(); }, before + 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // its lock request reaches its wait
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(output[0]);
  EXPECT_TRUE(UnlockFileEx(mine, 0, 4, 0, &range)) << GetLastError();
  EXPECT_TRUE(Becomes([&] { return server_->OpenHandles(); }, before));
  CloseHandle(mine);
}

}  // namespace
