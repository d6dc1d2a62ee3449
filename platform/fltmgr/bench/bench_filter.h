// A filter of the benchmarks' own with one communication port, and the client's service loop as the
// writer handler runs it: the kernel side sends with FltSendMessage, the client takes each message with
// an overlapped FilterGetMessage and answers it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/text.h"
#include "fltmgr/fltkernel.h"
#include "win32/fltuser.h"
#include "win32/windows.h"

namespace benchfilter {

constexpr char16_t kPortName[] = u"\\FileSystem\\Filters\\BENCHPORT";

// The filter's driver, its registration and its server port; one at a time in a process.
class BenchFilter {
 public:
  BenchFilter() {
    std::u16string name = u"\\Driver\\BenchFlt";
    UNICODE_STRING uname = jov::MakeUnicodeString(name);
    IoCreateDriver(&uname, [](PDRIVER_OBJECT, PUNICODE_STRING) { return NTSTATUS(STATUS_SUCCESS); });
    driver_ = jov::kernel::FindDriver(name);
    FLT_REGISTRATION registration{sizeof(FLT_REGISTRATION), FLT_REGISTRATION_VERSION};
    FltRegisterFilter(driver_, &registration, &filter_);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    FltBuildDefaultSecurityDescriptor(&descriptor, FLT_PORT_ALL_ACCESS);
    UNICODE_STRING portName = jov::MakeUnicodeString(kPortName);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &portName, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr, descriptor);
    FltCreateCommunicationPort(filter_, &serverPort_, &attributes, nullptr, Connect, Disconnect, nullptr, 1);
    FltFreeSecurityDescriptor(descriptor);
  }
  ~BenchFilter() {
    FltCloseCommunicationPort(serverPort_);
    FltUnregisterFilter(filter_);
    jov::kernel::UnloadDriver(driver_);
  }
  BenchFilter(const BenchFilter&) = delete;
  BenchFilter& operator=(const BenchFilter&) = delete;

  // Waits until a client connected (false after `seconds`).
  bool AwaitClient(int seconds) {
    for (int i = 0; i < seconds * 1000 && !client_; ++i) usleep(1000);
    return client_ != nullptr;
  }
  // One command to the connected client and its reply; true when the reply is `replySize` bytes.
  bool Send(std::vector<UCHAR>& message, std::vector<UCHAR>& reply, ULONG replySize) {
    ULONG replyLength = static_cast<ULONG>(reply.size());
    PFLT_PORT target = client_;
    LARGE_INTEGER timeout{.QuadPart = -900LL * 10'000'000};
    return FltSendMessage(filter_, &target, message.data(), static_cast<ULONG>(message.size()), reply.data(),
                          &replyLength, &timeout) == STATUS_SUCCESS &&
           replyLength == replySize;
  }
  // Ends the client's connection: its service loop ends.
  void CloseClient() { FltCloseClientPort(filter_, &client_); }

 private:
  static NTSTATUS Connect(PFLT_PORT client, PVOID, PVOID, ULONG, PVOID* cookie) {
    client_ = client;
    *cookie = nullptr;
    return STATUS_SUCCESS;
  }
  static void Disconnect(PVOID) {}

  static inline PFLT_PORT client_ = nullptr;
  PDRIVER_OBJECT driver_ = nullptr;
  PFLT_FILTER filter_ = nullptr;
  PFLT_PORT serverPort_ = nullptr;
};

// The client's service loop, as the writer handler runs it: two receives wait at all times, taken in
// the order they were posted, each waited for with GetOverlappedResult; each answered with `replySize`
// bytes, `confirmed` waiting for the reply's outcome (else as the writer handler answers a write);
// ends when the port ends.
inline void Serve(HANDLE port, ULONG replySize, bool confirmed) {
  struct Receive {
    OVERLAPPED overlapped{};
    FILTER_MESSAGE_HEADER header{};
    UCHAR packet[65792];
  };
  auto post = [&](Receive& r) {
    HANDLE event = r.overlapped.hEvent;
    r.overlapped = {};
    r.overlapped.hEvent = event;
    return FilterGetMessage(port, &r.header, sizeof r.header + sizeof r.packet, &r.overlapped) ==
           HRESULT_FROM_WIN32(ERROR_IO_PENDING);
  };
  std::vector<std::unique_ptr<Receive>> receives;
  for (int i = 0; i < 2; ++i) {
    receives.push_back(std::make_unique<Receive>());
    receives.back()->overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  std::vector<UCHAR> reply(sizeof(FILTER_REPLY_HEADER) + replySize);
  int waiting = 0;
  for (auto& r : receives) waiting += post(*r);
  for (size_t next = 0; waiting > 0; next ^= 1) {
    Receive& r = *receives[next];
    DWORD bytes;
    const bool taken = GetOverlappedResult(port, &r.overlapped, &bytes, TRUE);
    --waiting;
    if (!taken) continue;
    auto* header = reinterpret_cast<FILTER_REPLY_HEADER*>(reply.data());
    header->Status = 0;
    header->MessageId = r.header.MessageId;
    const DWORD size = static_cast<DWORD>(reply.size());
    if (confirmed) {
      FilterReplyMessage(port, header, size);
    } else {
      FilterReplyMessageUnconfirmed(port, header, size);
    }
    waiting += post(r);
  }
  for (auto& r : receives) CloseHandle(r->overlapped.hEvent);
}

}  // namespace benchfilter
