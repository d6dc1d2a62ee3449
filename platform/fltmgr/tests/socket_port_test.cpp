// Communication ports through the kernel side's socket, as the kernel host serves them: clients in
// this process and in a process of their own, whose identity comes from the socket and whose death
// ends their connection.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/filter_port_wire.h"
#include "port_fixture.h"
#include "win32/completion.h"
#include "win32/fltuser.h"
#include "win32/synch.h"

extern char** environ;

namespace {

using namespace jov::fltmgr::testing;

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

  std::filesystem::path socketPath;
  int listener = -1;
  std::thread acceptor;
  std::vector<std::thread> servers;
  jov::win32::SocketFilterTransport transport{machine.root() / "filters.sock"};
};

struct Receive {
  OVERLAPPED overlapped{};
  FILTER_MESSAGE_HEADER header{};
  UCHAR packet[65792];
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

// A client that speaks the frames itself: its connect carries `passed` (none when -1).
int RawConnect(const std::filesystem::path& socketPath, int passed) {
  namespace fw = jov::filterwire;
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::vector<uint8_t> name;
  fw::PutString(name, u"\\FileSystem\\Filters\\TESTPORT_1");
  EXPECT_TRUE(fw::SendFrame(fd, fw::FrameHeader{fw::kConnect}, name.data(), name.size(), 0, passed));
  return fd;
}

// What comes next on a raw client's socket: the frame's type, or 0 at the socket's end.
uint32_t NextFrame(int fd, jov::filterwire::FrameHeader* header = nullptr) {
  std::vector<uint8_t> buffer;
  jov::filterwire::FrameHeader h;
  const uint8_t* payload;
  if (!jov::filterwire::ReceiveFrame(fd, buffer, &h, &payload)) return 0;
  if (header) *header = h;
  return h.type;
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
  EXPECT_EQ(NextFrame(fd), 0u);
  EXPECT_EQ(NextFrame(pair[0]), 0u);
  while (disconnects == 0) std::this_thread::yield();
  close(fd);
  close(pair[0]);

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
  auto receive = std::make_unique<Receive>();
  std::thread replier([&] {
    ASSERT_EQ(FilterGetMessage(port, &receive->header, sizeof receive->header + 16, nullptr), S_OK);
    struct {
      FILTER_REPLY_HEADER header;
      UCHAR data[4];
    } back{};
    back.header.MessageId = receive->header.MessageId;
    back.data[0] = 0x5A;
    EXPECT_EQ(FilterReplyMessage(port, &back.header, sizeof(FILTER_REPLY_HEADER) + 4), S_OK);
  });
  answerLength = sizeof answer;
  EXPECT_EQ(Send({9}, answer, &answerLength, -900 * jov::kTicksPerSecond), STATUS_SUCCESS);
  replier.join();
  EXPECT_EQ(answerLength, 4u);
  EXPECT_EQ(answer[0], 0x5A);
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
