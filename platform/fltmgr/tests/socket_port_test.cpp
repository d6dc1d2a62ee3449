// Communication ports through the kernel side's socket, as the kernel host serves them: clients in
// this process and in a process of their own, whose identity comes from the socket and whose death
// ends their connection.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "base/filter_port_wire.h"
#include "port_fixture.h"
#include "win32/completion.h"
#include "win32/fltuser.h"
#include "win32/pipe.h"
#include "win32/synch.h"

extern char** environ;

namespace {

using namespace jov::fltmgr::testing;

struct Receive {
  OVERLAPPED overlapped{};
  FILTER_MESSAGE_HEADER header{};
  UCHAR packet[65792];
};

class SocketPortTest : public PortTest {
 protected:
  void SetUp() override {
    PortTest::SetUp();
    socketPath = machine.root() / "filters.sock";
    listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    acceptor = std::thread([this] {
      for (int fd; (fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
        servers.emplace_back([fd] { jov::fltmgr::ServeFilterPortClient(fd); });
      }
    });
    jov::win32::SetFilterTransport(&transport);
  }

  void TearDown() override {
    jov::win32::SetFilterTransport(nullptr);
    shutdown(listener, SHUT_RDWR);
    acceptor.join();
    close(listener);
    for (std::thread& server : servers) server.join();  // every client has gone by now
    PortTest::TearDown();
  }

  HANDLE ConnectPort() {
    HANDLE port = INVALID_HANDLE_VALUE;
    EXPECT_EQ(FilterConnectCommunicationPort(u"\\FileSystem\\Filters\\TESTPORT_1", 0, nullptr, 0, nullptr, &port), S_OK);
    return port;
  }

  // One message of `size` bytes through a connected client, and its reply.
  void ServeOne(HANDLE port, size_t size) {
    auto receive = std::make_unique<Receive>();
    std::thread replier([&] {
      ASSERT_EQ(FilterGetMessage(port, &receive->header, sizeof receive->header + sizeof receive->packet, nullptr), S_OK);
      EXPECT_EQ(receive->packet[size - 1], 0x42);
      struct {
        FILTER_REPLY_HEADER header;
        UCHAR data[4];
      } back{};
      back.header.MessageId = receive->header.MessageId;
      back.data[3] = 0x5A;
      EXPECT_EQ(FilterReplyMessage(port, &back.header, sizeof(FILTER_REPLY_HEADER) + 4), S_OK);
    });
    UCHAR answer[16];
    ULONG answerLength = sizeof answer;
    EXPECT_EQ(Send(std::vector<UCHAR>(size, 0x42), answer, &answerLength, -900 * jov::kTicksPerSecond),
              STATUS_SUCCESS);
    replier.join();
    EXPECT_EQ(answerLength, 4u);
    EXPECT_EQ(answer[3], 0x5A);
  }

  std::filesystem::path socketPath;
  int listener = -1;
  std::thread acceptor;
  std::vector<std::thread> servers;
  jov::win32::SocketFilterTransport transport{machine.root() / "filters.sock"};
};

TEST_F(SocketPortTest, ARoundTripThroughTheSocketAsTheClientTheSocketNames) {
  HANDLE port = ConnectPort();
  EXPECT_EQ(seenPid, reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(getpid())));  // from SO_PEERCRED
  HANDLE completion = CreateIoCompletionPort(port, nullptr, 0, 1);
  auto receive = std::make_unique<Receive>();
  ASSERT_EQ(FilterGetMessage(port, &receive->header, sizeof receive->header + sizeof receive->packet,
                             &receive->overlapped),
            HRESULT_FROM_WIN32(ERROR_IO_PENDING));
  std::vector<UCHAR> message(65564, 3);
  UCHAR reply[40] = {};
  ULONG replyLength = sizeof reply;
  auto sent = std::async(std::launch::async, [&] { return Send(message, reply, &replyLength, -60 * jov::kTicksPerSecond); });
  DWORD bytes = 0;
  ULONG_PTR key;
  LPOVERLAPPED done;
  ASSERT_TRUE(GetQueuedCompletionStatus(completion, &bytes, &key, &done, INFINITE));
  EXPECT_EQ(bytes, 16u + 65564u);
  EXPECT_EQ(receive->packet[65563], 3);
  struct {
    FILTER_REPLY_HEADER header;
    UCHAR data[20];
  } answer{};
  answer.header.MessageId = receive->header.MessageId;
  answer.data[19] = 0x77;
  EXPECT_EQ(FilterReplyMessage(port, &answer.header, sizeof(FILTER_REPLY_HEADER) + 20), S_OK);
  EXPECT_EQ(sent.get(), STATUS_SUCCESS);
  EXPECT_EQ(replyLength, 20u);
  EXPECT_EQ(reply[19], 0x77);
  EXPECT_EQ(FilterReplyMessage(port, &answer.header, sizeof(FILTER_REPLY_HEADER) + 20),
            HRESULT_FROM_WIN32(ERROR_FLT_NO_WAITER_FOR_REPLY));

  // The filter closes the connection: the next receive fails, the one after at once.
  receive->overlapped = {};
  ASSERT_EQ(FilterGetMessage(port, &receive->header, sizeof receive->header + 16, &receive->overlapped),
            HRESULT_FROM_WIN32(ERROR_IO_PENDING));
  FltCloseClientPort(filter, &client);
  EXPECT_FALSE(GetQueuedCompletionStatus(completion, &bytes, &key, &done, INFINITE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(FilterGetMessage(port, &receive->header, sizeof receive->header + 16, &receive->overlapped),
            HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
  CloseHandle(port);
  CloseHandle(completion);
  EXPECT_EQ(disconnects, 0);
}

// Replies that do not wait for their outcome: two senders wait at once, each reply goes before the
// other's sender has read its own, yet each sender gets its own bytes; a confirmed reply after them
// still gets its own outcome.
TEST_F(SocketPortTest, UnconfirmedRepliesReachTheirSendersAndTheNextConfirmedReplyGetsItsOwnOutcome) {
  HANDLE port = ConnectPort();
  struct Answer {
    FILTER_REPLY_HEADER header;
    UCHAR data[8];
  };
  for (int round = 0; round < 20; ++round) {
    std::vector<UCHAR> replies[2] = {std::vector<UCHAR>(8), std::vector<UCHAR>(8)};
    ULONG lengths[2] = {8, 8};
    std::future<NTSTATUS> sent[2];
    for (int i = 0; i < 2; ++i) {
      sent[i] = std::async(std::launch::async, [&, i] {
        return Send(std::vector<UCHAR>(64, static_cast<UCHAR>(i)), replies[i].data(), &lengths[i],
                    -60 * jov::kTicksPerSecond);
      });
    }
    Answer answers[2]{};
    for (Answer& answer : answers) {
      auto receive = std::make_unique<Receive>();
      ASSERT_EQ(FilterGetMessage(port, &receive->header, sizeof receive->header + sizeof receive->packet, nullptr), S_OK);
      answer.header.MessageId = receive->header.MessageId;
      std::memset(answer.data, 0xA0 + receive->packet[0], sizeof answer.data);
    }
    for (Answer& answer : answers) {
      EXPECT_EQ(FilterReplyMessageUnconfirmed(port, &answer.header, sizeof answer), S_OK);
    }
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(sent[i].get(), STATUS_SUCCESS);
      EXPECT_EQ(lengths[i], 8u);
      EXPECT_EQ(replies[i], std::vector<UCHAR>(8, static_cast<UCHAR>(0xA0 + i))) << "round " << round;
    }
    // Answered already: the confirmed reply says so, whatever the replies before it got.
    EXPECT_EQ(FilterReplyMessage(port, &answers[0].header, sizeof answers[0]),
              HRESULT_FROM_WIN32(ERROR_FLT_NO_WAITER_FOR_REPLY));
  }
  EXPECT_EQ(FilterReplyMessageUnconfirmed(nullptr, nullptr, 0), E_HANDLE);
  CloseHandle(port);
}

TEST_F(SocketPortTest, ARefusalAndAnInstanceSearchComeBackThroughTheSocket) {
  HANDLE first = ConnectPort();
  HANDLE second = INVALID_HANDLE_VALUE;
  EXPECT_EQ(FilterConnectCommunicationPort(u"\\FileSystem\\Filters\\TESTPORT_1", 0, nullptr, 0, nullptr, &second),
            HRESULT_FROM_WIN32(ERROR_CONNECTION_COUNT_LIMIT));
  EXPECT_EQ(FilterConnectCommunicationPort(u"\\FileSystem\\Filters\\NONE", 0, nullptr, 0, nullptr, &second),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  UCHAR buffer[1052];
  DWORD returned = 0;
  HANDLE find = INVALID_HANDLE_VALUE;
  EXPECT_EQ(FilterVolumeInstanceFindFirst(u"W:\\", InstanceFullInformation, buffer, sizeof buffer, &returned, &find),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  CloseHandle(first);
  // The close reaches the kernel side through the socket's end.
  while (disconnects == 0) std::this_thread::yield();
  EXPECT_EQ(connects, 1);
}

// A client that speaks the frames itself: its connect carries `passed` and `shared` (none when -1).
int RawConnect(const std::filesystem::path& socketPath, int passed, int shared = -1) {
  namespace fw = jov::filterwire;
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::vector<uint8_t> name;
  fw::PutString(name, u"\\FileSystem\\Filters\\TESTPORT_1");
  EXPECT_TRUE(fw::SendFrame(fd, fw::FrameHeader{fw::kConnect}, name.data(), name.size(), 0, passed, shared));
  return fd;
}

// What comes next on a raw client's socket: the frame's type, or 0 at the socket's end.
// With `payload`, the frame's payload lands there.
uint32_t NextFrame(int fd, jov::filterwire::FrameHeader* header = nullptr, std::vector<uint8_t>* payload = nullptr) {
  std::vector<uint8_t> buffer;
  jov::filterwire::FrameHeader h;
  const uint8_t* bytes;
  if (!jov::filterwire::ReceiveFrame(fd, buffer, &h, &bytes)) return 0;
  if (header) *header = h;
  if (payload) payload->assign(bytes, bytes + h.size);
  return h.type;
}

// A raw client with a reply socket and a sealed 256 KiB shared buffer, connected: its connection's
// socket; its reply socket lands in *replySocket, its own mapping of the buffer in *shared.
int RawConnectShared(const std::filesystem::path& socketPath, int* replySocket,
                     std::unique_ptr<jov::filterwire::SharedBuffer>* shared) {
  namespace fw = jov::filterwire;
  int sharedFd = -1;
  *shared = fw::SharedBuffer::Create(0x40000, &sharedFd);
  EXPECT_TRUE(*shared);
  int pair[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
  const int fd = RawConnect(socketPath, pair[1], sharedFd);
  close(pair[1]);
  close(sharedFd);  // the kernel side holds its own mapping
  fw::FrameHeader header;
  EXPECT_EQ(NextFrame(fd, &header), fw::kConnected);
  EXPECT_EQ(header.status, STATUS_SUCCESS);
  *replySocket = pair[0];
  return fd;
}

// A raw client whose connection the kernel side ended: both its sockets are at their end; closes them
// once the disconnect was notified.
void ExpectRawClientEnded(int fd, int replySocket, const std::atomic<int>& disconnects) {
  EXPECT_EQ(NextFrame(replySocket), 0u);
  EXPECT_EQ(NextFrame(fd), 0u);
  close(replySocket);
  close(fd);
  while (disconnects == 0) std::this_thread::yield();
}

TEST_F(SocketPortTest, ABadReplySocketEndsItsOwnConnectionAndTheNextClientIsServed) {
  namespace fw = jov::filterwire;
  // A pipe in place of the reply socket: refused before the port hears of it.
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
  int fd = RawConnect(socketPath, pipeFds[0]);
  EXPECT_EQ(NextFrame(fd), 0u);
  close(fd);
  close(pipeFds[0]);
  close(pipeFds[1]);
  EXPECT_EQ(connects, 0);

  // A reply socket that answers a reply to no message, then breaks the protocol and ends its connection.
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
  fd = RawConnect(socketPath, pair[1]);
  close(pair[1]);
  fw::FrameHeader header;
  ASSERT_EQ(NextFrame(fd, &header), fw::kConnected);
  EXPECT_EQ(header.status, STATUS_SUCCESS);
  fw::FrameHeader reply{fw::kReply};
  reply.messageId = 77;
  ASSERT_TRUE(fw::SendFrame(pair[0], reply, "abcd", 4));
  ASSERT_EQ(NextFrame(pair[0], &header), fw::kReplied);
  EXPECT_EQ(header.status, STATUS_FLT_NO_WAITER_FOR_REPLY);
  const uint32_t lengthPastTheFrame[8] = {fw::kReply, 0, 0, 0, 0, 0, 0, 4096};
  ASSERT_EQ(send(pair[0], lengthPastTheFrame, sizeof lengthPastTheFrame, MSG_NOSIGNAL),
            static_cast<ssize_t>(sizeof lengthPastTheFrame));
  ExpectRawClientEnded(fd, pair[0], disconnects);

  // A client whose reply socket goes while a message waits for its reply: the sender learns at once.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
  fd = RawConnect(socketPath, pair[1]);
  close(pair[1]);
  ASSERT_EQ(NextFrame(fd), fw::kConnected);
  ASSERT_TRUE(fw::SendFrame(fd, fw::FrameHeader{fw::kReceive, 0, 1}, nullptr, 0));
  UCHAR answer[16];
  ULONG answerLength = sizeof answer;
  auto sent = std::async(std::launch::async, [&] { return Send({1, 2, 3}, answer, &answerLength, -900 * jov::kTicksPerSecond); });
  ASSERT_EQ(NextFrame(fd), fw::kMessage);
  close(pair[0]);
  EXPECT_EQ(sent.get(), STATUS_PORT_DISCONNECTED);
  while (disconnects < 2) std::this_thread::yield();
  close(fd);

  // The port serves the next client as ever.
  HANDLE port = ConnectPort();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  ServeOne(port, 1);
  CloseHandle(port);
}

TEST_F(SocketPortTest, BulkBytesCrossTheSharedBufferAndBadPlacesGetClearErrors) {
  namespace fw = jov::filterwire;
  // Buffers the kernel side cannot hold safely are refused before the port hears of them: a memfd
  // that may shrink under its mapping, and a pipe.
  const int unsealed = memfd_create("unsealed", MFD_CLOEXEC);
  ASSERT_EQ(ftruncate(unsealed, 65536), 0);
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
  for (const int buffer : {unsealed, pipeFds[0]}) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    const int fd = RawConnect(socketPath, pair[1], buffer);
    fw::FrameHeader header;
    EXPECT_EQ(NextFrame(fd, &header), fw::kConnected);
    EXPECT_EQ(header.status, STATUS_INVALID_PARAMETER);
    for (int open : {fd, pair[0], pair[1]}) close(open);
  }
  for (int open : {unsealed, pipeFds[0], pipeFds[1]}) close(open);
  EXPECT_EQ(connects, 0);

  // A sealed buffer: a 64 KiB message lands at the place its receive names, and only a byte count
  // crosses the socket; a reply is read from its place.
  std::unique_ptr<fw::SharedBuffer> shared;
  int pair[2];
  const int fd = RawConnectShared(socketPath, &pair[0], &shared);
  ASSERT_TRUE(shared);
  fw::FrameHeader header;
  const fw::Span place{0x20000, 0x20000};
  ASSERT_TRUE(fw::SendFrame(fd, fw::FrameHeader{fw::kReceive, 0, 1}, &place, sizeof place));
  UCHAR answer[16];
  ULONG answerLength = sizeof answer;
  std::vector<UCHAR> message(65564);
  for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<UCHAR>(i * 7);
  auto sent = std::async(std::launch::async, [&] { return Send(message, answer, &answerLength, -900 * jov::kTicksPerSecond); });
  std::vector<uint8_t> payload;
  ASSERT_EQ(NextFrame(fd, &header, &payload), fw::kMessageShared);
  ASSERT_EQ(payload.size(), 4u);
  uint32_t bytes;
  std::memcpy(&bytes, payload.data(), sizeof bytes);
  ASSERT_EQ(bytes, message.size());
  EXPECT_EQ(std::memcmp(shared->At(place), message.data(), message.size()), 0);
  const uint64_t messageId = header.messageId;

  // Places past the buffer's end: the receive and the reply each get STATUS_INVALID_PARAMETER, the
  // connection goes on.
  const fw::Span past[] = {{0x3FFF0, 0x20}, {0x40001, 0}, {~uint64_t{0} - 4, 8}};
  for (const fw::Span& span : past) {
    ASSERT_TRUE(fw::SendFrame(fd, fw::FrameHeader{fw::kReceive, 0, 2}, &span, sizeof span));
    ASSERT_EQ(NextFrame(fd, &header), fw::kMessage);
    EXPECT_EQ(header.ticket, 2u);
    EXPECT_EQ(header.status, STATUS_INVALID_PARAMETER);
    fw::FrameHeader reply{fw::kReplyShared};
    reply.messageId = messageId;
    ASSERT_TRUE(fw::SendFrame(pair[0], reply, &span, sizeof span));
    ASSERT_EQ(NextFrame(pair[0], &header), fw::kReplied);
    EXPECT_EQ(header.status, STATUS_INVALID_PARAMETER);
  }
  // The reply carries the client's next receive, posted before the reply is taken: the next message
  // lands at that receive's place.
  std::memcpy(shared->At({0, 3}), "xyz", 3);
  fw::FrameHeader reply{fw::kReplyShared};
  reply.messageId = messageId;
  reply.ticket = 4;
  reply.replyLength = sizeof place;
  const fw::Span replyAndReceive[2] = {{0, 3}, place};
  ASSERT_TRUE(fw::SendFrame(pair[0], reply, replyAndReceive, sizeof replyAndReceive));
  ASSERT_EQ(NextFrame(pair[0], &header), fw::kReplied);
  EXPECT_EQ(header.status, STATUS_SUCCESS);
  EXPECT_EQ(sent.get(), STATUS_SUCCESS);
  EXPECT_EQ(answerLength, 3u);
  EXPECT_EQ(std::memcmp(answer, "xyz", 3), 0);
  sent = std::async(std::launch::async, [&] { return Send({5, 6, 7}, nullptr, nullptr, -900 * jov::kTicksPerSecond); });
  ASSERT_EQ(NextFrame(fd, &header, &payload), fw::kMessageShared);
  EXPECT_EQ(header.ticket, 4u);
  EXPECT_EQ(std::memcmp(shared->At(place), "\5\6\7", 3), 0);
  EXPECT_EQ(sent.get(), STATUS_SUCCESS);

  // The client lets its mapping go: the kernel side still fills the place it names in its own; a
  // message larger than the place comes through the socket.
  shared.reset();
  const fw::Span small{0, 8};
  for (const size_t size : {size_t{8}, size_t{9}}) {
    ASSERT_TRUE(fw::SendFrame(fd, fw::FrameHeader{fw::kReceive, 0, 3}, &small, sizeof small));
    answerLength = 0;
    sent = std::async(std::launch::async, [&] { return Send(std::vector<UCHAR>(size, 1), nullptr, nullptr, -900 * jov::kTicksPerSecond); });
    EXPECT_EQ(NextFrame(fd, &header, &payload), size == 8 ? fw::kMessageShared : fw::kMessage);
    EXPECT_EQ(payload.size(), size == 8 ? 4u : 9u);
    EXPECT_EQ(sent.get(), STATUS_SUCCESS);
  }
  // A receive riding in a reply with more bytes than the frame holds breaks the protocol: the
  // connection ends.
  reply.ticket = 5;
  reply.replyLength = 64;
  ASSERT_TRUE(fw::SendFrame(pair[0], reply, &small, sizeof small));
  ExpectRawClientEnded(fd, pair[0], disconnects);

  // The port serves the next client as ever, its bytes through its own shared buffer.
  HANDLE port = ConnectPort();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  ServeOne(port, 65564);
  CloseHandle(port);
}

// Replies whose bytes travel in their own frame: an unconfirmed one gets no kReplied and carries the
// client's next receive behind its bytes; two messages sent back to back land each at its own
// receive's place, and two replies sent back to back reach each its own sender; a receive riding
// past the frame's end ends that connection with a clear error for the sender, and others go on; a
// sender waiting in the read learns when the filter closes the port.
TEST_F(SocketPortTest, RepliesInTheirFrameCarryTheNextReceiveAndOnlyConfirmedOnesAreAnswered) {
  namespace fw = jov::filterwire;
  std::unique_ptr<fw::SharedBuffer> shared;
  int replies = -1;
  const int fd = RawConnectShared(socketPath, &replies, &shared);
  ASSERT_TRUE(shared);
  fw::FrameHeader header;
  const fw::Span places[2] = {{0, 0x20000}, {0x20000, 0x20000}};
  auto send = [&](UCHAR fill, size_t size, std::vector<UCHAR>* answer, ULONG* length) {
    return std::async(std::launch::async, [this, fill, size, answer, length] {
      return Send(std::vector<UCHAR>(size, fill), answer->data(), length, -900 * jov::kTicksPerSecond);
    });
  };
  std::vector<UCHAR> answers[2] = {std::vector<UCHAR>(16), std::vector<UCHAR>(16)};
  ULONG lengths[2] = {16, 16};

  // An unconfirmed reply in its frame, the next receive behind its bytes.
  ASSERT_TRUE(fw::SendFrame(fd, fw::FrameHeader{fw::kReceive, 0, 1}, &places[0], sizeof places[0]));
  auto first = send(1, 300, &answers[0], &lengths[0]);
  ASSERT_EQ(NextFrame(fd, &header), fw::kMessageShared);
  EXPECT_EQ(header.ticket, 1u);
  fw::FrameHeader reply{fw::kReplyUnconfirmed};
  reply.messageId = header.messageId;
  reply.ticket = 2;
  reply.replyLength = sizeof places[1];
  ASSERT_TRUE(fw::SendFrame(replies, reply, "hello", 5, 0, -1, -1, &places[1], sizeof places[1]));
  EXPECT_EQ(first.get(), STATUS_SUCCESS);
  EXPECT_EQ(lengths[0], 5u);
  EXPECT_EQ(std::memcmp(answers[0].data(), "hello", 5), 0);
  // The next message lands at the receive that rode in; its confirmed reply's kReplied is the first
  // frame on the reply socket.
  auto second = send(2, 40, &answers[1], &lengths[1]);
  ASSERT_EQ(NextFrame(fd, &header), fw::kMessageShared);
  EXPECT_EQ(header.ticket, 2u);
  EXPECT_EQ(std::memcmp(shared->At({places[1].offset, 40}), std::vector<UCHAR>(40, 2).data(), 40), 0);
  reply = fw::FrameHeader{fw::kReply};
  reply.messageId = header.messageId;
  ASSERT_TRUE(fw::SendFrame(replies, reply, "ok", 2));
  fw::FrameHeader answered;
  ASSERT_EQ(NextFrame(replies, &answered), fw::kReplied);
  EXPECT_EQ(answered.messageId, header.messageId);
  EXPECT_EQ(answered.status, STATUS_SUCCESS);
  EXPECT_EQ(second.get(), STATUS_SUCCESS);
  EXPECT_EQ(lengths[1], 2u);

  // Two messages back to back, each at its own place; two unconfirmed replies back to back.
  for (uint64_t ticket : {3, 4}) {
    ASSERT_TRUE(fw::SendFrame(fd, fw::FrameHeader{fw::kReceive, 0, ticket}, &places[ticket - 3], sizeof places[0]));
  }
  lengths[0] = lengths[1] = 16;
  std::future<NTSTATUS> both[2] = {send(3, 65536, &answers[0], &lengths[0]), send(4, 65536, &answers[1], &lengths[1])};
  std::map<UCHAR, uint64_t> idOf;  // fill -> message id
  for (int i = 0; i < 2; ++i) {
    std::vector<uint8_t> payload;
    ASSERT_EQ(NextFrame(fd, &header, &payload), fw::kMessageShared);
    uint32_t bytes;
    std::memcpy(&bytes, payload.data(), sizeof bytes);
    ASSERT_EQ(bytes, 65536u);
    const uint8_t* at = shared->At({places[header.ticket - 3].offset, bytes});
    EXPECT_EQ(std::count(at, at + bytes, at[0]), 65536) << "ticket " << header.ticket;
    idOf[at[0]] = header.messageId;
  }
  ASSERT_EQ(idOf.size(), 2u);
  for (const auto& [fill, id] : idOf) {
    reply = fw::FrameHeader{fw::kReplyUnconfirmed};
    reply.messageId = id;
    const UCHAR back[3] = {fill, fill, fill};
    ASSERT_TRUE(fw::SendFrame(replies, reply, back, sizeof back));
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(both[i].get(), STATUS_SUCCESS);
    EXPECT_EQ(lengths[i], 3u);
    EXPECT_EQ(answers[i][0], 3 + i);
  }

  // A riding receive longer than the frame: the connection ends, its sender learns at once.
  ASSERT_TRUE(fw::SendFrame(fd, fw::FrameHeader{fw::kReceive, 0, 5}, &places[0], sizeof places[0]));
  auto last = send(5, 8, &answers[0], &lengths[0]);
  ASSERT_EQ(NextFrame(fd, &header), fw::kMessageShared);
  reply = fw::FrameHeader{fw::kReplyUnconfirmed};
  reply.messageId = header.messageId;
  reply.ticket = 6;
  reply.replyLength = 64;
  ASSERT_TRUE(fw::SendFrame(replies, reply, "abcd", 4));
  EXPECT_EQ(last.get(), STATUS_PORT_DISCONNECTED);
  ExpectRawClientEnded(fd, replies, disconnects);

  HANDLE port = ConnectPort();
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  ServeOne(port, 16);
  // A sender waiting in the reply socket's read for a reply that does not come ends when the filter
  // closes its client port.
  auto receive = std::make_unique<Receive>();
  receive->overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_EQ(FilterGetMessage(port, &receive->header, sizeof receive->header + sizeof receive->packet,
                             &receive->overlapped),
            HRESULT_FROM_WIN32(ERROR_IO_PENDING));
  auto unanswered = send(9, 1, &answers[0], &lengths[0]);
  ASSERT_EQ(WaitForSingleObject(receive->overlapped.hEvent, INFINITE), WAIT_OBJECT_0);
  PFLT_PORT closing = client;
  FltCloseClientPort(filter, &closing);
  EXPECT_EQ(unanswered.get(), STATUS_PORT_DISCONNECTED);
  CloseHandle(receive->overlapped.hEvent);
  CloseHandle(port);
}

// A receive posted while another waits at the kernel side is held back for the next reply; it still
// takes a message whenever a program waits for it, and a cancel ends it.
TEST_F(SocketPortTest, AReceiveHeldBackForTheNextReplyStillTakesTheMessageItWaitsFor) {
  HANDLE port = ConnectPort();
  auto first = std::make_unique<Receive>();
  auto second = std::make_unique<Receive>();
  for (Receive* r : {first.get(), second.get()}) {
    r->overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_EQ(FilterGetMessage(port, &r->header, sizeof r->header + sizeof r->packet, &r->overlapped),
              HRESULT_FROM_WIN32(ERROR_IO_PENDING));
  }
  UCHAR answers[2][16];
  ULONG lengths[2] = {16, 16};
  auto one = std::async(std::launch::async, [&] { return Send({1}, answers[0], &lengths[0], -900 * jov::kTicksPerSecond); });
  DWORD bytes = 0;
  ASSERT_TRUE(GetOverlappedResult(port, &first->overlapped, &bytes, TRUE));
  // The first message's reply is still owed when the second comes: the second receive gets it.
  auto two = std::async(std::launch::async, [&] { return Send({2}, answers[1], &lengths[1], -900 * jov::kTicksPerSecond); });
  ASSERT_TRUE(GetOverlappedResult(port, &second->overlapped, &bytes, TRUE));
  EXPECT_EQ(second->packet[0], 2);
  for (Receive* r : {first.get(), second.get()}) {
    struct {
      FILTER_REPLY_HEADER header;
      UCHAR data[4];
    } back{};
    back.header.MessageId = r->header.MessageId;
    back.data[0] = r->packet[0];
    EXPECT_EQ(FilterReplyMessage(port, &back.header, sizeof(FILTER_REPLY_HEADER) + 4), S_OK);
  }
  EXPECT_EQ(one.get(), STATUS_SUCCESS);
  EXPECT_EQ(two.get(), STATUS_SUCCESS);
  EXPECT_EQ(answers[0][0], 1);
  EXPECT_EQ(answers[1][0], 2);

  // Two waiting again, one held back: a cancel ends both.
  for (Receive* r : {first.get(), second.get()}) {
    ResetEvent(r->overlapped.hEvent);
    ASSERT_EQ(FilterGetMessage(port, &r->header, sizeof r->header + sizeof r->packet, &r->overlapped),
              HRESULT_FROM_WIN32(ERROR_IO_PENDING));
  }
  EXPECT_TRUE(CancelIo(port));
  for (Receive* r : {first.get(), second.get()}) {
    EXPECT_FALSE(GetOverlappedResult(port, &r->overlapped, &bytes, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    CloseHandle(r->overlapped.hEvent);
  }
  // Messages without a reply leave no receive held back: both take theirs.
  for (Receive* r : {first.get(), second.get()}) {
    r->overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_EQ(FilterGetMessage(port, &r->header, sizeof r->header + sizeof r->packet, &r->overlapped),
              HRESULT_FROM_WIN32(ERROR_IO_PENDING));
  }
  for (UCHAR n : {UCHAR{3}, UCHAR{4}}) EXPECT_EQ(Send({n}, nullptr, nullptr, -900 * jov::kTicksPerSecond), STATUS_SUCCESS);
  for (Receive* r : {first.get(), second.get()}) {
    ASSERT_TRUE(WaitForSingleObject(r->overlapped.hEvent, INFINITE) == WAIT_OBJECT_0);
    CloseHandle(r->overlapped.hEvent);
  }
  EXPECT_EQ(first->packet[0], 3);
  EXPECT_EQ(second->packet[0], 4);
  CloseHandle(port);
}

// Starts the client helper (as another user when `uid` is given); its standard output comes through *out.
pid_t StartClient(const std::filesystem::path& socket, FILE** out, const char* uid = nullptr) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  std::string program = jov::testing::SiblingBinary("filter_port_client").string();
  std::string socketArg = socket.string();
  std::string portArg = "\\FileSystem\\Filters\\TESTPORT_1";
  std::string uidArg = uid ? uid : "";
  char* argv[] = {program.data(), socketArg.data(), portArg.data(), uid ? uidArg.data() : nullptr, nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  *out = fdopen(pipeFds[0], "r");
  return pid;
}

std::string Line(FILE* in) {
  char line[128] = {};
  return std::fgets(line, sizeof line, in) ? std::string(line) : std::string();
}

TEST_F(SocketPortTest, AClientKilledMidMessageEndsTheSendAtOnceThoughTheSenderHoldsTheNotificationsLock) {
  FILE* out = nullptr;
  const pid_t pid = StartClient(socketPath, &out);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(Line(out), "connect 00000000\n");
  EXPECT_NE(seenPid, reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(getpid())));  // the helper, from the socket
  std::future<NTSTATUS> sent = SendHoldingTheNotificationsLock(-900 * jov::kTicksPerSecond);
  EXPECT_EQ(Line(out), "taken 00000000\n");
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  fclose(out);
  EXPECT_EQ(sent.get(), STATUS_PORT_DISCONNECTED);
  while (disconnects == 0) std::this_thread::yield();
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(client, nullptr);
}

TEST_F(SocketPortTest, AnotherUsersProcessIsRefusedByThePortBeforeAnyNotification) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the client as another user";
  // A socket another user can reach: the refusal must come from the port, not from the folder.
  char folder[] = "/tmp/jov-port-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  chmod(folder, 0777);
  const std::filesystem::path open = std::filesystem::path(folder) / "filters.sock";
  int openListener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, open.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(openListener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  chmod(open.c_str(), 0777);
  ASSERT_EQ(listen(openListener, 1), 0);
  std::thread server([&] {
    const int fd = accept4(openListener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) jov::fltmgr::ServeFilterPortClient(fd);
  });
  FILE* out = nullptr;
  const pid_t pid = StartClient(open, &out, "65534");
  ASSERT_GT(pid, 0);
  EXPECT_EQ(Line(out), "connect 80070005\n");  // HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)
  int status = 0;
  waitpid(pid, &status, 0);
  fclose(out);
  server.join();
  close(openListener);
  std::filesystem::remove_all(folder);
  EXPECT_EQ(connects, 0);
}

}  // namespace
