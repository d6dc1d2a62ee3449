// The Filter Manager's user side over the process's filter transport: port handles, receives and
// replies, and the instance search of a volume.
#include <cstring>
#include <future>
#include <map>
#include <thread>

#include "base/host_wire.h"
#include "base/text.h"
#include "completion.h"
#include "win32/fltuser.h"
#include "win32/synch.h"

namespace jov::win32 {
namespace {

using jov::FilterInstanceRecord;
using jov::FilterPortChannel;
using jov::FilterPortMessage;

std::atomic<FilterTransport*> g_transport{nullptr};

// The process's transport: the one set, else the kernel host's filter port socket.
FilterTransport* Transport() {
  if (FilterTransport* transport = g_transport) return transport;
  static SocketFilterTransport host(jov::wire::FilterPortSocketPath());
  return &host;
}

HRESULT FromStatus(NTSTATUS status) {
  return NT_SUCCESS(status) ? S_OK : HRESULT_FROM_WIN32(RtlNtStatusToDosError(status));
}

// Writes a taken message behind its header; a message longer than the buffer is cut (STATUS_BUFFER_OVERFLOW).
NTSTATUS Unpack(const FilterPortMessage& message, PFILTER_MESSAGE_HEADER buffer, DWORD size, size_t* bytes) {
  buffer->ReplyLength = message.replyLength;
  buffer->MessageId = message.id;
  const size_t room = size - sizeof(FILTER_MESSAGE_HEADER);
  const size_t n = std::min<size_t>(room, message.size);
  if (n) std::memcpy(buffer + 1, message.data, n);
  *bytes = sizeof(FILTER_MESSAGE_HEADER) + n;
  return n < message.size ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

class FilterPortHandle final : public HandleObject, public CompletionSource,
                               public std::enable_shared_from_this<FilterPortHandle> {
 public:
  explicit FilterPortHandle(std::shared_ptr<FilterPortChannel> channel) : channel_(std::move(channel)) {}

  HRESULT Get(PFILTER_MESSAGE_HEADER buffer, DWORD size, OVERLAPPED* overlapped) {
    if (!overlapped) {
      std::promise<std::pair<NTSTATUS, size_t>> done;
      auto result = done.get_future();
      std::atomic<bool> ended{false};
      const uint64_t receive = channel_->Receive([&](NTSTATUS status, const FilterPortMessage* message) {
        size_t bytes = 0;
        if (message) status = Unpack(*message, buffer, size, &bytes);
        ended = true;
        done.set_value({status, bytes});
      });
      channel_->Assist(receive, [&] { return ended.load(); });
      return FromStatus(result.get().first);
    }
    // A receive that fails at once (the connection ended) fails the call itself; anything else
    // completes through the OVERLAPPED.
    struct Start {
      std::thread::id thread = std::this_thread::get_id();
      bool starting = true;
      NTSTATUS failed = STATUS_SUCCESS;
      std::atomic<bool> ended{false};
    };
    auto start = std::make_shared<Start>();
    overlapped->Internal = static_cast<ULONG_PTR>(STATUS_PENDING);
    overlapped->InternalHigh = 0;
    if (HANDLE event = reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(overlapped->hEvent) & ~uintptr_t{1})) {
      ResetEvent(event);
    }
    auto self = shared_from_this();
    uint64_t ticket = 0;
    std::lock_guard lock(mutex_);
    ticket = channel_->Receive([self, start, buffer, size, overlapped](NTSTATUS status, const FilterPortMessage* message) {
      start->ended = true;
      // Only the starting thread reads `starting`: a receiver on another thread completed later.
      if (!message && start->thread == std::this_thread::get_id() && start->starting) {
        start->failed = status;
        return;
      }
      size_t bytes = 0;
      if (message) status = Unpack(*message, buffer, size, &bytes);
      self->Complete(overlapped, status, bytes);
    });
    start->starting = false;
    if (!NT_SUCCESS(start->failed)) {
      overlapped->Internal = static_cast<ULONG_PTR>(start->failed);
      return FromStatus(start->failed);
    }
    std::erase_if(pending_, [](const auto& entry) { return entry.second.ended->load(); });
    pending_[ticket] = Pending{overlapped, std::shared_ptr<std::atomic<bool>>(start, &start->ended)};
    return HRESULT_FROM_WIN32(ERROR_IO_PENDING);
  }

  // The thread that waits for a receive reads the connection itself, so the message reaches it
  // without a hand-over from a reader thread.
  void CarryUntilEnded(OVERLAPPED* overlapped) override {
    std::shared_ptr<std::atomic<bool>> ended;
    uint64_t receive = 0;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [ticket, pending] : pending_) {
        if (pending.overlapped == overlapped && !pending.ended->load()) {
          ended = pending.ended;
          receive = ticket;
        }
      }
    }
    if (ended) channel_->Assist(receive, [&] { return ended->load(); });
  }

  HRESULT Reply(PFILTER_REPLY_HEADER reply, DWORD size, bool confirmed) {
    const DWORD bytes = size - sizeof(FILTER_REPLY_HEADER);
    return FromStatus(confirmed ? channel_->Reply(reply->MessageId, reply + 1, bytes)
                                : channel_->ReplyUnconfirmed(reply->MessageId, reply + 1, bytes));
  }

  void CancelIo() override {
    std::map<uint64_t, Pending> pending;
    {
      std::lock_guard lock(mutex_);
      pending.swap(pending_);
    }
    for (const auto& [ticket, receive] : pending) {
      if (!*receive.ended) channel_->Cancel(ticket);
    }
  }

  void Closed() override {
    CancelIo();
    channel_->Close();
  }

 private:
  std::shared_ptr<FilterPortChannel> channel_;
  std::mutex mutex_;
  // Overlapped receives not known to have ended, each with its OVERLAPPED and its end mark.
  struct Pending {
    OVERLAPPED* overlapped;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  std::map<uint64_t, Pending> pending_;
};

class InstanceFind final : public HandleObject {
 public:
  explicit InstanceFind(std::vector<FilterInstanceRecord> records) : records_(std::move(records)) {}

  HRESULT Next(INSTANCE_INFORMATION_CLASS informationClass, LPVOID buffer, DWORD size, LPDWORD bytesReturned) {
    if (informationClass != InstanceFullInformation || !bytesReturned) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    if (next_ >= records_.size()) return HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS);
    const FilterInstanceRecord& record = records_[next_];
    const std::u16string* names[] = {&record.instanceName, &record.altitude, &record.volumeName, &record.filterName};
    size_t needed = sizeof(INSTANCE_FULL_INFORMATION);
    for (const std::u16string* name : names) needed += name->size() * sizeof(char16_t);
    if (needed > 0xFFFF) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    *bytesReturned = static_cast<DWORD>(needed);
    if (!buffer || size < needed) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    auto* info = static_cast<PINSTANCE_FULL_INFORMATION>(buffer);
    std::memset(info, 0, sizeof *info);
    USHORT* fields[][2] = {{&info->InstanceNameLength, &info->InstanceNameBufferOffset},
                           {&info->AltitudeLength, &info->AltitudeBufferOffset},
                           {&info->VolumeNameLength, &info->VolumeNameBufferOffset},
                           {&info->FilterNameLength, &info->FilterNameBufferOffset}};
    size_t offset = sizeof(INSTANCE_FULL_INFORMATION);
    for (size_t i = 0; i < 4; ++i) {
      const size_t bytes = names[i]->size() * sizeof(char16_t);
      std::memcpy(static_cast<char*>(buffer) + offset, names[i]->data(), bytes);
      *fields[i][0] = static_cast<USHORT>(bytes);
      *fields[i][1] = static_cast<USHORT>(offset);
      offset += bytes;
    }
    ++next_;
    return S_OK;
  }

 private:
  std::mutex mutex_;
  std::vector<FilterInstanceRecord> records_;
  size_t next_ = 0;
};

}  // namespace

void SetFilterTransport(FilterTransport* transport) { g_transport = transport; }

}  // namespace jov::win32

using namespace jov::win32;

HRESULT FilterConnectCommunicationPort(LPCWSTR portName, DWORD, LPCVOID context, WORD sizeOfContext,
                                       LPSECURITY_ATTRIBUTES, HANDLE* port) {
  if (!port) return E_INVALIDARG;
  *port = INVALID_HANDLE_VALUE;
  if (!portName || !*portName || (sizeOfContext && !context)) return E_INVALIDARG;
  FilterTransport* transport = Transport();
  std::shared_ptr<FilterPortChannel> channel;
  NTSTATUS status = transport->Connect(portName, context, sizeOfContext, &channel);
  if (!NT_SUCCESS(status)) return FromStatus(status);
  HANDLE handle = InsertHandle(std::make_shared<FilterPortHandle>(std::move(channel)));
  if (!handle) return HRESULT_FROM_WIN32(ERROR_NO_SYSTEM_RESOURCES);
  *port = handle;
  return S_OK;
}

HRESULT FilterGetMessage(HANDLE port, PFILTER_MESSAGE_HEADER messageBuffer, DWORD messageBufferSize,
                         LPOVERLAPPED overlapped) {
  auto handle = std::dynamic_pointer_cast<FilterPortHandle>(LookupHandle(port));
  if (!handle) return E_HANDLE;
  if (!messageBuffer) return E_INVALIDARG;
  if (messageBufferSize < sizeof(FILTER_MESSAGE_HEADER)) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  return handle->Get(messageBuffer, messageBufferSize, overlapped);
}

namespace {

HRESULT ReplyTo(HANDLE port, PFILTER_REPLY_HEADER replyBuffer, DWORD replyBufferSize, bool confirmed) {
  auto handle = std::dynamic_pointer_cast<FilterPortHandle>(LookupHandle(port));
  if (!handle) return E_HANDLE;
  if (!replyBuffer || replyBufferSize < sizeof(FILTER_REPLY_HEADER)) return E_INVALIDARG;
  return handle->Reply(replyBuffer, replyBufferSize, confirmed);
}

}  // namespace

HRESULT FilterReplyMessage(HANDLE port, PFILTER_REPLY_HEADER replyBuffer, DWORD replyBufferSize) {
  return ReplyTo(port, replyBuffer, replyBufferSize, true);
}

HRESULT FilterReplyMessageUnconfirmed(HANDLE port, PFILTER_REPLY_HEADER replyBuffer, DWORD replyBufferSize) {
  return ReplyTo(port, replyBuffer, replyBufferSize, false);
}

HRESULT FilterSendMessage(HANDLE port, LPVOID, DWORD, LPVOID, DWORD, LPDWORD bytesReturned) {
  if (bytesReturned) *bytesReturned = 0;
  if (!std::dynamic_pointer_cast<FilterPortHandle>(LookupHandle(port))) return E_HANDLE;
  return FromStatus(STATUS_FLT_NO_HANDLER_DEFINED);
}

HRESULT FilterVolumeInstanceFindFirst(LPCWSTR volumeName, INSTANCE_INFORMATION_CLASS informationClass, LPVOID buffer,
                                      DWORD bufferSize, LPDWORD bytesReturned, PHANDLE volumeInstanceFind) {
  if (!volumeInstanceFind) return E_INVALIDARG;
  *volumeInstanceFind = INVALID_HANDLE_VALUE;
  if (!volumeName || !bytesReturned || informationClass != InstanceFullInformation) return E_INVALIDARG;
  FilterTransport* transport = Transport();
  std::vector<FilterInstanceRecord> records;
  NTSTATUS status = transport->VolumeInstances(volumeName, &records);
  if (!NT_SUCCESS(status)) return FromStatus(status);
  auto find = std::make_shared<InstanceFind>(std::move(records));
  HRESULT result = find->Next(informationClass, buffer, bufferSize, bytesReturned);
  if (FAILED(result)) return result;  // no handle: the caller asks again from the start
  HANDLE handle = InsertHandle(find);
  if (!handle) return HRESULT_FROM_WIN32(ERROR_NO_SYSTEM_RESOURCES);
  *volumeInstanceFind = handle;
  return result;
}

HRESULT FilterVolumeInstanceFindNext(HANDLE volumeInstanceFind, INSTANCE_INFORMATION_CLASS informationClass,
                                     LPVOID buffer, DWORD bufferSize, LPDWORD bytesReturned) {
  auto find = std::dynamic_pointer_cast<InstanceFind>(LookupHandle(volumeInstanceFind));
  if (!find) return E_HANDLE;
  return find->Next(informationClass, buffer, bufferSize, bytesReturned);
}

HRESULT FilterVolumeInstanceFindClose(HANDLE volumeInstanceFind) {
  if (!std::dynamic_pointer_cast<InstanceFind>(LookupHandle(volumeInstanceFind))) return E_HANDLE;
  CloseHandle(volumeInstanceFind);
  return S_OK;
}
