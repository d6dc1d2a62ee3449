// File and device requests on the Zw calls. Each request's fields are read whole and checked before
// the call; records a call fills are held in 8-byte aligned buffers of the asked length and sent back
// cut to what the call reported (Information), also with a warning status (a short buffer's overflow).
#include "host/calls.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "base/text.h"
#include "host/caller_buffers.h"
#include "kernel/io.h"
#include "kernel/io_cancel.h"
#include "kernel/zw_attributes.h"
#include "kernel/zw_notify.h"

namespace jov::host {

uint64_t HandleTable::Insert(HANDLE handle) {
  std::lock_guard lock(mutex_);
  const uint64_t number = next_++;
  handles_[number] = handle;
  return number;
}

HANDLE HandleTable::Find(uint64_t number) const {
  std::lock_guard lock(mutex_);
  auto it = handles_.find(number);
  return it == handles_.end() ? nullptr : it->second;
}

HANDLE HandleTable::Take(uint64_t number) {
  std::lock_guard lock(mutex_);
  auto it = handles_.find(number);
  if (it == handles_.end()) return nullptr;
  HANDLE handle = it->second;
  handles_.erase(it);
  return handle;
}

void HandleTable::CloseAll() {
  std::map<uint64_t, HANDLE> left;
  {
    std::lock_guard lock(mutex_);
    left.swap(handles_);
  }
  for (auto& [number, handle] : left) ZwClose(handle);
}

void HandleTable::CancelWaitingRequests() const {
  std::vector<HANDLE> open;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [number, handle] : handles_) open.push_back(handle);
  }
  for (HANDLE handle : open) {
    PVOID object = nullptr;
    if (!NT_SUCCESS(ObReferenceObjectByHandle(handle, 0, IoFileObjectType, KernelMode, &object, nullptr))) continue;
    kernel::CancelFileObjectRequests(static_cast<PFILE_OBJECT>(object));
    ObDereferenceObject(object);
  }
}

size_t HandleTable::size() const {
  std::lock_guard lock(mutex_);
  return handles_.size();
}

namespace {

// A buffer of `length` bytes aligned for any record.
class Buffer {
 public:
  explicit Buffer(uint32_t length) : words_((length + 7) / 8), length_(length) {}
  void* data() { return length_ ? words_.data() : nullptr; }
  uint32_t size() const { return length_; }
  std::span<const uint8_t> Prefix(uint64_t n) const {
    return {reinterpret_cast<const uint8_t*>(words_.data()), static_cast<size_t>(std::min<uint64_t>(n, length_))};
  }

 private:
  std::vector<uint64_t> words_;
  uint32_t length_;
};

Buffer CopyOf(std::span<const uint8_t> bytes) {
  Buffer buffer(static_cast<uint32_t>(bytes.size()));
  if (!bytes.empty()) std::memcpy(buffer.data(), bytes.data(), bytes.size());
  return buffer;
}

void Reply(wire::Writer* reply, NTSTATUS status) { reply->U32(static_cast<uint32_t>(status)); }

void ReplyData(wire::Writer* reply, NTSTATUS status, const IO_STATUS_BLOCK& io, const Buffer& buffer) {
  Reply(reply, status);
  reply->U64(io.Information);
  reply->Bytes(NT_ERROR(status) ? std::span<const uint8_t>{} : buffer.Prefix(io.Information));
}

struct Path {
  std::u16string text;
  UNICODE_STRING name{};
  OBJECT_ATTRIBUTES attributes{};
  explicit Path(std::u16string path) : text(std::move(path)) {
    name = MakeUnicodeString(text);
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  }
};

// Reads a handle number and finds its kernel handle (null: not this client's handle).
HANDLE HandleOf(const HandleTable& handles, wire::Reader& in) { return handles.Find(in.U64()); }

// The new name of a rename or link record, checked: the record holds its name, and an absolute name
// is a path the client may open. The root directory of the record is never taken from the client.
bool CheckRenameRecord(Buffer& record, const PathCheck& pathAllowed, bool* allowed) {
  constexpr size_t kNameAt = offsetof(FILE_RENAME_INFORMATION, FileName);
  if (record.size() < kNameAt) return false;
  auto* info = static_cast<FILE_RENAME_INFORMATION*>(record.data());
  if (info->FileNameLength > record.size() - kNameAt || info->FileNameLength % sizeof(WCHAR)) return false;
  info->RootDirectory = nullptr;
  std::u16string name(info->FileName, info->FileNameLength / sizeof(WCHAR));
  std::u16string mapped = name;
  *allowed = name.empty() || name.front() != u'\\' || (pathAllowed(&mapped) && mapped == name);
  return true;
}

// A write request's data written, and its reply. Data laid aligned (as the kernel host receives them,
// or in a shared buffer) are written from where they lie; others from an aligned copy.
void Write(HANDLE handle, LARGE_INTEGER* offset, std::span<const uint8_t> bytes, wire::Writer* reply) {
  IO_STATUS_BLOCK io{};
  const bool aligned = reinterpret_cast<uintptr_t>(bytes.data()) % alignof(uint64_t) == 0;
  Buffer copy = CopyOf(aligned ? std::span<const uint8_t>() : bytes);
  void* data = aligned ? const_cast<uint8_t*>(bytes.data()) : copy.data();
  const NTSTATUS status =
      handle ? ZwWriteFile(handle, nullptr, nullptr, nullptr, &io, data, static_cast<ULONG>(bytes.size()), offset, nullptr)
             : STATUS_INVALID_HANDLE;
  Reply(reply, status);
  reply->U64(io.Information);
}

// A control request's fields (kDeviceControl's), read whole and checked.
struct ControlRequest {
  HANDLE handle = nullptr;
  ULONG code = 0;
  bool hasInput = false;
  Buffer input{0};
  bool hasOutput = false;
  uint32_t outputLength = 0;
  bool Take(const HandleTable& handles, wire::Reader& in) {
    handle = HandleOf(handles, in);
    code = in.U32();
    hasInput = in.U8();
    input = CopyOf(in.Bytes());
    hasOutput = in.U8();
    outputLength = in.U32();
    return in.ok() && outputLength <= wire::kMaxTransfer && (hasInput || !input.size()) && (hasOutput || !outputLength);
  }
  // The call, to the device or to the file system as the kind says, with `inputData` as its input.
  NTSTATUS Run(uint32_t kind, IO_STATUS_BLOCK* io, void* inputData, Buffer& output) {
    if (!handle) return STATUS_INVALID_HANDLE;
    PVOID in = hasInput ? inputData : nullptr;
    PVOID out = hasOutput ? output.data() : nullptr;
    if (kind == wire::kDeviceControl) {
      return ZwDeviceIoControlFile(handle, nullptr, nullptr, nullptr, io, code, in, input.size(), out, outputLength);
    }
    return ZwFsControlFile(handle, nullptr, nullptr, nullptr, io, code, in, input.size(), out, outputLength);
  }
};

// Memory below 4 GiB, where the data of a 32-bit caller's record must lie: its address field holds 32
// bits. Null data when the system gives none.
class LowMemory {
 public:
  explicit LowMemory(size_t size) : size_(std::max<size_t>(size, 1)) {
#ifdef MAP_32BIT
    void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    data_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
#endif
  }
  ~LowMemory() {
    if (data_) munmap(data_, size_);
  }
  LowMemory(const LowMemory&) = delete;
  LowMemory& operator=(const LowMemory&) = delete;
  uint8_t* data() const { return data_; }

 private:
  size_t size_;
  uint8_t* data_ = nullptr;
};

}  // namespace

bool ExecuteWriteShared(HandleTable& handles, std::span<const uint8_t> payload, const SharedBuffer* shared,
                        wire::Writer* reply) {
  wire::Reader in(payload);
  HANDLE handle = HandleOf(handles, in);
  const bool hasOffset = in.U8();
  LARGE_INTEGER offset;
  offset.QuadPart = in.I64();
  const uint64_t at = in.U64();
  const uint32_t count = in.U32();
  if (!in.done()) return false;
  const uint8_t* bytes = shared ? shared->At(at, count) : nullptr;
  if (!bytes) {
    Reply(reply, STATUS_INVALID_PARAMETER);
    reply->U64(0);
    return true;
  }
  Write(handle, hasOffset ? &offset : nullptr, {bytes, count}, reply);
  return true;
}

bool ExecuteDeviceControlData(HandleTable& handles, std::span<const uint8_t> payload, const SharedBuffer* shared,
                              wire::Writer* reply) {
  wire::Reader in(payload);
  ControlRequest control;
  const bool taken = control.Take(handles, in);
  const uint8_t inShared = in.U8();
  uint64_t at = 0;
  uint32_t count = 0;
  std::span<const uint8_t> sent;
  if (inShared) {
    at = in.U64();
    count = in.U32();
  } else {
    sent = in.Bytes();
    count = static_cast<uint32_t>(sent.size());
  }
  if (!taken || !in.done() || inShared > 1) return false;
  const uint32_t kind = DEVICE_TYPE_FROM_CTL_CODE(control.code) == FILE_DEVICE_FILE_SYSTEM ? wire::kFsControl
                                                                                           : wire::kDeviceControl;
  IO_STATUS_BLOCK io{};
  Buffer output(control.outputLength);
  auto answer = [&](NTSTATUS status, std::span<const uint8_t> back) {
    ReplyData(reply, status, io, output);
    reply->Bytes(back);
    return true;
  };
  // The record must be one that names the caller's data, in the caller's layout, and the bytes sent
  // must be exactly those it names.
  const CallerBufferRecord* record = FindCallerBufferRecord(control.code, IoIs32bitProcess(nullptr));
  CallerData data;
  if (!record || !control.hasInput ||
      !ReadCallerData(*record, {static_cast<const uint8_t*>(control.input.data()), control.input.size()}, &data) ||
      count != (data.moves() ? data.length : 0)) {
    return answer(STATUS_INVALID_PARAMETER, {});
  }
  uint8_t* place = inShared && shared ? shared->At(at, count) : nullptr;
  if (inShared && !place) return answer(STATUS_INVALID_PARAMETER, {});
  // The host's own copy of the data: the shared buffer's part as this host maps it, or the bytes sent;
  // for a 32-bit caller a copy below 4 GiB.
  Buffer copy = CopyOf(sent);
  uint8_t* host = inShared ? place : static_cast<uint8_t*>(copy.data());
  std::unique_ptr<LowMemory> low;
  if (record->is32 && count) {
    low = std::make_unique<LowMemory>(count);
    if (!low->data()) return answer(STATUS_INSUFFICIENT_RESOURCES, {});
    std::memcpy(low->data(), host, count);
    host = low->data();
  }
  auto* input = static_cast<uint8_t*>(control.input.data());
  uint8_t callerAddress[8] = {};
  std::memcpy(callerAddress, input + record->addressAt, record->addressSize);
  PutRecordAddress(*record, input, count ? reinterpret_cast<uintptr_t>(host) : 0);
  const NTSTATUS status = control.Run(kind, &io, input, output);
  // The record goes back with the caller's own address in it, never the host's.
  if (output.size() >= record->addressAt + record->addressSize) {
    std::memcpy(static_cast<uint8_t*>(output.data()) + record->addressAt, callerAddress, record->addressSize);
  }
  const bool back = data.direction == CallerDataDirection::kFromDevice && count && !NT_ERROR(status);
  if (back && low && inShared) std::memcpy(place, low->data(), count);
  return answer(status, back && !inShared ? std::span<const uint8_t>(host, count) : std::span<const uint8_t>());
}

bool HoldsCallerAddress(uint32_t kind, std::span<const uint8_t> payload) {
  if (kind != wire::kDeviceControl && kind != wire::kFsControl) return false;
  wire::Reader in(payload);
  in.U64();
  const ULONG code = in.U32();
  in.U8();
  const std::span<const uint8_t> input = in.Bytes();
  const CallerBufferRecord* record = in.ok() ? FindCallerBufferRecord(code, IoIs32bitProcess(nullptr)) : nullptr;
  CallerData data;
  return record && ReadCallerData(*record, input, &data) && data.address != 0;
}

bool IsFileRequest(uint32_t kind) {
  return (kind >= wire::kCreate && kind <= wire::kDelete) || kind == wire::kNotifyChange || kind == wire::kQueryAttributes;
}

bool ExecuteFileRequest(HandleTable& handles, const PathCheck& pathAllowed, uint32_t kind,
                        std::span<const uint8_t> payload, wire::Writer* reply) {
  wire::Reader in(payload);
  IO_STATUS_BLOCK io{};
  switch (kind) {
    case wire::kCreate: {
      std::u16string name = in.Text16();
      const ACCESS_MASK access = in.U32();
      const ULONG share = in.U32(), disposition = in.U32(), options = in.U32(), attributes = in.U32();
      if (!in.done()) return false;
      const bool allowed = pathAllowed(&name);
      Path path(name);
      if (!allowed) {
        Reply(reply, STATUS_OBJECT_PATH_NOT_FOUND);
        reply->U64(0);
        reply->U64(0);
        return true;
      }
      HANDLE handle = nullptr;
      NTSTATUS status = ZwCreateFile(&handle, access, &path.attributes, &io, nullptr, attributes, share, disposition,
                                     options, nullptr, 0);
      Reply(reply, status);
      reply->U64(NT_SUCCESS(status) && handle ? handles.Insert(handle) : 0);
      reply->U64(io.Information);
      return true;
    }
    case wire::kDelete: {
      std::u16string name = in.Text16();
      if (!in.done()) return false;
      const bool allowed = pathAllowed(&name);
      Path path(name);
      Reply(reply, allowed ? ZwDeleteFile(&path.attributes) : STATUS_OBJECT_PATH_NOT_FOUND);
      return true;
    }
    case wire::kQueryAttributes: {
      std::u16string name = in.Text16();
      if (!in.done()) return false;
      const bool allowed = pathAllowed(&name);
      Path path(name);
      FILE_NETWORK_OPEN_INFORMATION information{};
      const NTSTATUS status =
          allowed ? ZwQueryFullAttributesFile(&path.attributes, &information) : STATUS_OBJECT_PATH_NOT_FOUND;
      Reply(reply, status);
      reply->Bytes(&information, NT_SUCCESS(status) ? sizeof(information) : 0);
      return true;
    }
    case wire::kClose: {
      const uint64_t number = in.U64();
      if (!in.done()) return false;
      HANDLE handle = handles.Take(number);
      Reply(reply, handle ? ObCloseHandleReportingCleanup(handle) : STATUS_INVALID_HANDLE);
      return true;
    }
    case wire::kRead: {
      PageBuffer buffer;
      uint8_t fixed[wire::kReadReplyFixed];
      uint32_t count = 0;
      if (!ExecuteReadRequest(handles, payload, buffer, fixed, &count)) return false;
      reply->bytes().insert(reply->bytes().end(), std::begin(fixed), std::end(fixed));
      reply->bytes().insert(reply->bytes().end(), buffer.data(), buffer.data() + count);
      return true;
    }
    case wire::kNotifyChange: {
      HANDLE handle = HandleOf(handles, in);
      const bool watchTree = in.U8();
      const ULONG filter = in.U32();
      const uint32_t length = in.U32();
      if (!in.done() || length > wire::kMaxTransfer) return false;
      Buffer records(length);
      NTSTATUS status = handle ? ZwNotifyChangeDirectoryFile(handle, nullptr, nullptr, nullptr, &io, records.data(),
                                                             length, filter, watchTree)
                               : STATUS_INVALID_HANDLE;
      ReplyData(reply, status, io, records);
      return true;
    }
    case wire::kWrite: {
      HANDLE handle = HandleOf(handles, in);
      const bool hasOffset = in.U8();
      LARGE_INTEGER offset;
      offset.QuadPart = in.I64();
      const std::span<const uint8_t> bytes = in.Bytes();
      if (!in.done()) return false;
      Write(handle, hasOffset ? &offset : nullptr, bytes, reply);
      return true;
    }
    case wire::kQueryInformation:
    case wire::kQueryVolume: {
      HANDLE handle = HandleOf(handles, in);
      const ULONG infoClass = in.U32();
      const uint32_t length = in.U32();
      if (!in.done() || length > wire::kMaxTransfer) return false;
      Buffer data(length);
      NTSTATUS status = STATUS_INVALID_HANDLE;
      if (handle && kind == wire::kQueryInformation) {
        status = ZwQueryInformationFile(handle, &io, data.data(), length, static_cast<FILE_INFORMATION_CLASS>(infoClass));
      } else if (handle) {
        status = ZwQueryVolumeInformationFile(handle, &io, data.data(), length,
                                              static_cast<FS_INFORMATION_CLASS>(infoClass));
      }
      ReplyData(reply, status, io, data);
      return true;
    }
    case wire::kSetInformation:
    case wire::kSetVolume: {
      HANDLE handle = HandleOf(handles, in);
      const ULONG infoClass = in.U32();
      Buffer record = CopyOf(in.Bytes());
      if (!in.done()) return false;
      bool allowed = true;
      if (kind == wire::kSetInformation &&
          (infoClass == FileRenameInformation || infoClass == FileLinkInformation) &&
          !CheckRenameRecord(record, pathAllowed, &allowed)) {
        Reply(reply, STATUS_INVALID_PARAMETER);
        reply->U64(0);
        return true;
      }
      NTSTATUS status = STATUS_INVALID_HANDLE;
      if (!allowed) {
        status = STATUS_NOT_SAME_DEVICE;
      } else if (handle && kind == wire::kSetInformation) {
        status = ZwSetInformationFile(handle, &io, record.data(), record.size(),
                                      static_cast<FILE_INFORMATION_CLASS>(infoClass));
      } else if (handle) {
        status = ZwSetVolumeInformationFile(handle, &io, record.data(), record.size(),
                                            static_cast<FS_INFORMATION_CLASS>(infoClass));
      }
      Reply(reply, status);
      reply->U64(io.Information);
      return true;
    }
    case wire::kQueryDirectory: {
      HANDLE handle = HandleOf(handles, in);
      const ULONG infoClass = in.U32();
      const uint32_t length = in.U32();
      const bool single = in.U8(), restart = in.U8(), hasPattern = in.U8();
      std::u16string pattern = in.Text16();
      if (!in.done() || length > wire::kMaxTransfer) return false;
      UNICODE_STRING patternName = MakeUnicodeString(pattern);
      Buffer data(length);
      NTSTATUS status =
          handle ? ZwQueryDirectoryFile(handle, nullptr, nullptr, nullptr, &io, data.data(), length,
                                        static_cast<FILE_INFORMATION_CLASS>(infoClass), single,
                                        hasPattern ? &patternName : nullptr, restart)
                 : STATUS_INVALID_HANDLE;
      ReplyData(reply, status, io, data);
      return true;
    }
    case wire::kDeviceControl:
    case wire::kFsControl: {
      ControlRequest control;
      if (!control.Take(handles, in) || !in.done()) return false;
      Buffer output(control.outputLength);
      const NTSTATUS status = control.Run(kind, &io, control.input.data(), output);
      ReplyData(reply, status, io, output);
      return true;
    }
    case wire::kFlush: {
      HANDLE handle = HandleOf(handles, in);
      if (!in.done()) return false;
      Reply(reply, handle ? ZwFlushBuffersFile(handle, &io) : STATUS_INVALID_HANDLE);
      return true;
    }
    case wire::kLock:
    case wire::kUnlock: {
      HANDLE handle = HandleOf(handles, in);
      LARGE_INTEGER offset, length;
      offset.QuadPart = in.I64();
      length.QuadPart = in.I64();
      const ULONG key = in.U32();
      const bool failImmediately = kind == wire::kLock ? in.U8() : false;
      const bool exclusive = kind == wire::kLock ? in.U8() : false;
      if (!in.done()) return false;
      NTSTATUS status = STATUS_INVALID_HANDLE;
      if (handle && kind == wire::kLock) {
        status = ZwLockFile(handle, nullptr, nullptr, nullptr, &io, &offset, &length, key, failImmediately, exclusive);
      } else if (handle) {
        status = ZwUnlockFile(handle, &io, &offset, &length, key);
      }
      Reply(reply, status);
      return true;
    }
    default:
      return false;
  }
}

NTSTATUS ReadInto(const HandleTable& handles, uint64_t number, std::span<uint8_t> data, LARGE_INTEGER* offset,
                  uint64_t* information, uint32_t* count) {
  IO_STATUS_BLOCK io{};
  HANDLE handle = handles.Find(number);
  const NTSTATUS status = handle ? ZwReadFile(handle, nullptr, nullptr, nullptr, &io, data.data(),
                                              static_cast<ULONG>(data.size()), offset, nullptr)
                                 : STATUS_INVALID_HANDLE;
  *information = io.Information;
  *count = NT_ERROR(status) ? 0 : static_cast<uint32_t>(std::min<uint64_t>(io.Information, data.size()));
  return status;
}

namespace {

// A read request's fields (without a shared read's place).
struct ReadFields {
  uint64_t number = 0;
  uint32_t length = 0;
  bool hasOffset = false;
  LARGE_INTEGER offset{};
  bool Take(wire::Reader& in) {
    number = in.U64();
    length = in.U32();
    hasOffset = in.U8();
    offset.QuadPart = in.I64();
    return in.ok() && length <= wire::kMaxTransfer;
  }
  NTSTATUS ReadInto(HandleTable& handles, uint8_t* data, uint64_t* information, uint32_t* count) {
    return host::ReadInto(handles, number, {data, length}, hasOffset ? &offset : nullptr, information, count);
  }
};

void ReadReply(NTSTATUS status, uint64_t information, uint32_t count, uint8_t (&fixed)[wire::kReadReplyFixed]) {
  wire::Writer head;
  Reply(&head, status);
  head.U64(information);
  head.U32(count);
  std::memcpy(fixed, head.bytes().data(), wire::kReadReplyFixed);
}

}  // namespace

bool ExecuteReadRequest(HandleTable& handles, std::span<const uint8_t> payload, PageBuffer& buffer,
                        uint8_t (&fixed)[wire::kReadReplyFixed], uint32_t* count) {
  wire::Reader in(payload);
  ReadFields read;
  if (!read.Take(in) || !in.done()) return false;
  uint64_t information = 0;
  *count = 0;
  const NTSTATUS status = !buffer.Reserve(std::max<size_t>(read.length, 1))  // never a null buffer, even for no bytes
                              ? STATUS_INSUFFICIENT_RESOURCES
                              : read.ReadInto(handles, buffer.data(), &information, count);
  ReadReply(status, information, *count, fixed);
  return true;
}

bool ExecuteReadShared(HandleTable& handles, std::span<const uint8_t> payload, const SharedBuffer* shared,
                       uint8_t (&fixed)[wire::kReadReplyFixed]) {
  wire::Reader in(payload);
  ReadFields read;
  const bool good = read.Take(in);
  const uint64_t at = in.U64();
  if (!good || !in.done()) return false;
  // The file system fills the place as it fills any caller's buffer: aligned, as every other read's.
  uint8_t* place = shared && at % alignof(uint64_t) == 0 ? shared->At(at, read.length) : nullptr;
  uint64_t information = 0;
  uint32_t count = 0;
  const NTSTATUS status = place ? read.ReadInto(handles, place, &information, &count) : STATUS_INVALID_PARAMETER;
  ReadReply(status, information, count, fixed);
  return true;
}

}  // namespace jov::host
