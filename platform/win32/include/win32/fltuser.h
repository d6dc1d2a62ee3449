// The Filter Manager's user side: communication ports of filters, and the instances of a volume.
//
// A port handle is one connection to a filter's server port. FilterGetMessage takes the next message
// into a buffer that starts with FILTER_MESSAGE_HEADER (the reply length the sender offered and the
// message id), the message bytes behind it; overlapped, it answers HRESULT_FROM_WIN32(ERROR_IO_PENDING)
// and completes through the OVERLAPPED (its event, GetOverlappedResult) and the completion port the
// handle is associated with. A message longer than the buffer is cut (ERROR_MORE_DATA); a buffer
// shorter than the header is refused. FilterReplyMessage answers a message by its id: FILTER_REPLY_HEADER, then
// the reply bytes (cut to what the sender offered). A reply to a message whose sender stopped waiting
// answers HRESULT_FROM_WIN32(ERROR_FLT_NO_WAITER_FOR_REPLY) and writes nothing. CloseHandle ends the
// connection: its pending receives end with ERROR_OPERATION_ABORTED.
//
// Once the filter closed the connection, a pending receive completes with ERROR_INVALID_HANDLE (the
// port is disconnected) and every later FilterGetMessage fails at once. FilterSendMessage is refused:
// no server port of this system takes messages from user mode.
//
// The calls reach the machine's kernel through a transport (FilterTransport below): the kernel host
// in another process (SocketFilterTransport: one socket per connection, so a busy port blocks none of
// the process's other requests), or the kernel running inside this process. Who the caller is, the
// kernel side learns from the transport (the socket's peer), never from the caller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/filter_port.h"
#include "base/status.h"
#include "base/types.h"
#include "win32/handle.h"

struct FILTER_MESSAGE_HEADER {
  ULONG ReplyLength;
  ULONGLONG MessageId;
};
using PFILTER_MESSAGE_HEADER = FILTER_MESSAGE_HEADER*;

struct FILTER_REPLY_HEADER {
  NTSTATUS Status;
  ULONGLONG MessageId;
};
using PFILTER_REPLY_HEADER = FILTER_REPLY_HEADER*;
static_assert(sizeof(FILTER_MESSAGE_HEADER) == 16 && sizeof(FILTER_REPLY_HEADER) == 16);

enum INSTANCE_INFORMATION_CLASS {
  InstanceBasicInformation = 0,
  InstancePartialInformation = 1,
  InstanceFullInformation = 2,
  InstanceAggregateStandardInformation = 3,
};

// The names follow the record; each offset counts from the record's start, lengths are in bytes.
struct INSTANCE_FULL_INFORMATION {
  ULONG NextEntryOffset;
  USHORT InstanceNameLength;
  USHORT InstanceNameBufferOffset;
  USHORT AltitudeLength;
  USHORT AltitudeBufferOffset;
  USHORT VolumeNameLength;
  USHORT VolumeNameBufferOffset;
  USHORT FilterNameLength;
  USHORT FilterNameBufferOffset;
};
using PINSTANCE_FULL_INFORMATION = INSTANCE_FULL_INFORMATION*;

HRESULT FilterConnectCommunicationPort(LPCWSTR portName, DWORD options, LPCVOID context, WORD sizeOfContext,
                                       LPSECURITY_ATTRIBUTES securityAttributes, HANDLE* port);
HRESULT FilterGetMessage(HANDLE port, PFILTER_MESSAGE_HEADER messageBuffer, DWORD messageBufferSize,
                         LPOVERLAPPED overlapped);
HRESULT FilterReplyMessage(HANDLE port, PFILTER_REPLY_HEADER replyBuffer, DWORD replyBufferSize);
// This system's own: FilterReplyMessage for a caller that does not act on the reply's outcome. It may
// return S_OK as soon as the reply is on its way (a sender that stopped waiting is not reported); the
// outcome is taken before the port's next reply.
HRESULT FilterReplyMessageUnconfirmed(HANDLE port, PFILTER_REPLY_HEADER replyBuffer, DWORD replyBufferSize);
HRESULT FilterSendMessage(HANDLE port, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer, DWORD outBufferSize,
                          LPDWORD bytesReturned);

// One instance per call; HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS) after the last (FindFirst then gives
// no handle). A buffer too small for the record: HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER) with
// the size needed, and the same record comes again. Only InstanceFullInformation is answered.
HRESULT FilterVolumeInstanceFindFirst(LPCWSTR volumeName, INSTANCE_INFORMATION_CLASS informationClass, LPVOID buffer,
                                      DWORD bufferSize, LPDWORD bytesReturned, PHANDLE volumeInstanceFind);
HRESULT FilterVolumeInstanceFindNext(HANDLE volumeInstanceFind, INSTANCE_INFORMATION_CLASS informationClass,
                                     LPVOID buffer, DWORD bufferSize, LPDWORD bytesReturned);
HRESULT FilterVolumeInstanceFindClose(HANDLE volumeInstanceFind);

namespace jov::win32 {

class FilterTransport {
 public:
  virtual ~FilterTransport() = default;
  virtual NTSTATUS Connect(std::u16string_view portName, const void* context, uint32_t contextSize,
                           std::shared_ptr<FilterPortChannel>* channel) = 0;
  virtual NTSTATUS VolumeInstances(std::u16string_view volumeName, std::vector<FilterInstanceRecord>* instances) = 0;
};

// The kernel host's transport: each connection (and each instance search) is a socket to
// `socketPath`, which the host serves.
class SocketFilterTransport final : public FilterTransport {
 public:
  explicit SocketFilterTransport(std::filesystem::path socketPath);
  NTSTATUS Connect(std::u16string_view portName, const void* context, uint32_t contextSize,
                   std::shared_ptr<FilterPortChannel>* channel) override;
  NTSTATUS VolumeInstances(std::u16string_view volumeName, std::vector<FilterInstanceRecord>* instances) override;

 private:
  std::filesystem::path path_;
};

// The transport of this process (not owned); null (the default): the kernel host's filter port
// socket (FilterPortSocketPath), where no kernel host listens every call fails.
void SetFilterTransport(FilterTransport* transport);

}  // namespace jov::win32
