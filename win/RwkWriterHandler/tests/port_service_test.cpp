// The writer handler's service loop on a real filter port: a test filter's server port in the
// kernel of this process, the handler connected as its client through the Filter Manager's user
// side, packets sent with FltSendMessage as the minifilter sends them.
#include <future>

#include "base/text.h"
#include "core_api_fixture.h"
#include "port_packets.h"
#include "core_volume.h"
#include "fltmgr/fltkernel.h"
#include "fltmgr/inprocess_transport.h"
#include "service.h"
#include "win32/fltuser.h"

namespace {

using namespace writer_testing;
using namespace jov::writerhandler;
using dp::Code;
using namespace port_packets;

constexpr const char16_t* kPortName = u"\\FileSystem\\Filters\\RWKPORT_TEST";

class WriterHandlerPort : public CoreApiFixture {
 protected:
  static inline WriterHandlerPort* self = nullptr;
  static NTSTATUS DriverInit(PDRIVER_OBJECT, PUNICODE_STRING) { return STATUS_SUCCESS; }
  static NTSTATUS Connect(PFLT_PORT client, PVOID, PVOID, ULONG, PVOID* cookie) {
    self->client_ = client;
    *cookie = self;
    return STATUS_SUCCESS;
  }
  static void Disconnect(PVOID) { FltCloseClientPort(self->filter_, &self->client_); }

  void SetUp() override {
    CoreApiFixture::SetUp();
    self = this;
    std::u16string name = u"\\Driver\\RwkPortTest";
    UNICODE_STRING uname = jov::MakeUnicodeString(name);
    ASSERT_EQ(IoCreateDriver(&uname, DriverInit), STATUS_SUCCESS);
    driver_ = jov::kernel::FindDriver(name);
    FLT_REGISTRATION registration{sizeof(FLT_REGISTRATION), FLT_REGISTRATION_VERSION};
    ASSERT_EQ(FltRegisterFilter(driver_, &registration, &filter_), STATUS_SUCCESS);
    std::u16string portName = kPortName;
    UNICODE_STRING uport = jov::MakeUnicodeString(portName);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &uport, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    ASSERT_EQ(FltCreateCommunicationPort(filter_, &server_, &attributes, nullptr, Connect, Disconnect, nullptr, 1),
              STATUS_SUCCESS);
    transport_.emplace();
    ASSERT_EQ(FilterConnectCommunicationPort(kPortName, 0, nullptr, 0, nullptr, &port_), S_OK);
    service_ = std::async(std::launch::async, [this] { return ServePort(port_, session_); });
  }
  void TearDown() override {
    if (client_) FltCloseClientPort(filter_, &client_);
    if (service_.valid()) service_.wait();
    if (port_ != INVALID_HANDLE_VALUE) CloseHandle(port_);
    if (server_) FltCloseCommunicationPort(server_);
    if (filter_) FltUnregisterFilter(filter_);
    if (driver_) jov::kernel::UnloadDriver(driver_);
    transport_.reset();
    self = nullptr;
    CoreApiFixture::TearDown();
  }

  // One packet as the minifilter sends it; the reply header and data, or the send's failure.
  NTSTATUS Send(const std::vector<uint8_t>& packet, dp::DRUL_PORT_REPLY_HEADER* header, std::vector<uint8_t>* data = nullptr,
                ULONG replyBuffer = dp::kHeaderSize + dp::kMaxChunk + 256) {
    std::vector<uint8_t> reply(replyBuffer);
    ULONG length = replyBuffer;
    PFLT_PORT port = client_;
    LARGE_INTEGER timeout{.QuadPart = -10 * 1000 * 10000LL};
    const NTSTATUS status = FltSendMessage(filter_, &port, const_cast<uint8_t*>(packet.data()),
                                           static_cast<ULONG>(packet.size()), reply.data(), &length, &timeout);
    if (NT_SUCCESS(status)) {
      reply.resize(length);
      EXPECT_TRUE(dp::DRUL_PORT_REPLY_HEADER::Read(reply, *header));
      if (data) data->assign(reply.begin() + std::min<size_t>(reply.size(), dp::kHeaderSize), reply.end());
    }
    return status;
  }
  static std::vector<uint8_t> Start() { return StartPayload(u"ZV000042"); }
  static std::vector<uint8_t> Create(const std::u16string& path) { return CreatePayload(path); }
  static std::vector<uint8_t> Write(uint64_t offset, const std::vector<uint8_t>& data, std::optional<uint32_t> length = {}) {
    return WritePayload(offset, data, length);
  }

  PDRIVER_OBJECT driver_ = nullptr;
  PFLT_FILTER filter_ = nullptr;
  PFLT_PORT server_ = nullptr;
  PFLT_PORT client_ = nullptr;
  std::optional<jov::fltmgr::InProcessFilterTransportScope> transport_;
  HANDLE port_ = INVALID_HANDLE_VALUE;
  PortSession session_{u'E', CacheSettings{}};
  std::future<int> service_;
};

TEST_F(WriterHandlerPort, ServesASessionAndEndsAfterItsClose) {
  dp::DRUL_PORT_REPLY_HEADER h;
  ASSERT_EQ(Send(Packet(Code::CREATE_SESSION, 0, 0, Start()), &h), STATUS_SUCCESS);
  ASSERT_EQ(h.ReplyStatus, 0);
  const uint32_t sh = h.SessionHandle;
  ASSERT_EQ(Send(Packet(Code::CREATE_FILE, sh, 0, Create(u"\\port.bin")), &h), STATUS_SUCCESS);
  const uint32_t fh = h.FileHandle;
  ASSERT_NE(fh, dp::kNoHandle);
  const auto data = Pattern(3 * dp::kMaxChunk + 77, 2);
  for (uint64_t at = 0; at < data.size(); at += dp::kMaxChunk) {
    const size_t n = std::min<size_t>(dp::kMaxChunk, data.size() - at);
    ASSERT_EQ(Send(Packet(Code::WRITE_FILE, sh, fh, Write(at, {data.begin() + at, data.begin() + at + n})), &h), STATUS_SUCCESS);
    ASSERT_EQ(h.ReplyStatus, 0);
  }
  // A refused CLOSE_SESSION: the session keeps being served.
  ASSERT_EQ(Send(Packet(Code::CLOSE_SESSION, sh + 1, 0, {}), &h), STATUS_SUCCESS);
  EXPECT_EQ(h.ReplyStatus, dp::kStatusNoSuchLogonSession);
  ASSERT_EQ(Send(Packet(Code::CLOSE_FILE, sh, fh, {}), &h), STATUS_SUCCESS);
  EXPECT_EQ(h.ReplyStatus, 0);
  // A volume flush with nothing waiting in the writer's packed container is a flushed volume.
  ASSERT_EQ(Send(Packet(Code::FLUSH_VOLUME_BUFFERS, sh, 0, {}), &h), STATUS_SUCCESS);
  EXPECT_EQ(h.ReplyStatus, 0);
  ASSERT_EQ(Send(Packet(Code::CLOSE_SESSION, sh, 0, {}), &h), STATUS_SUCCESS);
  EXPECT_EQ(h.ReplyStatus, 0);
  EXPECT_EQ(service_.get(), 10) << "packets served";
  EXPECT_EQ(Disc(u"port.bin"), data);
}

// The table of bad packets as they arrive on the port: each answered, nothing written, served on.
TEST_F(WriterHandlerPort, BadPacketsOnThePort) {
  dp::DRUL_PORT_REPLY_HEADER h;
  ASSERT_EQ(Send(Packet(Code::CREATE_SESSION, 0, 0, Start()), &h), STATUS_SUCCESS);
  const uint32_t sh = h.SessionHandle;
  ASSERT_EQ(Send(Packet(Code::CREATE_FILE, sh, 0, Create(u"\\bad.bin")), &h), STATUS_SUCCESS);
  const uint32_t fh = h.FileHandle;
  const std::vector<uint8_t> some(100, 0x5A);
  const struct {
    const char* what;
    std::vector<uint8_t> packet;
    int32_t status;
  } cases[] = {
      {"8 bytes", std::vector<uint8_t>(8, 0), dp::kStatusInvalidParameter},
      {"fewer bytes than DataSize + 16", Packet(Code::WRITE_FILE, sh, fh, Write(0, some), 12 + 101), dp::kStatusInvalidParameter},
      {"DataSize 0xFFFFFFF0", Packet(Code::WRITE_FILE, sh, fh, Write(0, some), 0xFFFFFFF0), dp::kStatusInvalidParameter},
      {"WRITE_FILE Length above its data", Packet(Code::WRITE_FILE, sh, fh, Write(0, some, 0x7FFFFFFF)), dp::kStatusInvalidParameter},
      {"a packet longer than the receive buffer", Packet(Code::WRITE_FILE, sh, fh, Write(0, std::vector<uint8_t>(70000))), dp::kStatusInvalidParameter},
      {"READ_FILE Length 0xFFFFFFFF", Packet(Code::READ_FILE, sh, fh, dp::RecordBytes(dp::DRUL_PORT_READ_FILE_DATA{0, 0xFFFFFFFF})), dp::kStatusInvalidParameter},
      {"a wrong session", Packet(Code::WRITE_FILE, sh + 3, fh, Write(0, some)), dp::kStatusNoSuchLogonSession},
      {"FileHandle 0xFFFFFFFF", Packet(Code::WRITE_FILE, sh, dp::kNoHandle, Write(0, some)), dp::kStatusInvalidHandle},
      {"an unknown code", Packet(static_cast<Code>(0x30003), sh, 0, {}), dp::kStatusInvalidParameter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Send(c.packet, &h), STATUS_SUCCESS);
    EXPECT_EQ(static_cast<uint32_t>(h.ReplyStatus), static_cast<uint32_t>(c.status));
  }
  ASSERT_EQ(Send(Packet(Code::WRITE_FILE, sh, fh, Write(0, some)), &h), STATUS_SUCCESS);
  EXPECT_EQ(h.ReplyStatus, 0);
  ASSERT_EQ(Send(Packet(Code::CLOSE_FILE, sh, fh, {}), &h), STATUS_SUCCESS);
  EXPECT_EQ(Disc(u"bad.bin"), some);
}

// The port goes away with a session open: the service ends and closes the volume behind it.
TEST_F(WriterHandlerPort, ALostPortEndsTheServiceAndClosesTheVolume) {
  dp::DRUL_PORT_REPLY_HEADER h;
  ASSERT_EQ(Send(Packet(Code::CREATE_SESSION, 0, 0, Start()), &h), STATUS_SUCCESS);
  ASSERT_EQ(Send(Packet(Code::CREATE_FILE, h.SessionHandle, 0, Create(u"\\lost.bin")), &h), STATUS_SUCCESS);
  FltCloseClientPort(filter_, &client_);
  EXPECT_EQ(service_.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(session_.sessionHandle(), dp::kNoHandle);
  uint32_t status = 0, flags = 0;
  EXPECT_EQ(RWKAPI_GetVolumeInformation(3, &status, &flags), -1) << "no volume is open any more";
}

// A reply the minifilter no longer waits for: the file a CREATE_FILE opened is closed again.
TEST_F(WriterHandlerPort, AnUnansweredCreateClosesItsFile) {
  dp::DRUL_PORT_REPLY_HEADER h;
  ASSERT_EQ(Send(Packet(Code::CREATE_SESSION, 0, 0, Start()), &h), STATUS_SUCCESS);
  const uint32_t sh = h.SessionHandle;
  // A time-out of 0 withdraws the message unless it was taken at once; resend until one is taken
  // and its reply finds no waiter.
  PFLT_PORT port = client_;
  const auto packet = Packet(Code::CREATE_FILE, sh, 0, Create(u"\\unanswered.bin"));
  std::vector<uint8_t> reply(64);
  ULONG length = 64;
  LARGE_INTEGER none{.QuadPart = 0};
  NTSTATUS status = STATUS_TIMEOUT;
  for (int i = 0; i < 200 && jovcoreapi::volume().handles.empty(); ++i) {
    status = FltSendMessage(filter_, &port, const_cast<uint8_t*>(packet.data()), static_cast<ULONG>(packet.size()),
                            reply.data(), &length, &none);
    if (status == STATUS_SUCCESS) break;
  }
  // Either the create was answered (a handle the minifilter now owns) or its file was closed again.
  ASSERT_EQ(Send(Packet(Code::GET_VOLUME_SIZE_INFORMATION, sh, 0, {}), &h), STATUS_SUCCESS);
  if (status != STATUS_SUCCESS) EXPECT_TRUE(jovcoreapi::volume().handles.empty());
}

// The service's trace as a user reads it in the log, and the watch events a close and a deletion set
// for a watcher outside.
class WriterHandlerPortLog : public WriterHandlerPort {
 protected:
  void SetUp() override {
    LogIntoFolder();
    WriterHandlerPort::SetUp();
  }
  static bool Set(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }
};

TEST_F(WriterHandlerPortLog, TheServiceTracesEachRoundAndAClosesWatchEventsAreSet) {
  HANDLE start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetWatchEvents(start, stop);
  dp::DRUL_PORT_REPLY_HEADER h;
  ASSERT_EQ(Send(Packet(Code::CREATE_SESSION, 0, 0, Start()), &h), STATUS_SUCCESS);
  const uint32_t sh = h.SessionHandle;
  ASSERT_EQ(Send(Packet(Code::CREATE_FILE, sh, 0, Create(u"\\watched.bin")), &h), STATUS_SUCCESS);
  const uint32_t fh = h.FileHandle;
  EXPECT_FALSE(Set(start) || Set(stop)) << "only a close or a deletion sets them";
  // A WRITE_FILE without data bytes that writes nothing is executed.
  ASSERT_EQ(Send(Packet(Code::WRITE_FILE, sh, fh, Write(0, {}, 0)), &h), STATUS_SUCCESS);
  EXPECT_EQ(h.ReplyStatus, 0);
  ASSERT_EQ(Send(Packet(Code::WRITE_FILE, sh, fh, Write(0, {}, 5)), &h), STATUS_SUCCESS);
  EXPECT_EQ(h.ReplyStatus, dp::kStatusInvalidParameter);
  ASSERT_EQ(Send(Packet(static_cast<Code>(0x10005), sh, 0, {}), &h), STATUS_SUCCESS);
  EXPECT_EQ(h.ReplyStatus, dp::kStatusInvalidParameter);
  ASSERT_EQ(Send(Packet(Code::CLOSE_FILE, sh, fh, {}, 0x20000), &h), STATUS_SUCCESS);
  EXPECT_EQ(h.ReplyStatus, dp::kStatusInvalidParameter) << "oversized";
  EXPECT_FALSE(Set(start) || Set(stop)) << "a refused close closes nothing";
  ASSERT_EQ(Send(Packet(Code::CLOSE_FILE, sh, fh, {}), &h), STATUS_SUCCESS);
  EXPECT_EQ(h.ReplyStatus, 0);
  EXPECT_TRUE(Set(start) && Set(stop));
  ResetEvent(start);
  ResetEvent(stop);
  // A deletion sets them after a failure too (a handle closed already).
  ASSERT_EQ(Send(Packet(Code::DELETE_FILE_WITH_HANDLE, sh, fh, {}), &h), STATUS_SUCCESS);
  EXPECT_NE(h.ReplyStatus, 0);
  EXPECT_TRUE(Set(start) && Set(stop));
  ASSERT_EQ(Send(Packet(Code::CLOSE_SESSION, sh, 0, {}), &h), STATUS_SUCCESS);
  service_.wait();
  SetWatchEvents(nullptr, nullptr);
  CloseHandle(start);
  CloseHandle(stop);

  // A failure the system's last error explains carries the system's English text; a long event is cut.
  RWKAPI_SetLastError(0);
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(LogErrorEvent(0x10001, u"probe"), static_cast<int32_t>(0xC0000022));
  RWKAPI_SetLastError(-3003);
  EXPECT_EQ(LogErrorEvent(0x10003, std::u16string(300, u'x')), static_cast<int32_t>(0xC000007F));

  const std::string log = Log();
  const std::string cut = "DRUL Command: 0x10003 Error code: -3003 SDK Error Msg:  ";
  const size_t at = log.find(cut);
  ASSERT_NE(at, std::string::npos);
  const size_t end = log.find_first_of("\r\n", at);
  EXPECT_EQ(end - at, 259u) << log.substr(at, end - at);
  EXPECT_NE(log.find("Handler Msg: DELETE_FILE_WITH_HANDLE failed with API error"), std::string::npos);
  for (const char* line : {
           "DRUL Command: 0x10001 Error code: 5 SYSTEM Error Msg:  Handler Msg: Access is denied.Handler Msg: probe",
           "Entered RWKServiceThread", "RWKServiceThread - about to call FilterGetMessage",
           "RWKServiceThread - GetQueuedCompletionStatus - sitting here like a dummy !", "RWKServiceThread - Received command.....",
           "PortCommandFactory - creating command - CREATE_FILE", "RWKServiceThread - Decoded command OK, about to execute it !",
           "About to reply to Minifilter ......", "DecodeCommand() Payload is NULL",
           "DRUL_STATUS_INVALID_PARAMETER: Payload is NULL, but sizeOfDataToWrite=0x00000005",
           "RWKServiceThread - Command decode failed !",
           "RWKServiceThread - validate error DRUL_STATUS_INVALID_PARAMETER",
           "RWKServiceThread - validate error DRUL_STATUS_INFO_LENGTH_MISMATCH",
           "RWKServiceThread - Port command failed basic validation !", "g_CacheRootDirPath=",
           "DRUL Command: 0x10001 Error code: 0x0 CLOSE_FILE command executed OK",
           "RWKServiceThread - received the 'CLOSE_SESSION' command - service thread about to exit !",
           "RWKServiceThread - about to exit !", "RWKServiceThread - last statement before we really do go !"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

// The cache's trace: its start, collection, commands and close (a process of its own: the log's folder
// is taken at the process's first line).
class WriterHandlerCacheLog : public WriterHandlerPortLog {};

TEST_F(WriterHandlerCacheLog, TheCacheTracesItsStartCommandsAndClose) {
  const auto root = machine_.root() / "c" / "LocalCache";
  PortSession cached(u'E', CacheSettings{root, false}, 1);
  dp::DRUL_PORT_REPLY_HEADER h;
  ASSERT_TRUE(dp::DRUL_PORT_REPLY_HEADER::Read(cached.Serve(Packet(Code::CREATE_SESSION, 0, 0, Start())).reply, h));
  const uint32_t sh = h.SessionHandle;
  const std::vector<uint8_t> head(10, 0x44);
  cached.Serve(Packet(Code::WRITE_CACHE, sh, 0, With(dp::DRUL_PORT_CACHE_DATA{0x1A2B, 0, 10}, head)));
  cached.Serve(Packet(Code::READ_CACHE, sh, 0, With(dp::DRUL_PORT_CACHE_DATA{0x1A2B, 0, 10})));
  cached.Serve(Packet(Code::DELETE_CACHE, sh, 0, std::vector<uint8_t>(8, 0xFF)));
  std::vector<uint8_t> other(8, 0);
  dp::PutU64(other, 0, 0x77);
  cached.Serve(Packet(Code::DELETE_CACHE, sh, 0, other));
  cached.Serve(Packet(Code::CLOSE_SESSION, sh, 0, {}));
  const std::string log = Log();
  for (const char* line : {"Initialize SUCCESS", "Mutex Released(TRUE) Closed(TRUE)", "StartCache CreateCacheDirectory executed OK",
                           "GetCacheDirList called", "FindFirst-Next finished", "sort finished", "GetCacheDirCount = 1",
                           "Must delete dir count = -1", "DisableLocalCache 0", "WriteCache file name =", "1a2b",
                           "ReadCache file name =", "DRUL Command: 0x20000 Error code: 0x0 READ_CACHE - ReadFile OK !",
                           "Delete filename=1a2b", "DELETE_CACHE Delete All Chaches OK",
                           "DRUL Command: 0x20002 Error code: 0x0 DELETE_CACHE DeleteFile OK (File not exist)", "CloseHandle Finished"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

}  // namespace
