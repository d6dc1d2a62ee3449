// The Win32 file calls as requests of the host's wire: a call turns its arguments into the NT request
// (create, read, information class, directory query, control code) and the request goes either to the
// kernel host, for its letters and devices, or to this process's own kernel runtime, for local files.
// Both run the same request code (host/calls.h), so a call behaves alike on either side.
#include "win32/file.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <span>
#include <thread>
#include <vector>

#include "base/dos_path.h"
#include "base/host_wire.h"
#include "base/machine.h"
#include "base/process_id.h"
#include "base/shared_buffer.h"
#include "base/text.h"
#include "host/caller_buffers.h"
#include "host/calls.h"
#include "win32/host_devices.h"
#include "win32/volume_size.h"
#include "../src/io_engine.h"

// From win32/synch.h, whose wait declarations the kernel runtime's headers also make.
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

namespace jov::win32 {
namespace {

// ---- Where a request goes -------------------------------------------------------------------------

// This process's memory at an address a caller named, read or written as the I/O manager probes a
// caller's buffer: false (nothing or part of it moved) where the memory is not mapped or, for a
// write, not writable, never a fault.
bool ReadCallerMemory(void* to, uint64_t address, size_t length) {
  if (length == 0) return true;
  iovec local{to, length}, remote{reinterpret_cast<void*>(static_cast<uintptr_t>(address)), length};
  return process_vm_readv(CurrentProcessId(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(length);
}

bool WriteCallerMemory(uint64_t address, const void* from, size_t length) {
  if (length == 0) return true;
  iovec local{const_cast<void*>(from), length}, remote{reinterpret_cast<void*>(static_cast<uintptr_t>(address)), length};
  return process_vm_writev(CurrentProcessId(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(length);
}

// The connections of this process to the kernel host. A call takes an idle connection or opens a new
// one, so the calls of several threads run at once (one waiting in a long request blocks no other);
// the host knows every connection of the process as the same process, so a handle works on any of them.
class HostChannel {
 public:
  static HostChannel& Get() {
    static auto* channel = new HostChannel;
    return *channel;
  }
  NTSTATUS Call(uint32_t kind, const std::vector<uint8_t>& request, std::vector<uint8_t>* reply) {
    return Exchange(kind, [&](Link& link) { return link.Call(kind, request, {}, reply); });
  }
  // A write: `fields` are its handle, has offset and offset. Its data are copied into the connection's
  // shared buffer and written by the host from there (the connection gets its buffer at its first
  // transfer of kSharedFrom bytes or more); data larger than the buffer, or on a connection without
  // one, follow the fields through the socket from the caller's memory.
  NTSTATUS Write(const std::vector<uint8_t>& fields, std::span<const uint8_t> data, std::vector<uint8_t>* reply) {
    return Exchange(wire::kWrite, [&](Link& link) {
      wire::Writer request;
      request.bytes() = fields;
      if (Shares(link, data.size())) {
        if (!data.empty()) std::memcpy(link.shared->data(), data.data(), data.size());
        request.U64(0);
        request.U32(static_cast<uint32_t>(data.size()));
        return link.Call(wire::kWriteShared, request.bytes(), {}, reply);
      }
      request.U32(static_cast<uint32_t>(data.size()));
      return link.Call(wire::kWrite, request.bytes(), data, reply);
    });
  }
  // A control request whose record names more of the caller's memory (`fields`: kDeviceControl's):
  // the bytes named cross beside the record, through the connection's shared buffer or in the request,
  // and those the device gave come back into the caller's memory. The caller's memory is checked first
  // (for data the device gives, that it can be written): STATUS_ACCESS_VIOLATION when it cannot, and
  // nothing is sent.
  NTSTATUS ControlWithData(const std::vector<uint8_t>& fields, const host::CallerData& data, std::vector<uint8_t>* reply) {
    const bool moves = data.moves(), back = moves && data.direction == host::CallerDataDirection::kFromDevice;
    std::vector<uint8_t> bytes;
    return Exchange(wire::kDeviceControlData, [&](Link& link) -> NTSTATUS {
      wire::Writer request;
      request.bytes() = fields;
      const bool shared = moves && Shares(link, data.length);
      uint8_t* staged = shared ? link.shared->data() : nullptr;
      if (!shared) {
        bytes.resize(moves ? data.length : 0);
        staged = bytes.data();
      }
      if (moves && (!ReadCallerMemory(staged, data.address, data.length) ||
                    (back && !WriteCallerMemory(data.address, staged, data.length)))) {
        return STATUS_ACCESS_VIOLATION;
      }
      // The bytes follow the record's fields as its data, in the channel's bulk place.
      request.U8(shared);
      if (shared) request.U64(0);
      request.U32(shared ? data.length : static_cast<uint32_t>(bytes.size()));
      const NTSTATUS status = link.Call(wire::kDeviceControlData, request.bytes(), shared ? std::span<const uint8_t>() : bytes, reply);
      if (!back || NT_ERROR(status)) return status;
      wire::Reader answer(*reply);
      answer.U64();
      answer.Bytes();
      const std::span<const uint8_t> returned = answer.Bytes();
      if (!answer.ok() || (!shared && returned.size() != data.length)) return STATUS_PORT_DISCONNECTED;
      if (!WriteCallerMemory(data.address, shared ? staged : returned.data(), data.length)) return STATUS_ACCESS_VIOLATION;
      return status;
    });
  }
  // A read (`fields`: kRead's). The host reads into the connection's shared buffer and the data are
  // copied from there into `data`; larger reads, or on a connection without a buffer, come through the
  // socket straight into `data`.
  NTSTATUS Read(const std::vector<uint8_t>& fields, uint64_t* information, std::span<uint8_t> data, size_t* received) {
    return Exchange(wire::kRead, [&](Link& link) {
      if (!Shares(link, data.size())) {
        return link.channel ? link.channel->CallInto(wire::kRead, fields, information, data, received)
                            : wire::CallInto(link.fd, wire::kRead, fields, information, data, received);
      }
      wire::Writer request;
      request.bytes() = fields;
      request.U64(0);
      std::vector<uint8_t> reply;
      const NTSTATUS status = link.Call(wire::kReadShared, request.bytes(), {}, &reply);
      *information = *received = 0;
      if (reply.empty() && status < 0) return status;  // a failure without the rest of the record
      wire::Reader fixed(reply);
      const uint64_t told = fixed.U64();
      const uint32_t count = fixed.U32();
      if (!fixed.done() || count > data.size()) return STATUS_PORT_DISCONNECTED;  // the caller drops the socket
      if (count) std::memcpy(data.data(), link.shared->data(), count);
      *information = told;
      *received = count;
      return status;
    });
  }

 private:
  // Idle connections kept beyond this many are closed (the process keeps its handles through the rest).
  static constexpr size_t kIdleKept = 8;
  // A connection's shared buffer (its pages are taken only as far as writes use them), and the least
  // write that makes one.
  static constexpr size_t kSharedSize = 4u << 20;
  static constexpr size_t kSharedFrom = 16u << 10;

  // A connection, its call channel and the buffer its transfers' data cross through once it has one.
  struct Link {
    int fd = -1;
    std::unique_ptr<wire::Channel> channel;  // none: the requests go through the socket
    std::unique_ptr<SharedBuffer> shared;
    bool unshared = false;  // none could be made or the host refused it: writes go through the socket

    NTSTATUS Call(uint32_t kind, std::span<const uint8_t> head, std::span<const uint8_t> tail, std::vector<uint8_t>* reply) {
      return channel ? channel->Call(kind, head, tail, reply) : wire::Call(fd, kind, head, tail, reply);
    }
  };

  struct Lease {
    Link link;
    uint64_t generation = 0;
    bool fresh = false;  // connected for this call
  };

  // Whether connections open their call channel: JOV_HOST_CHANNEL=0 keeps every request on the socket
  // (for comparing the two roads).
  static bool ChannelsOn() {
    static const bool on = [] {
      const char* setting = getenv("JOV_HOST_CHANNEL");
      return !setting || std::string_view(setting) != "0";
    }();
    return on;
  }

  // Whether a transfer of `size` bytes goes through the connection's shared buffer (made for it now
  // when it is the connection's first of kSharedFrom bytes or more).
  static bool Shares(Link& link, size_t size) {
    return size <= kSharedSize && (link.shared || (size >= kSharedFrom && Share(link)));
  }

  // Gives the connection its shared buffer; false when it has none.
  static bool Share(Link& link) {
    if (link.unshared) return false;
    int fd = -1;
    std::unique_ptr<SharedBuffer> buffer = SharedBuffer::Create(kSharedSize, &fd, "jov-host-writes");
    if (buffer && (link.channel ? link.channel->Pass(wire::kShareBuffer, fd) : wire::ShareBuffer(link.fd, fd)) == STATUS_SUCCESS) {
      link.shared = std::move(buffer);
    }
    if (fd >= 0) close(fd);
    link.unshared = !link.shared;
    return !link.unshared;
  }

  template <typename Send>
  NTSTATUS Exchange(uint32_t kind, const Send& send) {
    // A request that names no handle may go to a host that replaced the one this process knew.
    const bool handleFree =
        kind == wire::kCreate || kind == wire::kDelete || kind == wire::kQueryAttributes || kind == wire::kLetters;
    for (int attempt = 0; attempt < 2; ++attempt) {
      Lease lease = Take();
      if (lease.link.fd < 0) return STATUS_OBJECT_PATH_NOT_FOUND;
      const NTSTATUS status = send(lease.link);
      if (status != STATUS_PORT_DISCONNECTED) {
        Give(std::move(lease));
        return status;
      }
      // The host went, and this process's handles with it: every connection to it is dead, and a
      // later call connects afresh.
      Forget(lease);
      if (lease.fresh || !handleFree) return status;
    }
    return STATUS_PORT_DISCONNECTED;
  }

  Lease Take() {
    // The machine is known by its root; its socket's path is looked up again only when that changes.
    const std::filesystem::path root = MachineRootPath();
    const pid_t self = CurrentProcessId();
    Lease lease{{}, 0, true};
    {
      std::lock_guard lock(mutex_);
      // Another machine has another host; a forked child must not speak on its parent's connections
      // (the host knows them as the parent's, and the two would mix their messages). The child closes
      // even those its parent's other threads were using: they are no child's, and held open they
      // would keep the parent's handles alive after the parent's end.
      if (self != owner_) {
        for (int fd : leased_) close(fd);
        leased_.clear();
      }
      if (root != root_ || self != owner_) {
        DropIdle();
        ++generation_;
        root_ = root;
        owner_ = self;
      }
      if (!idle_.empty()) {
        lease = {std::move(idle_.back()), generation_, false};
        idle_.pop_back();
        leased_.push_back(lease.link.fd);
        return lease;
      }
      lease.generation = generation_;
    }
    lease.link.fd = wire::ConnectHost();
    if (lease.link.fd >= 0) {
      if (ChannelsOn()) lease.link.channel = wire::Channel::Open(lease.link.fd);
      std::lock_guard lock(mutex_);
      leased_.push_back(lease.link.fd);
    }
    return lease;
  }

  // Back to the pool, unless the pool moved on (another host, a host that went) while it was in use.
  void Give(Lease&& lease) {
    std::lock_guard lock(mutex_);
    std::erase(leased_, lease.link.fd);
    if (lease.generation == generation_ && CurrentProcessId() == owner_ && idle_.size() < kIdleKept) {
      idle_.push_back(std::move(lease.link));
    } else {
      close(lease.link.fd);
    }
  }

  // The lease's host went: its connection closes, and so do the idle ones to the same host.
  void Forget(const Lease& lease) {
    std::lock_guard lock(mutex_);
    std::erase(leased_, lease.link.fd);
    close(lease.link.fd);
    if (lease.generation != generation_) return;
    DropIdle();
    ++generation_;
  }

  void DropIdle() {
    for (const Link& link : idle_) close(link.fd);
    idle_.clear();
  }

  std::mutex mutex_;
  std::vector<Link> idle_;
  std::vector<int> leased_;  // in use by a call now
  uint64_t generation_ = 0;
  std::filesystem::path root_;
  pid_t owner_ = 0;
};

host::HandleTable& LocalHandles() {
  static auto* handles = new host::HandleTable;
  return *handles;
}

NTSTATUS Request(bool remote, uint32_t kind, const wire::Writer& request, std::vector<uint8_t>* reply) {
  if (remote) return HostChannel::Get().Call(kind, request.bytes(), reply);
  wire::Writer out;
  if (!host::ExecuteFileRequest(LocalHandles(), [](std::u16string*) { return true; }, kind, request.bytes(), &out)) {
    return STATUS_INVALID_PARAMETER;
  }
  wire::Reader status(out.bytes());
  const auto result = static_cast<NTSTATUS>(status.U32());
  reply->assign(out.bytes().begin() + 4, out.bytes().end());
  return result;
}

// ---- Paths ----------------------------------------------------------------------------------------

struct Target {
  std::u16string ntPath;  // "\??\C:\dir\file", "\??\E:\x", "\??\CdRom0"
  bool remote = false;
  bool device = false;    // "\\.\..." names a device, not a file
};

bool Separator(char16_t c) { return c == u'\\' || c == u'/'; }

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// Components of a path below a root, "." and ".." resolved (never above the root).
bool Normalize(std::u16string_view rest, std::u16string* out) {
  std::vector<std::u16string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= rest.size(); ++i) {
    if (i < rest.size() && !Separator(rest[i])) continue;
    std::u16string_view part = rest.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == u".") continue;
    if (part == u"..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  out->clear();
  for (auto part : parts) {
    *out += u'\\';
    *out += part;
  }
  return true;
}

// The local drive and path of the current Linux folder ("C:" and "\home\x"); false when it lies on
// no mapped drive.
bool CurrentFolder(std::u16string* folder) {
  char buffer[4096];
  if (!getcwd(buffer, sizeof buffer)) return false;
  const std::filesystem::path cwd(buffer);
  const std::filesystem::path root = DriveRoot(u'C');
  if (root.empty()) return false;
  auto relative = cwd.lexically_relative(root);
  if (relative.empty() || *relative.begin() == "..") return false;
  std::u16string path = u"C:\\" + Utf8ToUtf16(relative == "." ? "" : relative.string());
  std::replace(path.begin(), path.end(), u'/', u'\\');
  *folder = path;
  return true;
}

bool DriveIsLocal(char16_t letter) { return !DriveRoot(letter).empty(); }

// The target of a Win32 path; false (error set) when the path cannot name anything.
bool Resolve(LPCWSTR name, Target* target) {
  if (!name || !*name) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  std::u16string path(name);
  const bool dotted = path.size() >= 4 && Separator(path[0]) && Separator(path[1]) && path[2] == u'.' && Separator(path[3]);
  // "\\.\C:\...": a path below a drive in the device namespace, a file like "C:\...".
  const bool dottedFile = dotted && path.size() >= 7 && path[5] == u':' && Separator(path[6]) &&
                          (path[4] | 0x20) >= u'a' && (path[4] | 0x20) <= u'z';
  if (dottedFile ||
      (path.size() >= 4 && Separator(path[0]) && Separator(path[1]) && path[2] == u'?' && Separator(path[3]))) {
    path = path.substr(4);  // "\\?\C:\..." names the same file as "C:\..."
  } else if (dotted) {
    // "\\.\E:", "\\.\CdRom0": devices of the kernel host.
    std::u16string device = path.substr(4);
    if (device.empty() || std::any_of(device.begin(), device.end(), Separator)) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return false;
    }
    if (device.size() == 2 && device[1] == u':') device[0] = Upper(device[0]);
    target->ntPath = u"\\??\\" + device;
    target->remote = true;
    target->device = true;
    return true;
  } else if (path.size() >= 2 && Separator(path[0]) && Separator(path[1])) {
    SetLastError(ERROR_BAD_PATHNAME);  // no network shares on a machine
    return false;
  }
  std::u16string drive, rest;
  if (path.size() >= 2 && path[1] == u':' && ((path[0] | 0x20) >= u'a' && (path[0] | 0x20) <= u'z')) {
    drive = std::u16string(1, Upper(path[0])) + u":";
    rest = path.substr(2);
    if (!rest.empty() && !Separator(rest[0])) {
      SetLastError(ERROR_PATH_NOT_FOUND);  // drive-relative paths are not kept per drive
      return false;
    }
  } else if (!path.empty() && Separator(path[0])) {
    drive = u"C:";
    rest = path;
  } else {
    std::u16string folder;
    if (!CurrentFolder(&folder)) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return false;
    }
    drive = folder.substr(0, 2);
    rest = folder.substr(2) + u"\\" + path;
  }
  std::u16string below;
  Normalize(rest, &below);
  target->ntPath = u"\\??\\" + drive + (below.empty() ? u"\\" : below);
  target->remote = !DriveIsLocal(drive[0]);
  return true;
}

// ---- Handles --------------------------------------------------------------------------------------

// The event of an OVERLAPPED: the low bit of the handle only tells a completion port to stay out.
HANDLE EventOf(const OVERLAPPED* overlapped) {
  return reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(overlapped->hEvent) & ~uintptr_t{1});
}

// Runs an operation on a thread of its own and completes it on the OVERLAPPED (its result, its event,
// GetOverlappedResult); the call returns FALSE with ERROR_IO_PENDING at once.
BOOL CompleteLater(OVERLAPPED* overlapped, std::function<NTSTATUS(uint64_t* bytes)> operation) {
  overlapped->Internal = static_cast<ULONG_PTR>(STATUS_PENDING);
  overlapped->InternalHigh = 0;
  if (HANDLE event = EventOf(overlapped)) ResetEvent(event);
  std::thread([overlapped, operation = std::move(operation)] {
    uint64_t bytes = 0;
    const NTSTATUS status = operation(&bytes);
    win32::IoEngine::Get().CompleteExternal(overlapped, status, bytes);
  }).detach();
  return Fail(ERROR_IO_PENDING);
}

// The change watch of a directory handle. The first ReadDirectoryChangesW opens the directory a second
// time on a connection of its own (a wait there holds up none of the process's other requests) and
// keeps that open for the handle's life: the file system keeps the changes that come between two calls
// for it, so a caller that re-arms misses nothing. Calls on one handle run one after the other. Closing
// the handle closes the second open through another connection, which ends a waiting call.
class DirectoryWatch {
 public:
  NTSTATUS Wait(const std::u16string& ntPath, uint8_t* buffer, DWORD length, bool watchTree, DWORD filter,
                DWORD* returned) {
    *returned = 0;
    std::lock_guard call(callMutex_);
    int fd;
    uint64_t number;
    {
      std::lock_guard state(stateMutex_);
      if (closed_) {
        Disconnect();
        return STATUS_CANCELLED;
      }
      if (fd_ < 0) {
        const NTSTATUS status = Connect(ntPath);
        if (!NT_SUCCESS(status)) return status;
      }
      fd = fd_;
      number = number_;
    }
    wire::Writer watch;
    watch.U64(number);
    watch.U8(watchTree);
    watch.U32(filter);
    watch.U32(std::min<DWORD>(length, wire::kMaxTransfer));
    std::vector<uint8_t> reply;
    NTSTATUS status = wire::Call(fd, wire::kNotifyChange, watch.bytes(), &reply);
    wire::Reader in(reply);
    in.U64();
    auto records = in.Bytes();
    if (NT_SUCCESS(status)) {
      const size_t n = std::min<size_t>(records.size(), length);
      if (n) std::memcpy(buffer, records.data(), n);
      *returned = static_cast<DWORD>(n);
    }
    std::lock_guard state(stateMutex_);
    if (closed_) {
      // The handle was closed while the call waited.
      Disconnect();
      status = STATUS_CANCELLED;
      *returned = 0;
    } else if (!NT_SUCCESS(status)) {
      // A lost connection or a failed watch starts over with a fresh open on the next call.
      CloseOpen();
      Disconnect();
    }
    return status;
  }

  void Close() {
    std::lock_guard state(stateMutex_);
    if (closed_) return;
    closed_ = true;
    CloseOpen();
    // A call that waits ends on the closed open and lets the connection go itself.
    std::unique_lock call(callMutex_, std::try_to_lock);
    if (call.owns_lock()) Disconnect();
  }

 private:
  NTSTATUS Connect(const std::u16string& ntPath) {
    const int fd = wire::ConnectHost();
    if (fd < 0) return STATUS_OBJECT_PATH_NOT_FOUND;
    wire::Writer open;
    open.Text(std::u16string_view(ntPath));
    open.U32(FILE_LIST_DIRECTORY | SYNCHRONIZE);
    open.U32(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    open.U32(FILE_OPEN);
    open.U32(FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT);
    open.U32(0);
    std::vector<uint8_t> reply;
    const NTSTATUS status = wire::Call(fd, wire::kCreate, open.bytes(), &reply);
    if (!NT_SUCCESS(status)) {
      close(fd);
      return status;
    }
    wire::Reader opened(reply);
    fd_ = fd;
    number_ = opened.U64();
    return status;
  }
  // Closes the second open on one of the process's other connections (the watch's own may be waiting).
  void CloseOpen() {
    if (!number_) return;
    wire::Writer closing;
    closing.U64(number_);
    std::vector<uint8_t> reply;
    Request(true, wire::kClose, closing, &reply);
    number_ = 0;
  }
  void Disconnect() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  std::mutex callMutex_;   // one call at a time; taken before stateMutex_
  std::mutex stateMutex_;  // guards the fields below
  int fd_ = -1;
  uint64_t number_ = 0;
  bool closed_ = false;
};

class FileObject : public HandleObject {
 public:
  FileObject(bool remote, uint64_t number, bool overlapped, std::u16string ntPath = {})
      : remote_(remote), number_(number), overlapped_(overlapped), ntPath_(std::move(ntPath)) {}

  bool remote() const { return remote_; }
  // The object path it was opened by ("\??\E:\dir").
  const std::u16string& ntPath() const { return ntPath_; }
  uint64_t number() const { return number_; }
  bool overlapped() const { return overlapped_; }
  // The handle's change watch, made by its first ReadDirectoryChangesW.
  std::shared_ptr<DirectoryWatch> watch() {
    std::lock_guard lock(watchMutex_);
    if (!watch_) watch_ = std::make_shared<DirectoryWatch>();
    return watch_;
  }

  BOOL Read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) override {
    return Transfer(false, buffer, size, done, overlapped);
  }
  BOOL Write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) override {
    return Transfer(true, const_cast<void*>(buffer), size, done, overlapped);
  }
  void Closed() override {
    EndWatch();
    CloseRemote();
  }
  // A file whose data the file system could not finish at its cleanup fails its close.
  BOOL Close() override {
    EndWatch();
    const NTSTATUS status = CloseRemote();
    return NT_ERROR(status) ? FailStatus(status) : TRUE;
  }

 private:
  void EndWatch() {
    std::shared_ptr<DirectoryWatch> watch;
    {
      std::lock_guard lock(watchMutex_);
      watch = watch_;
    }
    if (watch) watch->Close();
  }
  NTSTATUS CloseRemote() {
    wire::Writer request;
    request.U64(number_);
    std::vector<uint8_t> reply;
    return Request(remote_, wire::kClose, request, &reply);
  }
  BOOL Transfer(bool write, void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) {
    if (done && !overlapped) *done = 0;
    if (overlapped_ && !overlapped) return Fail(ERROR_INVALID_PARAMETER);
    if (!buffer && size) return Fail(ERROR_NOACCESS);
    int64_t offset = 0;
    if (overlapped) offset = static_cast<int64_t>((uint64_t(overlapped->OffsetHigh) << 32) | overlapped->Offset);
    auto* bytes = static_cast<uint8_t*>(buffer);
    if (overlapped_) {
      // An overlapped handle's transfer completes later, on its OVERLAPPED.
      return CompleteLater(overlapped, [remote = remote_, number = number_, write, bytes, size, offset](uint64_t* moved) {
        const NTSTATUS status = Move(remote, number, write, bytes, size, offset, true, moved);
        return *moved && NT_ERROR(status) ? STATUS_SUCCESS : status;
      });
    }
    uint64_t moved = 0;
    NTSTATUS status = Move(remote_, number_, write, bytes, size, offset, overlapped != nullptr, &moved);
    // A read at the end of a synchronous file is a success with no bytes.
    if (status == STATUS_END_OF_FILE && !write && !overlapped) status = STATUS_SUCCESS;
    if (moved && NT_ERROR(status)) status = STATUS_SUCCESS;
    if (overlapped) {
      overlapped->Internal = static_cast<ULONG_PTR>(status);
      overlapped->InternalHigh = moved;
      if (HANDLE event = EventOf(overlapped)) SetEvent(event);
    }
    if (done) *done = static_cast<DWORD>(moved);
    return NT_SUCCESS(status) ? TRUE : FailStatus(status);
  }

  // Moves the bytes in pieces of the wire's limit; a short piece ends the transfer. *moved: the bytes
  // moved; the status of the last request.
  static NTSTATUS Move(bool remote, uint64_t number, bool write, uint8_t* bytes, DWORD size, int64_t offset,
                       bool hasOffset, uint64_t* moved) {
    NTSTATUS status = STATUS_SUCCESS;
    *moved = 0;
    do {
      const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(size - *moved, wire::kMaxTransfer));
      wire::Writer request;
      request.U64(number);
      if (!write) request.U32(piece);
      request.U8(hasOffset);
      request.I64(offset + static_cast<int64_t>(*moved));
      uint64_t got = 0;
      if (!write && remote) {
        // The host's data land in the caller's buffer without a copy in between.
        uint64_t information = 0;
        size_t received = 0;
        status = HostChannel::Get().Read(request.bytes(), &information, {bytes + *moved, piece}, &received);
        got = received;
      } else if (!write) {
        // A local file's data are read straight into the caller's buffer: no piece of memory is taken
        // and filled per read.
        LARGE_INTEGER at;
        at.QuadPart = offset + static_cast<int64_t>(*moved);
        uint64_t information = 0;
        uint32_t count = 0;
        status = host::ReadInto(LocalHandles(), number, {bytes + *moved, piece}, hasOffset ? &at : nullptr,
                                &information, &count);
        got = count;
      } else {
        std::vector<uint8_t> reply;
        if (remote) {
          status = HostChannel::Get().Write(request.bytes(), {bytes + *moved, piece}, &reply);
        } else {
          request.Bytes(bytes + *moved, piece);
          status = Request(false, wire::kWrite, request, &reply);
        }
        got = wire::Reader(reply).U64();
      }
      if (NT_ERROR(status)) break;
      *moved += std::min<uint64_t>(got, piece);
      if (got < piece) break;
    } while (*moved < size);
    return status;
  }

  const bool remote_;
  const uint64_t number_;
  const bool overlapped_;
  const std::u16string ntPath_;
  std::mutex watchMutex_;
  std::shared_ptr<DirectoryWatch> watch_;
};

// The find handle: the folder's handle and the entries of the last query not handed out yet.
class FindObject : public HandleObject {
 public:
  explicit FindObject(std::shared_ptr<FileObject> folder) : folder(std::move(folder)) {}
  void Closed() override { folder->Closed(); }
  std::shared_ptr<FileObject> folder;
  std::vector<uint8_t> entries;
  size_t next = 0;
  bool more = true;
};

// Opens a target; the file object, or null with the last error set.
std::shared_ptr<FileObject> Open(const Target& target, ACCESS_MASK access, ULONG share, ULONG disposition, ULONG options,
                                 ULONG attributes, ULONG_PTR* information = nullptr) {
  wire::Writer request;
  request.Text(std::u16string_view(target.ntPath));
  request.U32(access);
  request.U32(share);
  request.U32(disposition);
  request.U32(options);
  request.U32(attributes);
  std::vector<uint8_t> reply;
  const NTSTATUS status = Request(target.remote, wire::kCreate, request, &reply);
  wire::Reader in(reply);
  const uint64_t number = in.U64();
  const uint64_t info = in.U64();
  if (!NT_SUCCESS(status) || !number) {
    FailStatus(NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status);
    return nullptr;
  }
  if (information) *information = info;
  return std::make_shared<FileObject>(target.remote, number, !(options & FILE_SYNCHRONOUS_IO_NONALERT), target.ntPath);
}

std::shared_ptr<FileObject> OpenPath(LPCWSTR name, ACCESS_MASK access, ULONG options) {
  Target target;
  if (!Resolve(name, &target)) return nullptr;
  return Open(target, access | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
              options | FILE_SYNCHRONOUS_IO_NONALERT, 0);
}

// A query on a handle into `buffer` of `size` bytes; the status, with the bytes filled in *filled.
NTSTATUS Query(const FileObject& file, uint32_t kind, ULONG infoClass, void* buffer, ULONG size, ULONG* filled = nullptr) {
  wire::Writer request;
  request.U64(file.number());
  request.U32(infoClass);
  request.U32(size);
  std::vector<uint8_t> reply;
  const NTSTATUS status = Request(file.remote(), kind, request, &reply);
  wire::Reader in(reply);
  in.U64();
  auto data = in.Bytes();
  const size_t n = std::min<size_t>(data.size(), size);
  if (n) std::memcpy(buffer, data.data(), n);
  if (filled) *filled = static_cast<ULONG>(n);
  return status;
}

NTSTATUS Set(const FileObject& file, uint32_t kind, ULONG infoClass, const void* record, ULONG size) {
  wire::Writer request;
  request.U64(file.number());
  request.U32(infoClass);
  request.Bytes(record, size);
  std::vector<uint8_t> reply;
  return Request(file.remote(), kind, request, &reply);
}

std::shared_ptr<FileObject> FileOf(HANDLE handle) { return LookupHandleAs<FileObject>(handle); }

FILETIME Time(const LARGE_INTEGER& t) { return ToFileTime(t.QuadPart); }

ACCESS_MASK MapGeneric(ACCESS_MASK access) {
  if (access & GENERIC_READ) access |= FILE_GENERIC_READ;
  if (access & GENERIC_WRITE) access |= FILE_GENERIC_WRITE;
  if (access & GENERIC_EXECUTE) access |= FILE_GENERIC_EXECUTE;
  if (access & GENERIC_ALL) access |= FILE_ALL_ACCESS;
  return access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
}

// Sets the disposition of an opened file and closes it (DeleteFileW, RemoveDirectoryW).
BOOL DeleteOpened(const std::shared_ptr<FileObject>& file) {
  if (!file) return FALSE;
  FILE_DISPOSITION_INFORMATION disposition{TRUE};
  const NTSTATUS status = Set(*file, wire::kSetInformation, FileDispositionInformation, &disposition, sizeof disposition);
  file->Closed();
  return NT_SUCCESS(status) ? TRUE : FailStatus(status);
}

void FillFindData(const FILE_BOTH_DIR_INFORMATION& entry, WIN32_FIND_DATAW* data) {
  std::memset(data, 0, sizeof *data);
  data->dwFileAttributes = entry.FileAttributes;
  data->ftCreationTime = Time(entry.CreationTime);
  data->ftLastAccessTime = Time(entry.LastAccessTime);
  data->ftLastWriteTime = Time(entry.LastWriteTime);
  data->nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(entry.EndOfFile.QuadPart) >> 32);
  data->nFileSizeLow = static_cast<DWORD>(entry.EndOfFile.QuadPart);
  const size_t length = std::min<size_t>(entry.FileNameLength / sizeof(WCHAR), MAX_PATH - 1);
  std::memcpy(data->cFileName, entry.FileName, length * sizeof(WCHAR));
  const size_t shortLength = std::min<size_t>(static_cast<UCHAR>(entry.ShortNameLength) / sizeof(WCHAR), 13);
  std::memcpy(data->cAlternateFileName, entry.ShortName, shortLength * sizeof(WCHAR));
}

// Queries the next batch of a find handle's entries (the pattern only on the first query).
NTSTATUS QueryEntries(FindObject& find, const std::u16string* pattern) {
  constexpr ULONG kBatch = 64 * 1024;
  wire::Writer request;
  request.U64(find.folder->number());
  request.U32(FileBothDirectoryInformation);
  request.U32(kBatch);
  request.U8(FALSE);
  request.U8(pattern != nullptr);
  request.U8(pattern != nullptr);
  request.Text(pattern ? std::u16string_view(*pattern) : std::u16string_view());
  std::vector<uint8_t> reply;
  const NTSTATUS status = Request(find.folder->remote(), wire::kQueryDirectory, request, &reply);
  wire::Reader in(reply);
  in.U64();
  auto data = in.Bytes();
  // Kept 8-byte aligned, as the records expect.
  find.entries.assign(data.begin(), data.end());
  find.entries.resize((find.entries.size() + 7) / 8 * 8 + 8, 0);
  find.next = 0;
  if (!NT_SUCCESS(status) || data.empty()) find.entries.clear();
  return status;
}

// The next entry of the batch into *data; false when the batch is used up.
bool NextEntry(FindObject& find, WIN32_FIND_DATAW* data) {
  constexpr size_t kNameAt = offsetof(FILE_BOTH_DIR_INFORMATION, FileName);
  if (find.entries.empty() || find.next == SIZE_MAX) return false;
  if (find.next + kNameAt > find.entries.size()) return false;
  alignas(8) FILE_BOTH_DIR_INFORMATION header;
  std::memcpy(&header, find.entries.data() + find.next, kNameAt);
  if (header.FileNameLength > find.entries.size() - find.next - kNameAt) return false;
  std::vector<uint64_t> record((kNameAt + header.FileNameLength + 7) / 8 + 1);
  std::memcpy(record.data(), find.entries.data() + find.next, kNameAt + header.FileNameLength);
  FillFindData(*reinterpret_cast<FILE_BOTH_DIR_INFORMATION*>(record.data()), data);
  find.next = header.NextEntryOffset ? find.next + header.NextEntryOffset : SIZE_MAX;
  return true;
}

}  // namespace

HANDLE OpenFile(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition,
                DWORD flagsAndAttributes) {
  Target target;
  if (!Resolve(fileName, &target)) return INVALID_HANDLE_VALUE;
  // "\\.\C:" of a local drive is the host's own disk, not a device of the kernel host.
  if (target.device) {
    if (HANDLE local = OpenLocalDriveDevice(std::u16string_view(target.ntPath).substr(4))) return local;
  }
  ULONG disposition;
  switch (creationDisposition) {
    case CREATE_NEW: disposition = FILE_CREATE; break;
    case CREATE_ALWAYS: disposition = FILE_OVERWRITE_IF; break;
    case OPEN_EXISTING: disposition = FILE_OPEN; break;
    case OPEN_ALWAYS: disposition = FILE_OPEN_IF; break;
    case TRUNCATE_EXISTING:
      disposition = FILE_OVERWRITE;
      if (!(desiredAccess & (GENERIC_WRITE | FILE_WRITE_DATA))) {
        Fail(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
      }
      break;
    default:
      Fail(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  ULONG options = 0;
  if (!(flagsAndAttributes & FILE_FLAG_OVERLAPPED)) options |= FILE_SYNCHRONOUS_IO_NONALERT;
  if (flagsAndAttributes & FILE_FLAG_WRITE_THROUGH) options |= FILE_WRITE_THROUGH;
  if (flagsAndAttributes & FILE_FLAG_NO_BUFFERING) options |= FILE_NO_INTERMEDIATE_BUFFERING;
  if (flagsAndAttributes & FILE_FLAG_RANDOM_ACCESS) options |= FILE_RANDOM_ACCESS;
  if (flagsAndAttributes & FILE_FLAG_SEQUENTIAL_SCAN) options |= FILE_SEQUENTIAL_ONLY;
  if (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) options |= FILE_DELETE_ON_CLOSE;
  if (flagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT) options |= FILE_OPEN_REPARSE_POINT;
  if (flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) {
    options |= FILE_OPEN_FOR_BACKUP_INTENT;
  } else if (!target.device) {
    options |= FILE_NON_DIRECTORY_FILE;
  }
  ACCESS_MASK access = MapGeneric(desiredAccess) | SYNCHRONIZE | FILE_READ_ATTRIBUTES;
  if (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) access |= DELETE;
  ULONG attributes = flagsAndAttributes & 0xFFFF & ~FILE_ATTRIBUTE_DIRECTORY;
  if (!attributes) attributes = FILE_ATTRIBUTE_NORMAL;
  ULONG_PTR information = 0;
  auto file = Open(target, access, shareMode & FILE_SHARE_VALID_FLAGS, disposition, options, attributes, &information);
  if (!file) {
    // A file that must be new and is not: CreateFileW's own error for it.
    if (GetLastError() == ERROR_ALREADY_EXISTS) SetLastError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = InsertHandle(file);
  if (!handle) {
    file->Closed();
    return INVALID_HANDLE_VALUE;
  }
  const bool existed = (creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS) &&
                       (information == FILE_OPENED || information == FILE_OVERWRITTEN);
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

}  // namespace jov::win32

using namespace jov;
using namespace jov::win32;

BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD moveMethod) {
  auto file = FileOf(handle);
  if (!file) return FALSE;
  int64_t base = 0;
  if (moveMethod == FILE_CURRENT) {
    FILE_POSITION_INFORMATION position{};
    NTSTATUS status = Query(*file, wire::kQueryInformation, FilePositionInformation, &position, sizeof position);
    if (!NT_SUCCESS(status)) return FailStatus(status);
    base = position.CurrentByteOffset.QuadPart;
  } else if (moveMethod == FILE_END) {
    FILE_STANDARD_INFORMATION standard{};
    NTSTATUS status = Query(*file, wire::kQueryInformation, FileStandardInformation, &standard, sizeof standard);
    if (!NT_SUCCESS(status)) return FailStatus(status);
    base = standard.EndOfFile.QuadPart;
  } else if (moveMethod != FILE_BEGIN) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if ((distance.QuadPart > 0 && base > INT64_MAX - distance.QuadPart) || base + distance.QuadPart < 0) {
    return Fail(ERROR_NEGATIVE_SEEK);
  }
  FILE_POSITION_INFORMATION position{};
  position.CurrentByteOffset.QuadPart = base + distance.QuadPart;
  NTSTATUS status = Set(*file, wire::kSetInformation, FilePositionInformation, &position, sizeof position);
  if (!NT_SUCCESS(status)) return FailStatus(status);
  if (newPosition) *newPosition = position.CurrentByteOffset;
  return TRUE;
}

BOOL GetFileSizeEx(HANDLE handle, PLARGE_INTEGER size) {
  auto file = FileOf(handle);
  if (!file) return FALSE;
  FILE_STANDARD_INFORMATION standard{};
  NTSTATUS status = Query(*file, wire::kQueryInformation, FileStandardInformation, &standard, sizeof standard);
  if (!NT_SUCCESS(status)) return FailStatus(status);
  *size = standard.EndOfFile;
  return TRUE;
}

DWORD GetFileSize(HANDLE handle, LPDWORD sizeHigh) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle, &size)) return INVALID_FILE_SIZE;
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(size.u.HighPart);
  SetLastError(ERROR_SUCCESS);
  return size.u.LowPart;
}

BOOL SetEndOfFile(HANDLE handle) {
  auto file = FileOf(handle);
  if (!file) return FALSE;
  FILE_POSITION_INFORMATION position{};
  NTSTATUS status = Query(*file, wire::kQueryInformation, FilePositionInformation, &position, sizeof position);
  if (!NT_SUCCESS(status)) return FailStatus(status);
  FILE_END_OF_FILE_INFORMATION end{position.CurrentByteOffset};
  status = Set(*file, wire::kSetInformation, FileEndOfFileInformation, &end, sizeof end);
  return NT_SUCCESS(status) ? TRUE : FailStatus(status);
}

BOOL FlushFileBuffers(HANDLE handle) {
  auto file = FileOf(handle);
  if (!file) return FALSE;
  wire::Writer request;
  request.U64(file->number());
  std::vector<uint8_t> reply;
  NTSTATUS status = Request(file->remote(), wire::kFlush, request, &reply);
  return NT_SUCCESS(status) ? TRUE : FailStatus(status);
}

BOOL GetFileInformationByHandle(HANDLE handle, LPBY_HANDLE_FILE_INFORMATION information) {
  auto file = FileOf(handle);
  if (!file) return FALSE;
  FILE_BASIC_INFORMATION basic{};
  FILE_STANDARD_INFORMATION standard{};
  FILE_INTERNAL_INFORMATION internal{};
  NTSTATUS status = Query(*file, wire::kQueryInformation, FileBasicInformation, &basic, sizeof basic);
  if (NT_SUCCESS(status)) {
    status = Query(*file, wire::kQueryInformation, FileStandardInformation, &standard, sizeof standard);
  }
  if (!NT_SUCCESS(status)) return FailStatus(status);
  Query(*file, wire::kQueryInformation, FileInternalInformation, &internal, sizeof internal);
  alignas(8) uint8_t volume[sizeof(FILE_FS_VOLUME_INFORMATION) + 64] = {};
  Query(*file, wire::kQueryVolume, FileFsVolumeInformation, volume, sizeof volume);
  *information = BY_HANDLE_FILE_INFORMATION{};
  information->dwFileAttributes = basic.FileAttributes;
  information->ftCreationTime = Time(basic.CreationTime);
  information->ftLastAccessTime = Time(basic.LastAccessTime);
  information->ftLastWriteTime = Time(basic.LastWriteTime);
  information->dwVolumeSerialNumber = reinterpret_cast<FILE_FS_VOLUME_INFORMATION*>(volume)->VolumeSerialNumber;
  information->nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(standard.EndOfFile.QuadPart) >> 32);
  information->nFileSizeLow = static_cast<DWORD>(standard.EndOfFile.QuadPart);
  information->nNumberOfLinks = standard.NumberOfLinks;
  information->nFileIndexHigh = static_cast<DWORD>(static_cast<uint64_t>(internal.IndexNumber.QuadPart) >> 32);
  information->nFileIndexLow = static_cast<DWORD>(internal.IndexNumber.QuadPart);
  return TRUE;
}

BOOL GetFileInformationByHandleEx(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS infoClass, LPVOID buffer, DWORD size) {
  auto file = FileOf(handle);
  if (!file) return FALSE;
  if (!buffer && size) return Fail(ERROR_NOACCESS);
  ULONG ntClass;
  DWORD minimum;
  switch (infoClass) {
    case FileBasicInfo: ntClass = FileBasicInformation; minimum = sizeof(FILE_BASIC_INFO); break;
    case FileStandardInfo: ntClass = FileStandardInformation; minimum = sizeof(FILE_STANDARD_INFO); break;
    case FileNameInfo: ntClass = FileNameInformation; minimum = sizeof(FILE_NAME_INFO); break;
    default: return Fail(ERROR_INVALID_PARAMETER);
  }
  if (size < minimum) return Fail(ERROR_BAD_LENGTH);
  NTSTATUS status = Query(*file, wire::kQueryInformation, ntClass, buffer, size);
  return NT_SUCCESS(status) ? TRUE : FailStatus(status);
}

BOOL SetFileInformationByHandle(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS infoClass, LPVOID buffer, DWORD size) {
  auto file = FileOf(handle);
  if (!file) return FALSE;
  if (!buffer) return Fail(ERROR_NOACCESS);
  ULONG ntClass;
  DWORD minimum;
  std::vector<uint64_t> renamed;  // the rename record with the new name in kernel form
  const void* record = buffer;
  switch (infoClass) {
    case FileBasicInfo: ntClass = FileBasicInformation; minimum = sizeof(FILE_BASIC_INFO); break;
    case FileDispositionInfo: ntClass = FileDispositionInformation; minimum = sizeof(FILE_DISPOSITION_INFO); break;
    case FileAllocationInfo: ntClass = FileAllocationInformation; minimum = sizeof(FILE_ALLOCATION_INFO); break;
    case FileEndOfFileInfo: ntClass = FileEndOfFileInformation; minimum = sizeof(FILE_END_OF_FILE_INFO); break;
    case FileRenameInfo: {
      ntClass = FileRenameInformation;
      minimum = offsetof(FILE_RENAME_INFO, FileName);
      if (size < minimum) return Fail(ERROR_BAD_LENGTH);
      auto* info = static_cast<FILE_RENAME_INFO*>(buffer);
      if (info->FileNameLength > size - minimum) return Fail(ERROR_BAD_LENGTH);
      std::u16string name(info->FileName, info->FileNameLength / sizeof(WCHAR));
      if (name.find_first_of(u"\\/:") != std::u16string::npos) {
        Target target;
        if (!Resolve(name.c_str(), &target)) return FALSE;
        if (target.remote != file->remote()) return Fail(ERROR_NOT_SAME_DEVICE);
        name = target.ntPath;
      }
      const size_t bytes = offsetof(FILE_RENAME_INFORMATION, FileName) + name.size() * sizeof(WCHAR);
      renamed.assign(bytes / 8 + 1, 0);
      auto* out = reinterpret_cast<FILE_RENAME_INFORMATION*>(renamed.data());
      out->ReplaceIfExists = info->ReplaceIfExists;
      out->FileNameLength = static_cast<ULONG>(name.size() * sizeof(WCHAR));
      std::memcpy(out->FileName, name.data(), name.size() * sizeof(WCHAR));
      record = out;
      size = static_cast<DWORD>(bytes);
      break;
    }
    default: return Fail(ERROR_INVALID_PARAMETER);
  }
  if (size < minimum) return Fail(ERROR_BAD_LENGTH);
  NTSTATUS status = Set(*file, wire::kSetInformation, ntClass, record, size);
  return NT_SUCCESS(status) ? TRUE : FailStatus(status);
}

BOOL GetFileAttributesExW(LPCWSTR fileName, GET_FILEEX_INFO_LEVELS level, LPVOID information) {
  if (level != GetFileExInfoStandard || !information) return Fail(ERROR_INVALID_PARAMETER);
  Target target;
  if (!Resolve(fileName, &target)) return FALSE;
  // One request by name; a symbolic link answers with its own attributes, as on Windows.
  wire::Writer request;
  request.Text(std::u16string_view(target.ntPath));
  std::vector<uint8_t> reply;
  const NTSTATUS status = Request(target.remote, wire::kQueryAttributes, request, &reply);
  if (!NT_SUCCESS(status)) return FailStatus(status);
  wire::Reader in(reply);
  const auto record = in.Bytes();
  FILE_NETWORK_OPEN_INFORMATION network{};
  if (record.size() != sizeof(network)) return FailStatus(STATUS_UNSUCCESSFUL);
  std::memcpy(&network, record.data(), sizeof(network));
  auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(information);
  const bool directory = network.FileAttributes & FILE_ATTRIBUTE_DIRECTORY;
  data->dwFileAttributes = network.FileAttributes;
  data->ftCreationTime = Time(network.CreationTime);
  data->ftLastAccessTime = Time(network.LastAccessTime);
  data->ftLastWriteTime = Time(network.LastWriteTime);
  data->nFileSizeHigh = directory ? 0 : static_cast<DWORD>(static_cast<uint64_t>(network.EndOfFile.QuadPart) >> 32);
  data->nFileSizeLow = directory ? 0 : static_cast<DWORD>(network.EndOfFile.QuadPart);
  return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR fileName) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  return GetFileAttributesExW(fileName, GetFileExInfoStandard, &data) ? data.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
}

BOOL SetFileAttributesW(LPCWSTR fileName, DWORD attributes) {
  auto file = OpenPath(fileName, FILE_WRITE_ATTRIBUTES, FILE_OPEN_FOR_BACKUP_INTENT);
  if (!file) return FALSE;
  FILE_BASIC_INFORMATION basic{};  // zero times: unchanged
  basic.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
  NTSTATUS status = Set(*file, wire::kSetInformation, FileBasicInformation, &basic, sizeof basic);
  file->Closed();
  return NT_SUCCESS(status) ? TRUE : FailStatus(status);
}

HANDLE FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findData) {
  if (!findData) {
    Fail(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::u16string path = fileName ? fileName : u"";
  const size_t cut = path.find_last_of(u"\\/");
  std::u16string pattern = cut == std::u16string::npos ? path : path.substr(cut + 1);
  std::u16string folder = cut == std::u16string::npos ? u"." : path.substr(0, cut + 1);
  if (folder.size() == 2 && folder[1] == u':') folder += u'\\';
  if (pattern.empty()) {
    Fail(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto folderFile = OpenPath(folder.c_str(), FILE_LIST_DIRECTORY, FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT);
  if (!folderFile) return INVALID_HANDLE_VALUE;
  auto find = std::make_shared<FindObject>(folderFile);
  NTSTATUS status = QueryEntries(*find, &pattern);
  if (!NT_SUCCESS(status) || !NextEntry(*find, findData)) {
    folderFile->Closed();
    FailStatus(status == STATUS_NO_MORE_FILES || NT_SUCCESS(status) ? STATUS_NO_SUCH_FILE : status);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = InsertHandle(find);
  if (!handle) folderFile->Closed();
  return handle ? handle : INVALID_HANDLE_VALUE;
}

BOOL FindNextFileW(HANDLE handle, LPWIN32_FIND_DATAW findData) {
  auto find = LookupHandleAs<FindObject>(handle);
  if (!find) return FALSE;
  if (!findData) return Fail(ERROR_INVALID_PARAMETER);
  if (NextEntry(*find, findData)) return TRUE;
  NTSTATUS status = QueryEntries(*find, nullptr);
  if (NT_SUCCESS(status) && NextEntry(*find, findData)) return TRUE;
  return Fail(status == STATUS_NO_MORE_FILES || NT_SUCCESS(status) ? ERROR_NO_MORE_FILES : RtlNtStatusToDosError(status));
}

BOOL FindClose(HANDLE handle) {
  if (!LookupHandleAs<FindObject>(handle)) return FALSE;
  return CloseHandle(handle);
}

BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES) {
  Target target;
  if (!Resolve(pathName, &target)) return FALSE;
  auto folder = Open(target, FILE_LIST_DIRECTORY | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_CREATE,
                     FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, FILE_ATTRIBUTE_NORMAL);
  if (!folder) return FALSE;
  folder->Closed();
  return TRUE;
}

// A symbolic link is deleted itself, not its target.
BOOL RemoveDirectoryW(LPCWSTR pathName) {
  return DeleteOpened(
      OpenPath(pathName, DELETE, FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT | FILE_OPEN_REPARSE_POINT));
}

BOOL DeleteFileW(LPCWSTR fileName) {
  return DeleteOpened(OpenPath(fileName, DELETE, FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT));
}

BOOL MoveFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags) {
  Target from, to;
  if (!Resolve(existingFileName, &from) || !Resolve(newFileName, &to)) return FALSE;
  if (from.remote != to.remote) return Fail(ERROR_NOT_SAME_DEVICE);
  auto file = OpenPath(existingFileName, DELETE, FILE_OPEN_FOR_BACKUP_INTENT);
  if (!file) return FALSE;
  const size_t bytes = offsetof(FILE_RENAME_INFORMATION, FileName) + to.ntPath.size() * sizeof(WCHAR);
  std::vector<uint64_t> record(bytes / 8 + 1, 0);
  auto* rename = reinterpret_cast<FILE_RENAME_INFORMATION*>(record.data());
  rename->ReplaceIfExists = (flags & MOVEFILE_REPLACE_EXISTING) != 0;
  rename->FileNameLength = static_cast<ULONG>(to.ntPath.size() * sizeof(WCHAR));
  std::memcpy(rename->FileName, to.ntPath.data(), to.ntPath.size() * sizeof(WCHAR));
  NTSTATUS status = Set(*file, wire::kSetInformation, FileRenameInformation, rename, static_cast<ULONG>(bytes));
  file->Closed();
  return NT_SUCCESS(status) ? TRUE : FailStatus(status);
}

BOOL MoveFileW(LPCWSTR existingFileName, LPCWSTR newFileName) {
  if (!MoveFileExW(existingFileName, newFileName, 0)) {
    // The name that is taken: MoveFileW's own error for it.
    if (GetLastError() == ERROR_FILE_EXISTS) SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  return TRUE;
}

BOOL GetFileTime(HANDLE handle, FILETIME* creationTime, FILETIME* lastAccessTime, FILETIME* lastWriteTime) {
  auto file = FileOf(handle);
  if (!file) return FALSE;
  FILE_BASIC_INFORMATION basic{};
  const NTSTATUS status = Query(*file, wire::kQueryInformation, FileBasicInformation, &basic, sizeof basic);
  if (!NT_SUCCESS(status)) return FailStatus(status);
  if (creationTime) *creationTime = Time(basic.CreationTime);
  if (lastAccessTime) *lastAccessTime = Time(basic.LastAccessTime);
  if (lastWriteTime) *lastWriteTime = Time(basic.LastWriteTime);
  return TRUE;
}

BOOL SetFileTime(HANDLE handle, const FILETIME* creationTime, const FILETIME* lastAccessTime,
                 const FILETIME* lastWriteTime) {
  auto file = FileOf(handle);
  if (!file) return FALSE;
  // 0 leaves a time as it is; all ones (-1) also stops its updates for the rest of the handle's life.
  auto time = [](const FILETIME* t) {
    LARGE_INTEGER l{};
    if (t) l.QuadPart = static_cast<int64_t>((uint64_t(t->dwHighDateTime) << 32) | t->dwLowDateTime);
    return l;
  };
  FILE_BASIC_INFORMATION basic{};
  basic.CreationTime = time(creationTime);
  basic.LastAccessTime = time(lastAccessTime);
  basic.LastWriteTime = time(lastWriteTime);
  const NTSTATUS status = Set(*file, wire::kSetInformation, FileBasicInformation, &basic, sizeof basic);
  return NT_SUCCESS(status) ? TRUE : FailStatus(status);
}

BOOL SetVolumeLabelW(LPCWSTR rootPathName, LPCWSTR volumeName) {
  std::u16string root = rootPathName ? rootPathName : u"";
  if (root.size() != 3 || root[1] != u':' || !Separator(root[2])) return Fail(ERROR_INVALID_NAME);
  const char16_t letter = Upper(root[0]);
  if (letter < u'A' || letter > u'Z') return Fail(ERROR_INVALID_NAME);
  // The label of the machine's own drives is not kept.
  if (DriveIsLocal(letter)) return Fail(ERROR_ACCESS_DENIED);
  // As on Windows, the label is set on the volume, not on its root folder.
  const std::u16string device = std::u16string(u"\\\\.\\") + letter + u":";
  auto volume = OpenPath(device.c_str(), FILE_READ_DATA | FILE_WRITE_DATA, 0);
  if (!volume) return FALSE;
  const std::u16string label = volumeName ? volumeName : u"";
  std::vector<uint8_t> record(sizeof(ULONG) + label.size() * sizeof(WCHAR));
  const ULONG bytes = static_cast<ULONG>(label.size() * sizeof(WCHAR));
  std::memcpy(record.data(), &bytes, sizeof bytes);
  if (bytes) std::memcpy(record.data() + sizeof(ULONG), label.data(), bytes);
  const NTSTATUS status = Set(*volume, wire::kSetVolume, FileFsLabelInformation, record.data(),
                              static_cast<ULONG>(record.size()));
  volume->Closed();
  return NT_SUCCESS(status) ? TRUE : FailStatus(status);
}

BOOLEAN CreateSymbolicLinkW(LPCWSTR symlinkFileName, LPCWSTR targetFileName, DWORD flags) {
  if (!targetFileName || !*targetFileName) return Fail(ERROR_INVALID_PARAMETER);
  Target link;
  if (!Resolve(symlinkFileName, &link)) return FALSE;
  if (link.remote) return Fail(ERROR_NOT_SUPPORTED);
  std::filesystem::path linkPath;
  if (DosPathToHost(link.ntPath.substr(4), &linkPath) != DosPathResult::Ok) return Fail(ERROR_PATH_NOT_FOUND);
  std::u16string target(targetFileName);
  std::filesystem::path hostTarget;
  const bool absolute = target.size() >= 2 && (target[1] == u':' || (Separator(target[0]) && Separator(target[1])));
  if (absolute) {
    Target resolved;
    if (!Resolve(targetFileName, &resolved)) return FALSE;
    if (resolved.remote || DosPathToHost(resolved.ntPath.substr(4), &hostTarget) != DosPathResult::Ok) {
      return Fail(ERROR_NOT_SUPPORTED);
    }
  } else {
    // Relative targets stay relative to the link's folder; a leading separator means the link's drive.
    if (!target.empty() && Separator(target[0])) {
      Target resolved;
      if (!Resolve(targetFileName, &resolved) || DosPathToHost(resolved.ntPath.substr(4), &hostTarget) != DosPathResult::Ok) {
        return Fail(ERROR_PATH_NOT_FOUND);
      }
    } else {
      std::replace(target.begin(), target.end(), u'\\', u'/');
      hostTarget = Utf16ToUtf8(target);
    }
  }
  std::error_code error;
  std::filesystem::create_symlink(hostTarget, linkPath, error);
  if (!error) return TRUE;
  return Fail(error.value() == EEXIST ? ERROR_ALREADY_EXISTS : RtlNtStatusToDosError(NtStatusFromErrno(error.value())));
}

DWORD GetShortPathNameW(LPCWSTR longPath, LPWSTR shortPath, DWORD size) {
  if (!longPath) {
    Fail(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (GetFileAttributesW(longPath) == INVALID_FILE_ATTRIBUTES) return 0;
  const std::u16string path(longPath);
  if (!shortPath || size < path.size() + 1) return static_cast<DWORD>(path.size() + 1);
  std::memcpy(shortPath, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(path.size());
}

BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                     DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped) {
  if (auto local = LocalDriveDeviceControl(device, code, inBuffer, inBufferSize, outBuffer, outBufferSize, bytesReturned))
    return *local;
  auto file = FileOf(device);
  if (!file) return FALSE;
  if (bytesReturned) *bytesReturned = 0;
  if ((!inBuffer && inBufferSize) || (!outBuffer && outBufferSize)) return Fail(ERROR_NOACCESS);
  if (inBufferSize > wire::kMaxTransfer || outBufferSize > wire::kMaxTransfer) return Fail(ERROR_INVALID_PARAMETER);
  wire::Writer request;
  request.U64(file->number());
  request.U32(code);
  request.U8(inBuffer != nullptr);
  request.Bytes(inBuffer, inBuffer ? inBufferSize : 0);
  request.U8(outBuffer != nullptr);
  request.U32(outBuffer ? outBufferSize : 0);
  std::vector<uint8_t> reply;
  const bool fileSystem = DEVICE_TYPE_FROM_CTL_CODE(code) == FILE_DEVICE_FILE_SYSTEM;
  // A record that names more of the caller's memory: the host gets the bytes, never the address.
  const host::CallerBufferRecord* record =
      file->remote() && inBuffer ? host::FindCallerBufferRecord(code, sizeof(void*) == 4) : nullptr;
  host::CallerData named;
  NTSTATUS status;
  if (record && host::ReadCallerData(*record, {static_cast<const uint8_t*>(inBuffer), inBufferSize}, &named)) {
    const uint64_t moved = named.moves() ? named.length : 0;
    if (uint64_t{inBufferSize} + outBufferSize + moved > wire::kMaxTransfer) return Fail(ERROR_INVALID_PARAMETER);
    status = HostChannel::Get().ControlWithData(request.bytes(), named, &reply);
  } else {
    status = Request(file->remote(), fileSystem ? wire::kFsControl : wire::kDeviceControl, request, &reply);
  }
  wire::Reader in(reply);
  in.U64();
  auto data = in.Bytes();
  const size_t n = std::min<size_t>(data.size(), outBuffer ? outBufferSize : 0);
  if (n) std::memcpy(outBuffer, data.data(), n);
  if (bytesReturned) *bytesReturned = static_cast<DWORD>(n);
  if (overlapped) {
    overlapped->Internal = static_cast<ULONG_PTR>(status);
    overlapped->InternalHigh = n;
    if (overlapped->hEvent) SetEvent(overlapped->hEvent);
  }
  return NT_SUCCESS(status) ? TRUE : FailStatus(status);
}

namespace {

// The volume information of the volume that holds an open file.
BOOL VolumeInformation(FileObject& file, LPWSTR volumeNameBuffer, DWORD volumeNameSize, LPDWORD volumeSerialNumber,
                       LPDWORD maximumComponentLength, LPDWORD fileSystemFlags, LPWSTR fileSystemNameBuffer,
                       DWORD fileSystemNameSize) {
  alignas(8) uint8_t volume[sizeof(FILE_FS_VOLUME_INFORMATION) + MAXIMUM_VOLUME_LABEL_LENGTH] = {};
  alignas(8) uint8_t attribute[sizeof(FILE_FS_ATTRIBUTE_INFORMATION) + 64] = {};
  // The file system's class is asked only when the caller wants one of its values (name, name length,
  // flags), the volume's class when it wants the label or serial number, or nothing at all.
  const bool fileSystem = fileSystemNameBuffer || maximumComponentLength || fileSystemFlags;
  NTSTATUS status = STATUS_SUCCESS;
  if (volumeNameBuffer || volumeSerialNumber || !fileSystem)
    status = Query(file, wire::kQueryVolume, FileFsVolumeInformation, volume, sizeof volume);
  if (NT_SUCCESS(status) && fileSystem)
    status = Query(file, wire::kQueryVolume, FileFsAttributeInformation, attribute, sizeof attribute);
  if (!NT_SUCCESS(status)) return FailStatus(status);
  auto* v = reinterpret_cast<FILE_FS_VOLUME_INFORMATION*>(volume);
  auto* a = reinterpret_cast<FILE_FS_ATTRIBUTE_INFORMATION*>(attribute);
  auto copy = [](LPWSTR out, DWORD size, const WCHAR* text, ULONG bytes) -> bool {
    if (!out) return true;
    const size_t length = std::min<size_t>(bytes / sizeof(WCHAR), 64);
    if (size < length + 1) return false;
    std::memcpy(out, text, length * sizeof(WCHAR));
    out[length] = 0;
    return true;
  };
  if (!copy(volumeNameBuffer, volumeNameSize, v->VolumeLabel, std::min<ULONG>(v->VolumeLabelLength, MAXIMUM_VOLUME_LABEL_LENGTH)) ||
      !copy(fileSystemNameBuffer, fileSystemNameSize, a->FileSystemName, std::min<ULONG>(a->FileSystemNameLength, 64))) {
    return Fail(ERROR_BAD_LENGTH);
  }
  if (volumeSerialNumber) *volumeSerialNumber = v->VolumeSerialNumber;
  if (maximumComponentLength) *maximumComponentLength = static_cast<DWORD>(a->MaximumComponentNameLength);
  if (fileSystemFlags) *fileSystemFlags = a->FileSystemAttributes;
  return TRUE;
}

}  // namespace

BOOL GetVolumeInformationW(LPCWSTR rootPathName, LPWSTR volumeNameBuffer, DWORD volumeNameSize,
                           LPDWORD volumeSerialNumber, LPDWORD maximumComponentLength, LPDWORD fileSystemFlags,
                           LPWSTR fileSystemNameBuffer, DWORD fileSystemNameSize) {
  auto root = OpenPath(rootPathName ? rootPathName : u"\\", FILE_READ_ATTRIBUTES, FILE_OPEN_FOR_BACKUP_INTENT);
  if (!root) return FALSE;
  const BOOL done = VolumeInformation(*root, volumeNameBuffer, volumeNameSize, volumeSerialNumber,
                                      maximumComponentLength, fileSystemFlags, fileSystemNameBuffer, fileSystemNameSize);
  const DWORD error = GetLastError();
  root->Closed();
  SetLastError(error);
  return done;
}

BOOL GetVolumeInformationByHandleW(HANDLE file, LPWSTR volumeNameBuffer, DWORD volumeNameSize,
                                   LPDWORD volumeSerialNumber, LPDWORD maximumComponentLength, LPDWORD fileSystemFlags,
                                   LPWSTR fileSystemNameBuffer, DWORD fileSystemNameSize) {
  auto object = FileOf(file);
  if (!object) return FALSE;
  return VolumeInformation(*object, volumeNameBuffer, volumeNameSize, volumeSerialNumber, maximumComponentLength,
                           fileSystemFlags, fileSystemNameBuffer, fileSystemNameSize);
}

namespace {

// The sizes, in allocation units, of the volume that holds an open object; false with the last error set.
bool QueryVolumeSize(FileObject& object, FILE_FS_FULL_SIZE_INFORMATION* size) {
  *size = {};
  NTSTATUS status = Query(object, wire::kQueryVolume, FileFsFullSizeInformation, size, sizeof *size);
  if (!NT_SUCCESS(status)) {
    FILE_FS_SIZE_INFORMATION small{};
    status = Query(object, wire::kQueryVolume, FileFsSizeInformation, &small, sizeof small);
    size->TotalAllocationUnits = small.TotalAllocationUnits;
    size->CallerAvailableAllocationUnits = size->ActualAvailableAllocationUnits = small.AvailableAllocationUnits;
    size->SectorsPerAllocationUnit = small.SectorsPerAllocationUnit;
    size->BytesPerSector = small.BytesPerSector;
  }
  if (!NT_SUCCESS(status)) return FailStatus(status);
  return true;
}

// The same through the volume's root, opened for the question.
bool QueryVolumeSize(LPCWSTR directoryName, FILE_FS_FULL_SIZE_INFORMATION* size) {
  auto root = OpenPath(directoryName ? directoryName : u"\\", FILE_READ_ATTRIBUTES, FILE_OPEN_FOR_BACKUP_INTENT);
  if (!root) return false;
  const bool done = QueryVolumeSize(*root, size);
  const DWORD error = GetLastError();
  root->Closed();
  SetLastError(error);
  return done;
}

BOOL FreeSpace(const FILE_FS_FULL_SIZE_INFORMATION& size, PULARGE_INTEGER freeBytesAvailableToCaller,
               PULARGE_INTEGER totalNumberOfBytes, PULARGE_INTEGER totalNumberOfFreeBytes) {
  const uint64_t unit = uint64_t(size.SectorsPerAllocationUnit) * size.BytesPerSector;
  if (freeBytesAvailableToCaller) freeBytesAvailableToCaller->QuadPart = size.CallerAvailableAllocationUnits.QuadPart * unit;
  if (totalNumberOfBytes) totalNumberOfBytes->QuadPart = size.TotalAllocationUnits.QuadPart * unit;
  if (totalNumberOfFreeBytes) totalNumberOfFreeBytes->QuadPart = size.ActualAvailableAllocationUnits.QuadPart * unit;
  return TRUE;
}

}  // namespace

BOOL GetDiskFreeSpaceExW(LPCWSTR directoryName, PULARGE_INTEGER freeBytesAvailableToCaller,
                         PULARGE_INTEGER totalNumberOfBytes, PULARGE_INTEGER totalNumberOfFreeBytes) {
  FILE_FS_FULL_SIZE_INFORMATION size;
  if (!QueryVolumeSize(directoryName, &size)) return FALSE;
  return FreeSpace(size, freeBytesAvailableToCaller, totalNumberOfBytes, totalNumberOfFreeBytes);
}

BOOL GetDiskFreeSpaceExByHandle(HANDLE file, PULARGE_INTEGER freeBytesAvailableToCaller,
                                PULARGE_INTEGER totalNumberOfBytes, PULARGE_INTEGER totalNumberOfFreeBytes) {
  auto object = FileOf(file);
  if (!object) return FALSE;
  FILE_FS_FULL_SIZE_INFORMATION size;
  if (!QueryVolumeSize(*object, &size)) return FALSE;
  return FreeSpace(size, freeBytesAvailableToCaller, totalNumberOfBytes, totalNumberOfFreeBytes);
}

BOOL GetDiskFreeSpaceW(LPCWSTR rootPathName, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                       LPDWORD numberOfFreeClusters, LPDWORD totalNumberOfClusters) {
  FILE_FS_FULL_SIZE_INFORMATION size;
  if (!QueryVolumeSize(rootPathName, &size)) return FALSE;
  auto clusters = [](int64_t count) { return static_cast<DWORD>(std::min<uint64_t>(count, 0xFFFFFFFFu)); };
  if (sectorsPerCluster) *sectorsPerCluster = size.SectorsPerAllocationUnit;
  if (bytesPerSector) *bytesPerSector = size.BytesPerSector;
  if (numberOfFreeClusters) *numberOfFreeClusters = clusters(size.CallerAvailableAllocationUnits.QuadPart);
  if (totalNumberOfClusters) *totalNumberOfClusters = clusters(size.TotalAllocationUnits.QuadPart);
  return TRUE;
}

namespace {

uint32_t HostLetters() {
  std::vector<uint8_t> reply;
  if (HostChannel::Get().Call(wire::kLetters, {}, &reply) != STATUS_SUCCESS) return 0;
  wire::Reader in(reply);
  return in.U32();
}

}  // namespace

DWORD GetLogicalDrives() {
  DWORD mask = HostLetters();
  for (char16_t letter = u'A'; letter <= u'Z'; ++letter) {
    if (DriveIsLocal(letter)) mask |= 1u << (letter - u'A');
  }
  SetLastError(ERROR_SUCCESS);
  return mask;
}

DWORD GetLogicalDriveStringsW(DWORD bufferLength, LPWSTR buffer) {
  const DWORD mask = GetLogicalDrives();
  std::u16string list;
  for (char16_t letter = u'A'; letter <= u'Z'; ++letter) {
    if (mask & (1u << (letter - u'A'))) list += std::u16string{letter, u':', u'\\', u'\0'};
  }
  const DWORD needed = static_cast<DWORD>(list.size()) + 1;
  if (!buffer || bufferLength < needed) return needed;
  std::copy(list.begin(), list.end(), buffer);
  buffer[list.size()] = u'\0';
  SetLastError(ERROR_SUCCESS);
  return needed - 1;
}

UINT GetDriveTypeW(LPCWSTR rootPathName) {
  std::u16string root = rootPathName ? rootPathName : u"C:\\";
  if (root.size() < 2 || root[1] != u':') return DRIVE_NO_ROOT_DIR;
  const char16_t letter = Upper(root[0]);
  if (letter < u'A' || letter > u'Z') return DRIVE_NO_ROOT_DIR;
  if (DriveIsLocal(letter)) return LocalDiskOf(DriveRoot(letter)).removable ? DRIVE_REMOVABLE : DRIVE_FIXED;
  return (HostLetters() & (1u << (letter - u'A'))) ? DRIVE_REMOVABLE : DRIVE_NO_ROOT_DIR;
}

namespace {

BOOL LockRequest(HANDLE handle, bool lock, DWORD flags, DWORD bytesLow, DWORD bytesHigh, LPOVERLAPPED overlapped) {
  auto file = FileOf(handle);
  if (!file) return FALSE;
  if (!overlapped) return Fail(ERROR_INVALID_PARAMETER);
  wire::Writer request;
  request.U64(file->number());
  request.I64(static_cast<int64_t>((uint64_t(overlapped->OffsetHigh) << 32) | overlapped->Offset));
  request.I64(static_cast<int64_t>((uint64_t(bytesHigh) << 32) | bytesLow));
  request.U32(0);
  if (lock) {
    request.U8((flags & LOCKFILE_FAIL_IMMEDIATELY) != 0);
    request.U8((flags & LOCKFILE_EXCLUSIVE_LOCK) != 0);
  }
  std::vector<uint8_t> reply;
  const NTSTATUS status = Request(file->remote(), lock ? wire::kLock : wire::kUnlock, request, &reply);
  overlapped->Internal = static_cast<ULONG_PTR>(status);
  overlapped->InternalHigh = 0;
  if (overlapped->hEvent) SetEvent(overlapped->hEvent);
  return NT_SUCCESS(status) ? TRUE : FailStatus(status);
}

}  // namespace

BOOL LockFileEx(HANDLE file, DWORD flags, DWORD, DWORD bytesLow, DWORD bytesHigh, LPOVERLAPPED overlapped) {
  return LockRequest(file, true, flags, bytesLow, bytesHigh, overlapped);
}

BOOL UnlockFileEx(HANDLE file, DWORD, DWORD bytesLow, DWORD bytesHigh, LPOVERLAPPED overlapped) {
  return LockRequest(file, false, 0, bytesLow, bytesHigh, overlapped);
}

BOOL ReadDirectoryChangesW(HANDLE directory, LPVOID buffer, DWORD length, BOOL watchSubtree, DWORD notifyFilter,
                           LPDWORD bytesReturned, LPOVERLAPPED overlapped, LPVOID completionRoutine) {
  auto file = FileOf(directory);
  if (!file) return FALSE;
  // Local folders are not watched.
  if (!file->remote() || completionRoutine) return Fail(ERROR_INVALID_FUNCTION);
  if (!buffer || length < sizeof(DWORD) * 3 || notifyFilter == 0) return Fail(ERROR_INVALID_PARAMETER);
  auto* bytes = static_cast<uint8_t*>(buffer);
  const std::u16string path = file->ntPath();
  std::shared_ptr<DirectoryWatch> watch = file->watch();
  if (overlapped) {
    return CompleteLater(overlapped, [watch, path, bytes, length, watchSubtree, notifyFilter](uint64_t* moved) {
      DWORD returned = 0;
      const NTSTATUS status = watch->Wait(path, bytes, length, watchSubtree, notifyFilter, &returned);
      *moved = returned;
      return status;
    });
  }
  DWORD returned = 0;
  const NTSTATUS status = watch->Wait(path, bytes, length, watchSubtree, notifyFilter, &returned);
  if (bytesReturned) *bytesReturned = returned;
  return NT_SUCCESS(status) ? TRUE : FailStatus(status);
}
