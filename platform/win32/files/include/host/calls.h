// The file and device requests of the wire (base/host_wire.h) carried out with the Zw calls of the
// kernel runtime: the kernel host runs them for its clients, each in its client's name (the caller
// process of the thread), and a user-mode process runs the same requests in itself for its local files,
// so that a request means the same thing whichever side serves it.
//
// Every request is checked whole before any call is made: a payload that is short, long, or names a
// length over the wire's transfer limit is malformed, and the caller ends the connection.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

#include "base/host_wire.h"
#include "base/page_buffer.h"
#include "base/shared_buffer.h"
#include "kernel/zw.h"

namespace jov::host {

// The open handles of one client: its own handle numbers for kernel handles. A number of another
// client means nothing here. Closing the table closes every handle left, as the exit of a process
// does (cleanup and close reach the file system, byte-range locks go with the cleanup).
class HandleTable {
 public:
  HandleTable() = default;
  ~HandleTable() { CloseAll(); }
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  uint64_t Insert(HANDLE handle);
  // The kernel handle of a number; null when the client has no such handle.
  HANDLE Find(uint64_t number) const;
  // Removes a number and gives its kernel handle back to be closed; null when unknown.
  HANDLE Take(uint64_t number);
  void CloseAll();
  // Ends the requests that wait on the table's handles (a folder's change notification, a byte-range
  // lock, an oplock) with STATUS_CANCELLED, as closing their handles would; the handles stay open.
  void CancelWaitingRequests() const;
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<uint64_t, HANDLE> handles_;
  uint64_t next_ = 1;
};

// Whether a client may open the object path ("\??\E:\dir\file", "\??\CdRom0") of a create, a
// delete or a rename target; it may put the path in the form the kernel opens.
using PathCheck = std::function<bool(std::u16string* path)>;

// True for the request kinds ExecuteFileRequest serves.
bool IsFileRequest(uint32_t kind);
// Runs one file request. False when the payload is malformed (nothing was done); otherwise the reply
// payload, starting with the NTSTATUS, is in *reply.
bool ExecuteFileRequest(HandleTable& handles, const PathCheck& pathAllowed, uint32_t kind,
                        std::span<const uint8_t> payload, wire::Writer* reply);

// A write request whose data lie in the connection's shared buffer (wire::kWriteShared), written from
// there; a missing buffer or a part past its end is answered STATUS_INVALID_PARAMETER. False when the
// payload is malformed (nothing was done); otherwise the reply payload is in *reply.
bool ExecuteWriteShared(HandleTable& handles, std::span<const uint8_t> payload, const SharedBuffer* shared,
                        wire::Writer* reply);

// A read request whose data go into the connection's shared buffer (wire::kReadShared): the reply is
// `fixed` as for ExecuteReadRequest, the data at the place the request names. A missing buffer, a
// place not 8-byte aligned or a part past its end is answered STATUS_INVALID_PARAMETER. False when the
// payload is malformed.
bool ExecuteReadShared(HandleTable& handles, std::span<const uint8_t> payload, const SharedBuffer* shared,
                       uint8_t (&fixed)[wire::kReadReplyFixed]);

// A control request whose record names the caller's data (wire::kDeviceControlData): the record is
// pointed at the host's own copy of the bytes (the shared buffer's part, or the bytes sent), the call
// made, the caller's own address put back into the record that returns, and the bytes the device gave
// sent back unless they lie in the shared buffer. Whatever the record says, the device reads and writes
// only that copy. False when the payload is malformed (nothing was done).
bool ExecuteDeviceControlData(HandleTable& handles, std::span<const uint8_t> payload, const SharedBuffer* shared,
                              wire::Writer* reply);

// Whether a plain control request (wire::kDeviceControl, kFsControl) holds an address in a record that
// names the caller's data (host/caller_buffers.h), in the layout of the current caller process. Such a
// request from another process is refused: the address means nothing in this one.
bool HoldsCallerAddress(uint32_t kind, std::span<const uint8_t> payload);

// A read of a client's handle into `data` (at `offset`, or at the file's position when null): the
// status; the call's Information and *count, the bytes that came (none on an error).
NTSTATUS ReadInto(const HandleTable& handles, uint64_t number, std::span<uint8_t> data, LARGE_INTEGER* offset,
                  uint64_t* information, uint32_t* count);

// A read request (wire::kRead) with its data read into `buffer`, memory kept from one read to the next
// and never cleared, since a read fills what it reports. The reply is `fixed` (status, information,
// count: wire::kReadReplyFixed bytes) and then the buffer's first *count bytes. False when the payload
// is malformed (nothing was done).
bool ExecuteReadRequest(HandleTable& handles, std::span<const uint8_t> payload, PageBuffer& buffer,
                        uint8_t (&fixed)[wire::kReadReplyFixed], uint32_t* count);

}  // namespace jov::host
