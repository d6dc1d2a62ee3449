// The fixture of the port tests: a test filter with one server port of one connection, whose
// connect and disconnect notifications count and record what they saw.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/text.h"
#include "base/time.h"
#include "fltmgr/fltkernel.h"
#include "fltmgr/port_clients.h"
#include "testsupport/temp_machine.h"

namespace jov::fltmgr::testing {

using jov::fltmgr::ConnectToPort;
using jov::FilterPortChannel;
using jov::FilterPortMessage;
using jov::kernel::ProcessIdentity;

inline const ProcessIdentity kOwner{1234, u"C:\\jov\\JOVWriterHandler.exe", true, true};
inline const ProcessIdentity kStranger{1235, u"C:\\jov\\other.exe", false, false};

inline constexpr LONGLONG kMs = 10000;  // 100 ns units in a millisecond

struct Got {
  NTSTATUS status = STATUS_PENDING;
  uint64_t id = 0;
  uint32_t replyLength = 0;
  std::vector<UCHAR> data;
};

// Takes one message (waiting for it).
inline Got Take(FilterPortChannel& connection) {
  std::promise<Got> promise;
  connection.Receive([&](NTSTATUS status, const FilterPortMessage* message) {
    Got got;
    got.status = status;
    if (message) {
      got.id = message->id;
      got.replyLength = message->replyLength;
      got.data.assign(static_cast<const UCHAR*>(message->data), static_cast<const UCHAR*>(message->data) + message->size);
    }
    promise.set_value(std::move(got));
  });
  return promise.get_future().get();
}

class PortTest : public ::testing::Test {
 protected:
  static inline PortTest* self = nullptr;

  static NTSTATUS DriverInit(PDRIVER_OBJECT, PUNICODE_STRING) { return STATUS_SUCCESS; }

  static NTSTATUS Connect(PFLT_PORT client, PVOID serverCookie, PVOID context, ULONG size, PVOID* cookie) {
    PortTest& t = *self;
    t.connects++;
    t.seenServerCookie = serverCookie;
    t.seenContext.assign(static_cast<UCHAR*>(context), static_cast<UCHAR*>(context) + size);
    t.seenPid = PsGetCurrentProcessId();
    if (t.onConnect) t.onConnect();
    if (!NT_SUCCESS(t.connectAnswer)) return t.connectAnswer;
    t.client = client;
    *cookie = &t.client;
    return STATUS_SUCCESS;
  }

  static void Disconnect(PVOID cookie) {
    PortTest& t = *self;
    EXPECT_EQ(cookie, &t.client);
    EXPECT_EQ(PsGetCurrentProcessId(), t.seenPid);  // runs as the client
    if (t.onDisconnect) t.onDisconnect();
    FltCloseClientPort(t.filter, &t.client);
    t.disconnects++;  // last: a test that sees the count sees the port closed
  }

  void SetUp() override {
    self = this;
    std::u16string name = u"\\Driver\\PortFlt";
    UNICODE_STRING uname = jov::MakeUnicodeString(name);
    ASSERT_EQ(IoCreateDriver(&uname, DriverInit), STATUS_SUCCESS);
    driver = jov::kernel::FindDriver(name);
    FLT_REGISTRATION registration{sizeof(FLT_REGISTRATION), FLT_REGISTRATION_VERSION};
    ASSERT_EQ(FltRegisterFilter(driver, &registration, &filter), STATUS_SUCCESS);
    ASSERT_EQ(CreatePort(u"\\FileSystem\\Filters\\TESTPORT_1", 1, &server), STATUS_SUCCESS);
  }

  void TearDown() override {
    if (server) FltCloseCommunicationPort(server);
    FltUnregisterFilter(filter);
    jov::kernel::UnloadDriver(driver);
    self = nullptr;
  }

  NTSTATUS CreatePort(std::u16string name, LONG max, PFLT_PORT* port) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    NTSTATUS status = FltBuildDefaultSecurityDescriptor(&descriptor, FLT_PORT_ALL_ACCESS);
    if (!NT_SUCCESS(status)) return status;
    UNICODE_STRING uname = jov::MakeUnicodeString(name);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &uname, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr, descriptor);
    status = FltCreateCommunicationPort(filter, port, &attributes, &serverCookie, Connect, Disconnect, nullptr, max);
    FltFreeSecurityDescriptor(descriptor);
    return status;
  }

  std::shared_ptr<FilterPortChannel> ConnectOwner(NTSTATUS expected = STATUS_SUCCESS) {
    std::shared_ptr<FilterPortChannel> connection;
    EXPECT_EQ(ConnectToPort(u"\\FileSystem\\Filters\\TESTPORT_1", kOwner, nullptr, 0, &connection), expected);
    return connection;
  }

  NTSTATUS Send(const std::vector<UCHAR>& message, void* reply, ULONG* replyLength, LONGLONG timeout100ns) {
    PFLT_PORT port = client;
    LARGE_INTEGER timeout{.QuadPart = timeout100ns};
    return FltSendMessage(filter, &port, const_cast<UCHAR*>(message.data()), static_cast<ULONG>(message.size()), reply,
                          replyLength, timeout100ns == kNoTimeout ? nullptr : &timeout);
  }

  static constexpr LONGLONG kNoTimeout = 1;  // marks "no time-out" for Send

  // A sender that holds, around its send (one byte, a 16-byte reply buffer), the lock that the
  // disconnect notification takes as well, as the minifilter's port mutex is held.
  std::future<NTSTATUS> SendHoldingTheNotificationsLock(LONGLONG timeout100ns) {
    KeInitializeMutex(&notificationLock, 0);
    onDisconnect = [this] {
      KeWaitForSingleObject(&notificationLock, Executive, KernelMode, FALSE, nullptr);
      KeReleaseMutex(&notificationLock, FALSE);
    };
    return std::async(std::launch::async, [this, timeout100ns] {
      KeWaitForSingleObject(&notificationLock, Executive, KernelMode, FALSE, nullptr);
      UCHAR reply[16];
      ULONG replyLength = sizeof reply;
      const NTSTATUS status = Send({5}, reply, &replyLength, timeout100ns);
      KeReleaseMutex(&notificationLock, FALSE);
      return status;
    });
  }

  jov::testing::TempMachine machine;
  PDRIVER_OBJECT driver = nullptr;
  PFLT_FILTER filter = nullptr;
  PFLT_PORT server = nullptr;
  int serverCookie = 0;
  PFLT_PORT client = nullptr;
  NTSTATUS connectAnswer = STATUS_SUCCESS;
  std::atomic<int> connects{0}, disconnects{0};
  PVOID seenServerCookie = nullptr;
  std::vector<UCHAR> seenContext;
  HANDLE seenPid = nullptr;
  std::function<void()> onConnect, onDisconnect;
  KMUTEX notificationLock;
};

}  // namespace jov::fltmgr::testing
