#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "YQEMessagePipe.h"
#include "win32_test_support.h"

namespace {

using jov::win32::testing::Child;
using jov::win32::testing::Handle;
using YQEUtilityIF::VariableData;
using YQEUtilityIF::WindowEventInfo;
using YQEUtilityIF::YQEMessagePipe;
using JOVUserModeDialog::PathData;

constexpr const char* kPipe = "\\\\.\\pipe\\JOV_Filer_And_Service_Pipe";
constexpr const char16_t* kPipeArgument = u"\\\\.\\pipe\\JOV_Filer_And_Service_Pipe";

TEST(PipeRecords, PathFieldKeepsAtMost259Characters) {
  struct Case {
    size_t length;
    size_t kept;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{259, 259}, Case{260, 259}, Case{400, 259}}) {
    PathData record;
    std::memset(&record, 0xAB, sizeof record);
    const std::u16string path(c.length, u'x');
    YQEUtilityIF::copyPath(record.path, path);
    EXPECT_EQ(std::u16string(record.path), std::u16string(c.kept, u'x')) << c.length;
    for (size_t i = c.kept; i < 260; ++i) ASSERT_EQ(record.path[i], 0) << c.length;
  }
}

class MessagePipeTest : public ::testing::Test {
 protected:
  // A server pipe with a connected peer running `command` against it.
  template <typename T>
  void Serve(YQEMessagePipe<T>* server, Child* peer, const std::u16string& command,
             const std::u16string& more = u"") {
    server->createPipe(65536);
    ASSERT_TRUE(jov::win32::testing::Start(peer, "shared_include_peer", command + u" " + kPipeArgument + more));
    ASSERT_TRUE(server->waitConnect());
  }

  jov::testing::TempMachine machine;
};

TEST_F(MessagePipeTest, RecordsOfAllThreeKindsTravelWhole) {
  {
    YQEMessagePipe<PathData> server(0, kPipe, 256);
    Child peer;
    ASSERT_NO_FATAL_FAILURE(Serve(&server, &peer, u"echo-path"));
    PathData sent{1, 0, {}, 0, 7, 0xFFFFFFFF, 42};
    YQEUtilityIF::copyPath(sent.path, u"E:\\folder\\file.txt");
    PathData got{};
    bool stopped = false;
    server.send(sent, stopped);
    server.receive(got, stopped);
    EXPECT_FALSE(stopped);
    EXPECT_EQ(std::memcmp(&sent, &got, sizeof sent), 0);
  }
  {
    YQEMessagePipe<WindowEventInfo> server(0, kPipe, 256);
    Child peer;
    ASSERT_NO_FATAL_FAILURE(Serve(&server, &peer, u"echo-window"));
    WindowEventInfo sent{5, 0, {}};
    YQEUtilityIF::copyPath(sent.path, u"F:\\");
    WindowEventInfo got{};
    bool stopped = false;
    server.send(sent, stopped);
    server.receive(got, stopped);
    EXPECT_EQ(std::memcmp(&sent, &got, sizeof sent), 0);
  }
  {
    YQEMessagePipe<VariableData> server(0, kPipe, 256);
    Child peer;
    ASSERT_NO_FATAL_FAILURE(Serve(&server, &peer, u"echo-variable"));
    // A zero-size record sends only its size; the records around it keep their framing.
    for (size_t size : {size_t{3}, size_t{0}, size_t{1} << 20, size_t{5}}) {
      std::vector<char> bytes(size), back(size + 16, '\x55');
      for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7);
      VariableData sent{static_cast<uint32_t>(size), bytes.data()};
      VariableData got{static_cast<uint32_t>(back.size()), back.data()};
      bool stopped = false;
      server.send(sent, stopped);
      server.receive(got, stopped);
      ASSERT_EQ(got.size, size);
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), back.begin()));
      EXPECT_EQ(back[size], '\x55');
    }
  }
}

TEST_F(MessagePipeTest, OversizePrefixIsRefusedWithoutTouchingTheBuffer) {
  YQEMessagePipe<VariableData> server(0, kPipe, 256);
  Child peer;
  ASSERT_NO_FATAL_FAILURE(Serve(&server, &peer, u"send-size", u" 4294967295"));
  char buffer[16];
  std::memset(buffer, 0x55, sizeof buffer);
  VariableData record{sizeof buffer, buffer};
  bool stopped = false;
  try {
    server.receive(record, stopped);
    ADD_FAILURE() << "an oversize record was accepted";
  } catch (const YQEMessagePipe<VariableData>::QueueExceprion& e) {
    EXPECT_STREQ(e.what(), "receive assert ErrorInfo=size 4294967295 exceeds the buffer of 16 bytes");
  }
  EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '\x55'));
}

TEST_F(MessagePipeTest, StopEndsAPendingReadAndAWaitForTheClient) {
  YQEMessagePipe<VariableData> server(0, kPipe, 256);
  Child peer;
  ASSERT_NO_FATAL_FAILURE(Serve(&server, &peer, u"echo-variable"));
  char buffer[16];
  VariableData record{sizeof buffer, buffer};
  bool stopped = false;
  std::thread stopper([&] { server.stop(); });
  server.receive(record, stopped);
  stopper.join();
  EXPECT_TRUE(stopped);
  // Every later wait ends at once.
  stopped = false;
  server.receive(record, stopped);
  EXPECT_TRUE(stopped);

  YQEMessagePipe<PathData> waiting(0, "\\\\.\\pipe\\JOVUserModeDialog_ResultPipe", 256);
  waiting.createPipe();
  waiting.stop();
  EXPECT_FALSE(waiting.waitConnect());
}

TEST_F(MessagePipeTest, ClientConnectedBeforeTheWaitIsAccepted) {
  YQEMessagePipe<VariableData> server(0, kPipe, 256);
  server.createPipe();
  Handle connected(CreateEventW(nullptr, TRUE, FALSE, u"Global\\PeerConnected"));
  Child peer;
  ASSERT_TRUE(jov::win32::testing::Start(&peer, "shared_include_peer",
                                         std::u16string(u"connect ") + kPipeArgument + u" Global\\PeerConnected"));
  const HANDLE connectedOrEnded[] = {connected, peer.pi.hProcess};
  ASSERT_EQ(WaitForMultipleObjects(2, connectedOrEnded, FALSE, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(server.waitConnect());
}

// A pipe whose stop event is gone, so that every wait of it fails; it shows its read/write operation.
class FailingWaitPipe : public YQEMessagePipe<VariableData> {
 public:
  using YQEMessagePipe::YQEMessagePipe;
  void breakWaits() {
    CloseHandle(m_stopReq);
    m_stopReq = nullptr;
  }
  OVERLAPPED* operation() { return &m_overlapped; }
};

TEST_F(MessagePipeTest, AFailedWaitEndsThePendingReadBeforeItRaises) {
  FailingWaitPipe server(0, kPipe, 256);
  server.createPipe(65536);
  Handle client(CreateFileA(kPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_NE(static_cast<HANDLE>(client), INVALID_HANDLE_VALUE);
  ASSERT_TRUE(server.waitConnect());
  server.breakWaits();
  char buffer[8];
  std::memset(buffer, 0x55, sizeof buffer);
  bool stopped = false;
  try {
    server.readPipe(sizeof buffer, buffer, stopped);
    ADD_FAILURE() << "the failed wait was not reported";
  } catch (const FailingWaitPipe::QueueExceprion& e) {
    EXPECT_STREQ(e.what(), "WaitForMultipleObjects GetLastError()=6");
  }
  // Bytes that arrive afterwards stay in the pipe: the read has ended, cancelled.
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(client, "ABCD", 4, &written, nullptr));
  DWORD moved = 0;
  EXPECT_FALSE(GetOverlappedResult(server.pipeHandle(), server.operation(), &moved, TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '\x55'));
  DWORD available = 0;
  ASSERT_TRUE(PeekNamedPipe(server.pipeHandle(), nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(available, 4u);
}

TEST_F(MessagePipeTest, ListenerSendsWindowEventsWholeWhateverTheStopEventSays) {
  constexpr const char* kListenerPipe = "\\\\.\\pipe\\YQEListenerPipe_1";
  using Pipe = YQEMessagePipe<WindowEventInfo>;
  auto utility = std::make_unique<Pipe>(0, kListenerPipe, 0);
  utility->createPipe();
  Pipe listener(1, kListenerPipe, 0);
  listener.createPipe();
  ASSERT_TRUE(utility->waitConnect());
  listener.stop();

  WindowEventInfo sent{4, 0, {}};
  YQEUtilityIF::copyPath(sent.path, u"E:\\");
  WindowEventInfo got{};
  bool received = false;
  std::thread reader([&] { utility->receive(got, received); });
  bool stopped = true;
  listener.writePipe(sent, stopped);
  reader.join();
  EXPECT_FALSE(stopped);
  EXPECT_FALSE(received);
  EXPECT_EQ(std::memcmp(&sent, &got, sizeof sent), 0);

  // A listener whose Utility has gone raises "WriteFile".
  utility.reset();
  try {
    listener.writePipe(sent, stopped);
    ADD_FAILURE() << "a write into a closed pipe succeeded";
  } catch (const Pipe::QueueExceprion& e) {
    EXPECT_STREQ(e.what(), "WriteFile GetLastError()=232");
  }
}

TEST_F(MessagePipeTest, ErrorsRaiseQueueExceptions) {
  using Pipe = YQEMessagePipe<VariableData>;
  struct Case {
    const char* name;
    std::function<void(Pipe&)> run;
    const char* message;
  };
  char buffer[8];
  const Case cases[] = {
      {"send before createPipe", [&](Pipe& p) { bool s; p.send(VariableData{0, buffer}, s); },
       "send assert ErrorInfo=m_hPipe == INVALID_HANDLE_VALUE"},
      {"receive before createPipe", [&](Pipe& p) { bool s; VariableData r{8, buffer}; p.receive(r, s); },
       "receive assert ErrorInfo=m_hPipe == INVALID_HANDLE_VALUE"},
      {"client without server", [](Pipe& p) { p.createPipe(); }, "CreateNamedPipeA or CreateFileA GetLastError()=2"},
  };
  for (const auto& c : cases) {
    Pipe pipe(1, kPipe, 256);
    try {
      c.run(pipe);
      ADD_FAILURE() << c.name;
    } catch (const Pipe::QueueExceprion& e) {
      EXPECT_STREQ(e.what(), c.message) << c.name;
    }
  }
}

}  // namespace
