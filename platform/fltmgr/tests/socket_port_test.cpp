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
#include <tuple>

#include "base/call_channel.h"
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

// A client that speaks the wire itself: connected, with its call channel (kPortShape); its socket
// stays the channel's.
std::unique_ptr<jov::CallChannelClient> RawConnect(const std::filesystem::path& socketPath) {
  namespace fw = jov::filterwire;
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::vector<uint8_t> name;
  fw::PutString(name, u"\\FileSystem\\Filters\\TESTPORT_1");
  EXPECT_TRUE(fw::SendFrame(fd, fw::FrameHeader{fw::kConnect}, name.data(), name.size()));
  std::vector<uint8_t> buffer;
  fw::FrameHeader header;
  const uint8_t* payload;
  EXPECT_TRUE(fw::ReceiveFrame(fd, buffer, &header, &payload));
  EXPECT_EQ(header.type, fw::kConnected);
  EXPECT_EQ(header.status, STATUS_SUCCESS);
  auto calls = jov::CallChannelClient::Connect(fd, fw::kPortShape);
  EXPECT_TRUE(calls);
  if (!calls) close(fd);
  return calls;
}

std::vector<uint8_t> Number(uint64_t number) {
  std::vector<uint8_t> bytes(sizeof number);
  std::memcpy(bytes.data(), &number, sizeof number);
  return bytes;
}

// The calls of a client that breaks the wire each get a clear error, and its connection serves on:
// a receive posted in its turn then takes a message, and its reply reaches the sender.
TEST_F(SocketPortTest, MalformedCallsGetClearErrorsAndTheConnectionServesOn) {
  namespace fw = jov::filterwire;
  auto calls = RawConnect(socketPath);
  ASSERT_TRUE(calls);
  const std::vector<uint8_t> big(fw::kPortShape.bulk_bytes, 1);
  struct Case {
    const char* what;
    uint32_t code;
    std::vector<uint8_t> params;
    int32_t status;
  } cases[] = {
      {"an unknown call", 9, Number(1), STATUS_INVALID_PARAMETER},
      {"a receive without its number", fw::kCallReceive, {}, STATUS_INVALID_PARAMETER},
      {"a receive with a short number", fw::kCallReceive, {1, 0, 0}, STATUS_INVALID_PARAMETER},
      {"a receive numbered before the first", fw::kCallReceive, Number(0), STATUS_INVALID_PARAMETER},
      {"a receive further on than the slots hold", fw::kCallReceive, Number(1 + fw::kPortShape.slot_count),
       STATUS_INVALID_PARAMETER},
      {"a receive numbered past all ends", fw::kCallReceive, Number(UINT64_MAX), STATUS_INVALID_PARAMETER},
      {"a reply without its message", fw::kCallReply, {7}, STATUS_INVALID_PARAMETER},
      {"a reply to no message", fw::kCallReply, Number(77), STATUS_FLT_NO_WAITER_FOR_REPLY},
      {"a cancel of no receive", fw::kCallCancel, Number(UINT64_MAX), STATUS_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(calls->Call(c.code, c.params, {}), c.status);
  }
  {
    SCOPED_TRACE("a slot whose bulk bytes lie past its place");
    uint8_t* slot = calls->SlotForTest(0);
    const jov::CallHeader header{fw::kCallReply, 8, 64, fw::kPortShape.bulk_bytes};
    std::memcpy(slot + jov::kSlotHeaderAt, &header, sizeof header);
    jov::ReplyHeader reply;
    EXPECT_EQ(calls->PostForTest(0, &reply), jov::kChannelMalformed);
  }
  EXPECT_EQ(connects, 1);
  EXPECT_EQ(disconnects, 0);

  // Receive 2 comes before receive 1 and waits for it; each takes its message in its turn.
  int32_t status = 0;
  const uint32_t second = calls->Post(fw::kCallReceive, Number(2), {}, &status);
  const uint32_t first = calls->Post(fw::kCallReceive, Number(1), {}, &status);
  ASSERT_NE(first, UINT32_MAX);
  ASSERT_NE(second, UINT32_MAX);
  UCHAR answers[2][8] = {};
  ULONG lengths[2] = {8, 8};
  auto one = std::async(std::launch::async, [&] { return Send(big, answers[0], &lengths[0], -900 * jov::kTicksPerSecond); });
  auto two = std::async(std::launch::async, [&] {
    while (!calls->Answered(first)) std::this_thread::yield();
    return Send({2}, answers[1], &lengths[1], -900 * jov::kTicksPerSecond);
  });
  for (const auto& [slot, size, mark] : {std::tuple{first, big.size(), 1}, std::tuple{second, size_t{1}, 2}}) {
    fw::PortMessageHead head;
    std::vector<uint8_t> params, bulk;
    ASSERT_EQ(calls->Await(slot, &params, &bulk), STATUS_SUCCESS);
    ASSERT_EQ(params.size(), sizeof head);
    std::memcpy(&head, params.data(), sizeof head);
    EXPECT_EQ(head.size, size);
    EXPECT_EQ(head.replyLength, 8u);
    ASSERT_EQ(bulk.size(), size);
    EXPECT_EQ(bulk.back(), mark);
    std::vector<uint8_t> reply(8, static_cast<uint8_t>(0xA0 + mark));
    EXPECT_EQ(calls->Call(fw::kCallReply, Number(head.messageId), reply), STATUS_SUCCESS);
  }
  EXPECT_EQ(one.get(), STATUS_SUCCESS);
  EXPECT_EQ(two.get(), STATUS_SUCCESS);
  EXPECT_EQ(answers[0][7], 0xA1);
  EXPECT_EQ(answers[1][7], 0xA2);
  calls.reset();
  while (disconnects == 0) std::this_thread::yield();
}

// A receive the client cancels before the kernel side came to it ends cancelled when it comes.
TEST_F(SocketPortTest, AReceiveCancelledBeforeItCameEndsCancelled) {
  namespace fw = jov::filterwire;
  auto calls = RawConnect(socketPath);
  ASSERT_TRUE(calls);
  EXPECT_EQ(calls->Call(fw::kCallCancel, Number(1), {}), STATUS_SUCCESS);
  EXPECT_EQ(calls->Call(fw::kCallReceive, Number(1), {}), STATUS_CANCELLED);
  // The next receive takes the next message.
  int32_t status = 0;
  const uint32_t slot = calls->Post(fw::kCallReceive, Number(2), {}, &status);
  ASSERT_NE(slot, UINT32_MAX);
  EXPECT_EQ(Send({4}, nullptr, nullptr, -900 * jov::kTicksPerSecond), STATUS_SUCCESS);
  std::vector<uint8_t> bulk;
  EXPECT_EQ(calls->Await(slot, nullptr, &bulk), STATUS_SUCCESS);
  EXPECT_EQ(bulk, std::vector<uint8_t>{4});
}

// The kernel side goes while the client waits for a message and owes a reply: the receive, the reply
// and every later call fail at once, none hangs.
TEST_F(SocketPortTest, AKernelSideThatGoesFailsTheWaitingReceiveAndTheReply) {
  namespace fw = jov::filterwire;
  const std::filesystem::path fakePath = machine.root() / "fake.sock";
  const int fake = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, fakePath.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(fake, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(fake, 1), 0);
  // A kernel side that connects, hands one message to the first receive and dies before the reply.
  std::promise<void> replying;
  std::thread kernel([&] {
    const int fd = accept4(fake, nullptr, nullptr, SOCK_CLOEXEC);
    std::vector<uint8_t> buffer;
    fw::FrameHeader header;
    const uint8_t* payload;
    if (fd < 0 || !fw::ReceiveFrame(fd, buffer, &header, &payload)) return;
    fw::SendFrame(fd, fw::FrameHeader{fw::kConnected, STATUS_SUCCESS}, nullptr, 0);
    std::unique_ptr<jov::CallChannelServer> server;
    bool answered = false;
    server = jov::CallChannelServer::Accept(fd, fw::kPortShape, [&](const jov::CallChannelServer::Request& request) {
      jov::CallChannelServer::Reply reply;
      reply.later = true;  // a reply and the second receive are never answered
      if (request.header.code == fw::kCallReceive && !answered) {
        answered = true;
        const fw::PortMessageHead head{5, 8, 1};
        const uint8_t byte = 9;
        server->Answer(request.slot, STATUS_SUCCESS, {reinterpret_cast<const uint8_t*>(&head), sizeof head}, {&byte, 1});
      } else if (request.header.code == fw::kCallReply) {
        replying.set_value();
      }
      return reply;
    }, 1);
    replying.get_future().wait();
    server.reset();  // its socket closes as at the kernel host's death
  });
  jov::win32::SocketFilterTransport fakeTransport(fakePath);
  jov::win32::SetFilterTransport(&fakeTransport);
  HANDLE port = INVALID_HANDLE_VALUE;
  ASSERT_EQ(FilterConnectCommunicationPort(u"\\FileSystem\\Filters\\TESTPORT_1", 0, nullptr, 0, nullptr, &port), S_OK);
  auto receives = std::make_unique<Receive[]>(2);
  for (int i = 0; i < 2; ++i) {
    receives[i].overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_EQ(FilterGetMessage(port, &receives[i].header, sizeof receives[i].header + 16, &receives[i].overlapped),
              HRESULT_FROM_WIN32(ERROR_IO_PENDING));
  }
  DWORD bytes = 0;
  ASSERT_TRUE(GetOverlappedResult(port, &receives[0].overlapped, &bytes, TRUE));
  EXPECT_EQ(receives[0].packet[0], 9);
  struct {
    FILTER_REPLY_HEADER header;
    UCHAR data[8];
  } answer{};
  answer.header.MessageId = receives[0].header.MessageId;
  EXPECT_TRUE(FAILED(FilterReplyMessage(port, &answer.header, sizeof answer)));
  // The second receive fails through its event (nobody waits for it otherwise), later ones at once.
  ASSERT_EQ(WaitForSingleObject(receives[1].overlapped.hEvent, INFINITE), WAIT_OBJECT_0);
  EXPECT_FALSE(GetOverlappedResult(port, &receives[1].overlapped, &bytes, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(FilterGetMessage(port, &receives[1].header, sizeof receives[1].header + 16, nullptr),
            HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
  CloseHandle(port);
  for (int i = 0; i < 2; ++i) CloseHandle(receives[i].overlapped.hEvent);
  jov::win32::SetFilterTransport(&transport);
  kernel.join();
  close(fake);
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
