// Filter ports through the kernel host: a process of its own connects to a port of a filter in the
// host with FilterConnectCommunicationPort (its default transport), as the writer handler connects
// to jovmf's port, and answers a message the filter sends.
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

#include <future>

#include "base/filter_port_wire.h"
#include "base/host_wire.h"
#include "fltmgr/fltkernel.h"
#include "host_fixture.h"

namespace {

class FilterPortHostTest : public HostFixture {
 protected:
  static inline FilterPortHostTest* self = nullptr;
  static NTSTATUS DriverInit(PDRIVER_OBJECT, PUNICODE_STRING) { return STATUS_SUCCESS; }
  static NTSTATUS Connect(PFLT_PORT client, PVOID serverCookie, PVOID, ULONG, PVOID* cookie) {
    std::lock_guard lock(self->mutex_);
    if (serverCookie) {  // the second port's client
      self->other_ = client;
      *cookie = nullptr;
      self->connected_.notify_all();
      return STATUS_SUCCESS;
    }
    self->client_ = client;
    self->clientPid_ = PsGetCurrentProcessId();
    *cookie = self;
    self->connected_.notify_all();
    return STATUS_SUCCESS;
  }
  static void Disconnect(PVOID cookie) {
    std::lock_guard lock(self->mutex_);
    PFLT_PORT& port = cookie ? self->client_ : self->other_;
    if (port) FltCloseClientPort(self->filter_, &port);
  }

  void SetUp() override {
    HostFixture::SetUp();
    Boot();
    self = this;
    std::u16string name = u"\\Driver\\PortHostFlt";
    UNICODE_STRING uname = jov::MakeUnicodeString(name);
    ASSERT_EQ(IoCreateDriver(&uname, DriverInit), STATUS_SUCCESS);
    driver_ = jov::kernel::FindDriver(name);
    FLT_REGISTRATION registration{sizeof(FLT_REGISTRATION), FLT_REGISTRATION_VERSION};
    ASSERT_EQ(FltRegisterFilter(driver_, &registration, &filter_), STATUS_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(CreatePort(kPort, nullptr, &server_port_));
  }
  void TearDown() override {
    if (server_port_) FltCloseCommunicationPort(server_port_);
    if (other_port_) FltCloseCommunicationPort(other_port_);
    {
      std::lock_guard lock(mutex_);
      if (client_) FltCloseClientPort(filter_, &client_);
      if (other_) FltCloseClientPort(filter_, &other_);
    }
    if (filter_) FltUnregisterFilter(filter_);
    if (driver_) jov::kernel::UnloadDriver(driver_);
    self = nullptr;
    HostFixture::TearDown();
  }

  // The port client program, run to its end.
  static Run PortClient() {
    return Program(jov::testing::SiblingBinary("host_port_client").string(), {"\\FileSystem\\Filters\\RWKPORT_HOSTTEST"});
  }
  // The client port once a client connected (null after 30 s without one).
  PFLT_PORT WaitForClient() {
    std::unique_lock lock(mutex_);
    connected_.wait_for(lock, std::chrono::seconds(30), [&] { return client_ != nullptr; });
    return client_;
  }
  // Sends `message` to the client and waits for its reply.
  NTSTATUS Send(PFLT_PORT client, std::span<UCHAR> message, std::span<UCHAR> reply, ULONG* replyLength) {
    *replyLength = static_cast<ULONG>(reply.size());
    LARGE_INTEGER timeout{.QuadPart = -30LL * 10'000'000};
    return FltSendMessage(filter_, &client, message.data(), static_cast<ULONG>(message.size()), reply.data(), replyLength,
                          &timeout);
  }

  // A server port of one connection; a port with a cookie is the second port, whose client the
  // notifications keep apart.
  void CreatePort(std::u16string name, PVOID cookie, PFLT_PORT* server) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(FltBuildDefaultSecurityDescriptor(&descriptor, FLT_PORT_ALL_ACCESS), STATUS_SUCCESS);
    UNICODE_STRING port = jov::MakeUnicodeString(name);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &port, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr, descriptor);
    ASSERT_EQ(FltCreateCommunicationPort(filter_, server, &attributes, cookie, Connect, Disconnect, nullptr, 1),
              STATUS_SUCCESS);
    FltFreeSecurityDescriptor(descriptor);
  }
  // A socket connected to the host's filter port socket.
  static int ConnectSocket() {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = jov::wire::FilterPortSocketPath().string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const timeval limit{60, 0};  // a regression fails here instead of hanging the test
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
  }

  static constexpr char16_t kPort[] = u"\\FileSystem\\Filters\\RWKPORT_HOSTTEST";
  static constexpr char16_t kOtherPort[] = u"\\FileSystem\\Filters\\RWKPORT_HOSTOTHER";
  PFLT_PORT other_port_ = nullptr;
  PFLT_PORT other_ = nullptr;
  PDRIVER_OBJECT driver_ = nullptr;
  PFLT_FILTER filter_ = nullptr;
  PFLT_PORT server_port_ = nullptr;
  std::mutex mutex_;
  std::condition_variable connected_;
  PFLT_PORT client_ = nullptr;
  HANDLE clientPid_ = nullptr;
};

TEST_F(FilterPortHostTest, AnotherProcessConnectsThroughTheHostAndAnswers) {
  EXPECT_TRUE(std::filesystem::exists(jov::wire::FilterPortSocketPath()));
  auto child = std::async(std::launch::async, [] { return PortClient(); });
  PFLT_PORT client = WaitForClient();
  ASSERT_NE(client, nullptr);
  // The client is the other process, as its socket says.
  EXPECT_NE(clientPid_, reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(getpid())));
  UCHAR message[5] = {'h', 'e', 'l', 'l', 'o'};
  UCHAR reply[5] = {};
  ULONG replyLength = 0;
  ASSERT_EQ(Send(client, message, reply, &replyLength), STATUS_SUCCESS);
  EXPECT_EQ(replyLength, 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), 5), "olleh");
  const Run run = child.get();
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("connect 00000000"), std::string::npos) << run.out;
}

TEST_F(FilterPortHostTest, ASecondClientIsRefusedAndTheFirstGoesOn) {
  auto first = std::async(std::launch::async, [] { return PortClient(); });
  PFLT_PORT client = WaitForClient();
  ASSERT_NE(client, nullptr);
  const Run second = PortClient();
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.out.find("connect 00000000"), std::string::npos) << second.out;
  UCHAR message[2] = {1, 2};
  UCHAR reply[2] = {};
  ULONG replyLength = 0;
  ASSERT_EQ(Send(client, message, reply, &replyLength), STATUS_SUCCESS);
  EXPECT_EQ(reply[0], 2);
  EXPECT_EQ(first.get().status, 0);
}

// Clients that stall hold up no other: one connected to the socket that never sends its first frame, one
// connected to a port that asked for a message in every slot of its call region and never reads them.
// The filter's sends to it end at once (one more, with nobody to take it, at its time-out), and another
// process connects and answers.
TEST_F(FilterPortHostTest, StalledClientsHoldUpNoOther) {
  namespace fw = jov::filterwire;
  ASSERT_NO_FATAL_FAILURE(CreatePort(kOtherPort, this, &other_port_));
  const int silent = ConnectSocket();
  const int deaf = ConnectSocket();
  std::vector<uint8_t> name;
  fw::PutString(name, kOtherPort);
  ASSERT_TRUE(fw::SendFrame(deaf, fw::Frame(fw::FrameHeader{fw::kConnect}, name.data(), name.size())));
  std::vector<uint8_t> buffer;
  fw::FrameHeader header;
  const uint8_t* payload = nullptr;
  ASSERT_TRUE(fw::ReceiveFrame(deaf, buffer, &header, &payload));
  ASSERT_EQ(header.status, STATUS_SUCCESS);
  auto deafCalls = jov::CallChannelClient::Connect(deaf, fw::kPortShape);
  ASSERT_TRUE(deafCalls);
  const int kMessages = static_cast<int>(fw::kPortShape.slot_count);
  for (uint64_t i = 1; i <= static_cast<uint64_t>(kMessages); ++i) {
    int32_t status = 0;
    ASSERT_NE(deafCalls->Post(fw::kCallReceive, {reinterpret_cast<const uint8_t*>(&i), sizeof i}, {}, &status),
              UINT32_MAX);
  }
  PFLT_PORT other = nullptr;
  {
    std::unique_lock lock(mutex_);
    connected_.wait_for(lock, std::chrono::seconds(30), [&] { return other_ != nullptr; });
    other = other_;
  }
  ASSERT_NE(other, nullptr);
  std::vector<UCHAR> big(65536, 0x5A);
  for (int i = 0; i < kMessages; ++i) {
    // No reply wanted: the send ends once the client's receive took the message, read or not.
    LARGE_INTEGER timeout{.QuadPart = -30LL * 10'000'000};
    ASSERT_EQ(FltSendMessage(filter_, &other, big.data(), static_cast<ULONG>(big.size()), nullptr, nullptr, &timeout),
              STATUS_SUCCESS)
        << i;
  }
  LARGE_INTEGER shortly{.QuadPart = -200LL * 10'000};
  ASSERT_EQ(FltSendMessage(filter_, &other, big.data(), static_cast<ULONG>(big.size()), nullptr, nullptr, &shortly),
            STATUS_TIMEOUT);

  auto child = std::async(std::launch::async, [] { return PortClient(); });
  PFLT_PORT client = WaitForClient();
  ASSERT_NE(client, nullptr);
  UCHAR message[3] = {1, 2, 3};
  UCHAR reply[3] = {};
  ULONG replyLength = 0;
  ASSERT_EQ(Send(client, message, reply, &replyLength), STATUS_SUCCESS);
  EXPECT_EQ(reply[0], 3);
  EXPECT_EQ(child.get().status, 0);
  close(silent);
  deafCalls.reset();
}

// A malformed frame ends its connection at once: the client reads the end of its socket without any
// other client coming, whether the frame was the first or came on an open connection.
TEST_F(FilterPortHostTest, AMalformedFrameClosesTheConnectionAtOnce) {
  namespace fw = jov::filterwire;
  const auto ended = [](int fd) {
    char byte;
    return recv(fd, &byte, 1, 0) == 0;
  };

  int fd = ConnectSocket();
  std::vector<uint8_t> frame = fw::Frame(fw::FrameHeader{fw::kConnect});
  frame[28] = 5;  // announces 5 payload bytes that are not there
  ASSERT_TRUE(fw::SendFrame(fd, frame));
  EXPECT_TRUE(ended(fd));
  close(fd);

  fd = ConnectSocket();
  std::vector<uint8_t> name;
  fw::PutString(name, kPort);
  ASSERT_TRUE(fw::SendFrame(fd, fw::Frame(fw::FrameHeader{fw::kConnect}, name.data(), name.size())));
  std::vector<uint8_t> buffer;
  fw::FrameHeader header;
  const uint8_t* payload = nullptr;
  ASSERT_TRUE(fw::ReceiveFrame(fd, buffer, &header, &payload));
  EXPECT_EQ(header.type, fw::kConnected);
  EXPECT_EQ(header.status, STATUS_SUCCESS);
  ASSERT_NE(WaitForClient(), nullptr);
  ASSERT_TRUE(fw::SendFrame(fd, fw::Frame(fw::FrameHeader{77})));
  EXPECT_TRUE(ended(fd));
  close(fd);
}

}  // namespace
