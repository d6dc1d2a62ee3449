// I/O completion ports: a packet queue per port, filled by the completions of its handles.
#include <chrono>
#include <condition_variable>
#include <deque>

#include "completion.h"
#include "io_engine.h"
#include "win32/synch.h"

namespace jov::win32 {

class CompletionPort : public HandleObject {
 public:
  struct Packet {
    DWORD bytes;
    ULONG_PTR key;
    OVERLAPPED* overlapped;
    NTSTATUS status;
  };

  void Post(const Packet& packet) {
    {
      std::lock_guard lock(mutex_);
      packets_.push_back(packet);
    }
    ready_.notify_one();
  }

  // False when nothing came in time.
  bool Take(DWORD milliseconds, Packet* packet) {
    std::unique_lock lock(mutex_);
    auto ready = [&] { return !packets_.empty(); };
    if (milliseconds == INFINITE) {
      ready_.wait(lock, ready);
    } else if (!ready_.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
      return false;
    }
    *packet = packets_.front();
    packets_.pop_front();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Packet> packets_;
};

bool CompletionSource::Associate(std::shared_ptr<CompletionPort> port, ULONG_PTR key) {
  std::lock_guard lock(mutex_);
  if (port_) return false;
  port_ = std::move(port);
  key_ = key;
  return true;
}

void CompletionSource::Complete(OVERLAPPED* overlapped, NTSTATUS status, size_t bytes) {
  const bool quiet = reinterpret_cast<uintptr_t>(overlapped->hEvent) & 1;
  IoEngine::Get().CompleteExternal(overlapped, status, bytes);
  std::shared_ptr<CompletionPort> port;
  ULONG_PTR key;
  {
    std::lock_guard lock(mutex_);
    port = port_;
    key = key_;
  }
  if (port && !quiet) port->Post({static_cast<DWORD>(bytes), key, overlapped, status});
}

}  // namespace jov::win32

using namespace jov::win32;

HANDLE CreateIoCompletionPort(HANDLE file, HANDLE existingPort, ULONG_PTR key, DWORD) {
  std::shared_ptr<CompletionPort> port;
  if (existingPort) {
    port = LookupHandleAs<CompletionPort>(existingPort);
    if (!port) return nullptr;
  }
  if (file == INVALID_HANDLE_VALUE) {
    if (port) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    return InsertHandle(std::make_shared<CompletionPort>());
  }
  auto object = LookupHandle(file);
  if (!object) return nullptr;
  auto* source = dynamic_cast<CompletionSource*>(object.get());
  if (!source) {
    SetLastError(ERROR_INVALID_PARAMETER);  // this kind of handle reports to no port
    return nullptr;
  }
  HANDLE result = existingPort;
  if (!port) {
    port = std::make_shared<CompletionPort>();
    result = InsertHandle(port);
    if (!result) return nullptr;
  }
  if (!source->Associate(port, key)) {
    if (!existingPort) CloseHandle(result);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return result;
}

BOOL GetQueuedCompletionStatus(HANDLE port, LPDWORD bytesTransferred, ULONG_PTR* key, LPOVERLAPPED* overlapped,
                               DWORD milliseconds) {
  if (!bytesTransferred || !key || !overlapped) return Fail(ERROR_INVALID_PARAMETER);
  auto queue = LookupHandleAs<CompletionPort>(port);
  if (!queue) return FALSE;
  CompletionPort::Packet packet;
  if (!queue->Take(milliseconds, &packet)) {
    *overlapped = nullptr;
    return Fail(ERROR_WAIT_TIMEOUT);
  }
  *bytesTransferred = packet.bytes;
  *key = packet.key;
  *overlapped = packet.overlapped;
  if (!NT_SUCCESS(packet.status)) return FailStatus(packet.status);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL PostQueuedCompletionStatus(HANDLE port, DWORD bytesTransferred, ULONG_PTR key, LPOVERLAPPED overlapped) {
  auto queue = LookupHandleAs<CompletionPort>(port);
  if (!queue) return FALSE;
  queue->Post({bytesTransferred, key, overlapped, STATUS_SUCCESS});
  return TRUE;
}
