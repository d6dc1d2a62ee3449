// The host's socket under load a client controls: idle connections hold no thread of the host, a
// request's body is kept as far as it came (not as far as its header announced), one user's
// connections are capped, and a write's shared buffer and the parts writes name in it are checked.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "base/host_wire.h"
#include "base/shared_buffer.h"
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

// Reads of each size, through the connection's shared buffer (up to its 4 MiB) or the socket (past
// it), from odd offsets: every byte comes back in its place, and nothing past what was read is touched.
TEST_F(HostLargeReadTest, ReadsOfEachSizeComeBackWhole) {
  HANDLE file = CreateFileW(u"E:\\large.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  const struct {
    size_t offset, size, expected;
  } reads[] = {
      {5, 1, 1},
      {3, 64u << 10, 64u << 10},
      {100001, 1, 1},
      {7, (4u << 20) + 1, (4u << 20) + 1},
      {content_.size() - 10, 64u << 10, 10},
      {content_.size(), 64u << 10, 0},
  };
  for (const auto& r : reads) {
    SCOPED_TRACE(r.offset);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(r.offset);
    std::string read(r.size + 1, '\x5a');
    DWORD done = 0;
    const BOOL ok = ReadFile(file, read.data(), static_cast<DWORD>(r.size), &done, &at);
    EXPECT_TRUE(ok || (r.expected == 0 && GetLastError() == ERROR_HANDLE_EOF)) << GetLastError();
    EXPECT_EQ(done, r.expected);
    EXPECT_TRUE(read.compare(0, done, content_, r.offset, done) == 0);
    EXPECT_EQ(read.find_first_not_of('\x5a', done), std::string::npos);
  }
  CloseHandle(file);
}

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

// A write or read (kWriteShared, kReadShared) naming `length` bytes at `offset` of the connection's
// shared buffer, on a handle number the client does not have: STATUS_INVALID_HANDLE once the part is
// found good.
NTSTATUS Shared(int fd, uint32_t kind, uint64_t offset, uint32_t length) {
  jov::wire::Writer fields;
  fields.U64(12345);
  if (kind == jov::wire::kReadShared) fields.U32(length);
  fields.U8(0);
  fields.I64(0);
  fields.U64(offset);
  if (kind == jov::wire::kWriteShared) fields.U32(length);
  std::vector<uint8_t> reply;
  return jov::wire::Call(fd, kind, fields.bytes(), &reply);
}
constexpr uint32_t kSharedKinds[] = {jov::wire::kWriteShared, jov::wire::kReadShared};

// The mappings of this process whose name holds `name`.
size_t Mappings(const std::string& name) {
  std::ifstream maps("/proc/self/maps");
  size_t count = 0;
  for (std::string line; std::getline(maps, line);) count += line.find(name) != std::string::npos;
  return count;
}

// A memfd of `size` bytes with `seals`.
int Memfd(size_t size, int seals) {
  const int fd = memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0 || (seals && fcntl(fd, F_ADD_SEALS, seals) != 0)) return -1;
  return fd;
}

// Bad buffers and bad parts of a good one get STATUS_INVALID_PARAMETER (for writes and reads alike),
// and their connection is served on; a client's own mapping and descriptor closed after the buffer was
// passed change nothing.
TEST_F(HostSocketTest, SharedTransfersCheckTheBufferAndTheirParts) {
  constexpr size_t kSize = 64u << 10;
  constexpr int kSealed = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
  const std::string regularPath = (machine_.root() / "regular").string();
  const int regular = open(regularPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(ftruncate(regular, kSize), 0);
  struct Case {
    const char* what;
    int buffer;  // passed with kShareBuffer; -1: none passed, -2: no kShareBuffer at all
    NTSTATUS shared;
  };
  const Case cases[] = {
      {"no buffer shared", -2, STATUS_SUCCESS},
      {"no descriptor passed", -1, STATUS_INVALID_PARAMETER},
      {"a pipe", pipeEnds[0], STATUS_INVALID_PARAMETER},
      {"a regular file", regular, STATUS_INVALID_PARAMETER},
      {"a memfd without seals", Memfd(kSize, 0), STATUS_INVALID_PARAMETER},
      {"a memfd sealed against growing only", Memfd(kSize, F_SEAL_GROW), STATUS_INVALID_PARAMETER},
      {"an empty memfd", Memfd(0, kSealed), STATUS_INVALID_PARAMETER},
      {"a memfd past the largest size", Memfd(jov::kMaxSharedBuffer + 4096, kSealed), STATUS_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = Connect();
    if (c.buffer == -1) {
      std::vector<uint8_t> reply;
      EXPECT_EQ(jov::wire::Call(fd, jov::wire::kShareBuffer, {}, &reply), c.shared);
    } else if (c.buffer >= 0) {
      EXPECT_EQ(jov::wire::ShareBuffer(fd, c.buffer), c.shared);
    }
    for (const uint32_t kind : kSharedKinds) EXPECT_EQ(Shared(fd, kind, 0, 1), STATUS_INVALID_PARAMETER) << kind;
    EXPECT_EQ(Status(fd), STATUS_SUCCESS);
  }
  for (const Case& c : cases) {
    if (c.buffer >= 0) close(c.buffer);
  }
  close(pipeEnds[1]);

  // A good buffer: parts inside it reach the write, parts past its end do not.
  const int fd = Connect();
  int memfd = -1;
  auto buffer = jov::SharedBuffer::Create(kSize, &memfd);
  ASSERT_TRUE(buffer);
  ASSERT_EQ(jov::wire::ShareBuffer(fd, memfd), STATUS_SUCCESS);
  // A read's place is aligned, as the file system's callers' buffers are; a write's data may lie anywhere.
  const struct {
    uint64_t offset;
    uint32_t length;
    NTSTATUS write, read;
  } parts[] = {
      {0, 0, STATUS_INVALID_HANDLE, STATUS_INVALID_HANDLE},
      {0, kSize, STATUS_INVALID_HANDLE, STATUS_INVALID_HANDLE},
      {kSize - 8, 8, STATUS_INVALID_HANDLE, STATUS_INVALID_HANDLE},
      {kSize, 0, STATUS_INVALID_HANDLE, STATUS_INVALID_HANDLE},
      {kSize - 1, 1, STATUS_INVALID_HANDLE, STATUS_INVALID_PARAMETER},
      {kSize - 8, 9, STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER},
      {0, kSize + 1, STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER},
      {kSize + 8, 0, STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER},
      {~uint64_t{7}, 16, STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER},
  };
  for (const auto& part : parts) {
    SCOPED_TRACE(part.offset);
    EXPECT_EQ(Shared(fd, jov::wire::kWriteShared, part.offset, part.length), part.write) << part.length;
    EXPECT_EQ(Shared(fd, jov::wire::kReadShared, part.offset, part.length), part.read) << part.length;
  }
  // The client's side goes; the host's mapping holds.
  buffer.reset();
  close(memfd);
  for (const uint32_t kind : kSharedKinds) EXPECT_EQ(Shared(fd, kind, 0, kSize), STATUS_INVALID_HANDLE) << kind;
  EXPECT_EQ(Status(fd), STATUS_SUCCESS);
  // A descriptor passed with any other request is dropped, and the request served as ever.
  const int other = Connect();
  const int stray = Memfd(kSize, kSealed);
  ASSERT_TRUE(jov::wire::SendPassing(other, jov::wire::kStatus, stray));
  uint32_t kind = 0;
  std::vector<uint8_t> reply;
  ASSERT_TRUE(jov::wire::ReceiveMessage(other, &kind, &reply));
  EXPECT_EQ(kind, jov::wire::kStatus | jov::wire::kReplyBit);
  EXPECT_EQ(Shared(other, jov::wire::kWriteShared, 0, 1), STATUS_INVALID_PARAMETER);
  close(stray);
}

// A client that ends in the middle of a shared write (its request sent, or half of it, then its socket,
// mapping and descriptor closed): its connection ends, the host's mapping of its buffer goes with it,
// and the host serves the others.
TEST_F(HostSocketTest, AClientEndingInASharedWriteEndsOnlyItsConnection) {
  const int other = Connect();
  for (const bool whole : {true, false}) {
    SCOPED_TRACE(whole);
    const int fd = jov::wire::ConnectHost();
    ASSERT_GE(fd, 0);
    int memfd = -1;
    auto buffer = jov::SharedBuffer::Create(1u << 20, &memfd, "ending-client");
    ASSERT_EQ(jov::wire::ShareBuffer(fd, memfd), STATUS_SUCCESS);
    jov::wire::Writer fields;
    fields.U64(12345);
    fields.U8(0);
    fields.I64(0);
    fields.U64(0);
    fields.U32(1u << 20);
    jov::wire::Writer request;
    request.U32(jov::wire::kWriteShared);
    request.U32(static_cast<uint32_t>(fields.bytes().size()));
    request.bytes().insert(request.bytes().end(), fields.bytes().begin(), fields.bytes().end());
    const size_t sending = whole ? request.bytes().size() : request.bytes().size() / 2;
    ASSERT_EQ(send(fd, request.bytes().data(), sending, MSG_NOSIGNAL), static_cast<ssize_t>(sending));
    buffer.reset();
    close(memfd);
    close(fd);
    EXPECT_EQ(Status(other), STATUS_SUCCESS);
  }
  EXPECT_TRUE(Eventually([] { return Mappings("ending-client") == 0; }));
  EXPECT_EQ(Status(Connect()), STATUS_SUCCESS);
}

}  // namespace
