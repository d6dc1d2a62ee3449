// The host's socket under load a client controls: idle connections hold no thread of the host, a
// request's body is kept as far as it came (not as far as its header announced), and one user's
// connections are capped.
#include <dirent.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "base/host_wire.h"
#include "host_fixture.h"
#include "win32/file.h"

namespace {

size_t Threads() {
  size_t count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
    closedir(tasks);
  }
  return count;
}

bool SendAll(int fd, const std::vector<uint8_t>& bytes) {
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

NTSTATUS Status(int fd) {
  std::vector<uint8_t> reply;
  return jov::wire::Call(fd, jov::wire::kStatus, {}, &reply);
}

// Waits (30 s at most) until `done` holds.
bool Eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class HostSocketTest : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    Boot();
  }
  void TearDown() override {
    for (int fd : fds_) close(fd);
    HostFixture::TearDown();
  }
  int Connect() {
    const int fd = jov::wire::ConnectHost();
    if (fd >= 0) fds_.push_back(fd);
    return fd;
  }
  std::vector<int> fds_;
};

TEST_F(HostSocketTest, IdleConnectionsHoldNoThreadAndEachIsServed) {
  ASSERT_EQ(Status(Connect()), STATUS_SUCCESS);  // the first request's worker is there
  const size_t before = Threads();
  for (int i = 0; i < 200; ++i) ASSERT_GE(Connect(), 0);
  // Not a thread per connection (a few workers may come and go as requests end and start).
  EXPECT_LT(Threads(), before + 50);
  for (int fd : fds_) EXPECT_EQ(Status(fd), STATUS_SUCCESS);
  EXPECT_LT(Threads(), before + 50);
}

// A header announcing more than its body: the host holds about what came (twice it at most, or its
// first 1 MiB), whatever was announced, lets it go when the peer closes mid-request, and serves the
// others meanwhile.
TEST_F(HostSocketTest, ABodyIsKeptAsFarAsItCame) {
  for (const size_t sent : {size_t(4), size_t(3) << 20}) {
    SCOPED_TRACE(sent);
    const int fd = Connect();
    jov::wire::Writer request;
    request.U32(jov::wire::kWrite);
    request.U32(jov::wire::kMaxPayload);  // announced, never sent whole
    request.bytes().resize(8 + sent, 7);
    ASSERT_TRUE(SendAll(fd, request.bytes()));
    ASSERT_TRUE(Eventually([&] { return server_->BufferedBytes() >= sent; }));
    EXPECT_LT(server_->BufferedBytes(), 2 * sent + (2u << 20));
    EXPECT_EQ(Status(Connect()), STATUS_SUCCESS);
    for (int open : fds_) close(open);
    fds_.clear();
    EXPECT_TRUE(Eventually([&] { return server_->BufferedBytes() == 0; }));
  }
  // A header past the largest message ends its connection.
  const int oversized = Connect();
  jov::wire::Writer over;
  over.U32(jov::wire::kStatus);
  over.U32(jov::wire::kMaxPayload + 1);
  ASSERT_EQ(send(oversized, over.bytes().data(), over.bytes().size(), MSG_NOSIGNAL), 8);
  char byte;
  EXPECT_EQ(recv(oversized, &byte, 1, 0), 0);
}

// A request larger than the buffer a connection keeps is read whole (the next request on the
// connection is seen where it begins), and its buffer goes once the connection idles.
TEST_F(HostSocketTest, ALargeRequestIsReadWholeAndItsBufferGoesWhenIdle) {
  const int fd = Connect();
  std::vector<uint8_t> data((9u << 20) + 3, 'd');
  jov::wire::Writer fields;
  fields.U64(12345);  // no such handle: the request is refused once read
  fields.U8(0);
  fields.I64(0);
  fields.U32(static_cast<uint32_t>(data.size()));
  std::vector<uint8_t> reply;
  EXPECT_EQ(jov::wire::Call(fd, jov::wire::kWrite, fields.bytes(), data, &reply), STATUS_INVALID_HANDLE);
  EXPECT_GT(server_->BufferedBytes(), data.size());
  EXPECT_EQ(Status(fd), STATUS_SUCCESS);
  EXPECT_TRUE(Eventually([&] { return server_->BufferedBytes() < (8u << 20); }));
  EXPECT_EQ(Status(fd), STATUS_SUCCESS);
}

// A cartridge file larger than the buffer a connection keeps, read with one ReadFile from an odd
// offset: every byte comes back in its place.
class HostLargeReadTest : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    for (size_t i = 0; i < content_.size(); ++i) content_[i] = static_cast<char>(i * 131 + i / 4096);
    MakeFilesCartridge("large", {{u"large.bin", content_}});
    MakeUnit("unit0", "ZV000042", "large");
    Boot();
  }
  std::string content_ = std::string((9u << 20) + 3, '\0');
};

TEST_F(HostLargeReadTest, OneReadComesBackWhole) {
  HANDLE file = CreateFileW(u"E:\\large.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  LARGE_INTEGER at{};
  at.QuadPart = 3;
  ASSERT_TRUE(SetFilePointerEx(file, at, nullptr, FILE_BEGIN));
  std::string read(content_.size(), '\0');
  DWORD done = 0;
  ASSERT_TRUE(ReadFile(file, read.data(), static_cast<DWORD>(read.size()), &done, nullptr)) << GetLastError();
  EXPECT_EQ(done, content_.size() - 3);
  EXPECT_TRUE(read.compare(0, done, content_, 3, done) == 0);
  CloseHandle(file);
}

// The worker that answered waits on the connection for the next request: requests in a row, one sent in
// pieces and a close right after a reply are each seen whole, whoever reads them.
TEST_F(HostSocketTest, RequestsInARowAndInPiecesAreServed) {
  const int fd = Connect();
  for (int i = 0; i < 50; ++i) ASSERT_EQ(Status(fd), STATUS_SUCCESS);
  jov::wire::Writer request;
  request.U32(jov::wire::kStatus);
  request.U32(0);
  const std::vector<uint8_t>& bytes = request.bytes();
  for (size_t at = 0; at < bytes.size(); at += 3) {
    const size_t piece = std::min<size_t>(3, bytes.size() - at);
    ASSERT_EQ(send(fd, bytes.data() + at, piece, MSG_NOSIGNAL), static_cast<ssize_t>(piece));
  }
  uint32_t kind = 0;
  std::vector<uint8_t> reply;
  ASSERT_TRUE(jov::wire::ReceiveMessage(fd, &kind, &reply));
  EXPECT_EQ(kind, jov::wire::kStatus | jov::wire::kReplyBit);
  // Several connections served at once and then closed: each is ended, and the host goes on.
  std::vector<std::thread> clients;
  for (int c = 0; c < 12; ++c) {
    const int other = Connect();
    clients.emplace_back([other] {
      for (int i = 0; i < 20; ++i) EXPECT_EQ(Status(other), STATUS_SUCCESS);
    });
  }
  for (auto& client : clients) client.join();
  for (size_t i = 1; i < fds_.size(); ++i) close(fds_[i]);
  fds_.resize(1);
  EXPECT_EQ(Status(fd), STATUS_SUCCESS);
  EXPECT_EQ(Status(Connect()), STATUS_SUCCESS);
}

TEST_F(HostSocketTest, OneUsersConnectionsAreCapped) {
  const size_t cap = jov::host::Server::kConnectionsPerUser;
  for (size_t i = 0; i < cap; ++i) ASSERT_GE(Connect(), 0);
  EXPECT_EQ(Status(fds_.back()), STATUS_SUCCESS);
  // One more is closed unserved.
  const int extra = Connect();
  EXPECT_EQ(Status(extra), STATUS_PORT_DISCONNECTED);
  // Once one of them ends there is room again.
  close(fds_.front());
  fds_.erase(fds_.begin());
  EXPECT_TRUE(Eventually([&] {
    const int fd = jov::wire::ConnectHost();
    const bool served = Status(fd) == STATUS_SUCCESS;
    close(fd);
    return served;
  }));
}

}  // namespace
