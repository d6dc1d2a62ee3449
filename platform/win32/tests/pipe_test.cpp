#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "win32_test_support.h"

namespace {

using jov::win32::testing::Child;
using jov::win32::testing::Handle;

constexpr const char16_t* kPipe = u"\\\\.\\pipe\\JOV_Filer_And_Service_Pipe";

class PipeTest : public ::testing::Test {
 protected:
  HANDLE Server(DWORD pipeMode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE, DWORD instances = PIPE_UNLIMITED_INSTANCES) {
    return CreateNamedPipeW(kPipe, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, pipeMode | PIPE_WAIT, instances,
                            65536, 65536, 0, nullptr);
  }
  HANDLE Client(DWORD flags = FILE_FLAG_OVERLAPPED) {
    return CreateFileW(kPipe, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, flags, nullptr);
  }

  // The bytes of an overlapped read or write, waiting for its end when it is pending.
  static DWORD Finish(HANDLE h, BOOL ended, OVERLAPPED* io, const DWORD* n) {
    DWORD done = *n;
    if (!ended) {
      EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
      EXPECT_TRUE(GetOverlappedResult(h, io, &done, TRUE));
    }
    return done;
  }

  jov::testing::TempMachine machine;
};

TEST_F(PipeTest, OverlappedConnectReadAndWrite) {
  Handle server(Server());
  ASSERT_NE(server.h, INVALID_HANDLE_VALUE);
  Handle connected(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  OVERLAPPED connect{};
  connect.hEvent = connected;
  ASSERT_FALSE(ConnectNamedPipe(server, &connect));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_EQ(WaitForSingleObject(connected, 0), WAIT_TIMEOUT);  // reset when the connect started

  Handle client(Client());
  ASSERT_NE(client.h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(WaitForSingleObject(connected, INFINITE), WAIT_OBJECT_0);
  DWORD n = 1;
  EXPECT_TRUE(GetOverlappedResult(server, &connect, &n, FALSE));

  // A pending read ends when the other side writes.
  Handle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  OVERLAPPED read{};
  read.hEvent = done;
  char buf[16] = {};
  const BOOL ended = ReadFile(server, buf, sizeof buf, &n, &read);
  if (!ended) {
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  }
  OVERLAPPED write{};
  ASSERT_TRUE(WriteFile(client, "hello", 5, &n, &write));
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(WaitForSingleObject(done, INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(GetOverlappedResult(server, &read, &n, TRUE));
  EXPECT_EQ(std::string(buf, n), "hello");

  ULONG pid = 0;
  EXPECT_TRUE(GetNamedPipeClientProcessId(server, &pid));
  EXPECT_EQ(pid, GetCurrentProcessId());
  uid_t uid = 1;
  EXPECT_TRUE(jov::win32::GetNamedPipeClientUserId(server, &uid));
  EXPECT_EQ(uid, getuid());
}

// A read whose data is there ends at once; one that pends ends in the background even when its
// event is waited for only in a way that cannot carry it (a wait for all objects).
TEST_F(PipeTest, OverlappedReadEndsAtOnceOrInTheBackground) {
  Handle server(Server());
  Handle client(Client());
  OVERLAPPED write{};
  ConnectNamedPipe(server, &write);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(client, "now", 3, &n, &write));
  Handle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  OVERLAPPED read{};
  read.hEvent = done;
  char buf[8] = {};
  ASSERT_TRUE(ReadFile(server, buf, sizeof buf, &n, &read));
  EXPECT_EQ(std::string(buf, n), "now");
  EXPECT_EQ(WaitForSingleObject(done, 0), WAIT_OBJECT_0);
  n = 0;
  EXPECT_TRUE(GetOverlappedResult(server, &read, &n, FALSE));
  EXPECT_EQ(n, 3u);

  ASSERT_FALSE(ReadFile(server, buf, sizeof buf, &n, &read));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_EQ(WaitForSingleObject(done, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(WriteFile(client, "later", 5, &n, &write));
  const HANDLE waits[] = {done};
  EXPECT_EQ(WaitForMultipleObjects(1, waits, TRUE, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(GetOverlappedResult(server, &read, &n, FALSE));
  EXPECT_EQ(std::string(buf, n), "later");
}

TEST_F(PipeTest, ClientBeforeConnectMissingPipeAndWaitNamedPipe) {
  EXPECT_EQ(Client(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(WaitNamedPipeW(kPipe, NMPWAIT_USE_DEFAULT_WAIT));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  Handle server(Server());
  EXPECT_TRUE(WaitNamedPipeW(u"\\\\.\\PIPE\\jov_filer_and_service_pipe", NMPWAIT_USE_DEFAULT_WAIT));
  Handle client(Client());
  ASSERT_NE(client.h, INVALID_HANDLE_VALUE);
  OVERLAPPED connect{};
  EXPECT_FALSE(ConnectNamedPipe(server, &connect));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);

  EXPECT_EQ(CreateFileW(u"C:\\file.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateNamedPipeW(u"\\\\.\\notapipe\\x", PIPE_ACCESS_DUPLEX, 0, 1, 0, 0, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

TEST_F(PipeTest, InstancesAreLimited) {
  Handle first(Server(PIPE_TYPE_BYTE, 1));
  ASSERT_NE(first.h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Server(PIPE_TYPE_BYTE, 1), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
  // After the last instance closes, the name can be served again.
  CloseHandle(first.h);
  first.h = Server(PIPE_TYPE_BYTE, 2);
  ASSERT_NE(first.h, INVALID_HANDLE_VALUE);
  Handle second(Server(PIPE_TYPE_BYTE, 2));
  EXPECT_NE(second.h, INVALID_HANDLE_VALUE);
}

TEST_F(PipeTest, CancelIoEndsAPendingReadBeforeDataCanReachTheBuffer) {
  Handle server(Server());
  Handle client(Client());
  OVERLAPPED connect{};
  ConnectNamedPipe(server, &connect);
  Handle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  OVERLAPPED read{};
  read.hEvent = done;
  char buf[8] = {};
  ASSERT_FALSE(ReadFile(server, buf, sizeof buf, nullptr, &read));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  DWORD n = 0;
  EXPECT_FALSE(GetOverlappedResult(server, &read, &n, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
  ASSERT_TRUE(CancelIo(server));
  EXPECT_EQ(WaitForSingleObject(done, 0), WAIT_OBJECT_0);
  EXPECT_FALSE(GetOverlappedResult(server, &read, &n, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);

  OVERLAPPED write{};
  ASSERT_TRUE(WriteFile(client, "late", 4, &n, &write));
  DWORD available = 0;
  char peek[8] = {};
  // The bytes stay in the pipe; the cancelled buffer is untouched.
  EXPECT_TRUE(PeekNamedPipe(server, peek, sizeof peek, &n, &available, nullptr));
  EXPECT_EQ(std::string(peek, n), "late");
  EXPECT_EQ(available, 4u);
  EXPECT_EQ(std::string(buf, 4), std::string(4, '\0'));
}

TEST_F(PipeTest, BrokenPipeAndReconnect) {
  Handle server(Server());
  OVERLAPPED connect{};
  {
    Handle client(Client(0));
    ConnectNamedPipe(server, &connect);
  }
  char buf[4];
  DWORD n = 0;
  OVERLAPPED io{};
  EXPECT_FALSE(ReadFile(server, buf, sizeof buf, &n, &io));
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  EXPECT_FALSE(PeekNamedPipe(server, nullptr, 0, nullptr, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  EXPECT_FALSE(WriteFile(server, "x", 1, &n, &io));
  EXPECT_EQ(GetLastError(), ERROR_NO_DATA);

  ASSERT_TRUE(DisconnectNamedPipe(server));
  EXPECT_FALSE(ReadFile(server, buf, sizeof buf, &n, &io));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_LISTENING);
  Handle client(Client(0));
  EXPECT_FALSE(ConnectNamedPipe(server, &connect));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
  EXPECT_TRUE(WriteFile(client, "abc", 3, &n, nullptr));
  OVERLAPPED read{};
  n = Finish(server, ReadFile(server, buf, 3, &n, &read), &read, &n);
  EXPECT_EQ(std::string(buf, n), "abc");
}

TEST_F(PipeTest, MessageModeKeepsMessageBoundaries) {
  Handle server(Server(PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE));
  Handle client(Client(0));
  OVERLAPPED connect{};
  ConnectNamedPipe(server, &connect);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(client, "first message", 13, &n, nullptr));
  ASSERT_TRUE(WriteFile(client, "second", 6, &n, nullptr));

  char buf[32] = {};
  DWORD left = 0;
  ASSERT_TRUE(PeekNamedPipe(server, buf, 5, &n, nullptr, &left));
  EXPECT_EQ(std::string(buf, n), "first");
  EXPECT_EQ(left, 8u);

  OVERLAPPED read{};
  EXPECT_FALSE(ReadFile(server, buf, 5, &n, &read));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(std::string(buf, n), "first");
  ASSERT_TRUE(ReadFile(server, buf, sizeof buf, &n, &read));
  EXPECT_EQ(std::string(buf, n), " message");
  ASSERT_TRUE(ReadFile(server, buf, sizeof buf, &n, &read));
  EXPECT_EQ(std::string(buf, n), "second");
}

TEST_F(PipeTest, ServerLearnsAClientProcess) {
  Handle server(Server());
  Child child;
  ASSERT_TRUE(jov::win32::testing::Start(&child, "win32_helper", u"pipe-echo \\\\.\\pipe\\JOV_Filer_And_Service_Pipe"));
  Handle connected(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  OVERLAPPED connect{};
  connect.hEvent = connected;
  if (!ConnectNamedPipe(server, &connect) && GetLastError() == ERROR_IO_PENDING) {
    const HANDLE waits[] = {connected, child.pi.hProcess};
    ASSERT_EQ(WaitForMultipleObjects(2, waits, FALSE, INFINITE), WAIT_OBJECT_0);
  }
  ULONG pid = 0;
  ASSERT_TRUE(GetNamedPipeClientProcessId(server, &pid));
  EXPECT_EQ(pid, child.pi.dwProcessId);

  DWORD n = 0;
  OVERLAPPED io{};
  EXPECT_EQ(Finish(server, WriteFile(server, "12345", 5, &n, &io), &io, &n), 5u);
  char buf[5];
  DWORD total = 0;
  while (total < 5) {
    const DWORD got = Finish(server, ReadFile(server, buf + total, 5 - total, &n, &io), &io, &n);
    ASSERT_GT(got, 0u);
    total += got;
  }
  EXPECT_EQ(std::string(buf, 5), "12345");
  EXPECT_EQ(child.Wait(), 0u);
}

TEST_F(PipeTest, ClientLearnsItsServerProcess) {
  Handle server(Server());
  Handle client(Client());
  pid_t pid = 0;
  uid_t uid = 1;
  ASSERT_TRUE(jov::win32::GetNamedPipeServerCredentials(client, &pid, &uid));
  EXPECT_EQ(pid, getpid());
  EXPECT_EQ(uid, geteuid());
  // A server end has a client, not a server.
  EXPECT_FALSE(jov::win32::GetNamedPipeServerCredentials(server, &pid, &uid));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
