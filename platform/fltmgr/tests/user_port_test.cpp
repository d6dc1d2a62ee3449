// Communication ports from the user side: the Win32 calls of a port's client over the in-process
// transport (this test process runs the kernel), against a test filter that sends from kernel threads;
// completion ports as the writer handler uses them; the instance search of a mounted volume.
#include <unistd.h>

#include <functional>
#include <future>

#include "fltmgr/inprocess_transport.h"
#include "port_fixture.h"
#include "toy_fs.h"
#include "win32/windows.h"

namespace {

using namespace jov::fltmgr::testing;
using jov::fltmgr::InProcessFilterTransportScope;

constexpr const char16_t* kPortName = u"\\FileSystem\\Filters\\TESTPORT_1";

// The writer handler's receive buffer: the message header, then the largest command packet.
struct Receive {
  OVERLAPPED overlapped{};
  FILTER_MESSAGE_HEADER header{};
  UCHAR packet[65792];
};

struct Reply {
  FILTER_REPLY_HEADER header{};
  UCHAR data[20];
};
constexpr DWORD kReplySize = sizeof(FILTER_REPLY_HEADER) + 20;

class UserPortTest : public PortTest {
 protected:
  HANDLE ConnectPort() {
    HANDLE port = INVALID_HANDLE_VALUE;
    EXPECT_EQ(FilterConnectCommunicationPort(kPortName, 0, nullptr, 0, nullptr, &port), S_OK);
    return port;
  }

  // Sends from a kernel thread; the result comes through the future.
  std::future<NTSTATUS> SendAsync(std::vector<UCHAR> message, UCHAR* reply, ULONG* replyLength, LONGLONG timeout) {
    return std::async(std::launch::async, [this, message = std::move(message), reply, replyLength, timeout] {
      return Send(message, reply, replyLength, timeout);
    });
  }

  InProcessFilterTransportScope transport;
};

TEST_F(UserPortTest, ConnectAdmitsTheOwnerOnceAndRefusesOthersBeforeAnyNotification) {
  HANDLE port = INVALID_HANDLE_VALUE;
  {
    jov::fltmgr::InProcessFilterTransport stranger(kStranger);
    jov::win32::SetFilterTransport(&stranger);
    EXPECT_EQ(FilterConnectCommunicationPort(kPortName, 0, nullptr, 0, nullptr, &port), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    EXPECT_EQ(port, INVALID_HANDLE_VALUE);
  }
  InProcessFilterTransportScope owner;  // this process: the machine's owner
  EXPECT_EQ(FilterConnectCommunicationPort(u"\\FileSystem\\Filters\\NONE", 0, nullptr, 0, nullptr, &port),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(connects, 0);
  port = ConnectPort();
  EXPECT_EQ(connects, 1);
  EXPECT_EQ(seenPid, reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(getpid())));
  HANDLE second = INVALID_HANDLE_VALUE;
  EXPECT_EQ(FilterConnectCommunicationPort(kPortName, 0, nullptr, 0, nullptr, &second),
            HRESULT_FROM_WIN32(ERROR_CONNECTION_COUNT_LIMIT));
  EXPECT_EQ(connects, 1);
  EXPECT_TRUE(CloseHandle(port));
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(client, nullptr);
}

TEST_F(UserPortTest, RoundTripsThroughACompletionPortAsTheWriterHandlerServes) {
  HANDLE port = ConnectPort();
  HANDLE completion = CreateIoCompletionPort(port, nullptr, 0, 1);
  ASSERT_NE(completion, nullptr);
  auto receive = std::make_unique<Receive>();
  for (size_t size : {size_t{16}, size_t{65564}}) {
    std::vector<UCHAR> message(size, static_cast<UCHAR>(size));
    UCHAR reply[40] = {};
    ULONG replyLength = sizeof reply;
    // The receive is pending before the message is sent the first time, and the message waits for
    // the receive the second time.
    std::future<NTSTATUS> sent;
    if (size != 16) sent = SendAsync(message, reply, &replyLength, -60 * jov::kTicksPerSecond);
    receive->overlapped = {};
    ASSERT_EQ(FilterGetMessage(port, &receive->header, sizeof(FILTER_MESSAGE_HEADER) + sizeof receive->packet,
                               &receive->overlapped),
              HRESULT_FROM_WIN32(ERROR_IO_PENDING));
    if (size == 16) sent = SendAsync(message, reply, &replyLength, -60 * jov::kTicksPerSecond);
    DWORD bytes = 0;
    ULONG_PTR key = 1;
    LPOVERLAPPED done = nullptr;
    ASSERT_TRUE(GetQueuedCompletionStatus(completion, &bytes, &key, &done, INFINITE));
    EXPECT_EQ(done, &receive->overlapped);
    EXPECT_EQ(key, 0u);
    EXPECT_EQ(bytes, 16 + size);
    EXPECT_EQ(receive->header.ReplyLength, 40u);
    EXPECT_EQ(receive->packet[size - 1], static_cast<UCHAR>(size));
    Reply answer;
    answer.header.MessageId = receive->header.MessageId;
    std::memset(answer.data, 0x5A, sizeof answer.data);
    EXPECT_EQ(FilterReplyMessage(port, &answer.header, kReplySize), S_OK);
    EXPECT_EQ(sent.get(), STATUS_SUCCESS);
    EXPECT_EQ(replyLength, 20u);
    EXPECT_EQ(reply[19], 0x5A);
    // Answered once.
    EXPECT_EQ(FilterReplyMessage(port, &answer.header, kReplySize), HRESULT_FROM_WIN32(ERROR_FLT_NO_WAITER_FOR_REPLY));
  }
  CloseHandle(completion);
  CloseHandle(port);
}

TEST_F(UserPortTest, AnOverlappedReceiveCompletesThroughItsEventAndASynchronousOneWaits) {
  HANDLE port = ConnectPort();
  auto receive = std::make_unique<Receive>();
  receive->overlapped.hEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ASSERT_EQ(FilterGetMessage(port, &receive->header, sizeof(FILTER_MESSAGE_HEADER) + 8, &receive->overlapped),
            HRESULT_FROM_WIN32(ERROR_IO_PENDING));
  EXPECT_EQ(WaitForSingleObject(receive->overlapped.hEvent, 0), WAIT_TIMEOUT);  // reset when it started
  auto sent = SendAsync({1, 2, 3, 4}, nullptr, nullptr, 0);  // no reply wanted
  EXPECT_EQ(WaitForSingleObject(receive->overlapped.hEvent, INFINITE), WAIT_OBJECT_0);
  DWORD bytes = 0;
  EXPECT_TRUE(GetOverlappedResult(port, &receive->overlapped, &bytes, TRUE));
  EXPECT_EQ(bytes, 20u);
  EXPECT_EQ(receive->header.ReplyLength, 0u);
  EXPECT_EQ(sent.get(), STATUS_SUCCESS);

  // Synchronous: waits for the message; a message longer than the buffer is cut with ERROR_MORE_DATA.
  sent = SendAsync(std::vector<UCHAR>(12, 7), nullptr, nullptr, -60 * jov::kTicksPerSecond);
  EXPECT_EQ(FilterGetMessage(port, &receive->header, sizeof(FILTER_MESSAGE_HEADER) + 8, nullptr),
            HRESULT_FROM_WIN32(ERROR_MORE_DATA));
  EXPECT_EQ(receive->packet[7], 7);
  EXPECT_EQ(receive->packet[8], 0);
  EXPECT_EQ(sent.get(), STATUS_SUCCESS);
  CloseHandle(receive->overlapped.hEvent);
  CloseHandle(port);
}

TEST_F(UserPortTest, AClosedClientPortFailsThePendingReceiveAndEveryLaterOne) {
  HANDLE port = ConnectPort();
  HANDLE completion = CreateIoCompletionPort(port, nullptr, 0, 1);
  auto receive = std::make_unique<Receive>();
  ASSERT_EQ(FilterGetMessage(port, &receive->header, sizeof(FILTER_MESSAGE_HEADER) + sizeof receive->packet,
                             &receive->overlapped),
            HRESULT_FROM_WIN32(ERROR_IO_PENDING));
  FltCloseClientPort(filter, &client);
  DWORD bytes = 1;
  ULONG_PTR key = 1;
  LPOVERLAPPED done = nullptr;
  EXPECT_FALSE(GetQueuedCompletionStatus(completion, &bytes, &key, &done, INFINITE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(done, &receive->overlapped);
  EXPECT_EQ(bytes, 0u);
  receive->overlapped = {};
  EXPECT_EQ(FilterGetMessage(port, &receive->header, sizeof(FILTER_MESSAGE_HEADER) + sizeof receive->packet,
                             &receive->overlapped),
            HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
  // Nothing more comes: the failure at once queued no packet.
  EXPECT_FALSE(GetQueuedCompletionStatus(completion, &bytes, &key, &done, 0));
  EXPECT_EQ(GetLastError(), ERROR_WAIT_TIMEOUT);
  EXPECT_EQ(done, nullptr);
  CloseHandle(port);
  EXPECT_EQ(disconnects, 0);
  CloseHandle(completion);
}

TEST_F(UserPortTest, ClosingTheHandleAbortsItsReceiveAndDisconnectsOnce) {
  HANDLE port = ConnectPort();
  HANDLE completion = CreateIoCompletionPort(port, nullptr, 7, 1);
  auto receive = std::make_unique<Receive>();
  ASSERT_EQ(FilterGetMessage(port, &receive->header, sizeof(FILTER_MESSAGE_HEADER) + 16, &receive->overlapped),
            HRESULT_FROM_WIN32(ERROR_IO_PENDING));
  CloseHandle(port);
  DWORD bytes;
  ULONG_PTR key = 0;
  LPOVERLAPPED done = nullptr;
  EXPECT_FALSE(GetQueuedCompletionStatus(completion, &bytes, &key, &done, INFINITE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(key, 7u);
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(Send({1}, nullptr, nullptr, kNoTimeout), STATUS_PORT_DISCONNECTED);
  CloseHandle(completion);
}

TEST_F(UserPortTest, ASleepingClientTimesOutAndItsLateReplyIsRefused) {
  HANDLE port = ConnectPort();
  auto receive = std::make_unique<Receive>();
  auto reply = std::make_unique<UCHAR[]>(32);
  ULONG replyLength = 32;
  jov::ManualClock clock(133'000'000'000'000'000);
  auto sent = SendAsync({3}, reply.get(), &replyLength, -900 * jov::kTicksPerSecond);
  ASSERT_EQ(FilterGetMessage(port, &receive->header, sizeof(FILTER_MESSAGE_HEADER) + 16, nullptr), S_OK);
  do {
    clock.Advance(900 * jov::kTicksPerSecond + 1);
    jov::KernelClockChanged();
  } while (sent.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready);
  EXPECT_EQ(sent.get(), STATUS_TIMEOUT);
  reply.reset();  // the sender's buffer is gone: the late reply must not reach it
  Reply answer;
  answer.header.MessageId = receive->header.MessageId;
  EXPECT_EQ(FilterReplyMessage(port, &answer.header, kReplySize), HRESULT_FROM_WIN32(ERROR_FLT_NO_WAITER_FOR_REPLY));
  CloseHandle(port);
}

TEST_F(UserPortTest, BadInputsGetClearErrorsAndReachNothing) {
  HANDLE port = ConnectPort();
  Receive receive;
  Reply answer;
  UCHAR byte = 0;
  DWORD returned = 5;
  HANDLE none = INVALID_HANDLE_VALUE;
  struct Case {
    const char* what;
    std::function<HRESULT()> call;
    HRESULT expected;
  };
  const Case cases[] = {
      {"receive into no buffer", [&] { return FilterGetMessage(port, nullptr, 64, nullptr); }, E_INVALIDARG},
      {"receive buffer shorter than the header",
       [&] { return FilterGetMessage(port, &receive.header, 15, nullptr); }, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)},
      {"receive on a handle of another kind",
       [&] { return FilterGetMessage(nullptr, &receive.header, 64, nullptr); }, E_HANDLE},
      {"reply without buffer", [&] { return FilterReplyMessage(port, nullptr, 32); }, E_INVALIDARG},
      {"reply shorter than its header", [&] { return FilterReplyMessage(port, &answer.header, 15); }, E_INVALIDARG},
      {"reply to an unknown message",
       [&] {
         answer.header.MessageId = 987654321;
         return FilterReplyMessage(port, &answer.header, kReplySize);
       },
       HRESULT_FROM_WIN32(ERROR_FLT_NO_WAITER_FOR_REPLY)},
      {"send from user mode", [&] { return FilterSendMessage(port, &byte, 1, &byte, 1, &returned); },
       HRESULT_FROM_WIN32(ERROR_FLT_NO_HANDLER_DEFINED)},
      {"connect without a name", [&] { return FilterConnectCommunicationPort(nullptr, 0, nullptr, 0, nullptr, &none); },
       E_INVALIDARG},
      {"connect with a context but no bytes",
       [&] { return FilterConnectCommunicationPort(kPortName, 0, nullptr, 4, nullptr, &none); }, E_INVALIDARG},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(connects, 1);
  CloseHandle(port);
}

// ---- Instance search ----------------------------------------------------------------------------------

using jov::kernel::testing::ToyDisk;
using jov::kernel::testing::ToyFileSystem;

class InstanceSearchTest : public UserPortTest {
 protected:
  static NTSTATUS Setup(PCFLT_RELATED_OBJECTS, ULONG, DEVICE_TYPE, FLT_FILESYSTEM_TYPE) {
    if (duringSetup) duringSetup();
    return setupAnswer;
  }
  static inline NTSTATUS setupAnswer = STATUS_SUCCESS;
  static inline std::function<void()> duringSetup;
  void TearDown() override {
    duringSetup = nullptr;
    UserPortTest::TearDown();
  }

  // Starts filtering and mounts the toy volume on Q: by opening a file on it.
  void StartAndMount(NTSTATUS answer) {
    setupAnswer = answer;
    FltUnregisterFilter(filter);
    FLT_REGISTRATION registration{sizeof(FLT_REGISTRATION), FLT_REGISTRATION_VERSION};
    registration.InstanceSetupCallback = Setup;
    ASSERT_EQ(FltRegisterFilter(driver, &registration, &filter), STATUS_SUCCESS);
    ASSERT_EQ(FltStartFiltering(filter), STATUS_SUCCESS);
    std::u16string name = u"\\??\\Q:\\a";
    UNICODE_STRING uname = jov::MakeUnicodeString(name);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &uname, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    IO_STATUS_BLOCK iosb{};
    HANDLE file = nullptr;
    ASSERT_EQ(ZwCreateFile(&file, GENERIC_READ, &attributes, &iosb, nullptr, 0, FILE_SHARE_READ, FILE_OPEN,
                           FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0),
              STATUS_SUCCESS);
    ZwClose(file);
  }

  ToyFileSystem toy;
  ToyDisk disk{u"ToyDiskQ", u'Q'};
};

std::u16string Field(const INSTANCE_FULL_INFORMATION* info, USHORT offset, USHORT length) {
  return std::u16string(reinterpret_cast<const char16_t*>(reinterpret_cast<const char*>(info) + offset),
                        length / sizeof(char16_t));
}

TEST_F(InstanceSearchTest, AnAttachedVolumeShowsItsInstanceThenNoMoreItems) {
  StartAndMount(STATUS_SUCCESS);
  alignas(8) UCHAR buffer[1052];
  DWORD returned = 0;
  HANDLE find = INVALID_HANDLE_VALUE;
  // Too small a buffer: the size needed, and no search handle.
  EXPECT_EQ(FilterVolumeInstanceFindFirst(u"Q:\\", InstanceFullInformation, buffer, 8, &returned, &find),
            HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_GT(returned, sizeof(INSTANCE_FULL_INFORMATION));
  EXPECT_EQ(find, INVALID_HANDLE_VALUE);
  ASSERT_EQ(FilterVolumeInstanceFindFirst(u"q:\\", InstanceFullInformation, buffer, sizeof buffer, &returned, &find), S_OK);
  auto* info = reinterpret_cast<INSTANCE_FULL_INFORMATION*>(buffer);
  EXPECT_EQ(Field(info, info->InstanceNameBufferOffset, info->InstanceNameLength), u"PortFlt");
  EXPECT_EQ(Field(info, info->FilterNameBufferOffset, info->FilterNameLength), u"PortFlt");
  EXPECT_EQ(Field(info, info->VolumeNameBufferOffset, info->VolumeNameLength), u"\\Device\\ToyDiskQ");
  EXPECT_EQ(Field(info, info->AltitudeBufferOffset, info->AltitudeLength), u"0");
  EXPECT_EQ(FilterVolumeInstanceFindNext(find, InstanceFullInformation, buffer, sizeof buffer, &returned),
            HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS));
  EXPECT_EQ(FilterVolumeInstanceFindClose(find), S_OK);
  EXPECT_EQ(FilterVolumeInstanceFindClose(find), E_HANDLE);
}

// A filter announces its new instance from its set-up (the service searches on that word from another
// thread): the search waits for the set-up to end and finds the instance however late the set-up returns.
TEST_F(InstanceSearchTest, ASearchStartedDuringTheSetUpFindsTheInstance) {
  std::future<HRESULT> search;
  duringSetup = [&] {
    search = std::async(std::launch::async, [] {
      alignas(8) UCHAR buffer[1052];
      DWORD returned = 0;
      HANDLE find = INVALID_HANDLE_VALUE;
      HRESULT hr = FilterVolumeInstanceFindFirst(u"Q:\\", InstanceFullInformation, buffer, sizeof buffer, &returned, &find);
      if (hr == S_OK) FilterVolumeInstanceFindClose(find);
      return hr;
    });
    // The set-up goes on after its announcement; a search that did not wait has answered by now.
    search.wait_for(std::chrono::milliseconds(200));
  };
  StartAndMount(STATUS_SUCCESS);
  EXPECT_EQ(search.get(), S_OK);
}

TEST_F(InstanceSearchTest, AVolumeWithoutTheInstanceHasNoItemsAndAnUnknownLetterFails) {
  StartAndMount(STATUS_FLT_DO_NOT_ATTACH);
  alignas(8) UCHAR buffer[1052];
  DWORD returned = 0;
  HANDLE find = INVALID_HANDLE_VALUE;
  EXPECT_EQ(FilterVolumeInstanceFindFirst(u"Q:\\", InstanceFullInformation, buffer, sizeof buffer, &returned, &find),
            HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS));
  EXPECT_EQ(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(FilterVolumeInstanceFindFirst(u"W:\\", InstanceFullInformation, buffer, sizeof buffer, &returned, &find),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

}  // namespace
