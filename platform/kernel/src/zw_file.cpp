// Zw file calls on Linux files. A create maps the name through the machine's drive mapping, applies
// the disposition, checks share access against the other opens of the same file (same device and
// inode; other processes' opens through share marks) and makes a file object on the host file-system
// device, whose cleanup carries out a pending delete when the file's last handle goes and whose close
// releases the descriptor. Reads, writes and information calls act on the descriptor directly, within
// the byte-range locks of every process.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <map>

#include "base/dos_path.h"
#include "base/reparse.h"
#include "base/text.h"
#include "io_internal.h"
#include "kernel/ex.h"
#include "kernel/zw_attributes.h"
#include "zw_internal.h"

namespace jov::kernel {
namespace {

// Every HostNode of the process by device and inode; guards the nodes' share and delete state.
struct NodeTable {
  std::mutex mutex;
  std::map<std::pair<dev_t, ino_t>, std::weak_ptr<HostNode>> nodes;
};

NodeTable& Nodes() {
  static auto* table = new NodeTable;  // never destroyed: a machine torn down at exit still closes files
  return *table;
}

ACCESS_MASK MapGenericAccess(ACCESS_MASK access) {
  if (access & GENERIC_READ) access |= FILE_GENERIC_READ;
  if (access & GENERIC_WRITE) access |= FILE_GENERIC_WRITE;
  if (access & GENERIC_EXECUTE) access |= FILE_GENERIC_EXECUTE;
  if (access & (GENERIC_ALL | MAXIMUM_ALLOWED)) access |= FILE_ALL_ACCESS;
  return access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED);
}

NTSTATUS StatusFromErrno(int err) { return NtStatusFromErrno(err); }

NTSTATUS MapName(POBJECT_ATTRIBUTES attributes, std::filesystem::path* path) {
  if (!attributes || !attributes->ObjectName || attributes->ObjectName->Length == 0) return STATUS_OBJECT_NAME_INVALID;
  if (attributes->RootDirectory) return STATUS_INVALID_PARAMETER;  // names relative to a handle are not used
  switch (DosPathToHost(View(*attributes->ObjectName), path)) {
    case DosPathResult::Ok:
      return STATUS_SUCCESS;
    case DosPathResult::InvalidName:
      return STATUS_OBJECT_NAME_INVALID;
    default:
      return STATUS_OBJECT_PATH_NOT_FOUND;
  }
}

bool DirectoryIsEmpty(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_empty(path, ec) || ec;
}

NTSTATUS HostDispatch(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  auto* file = static_cast<HostFile*>(stack->FileObject->FsContext);
  NTSTATUS status = STATUS_SUCCESS;
  switch (stack->MajorFunction) {
    case IRP_MJ_CLEANUP: {
      NodeTable& table = Nodes();
      std::lock_guard lock(table.mutex);
      HostNode& node = *file->node;
      IoRemoveShareAccess(stack->FileObject, &node.share);
      ReleaseShareMarks(file);
      ReleaseHostRanges(file);
      if (file->options & FILE_DELETE_ON_CLOSE) node.deletePending = true;
      if (--node.handles == 0 && node.deletePending) {
        if ((file->directory ? rmdir(node.path.c_str()) : unlink(node.path.c_str())) != 0) status = StatusFromErrno(errno);
        node.deletePending = false;
      }
      break;
    }
    case IRP_MJ_CLOSE: {
      // The last file of a node takes its entry out of the table, so that the table holds the nodes in
      // use and not one entry for every file the process ever opened.
      NodeTable& table = Nodes();
      {
        std::lock_guard lock(table.mutex);
        struct stat st {};
        if (file->node && file->node.use_count() == 1 && fstat(file->fd, &st) == 0) {
          auto it = table.nodes.find({st.st_dev, st.st_ino});
          if (it != table.nodes.end() && it->second.lock().get() == file->node.get()) table.nodes.erase(it);
        }
        file->node.reset();
      }
      close(file->fd);
      delete file;
      stack->FileObject->FsContext = nullptr;
      break;
    }
    case IRP_MJ_FLUSH_BUFFERS:
      if (fsync(file->fd) != 0) status = StatusFromErrno(errno);
      break;
    default:
      status = STATUS_INVALID_DEVICE_REQUEST;
      break;
  }
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

PDEVICE_OBJECT g_hostDevice = nullptr;

NTSTATUS HostFileSystemEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  driver->MajorFunction[IRP_MJ_CLEANUP] = HostDispatch;
  driver->MajorFunction[IRP_MJ_CLOSE] = HostDispatch;
  driver->MajorFunction[IRP_MJ_FLUSH_BUFFERS] = HostDispatch;
  NTSTATUS status = IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_DISK_FILE_SYSTEM, 0, FALSE, &g_hostDevice);
  if (NT_SUCCESS(status)) g_hostDevice->Flags &= ~DO_DEVICE_INITIALIZING;
  return status;
}

// Opens or creates the Linux file for the disposition; *information gets the create result.
// Opens a symbolic link itself: an O_PATH descriptor that reads its status and its target.
NTSTATUS OpenHostLink(const std::filesystem::path& path, ULONG disposition, ULONG options, HostFile* file,
                      ULONG_PTR* information) {
  if (disposition == FILE_CREATE) return STATUS_OBJECT_NAME_COLLISION;
  if (disposition != FILE_OPEN && disposition != FILE_OPEN_IF) return STATUS_ACCESS_DENIED;
  struct stat target {};
  const bool toFolder = stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
  if (toFolder && (options & FILE_NON_DIRECTORY_FILE)) return STATUS_FILE_IS_A_DIRECTORY;
  if (!toFolder && (options & FILE_DIRECTORY_FILE)) return STATUS_NOT_A_DIRECTORY;
  file->fd = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (file->fd < 0) return StatusFromErrno(errno);
  file->link = true;
  *information = FILE_OPENED;
  return STATUS_SUCCESS;
}

NTSTATUS OpenHostFile(const std::filesystem::path& path, ACCESS_MASK access, ULONG disposition, ULONG options,
                      HostFile* file, ULONG_PTR* information) {
  struct stat st {};
  if ((options & FILE_OPEN_REPARSE_POINT) && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return OpenHostLink(path, disposition, options, file, information);
  }
  bool exists = stat(path.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return errno == ENOTDIR ? STATUS_OBJECT_PATH_NOT_FOUND : StatusFromErrno(errno);
  if (!exists) {
    struct stat parent {};
    if (stat(path.parent_path().c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode)) return STATUS_OBJECT_PATH_NOT_FOUND;
    if (disposition == FILE_OPEN || disposition == FILE_OVERWRITE) return STATUS_OBJECT_NAME_NOT_FOUND;
  } else {
    if (disposition == FILE_CREATE) return STATUS_OBJECT_NAME_COLLISION;
    if (S_ISDIR(st.st_mode) && (options & FILE_NON_DIRECTORY_FILE)) return STATUS_FILE_IS_A_DIRECTORY;
    if (!S_ISDIR(st.st_mode) && (options & FILE_DIRECTORY_FILE)) return STATUS_NOT_A_DIRECTORY;
    if (S_ISDIR(st.st_mode) && (options & FILE_DELETE_ON_CLOSE) && !DirectoryIsEmpty(path)) {
      return STATUS_DIRECTORY_NOT_EMPTY;
    }
  }

  file->directory = exists ? S_ISDIR(st.st_mode) : (options & FILE_DIRECTORY_FILE) != 0;
  int flags = O_CLOEXEC;
  if (file->directory) {
    if (!exists && mkdir(path.c_str(), 0777) != 0) return StatusFromErrno(errno);
    flags |= O_RDONLY | O_DIRECTORY;
  } else {
    bool read = access & (FILE_READ_DATA | FILE_EXECUTE);
    bool write = access & (FILE_WRITE_DATA | FILE_APPEND_DATA);
    flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    if ((access & FILE_APPEND_DATA) && !(access & FILE_WRITE_DATA)) flags |= O_APPEND;
    if (!exists) flags |= O_CREAT | O_EXCL;
    // A reparse-point open does not go through a symbolic link to its target's data.
    if ((options & FILE_OPEN_REPARSE_POINT) && (read || write)) flags |= O_NOFOLLOW;
  }
  file->fd = open(path.c_str(), flags, 0666);
  if (file->fd < 0) return StatusFromErrno(errno);

  if (!exists) {
    *information = FILE_CREATED;
  } else if (disposition == FILE_SUPERSEDE || disposition == FILE_OVERWRITE || disposition == FILE_OVERWRITE_IF) {
    *information = disposition == FILE_SUPERSEDE ? FILE_SUPERSEDED : FILE_OVERWRITTEN;
  } else {
    *information = FILE_OPENED;
  }
  return STATUS_SUCCESS;
}

}  // namespace

PDEVICE_OBJECT HostFileSystemDevice() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::u16string name = u"\\FileSystem\\HostFs";
    UNICODE_STRING driverName = MakeUnicodeString(name);
    IoCreateDriver(&driverName, HostFileSystemEntry);
  });
  return g_hostDevice;
}

HostFileRef::HostFileRef(HANDLE handle) {
  PVOID object = nullptr;
  OBJECT_HANDLE_INFORMATION information{};
  status_ = ObReferenceObjectByHandle(handle, 0, IoFileObjectType, ExGetPreviousMode(), &object, &information);
  if (!NT_SUCCESS(status_)) return;
  fileObject_ = static_cast<PFILE_OBJECT>(object);
  granted_ = information.GrantedAccess;
  if (fileObject_->DeviceObject != HostFileSystemDevice()) {
    if (!fileObject_->DeviceObject) status_ = STATUS_INVALID_HANDLE;
    return;
  }
  if (!fileObject_->FsContext) {
    status_ = STATUS_INVALID_HANDLE;
    return;
  }
  file_ = static_cast<HostFile*>(fileObject_->FsContext);
}

HostFileRef::~HostFileRef() {
  if (fileObject_) ObDereferenceObject(fileObject_);
}

void FillHostDirEntry(const struct stat& st, HostDirEntry* entry) {
  entry->attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if (!(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH))) entry->attributes |= FILE_ATTRIBUTE_READONLY;
  entry->accessTime = FromUnixTime(st.st_atim.tv_sec, st.st_atim.tv_nsec);
  entry->writeTime = FromUnixTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  entry->changeTime = FromUnixTime(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
  entry->creationTime = std::min(entry->writeTime, entry->changeTime);
  entry->size = S_ISDIR(st.st_mode) ? 0 : st.st_size;
  entry->allocation = S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_blocks) * 512;
  entry->index = static_cast<ULONG>(st.st_ino);
}

void FillHostLinkEntry(int dirFd, const char* name, const struct stat& linkStatus, HostDirEntry* entry) {
  FillHostDirEntry(linkStatus, entry);
  struct stat target {};
  const bool toFolder = fstatat(dirFd, name, &target, 0) == 0 && S_ISDIR(target.st_mode);
  entry->attributes = FILE_ATTRIBUTE_REPARSE_POINT | (toFolder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE);
  entry->size = entry->allocation = 0;
}

namespace {

// FSCTL_GET_REPARSE_POINT of a symbolic link: its target as symbolic-link reparse data.
NTSTATUS GetHostReparsePoint(HostFile& file, PVOID output, ULONG outputLength, ULONG_PTR* information) {
  if (!file.link) return STATUS_NOT_A_REPARSE_POINT;
  char buffer[PATH_MAX];
  const ssize_t n = readlinkat(file.fd, "", buffer, sizeof buffer);
  if (n < 0) return StatusFromErrno(errno);
  const std::string target(buffer, static_cast<size_t>(n));
  std::u16string substitute, print;
  ULONG flags = 0;
  if (!target.empty() && target[0] == '/') {
    print = HostToDosPath(target);
    if (print.empty()) return STATUS_OBJECT_PATH_NOT_FOUND;
    substitute = u"\\??\\" + print;
  } else {
    print = substitute = Utf8ToUtf16(target);
    std::replace(substitute.begin(), substitute.end(), u'/', u'\\');
    print = substitute;
    flags = SYMLINK_FLAG_RELATIVE;
  }
  // Tag, data length, reserved; four name fields, flags; the substitute name, then the print name.
  constexpr ULONG kHeader = 8, kLinkFixed = 12;
  const ULONG substituteBytes = static_cast<ULONG>(substitute.size() * sizeof(WCHAR));
  const ULONG printBytes = static_cast<ULONG>(print.size() * sizeof(WCHAR));
  const ULONG dataLength = kLinkFixed + substituteBytes + printBytes;
  std::vector<uint8_t> record(kHeader + dataLength, 0);
  auto put16 = [&](size_t at, uint32_t v) {
    const uint16_t value = static_cast<uint16_t>(v);
    std::memcpy(record.data() + at, &value, 2);
  };
  const ULONG tag = IO_REPARSE_TAG_SYMLINK;
  std::memcpy(record.data(), &tag, 4);
  put16(4, dataLength);
  put16(8, 0);
  put16(10, substituteBytes);
  put16(12, substituteBytes);
  put16(14, printBytes);
  std::memcpy(record.data() + 16, &flags, 4);
  std::memcpy(record.data() + 20, substitute.data(), substituteBytes);
  std::memcpy(record.data() + 20 + substituteBytes, print.data(), printBytes);
  if (!output || outputLength < kHeader) return STATUS_BUFFER_TOO_SMALL;
  const ULONG copied = std::min<ULONG>(outputLength, static_cast<ULONG>(record.size()));
  std::memcpy(output, record.data(), copied);
  *information = copied;
  return copied < record.size() ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

}  // namespace

}  // namespace jov::kernel

using jov::kernel::HostFile;
using jov::kernel::HostFileRef;
using jov::kernel::HostNode;

NTSTATUS ZwCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                      PIO_STATUS_BLOCK IoStatusBlock, PLARGE_INTEGER AllocationSize, ULONG FileAttributes,
                      ULONG ShareAccess, ULONG CreateDisposition, ULONG CreateOptions, PVOID EaBuffer,
                      ULONG EaLength) {
  *FileHandle = nullptr;
  IoStatusBlock->Information = 0;
  ACCESS_MASK access = jov::kernel::MapGenericAccess(DesiredAccess);
  NTSTATUS status = STATUS_SUCCESS;
  if (CreateDisposition > FILE_MAXIMUM_DISPOSITION || (ShareAccess & ~FILE_SHARE_VALID_FLAGS) ||
      ((CreateOptions & FILE_DIRECTORY_FILE) && (CreateOptions & FILE_NON_DIRECTORY_FILE)) ||
      ((CreateOptions & FILE_DIRECTORY_FILE) && CreateDisposition != FILE_CREATE && CreateDisposition != FILE_OPEN &&
       CreateDisposition != FILE_OPEN_IF) ||
      ((CreateOptions & FILE_DELETE_ON_CLOSE) && !(access & DELETE))) {
    status = STATUS_INVALID_PARAMETER;
  }
  if (NT_SUCCESS(status)) {
    const jov::kernel::DeviceOpen open{access, ObjectAttributes ? ObjectAttributes->Attributes : 0, FileAttributes,
                                       ShareAccess, CreateDisposition, CreateOptions, EaBuffer, EaLength,
                                       AllocationSize};
    if (ObjectAttributes && ObjectAttributes->RootDirectory) {
      // A name relative to an open file of a device; host files take no relative names.
      HostFileRef related(ObjectAttributes->RootDirectory);
      if (!NT_SUCCESS(related.status())) return IoStatusBlock->Status = related.status();
      if (!related.deviceFile()) return IoStatusBlock->Status = STATUS_INVALID_PARAMETER;
      std::u16string_view name = ObjectAttributes->ObjectName ? jov::View(*ObjectAttributes->ObjectName) : u"";
      return jov::kernel::OpenDeviceFile(open, nullptr, name, related.deviceFile(), FileHandle, IoStatusBlock);
    }
    PDEVICE_OBJECT target = nullptr;
    std::u16string rest;
    if (ObjectAttributes && ObjectAttributes->ObjectName &&
        jov::kernel::LookUpDevicePath(jov::View(*ObjectAttributes->ObjectName), &status, &target, &rest)) {
      if (!NT_SUCCESS(status)) return IoStatusBlock->Status = status;
      status = jov::kernel::OpenDeviceFile(open, target, rest, nullptr, FileHandle, IoStatusBlock);
      ObDereferenceObject(target);
      return status;
    }
  }
  std::filesystem::path path;
  if (NT_SUCCESS(status)) status = jov::kernel::MapName(ObjectAttributes, &path);
  PDEVICE_OBJECT device = jov::kernel::HostFileSystemDevice();
  if (NT_SUCCESS(status) && !device) status = STATUS_INSUFFICIENT_RESOURCES;
  if (!NT_SUCCESS(status)) return IoStatusBlock->Status = status;

  auto* fileObject = static_cast<PFILE_OBJECT>(
      jov::kernel::ObAllocateObject(IoFileObjectType, sizeof(FILE_OBJECT), jov::kernel::kFileObjectTag));
  if (!fileObject) return IoStatusBlock->Status = STATUS_INSUFFICIENT_RESOURCES;
  fileObject->Type = IO_TYPE_FILE;
  fileObject->Size = sizeof(FILE_OBJECT);
  KeInitializeEvent(&fileObject->Event, SynchronizationEvent, FALSE);
  auto* file = new HostFile;
  file->access = access;
  file->options = CreateOptions;

  jov::kernel::NodeTable& table = jov::kernel::Nodes();
  {
    std::lock_guard lock(table.mutex);
    ULONG_PTR information = 0;
    status = jov::kernel::OpenHostFile(path, access, CreateDisposition, CreateOptions, file, &information);
    struct stat st {};
    if (NT_SUCCESS(status) && fstat(file->fd, &st) != 0) status = jov::kernel::StatusFromErrno(errno);
    if (NT_SUCCESS(status)) {
      std::weak_ptr<HostNode>& slot = table.nodes[{st.st_dev, st.st_ino}];
      file->node = slot.lock();
      if (!file->node) {
        file->node = std::make_shared<HostNode>();
        slot = file->node;
      }
      file->node->path = path;
      if (file->node->deletePending) {
        status = STATUS_DELETE_PENDING;
      } else {
        status = IoCheckShareAccess(access, ShareAccess, fileObject, &file->node->share, TRUE);
        if (NT_SUCCESS(status)) {
          status = jov::kernel::TakeShareMarks(file, access, ShareAccess);
          if (!NT_SUCCESS(status)) IoRemoveShareAccess(fileObject, &file->node->share);
        }
      }
      if (NT_SUCCESS(status) && information != FILE_CREATED && information != FILE_OPENED &&
          ftruncate(file->fd, 0) != 0) {
        IoRemoveShareAccess(fileObject, &file->node->share);
        jov::kernel::ReleaseShareMarks(file);
        status = jov::kernel::StatusFromErrno(errno);
      }
      if (NT_SUCCESS(status)) {
        file->node->handles++;
        IoStatusBlock->Information = information;
      }
    }
  }
  if (!NT_SUCCESS(status)) {
    if (file->fd >= 0) close(file->fd);
    delete file;
    ObDereferenceObject(fileObject);  // not yet on the device: nothing to clean up
    return IoStatusBlock->Status = status;
  }

  fileObject->DeviceObject = device;
  fileObject->FsContext = file;
  if (CreateOptions & (FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT)) fileObject->Flags |= FO_SYNCHRONOUS_IO;
  if (CreateOptions & FILE_NO_INTERMEDIATE_BUFFERING) fileObject->Flags |= FO_NO_INTERMEDIATE_BUFFERING;
  if (CreateOptions & FILE_WRITE_THROUGH) fileObject->Flags |= FO_WRITE_THROUGH;
  fileObject->Flags |= FO_FILE_OPEN | FO_HANDLE_CREATED;
  status = jov::kernel::ObInsertHandle(fileObject, access, FileHandle);
  ObDereferenceObject(fileObject);  // the handle holds it
  return IoStatusBlock->Status = status;
}

NTSTATUS ZwOpenFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                    PIO_STATUS_BLOCK IoStatusBlock, ULONG ShareAccess, ULONG OpenOptions) {
  return ZwCreateFile(FileHandle, DesiredAccess, ObjectAttributes, IoStatusBlock, nullptr, 0, ShareAccess, FILE_OPEN,
                      OpenOptions, nullptr, 0);
}

NTSTATUS ZwQueryFullAttributesFile(POBJECT_ATTRIBUTES ObjectAttributes, PFILE_NETWORK_OPEN_INFORMATION FileInformation) {
  constexpr ACCESS_MASK kAccess = FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  constexpr ULONG kShare = FILE_SHARE_VALID_FLAGS;
  constexpr ULONG kOptions = FILE_OPEN_FOR_BACKUP_INTENT | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT;
  PDEVICE_OBJECT target = nullptr;
  std::u16string rest;
  NTSTATUS status = STATUS_SUCCESS;
  if (ObjectAttributes && !ObjectAttributes->RootDirectory && ObjectAttributes->ObjectName &&
      jov::kernel::LookUpDevicePath(jov::View(*ObjectAttributes->ObjectName), &status, &target, &rest)) {
    if (!NT_SUCCESS(status)) return status;
    const jov::kernel::DeviceOpen open{kAccess, ObjectAttributes->Attributes, 0, kShare, FILE_OPEN, kOptions,
                                       nullptr, 0, nullptr};
    IO_STATUS_BLOCK ioStatus{};
    const BOOLEAN answered = jov::kernel::QueryOpenDeviceFile(open, target, rest, FileInformation, &ioStatus);
    ObDereferenceObject(target);
    if (answered) return ioStatus.Status;
  }
  HANDLE handle = nullptr;
  IO_STATUS_BLOCK ioStatus{};
  status = ZwCreateFile(&handle, kAccess, ObjectAttributes, &ioStatus, nullptr, 0, kShare, FILE_OPEN, kOptions,
                        nullptr, 0);
  if (!NT_SUCCESS(status)) return status;
  status = ZwQueryInformationFile(handle, &ioStatus, FileInformation, sizeof(*FileInformation),
                                  FileNetworkOpenInformation);
  ZwClose(handle);
  return status;
}

NTSTATUS ZwDeleteFile(POBJECT_ATTRIBUTES ObjectAttributes) {
  HANDLE handle = nullptr;
  IO_STATUS_BLOCK ioStatus{};
  NTSTATUS status = ZwCreateFile(&handle, DELETE, ObjectAttributes, &ioStatus, nullptr, 0, FILE_SHARE_VALID_FLAGS,
                                 FILE_OPEN, FILE_DELETE_ON_CLOSE | FILE_OPEN_REPARSE_POINT, nullptr, 0);
  if (NT_SUCCESS(status)) ZwClose(handle);
  return status;
}

namespace {

bool Synchronous(const HostFile& file) {
  return file.options & (FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT);
}

// The offset of a read or write: the given one, or the file position of a synchronous handle.
NTSTATUS ResolveOffset(HostFile& file, PLARGE_INTEGER byteOffset, ULONG length, int64_t* offset) {
  bool usePosition = !byteOffset || (byteOffset->u.HighPart == -1 && byteOffset->u.LowPart == FILE_USE_FILE_POINTER_POSITION);
  if (usePosition) {
    if (!Synchronous(file)) return STATUS_INVALID_PARAMETER;
    *offset = file.position;
  } else {
    *offset = byteOffset->QuadPart;
  }
  if (*offset < 0) return STATUS_INVALID_PARAMETER;
  if ((file.options & FILE_NO_INTERMEDIATE_BUFFERING) &&
      (*offset % HOST_SECTOR_SIZE != 0 || length % HOST_SECTOR_SIZE != 0)) {
    return STATUS_INVALID_PARAMETER;
  }
  return STATUS_SUCCESS;
}

NTSTATUS Finish(PIO_STATUS_BLOCK ioStatus, NTSTATUS status, ULONG_PTR information = 0) {
  ioStatus->Status = status;
  ioStatus->Information = information;
  return status;
}

// A read or write of a device file; with an event or an APC routine on a handle without synchronous
// I/O it returns STATUS_PENDING while the request runs on, and tells its end through them.
NTSTATUS DeviceTransfer(PFILE_OBJECT device, ACCESS_MASK granted, bool write, HANDLE event, PIO_APC_ROUTINE apc,
                        PVOID apcContext, PIO_STATUS_BLOCK ioStatus, PVOID buffer, ULONG length, PLARGE_INTEGER offset,
                        PULONG key) {
  jov::kernel::RequestEnd end{ioStatus, nullptr, apc, apcContext};
  if (event) {
    PVOID object = nullptr;
    const NTSTATUS status = ObReferenceObjectByHandle(event, EVENT_MODIFY_STATE, ExEventObjectType, KernelMode, &object,
                                                      nullptr);
    if (!NT_SUCCESS(status)) return Finish(ioStatus, status);
    end.event = static_cast<PKEVENT>(object);
  }
  const NTSTATUS status =
      jov::kernel::DeviceReadWrite(device, granted, write, ioStatus, buffer, length, offset, key, &end);
  if (end.event) ObDereferenceObject(end.event);
  return status;
}

}  // namespace

NTSTATUS ZwReadFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                    PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer, ULONG Length, PLARGE_INTEGER ByteOffset, PULONG Key) {
  HostFileRef file(FileHandle);
  if (!NT_SUCCESS(file.status())) return Finish(IoStatusBlock, file.status());
  if (PFILE_OBJECT device = file.deviceFile()) {
    return DeviceTransfer(device, file.granted(), false, Event, ApcRoutine, ApcContext, IoStatusBlock, Buffer, Length,
                          ByteOffset, Key);
  }
  if (file->directory) return Finish(IoStatusBlock, STATUS_INVALID_DEVICE_REQUEST);
  if (!(file->access & (FILE_READ_DATA | FILE_EXECUTE))) return Finish(IoStatusBlock, STATUS_ACCESS_DENIED);
  std::lock_guard lock(file->mutex);
  int64_t offset = 0;
  NTSTATUS status = ResolveOffset(*file, ByteOffset, Length, &offset);
  if (NT_SUCCESS(status)) status = jov::kernel::CheckHostRangeAccess(&*file, offset, Length, false);
  if (!NT_SUCCESS(status)) return Finish(IoStatusBlock, status);
  ULONG done = 0;
  while (done < Length) {
    ssize_t n = pread(file->fd, static_cast<char*>(Buffer) + done, Length - done, offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Finish(IoStatusBlock, jov::kernel::StatusFromErrno(errno));
    if (n == 0) break;
    done += static_cast<ULONG>(n);
  }
  if (Synchronous(*file)) file->position = offset + done;
  if (done == 0 && Length > 0) return Finish(IoStatusBlock, STATUS_END_OF_FILE);
  return Finish(IoStatusBlock, STATUS_SUCCESS, done);
}

NTSTATUS ZwWriteFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                     PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer, ULONG Length, PLARGE_INTEGER ByteOffset,
                     PULONG Key) {
  HostFileRef file(FileHandle);
  if (!NT_SUCCESS(file.status())) return Finish(IoStatusBlock, file.status());
  if (PFILE_OBJECT device = file.deviceFile()) {
    return DeviceTransfer(device, file.granted(), true, Event, ApcRoutine, ApcContext, IoStatusBlock, Buffer, Length,
                          ByteOffset, Key);
  }
  if (file->directory) return Finish(IoStatusBlock, STATUS_INVALID_DEVICE_REQUEST);
  if (!(file->access & (FILE_WRITE_DATA | FILE_APPEND_DATA))) return Finish(IoStatusBlock, STATUS_ACCESS_DENIED);
  std::lock_guard lock(file->mutex);
  bool appendOnly = !(file->access & FILE_WRITE_DATA);
  bool toEnd = appendOnly || (ByteOffset && ByteOffset->u.HighPart == -1 && ByteOffset->u.LowPart == FILE_WRITE_TO_END_OF_FILE);
  int64_t offset = 0;
  if (toEnd) {
    struct stat st {};
    if (fstat(file->fd, &st) != 0) return Finish(IoStatusBlock, jov::kernel::StatusFromErrno(errno));
    offset = st.st_size;
  } else {
    NTSTATUS status = ResolveOffset(*file, ByteOffset, Length, &offset);
    if (!NT_SUCCESS(status)) return Finish(IoStatusBlock, status);
  }
  if (NTSTATUS status = jov::kernel::CheckHostRangeAccess(&*file, offset, Length, true); !NT_SUCCESS(status)) {
    return Finish(IoStatusBlock, status);
  }
  ULONG done = 0;
  while (done < Length) {
    // An append-only descriptor (O_APPEND) writes at the end whatever the offset says.
    ssize_t n = pwrite(file->fd, static_cast<const char*>(Buffer) + done, Length - done, offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Finish(IoStatusBlock, jov::kernel::StatusFromErrno(errno), done);
    done += static_cast<ULONG>(n);
  }
  if ((file->options & FILE_WRITE_THROUGH) && fdatasync(file->fd) != 0) {
    return Finish(IoStatusBlock, jov::kernel::StatusFromErrno(errno), done);
  }
  if (file->keepWriteTime) {
    const timespec times[2] = {{0, UTIME_OMIT}, file->keptWriteTime};
    futimens(file->fd, times);
  }
  if (Synchronous(*file)) file->position = offset + done;
  return Finish(IoStatusBlock, STATUS_SUCCESS, done);
}

NTSTATUS ZwFlushBuffersFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock) {
  HostFileRef file(FileHandle);
  if (!NT_SUCCESS(file.status())) return Finish(IoStatusBlock, file.status());
  if (PFILE_OBJECT device = file.deviceFile()) return jov::kernel::DeviceFlush(device, IoStatusBlock);
  return Finish(IoStatusBlock, fsync(file->fd) == 0 ? STATUS_SUCCESS : jov::kernel::StatusFromErrno(errno));
}

NTSTATUS ZwQueryInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation,
                                ULONG Length, FILE_INFORMATION_CLASS FileInformationClass) {
  HostFileRef file(FileHandle);
  if (!NT_SUCCESS(file.status())) return Finish(IoStatusBlock, file.status());
  if (PFILE_OBJECT device = file.deviceFile()) {
    return jov::kernel::DeviceFileInformation(device, false, IoStatusBlock, FileInformation, Length,
                                              FileInformationClass);
  }
  struct stat st {};
  if (fstat(file->fd, &st) != 0) return Finish(IoStatusBlock, jov::kernel::StatusFromErrno(errno));
  jov::kernel::HostDirEntry e;
  if (S_ISLNK(st.st_mode)) {
    jov::kernel::FillHostLinkEntry(AT_FDCWD, file->node->path.c_str(), st, &e);
  } else {
    jov::kernel::FillHostDirEntry(st, &e);
  }
  auto fill = [&](auto record) {
    if (Length < sizeof(record)) return Finish(IoStatusBlock, STATUS_INFO_LENGTH_MISMATCH);
    RtlCopyMemory(FileInformation, &record, sizeof(record));
    return Finish(IoStatusBlock, STATUS_SUCCESS, sizeof(record));
  };
  auto li = [](int64_t v) {
    LARGE_INTEGER l;
    l.QuadPart = v;
    return l;
  };
  switch (FileInformationClass) {
    case FileBasicInformation:
      return fill(FILE_BASIC_INFORMATION{li(e.creationTime), li(e.accessTime), li(e.writeTime), li(e.changeTime),
                                         e.attributes});
    case FileStandardInformation: {
      std::lock_guard lock(jov::kernel::Nodes().mutex);
      return fill(FILE_STANDARD_INFORMATION{li(e.allocation), li(e.size), static_cast<ULONG>(st.st_nlink),
                                            file->node->deletePending, file->directory});
    }
    case FileInternalInformation:
      return fill(FILE_INTERNAL_INFORMATION{li(static_cast<int64_t>(st.st_ino))});
    case FilePositionInformation: {
      std::lock_guard lock(file->mutex);
      return fill(FILE_POSITION_INFORMATION{li(file->position)});
    }
    case FileNetworkOpenInformation:
      return fill(FILE_NETWORK_OPEN_INFORMATION{li(e.creationTime), li(e.accessTime), li(e.writeTime),
                                                li(e.changeTime), li(e.allocation), li(e.size), e.attributes});
    default:
      return Finish(IoStatusBlock, STATUS_INVALID_INFO_CLASS);
  }
}

namespace {

NTSTATUS SetTimes(HostFile& file, const FILE_BASIC_INFORMATION& info) {
  // 0 keeps a time; -1 would stop its updates on the platform and keeps it here too.
  auto toTimespec = [](const LARGE_INTEGER& t) {
    timespec ts{0, UTIME_OMIT};
    if (t.QuadPart > 0) {
      int64_t unix100ns = t.QuadPart - jov::kUnixEpochAsFileTime;
      ts.tv_sec = unix100ns / jov::kTicksPerSecond;
      ts.tv_nsec = (unix100ns % jov::kTicksPerSecond) * 100;
      if (ts.tv_nsec < 0) {
        ts.tv_nsec += 1000000000;
        ts.tv_sec -= 1;
      }
    }
    return ts;
  };
  timespec times[2] = {toTimespec(info.LastAccessTime), toTimespec(info.LastWriteTime)};
  if (futimens(file.fd, times) != 0) return jov::kernel::StatusFromErrno(errno);
  // -1: the handle's later writes keep the last-write time it has now.
  if (info.LastWriteTime.QuadPart == -1) {
    struct stat st {};
    if (fstat(file.fd, &st) != 0) return jov::kernel::StatusFromErrno(errno);
    file.keepWriteTime = true;
    file.keptWriteTime = st.st_mtim;
  } else if (file.keepWriteTime && info.LastWriteTime.QuadPart > 0) {
    file.keptWriteTime = times[1];
  }
  return STATUS_SUCCESS;
}

NTSTATUS Rename(HostFile& file, const FILE_RENAME_INFORMATION& info, ULONG length) {
  if (info.RootDirectory) return STATUS_INVALID_PARAMETER;
  if (offsetof(FILE_RENAME_INFORMATION, FileName) + info.FileNameLength > length) return STATUS_INVALID_PARAMETER;
  std::u16string name(info.FileName, info.FileNameLength / sizeof(WCHAR));
  std::filesystem::path target;
  switch (jov::DosPathToHost(name, &target)) {
    case jov::DosPathResult::Ok:
      break;
    case jov::DosPathResult::InvalidName:
      return STATUS_OBJECT_NAME_INVALID;
    default:
      return STATUS_OBJECT_PATH_NOT_FOUND;
  }
  jov::kernel::NodeTable& table = jov::kernel::Nodes();
  std::lock_guard lock(table.mutex);
  struct stat st {};
  if (stat(target.c_str(), &st) == 0) {
    if (!info.ReplaceIfExists) return STATUS_OBJECT_NAME_COLLISION;
    if (S_ISDIR(st.st_mode)) return STATUS_ACCESS_DENIED;
    auto it = table.nodes.find({st.st_dev, st.st_ino});
    std::shared_ptr<HostNode> other = it == table.nodes.end() ? nullptr : it->second.lock();
    if (other && other != file.node && other->handles > 0) return STATUS_ACCESS_DENIED;  // an open file is not replaced
  } else if (errno != ENOENT) {
    return errno == ENOTDIR ? STATUS_OBJECT_PATH_NOT_FOUND : jov::kernel::StatusFromErrno(errno);
  }
  if (rename(file.node->path.c_str(), target.c_str()) != 0) {
    return errno == ENOENT ? STATUS_OBJECT_PATH_NOT_FOUND : jov::kernel::StatusFromErrno(errno);
  }
  file.node->path = target;
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS ZwSetInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation, ULONG Length,
                              FILE_INFORMATION_CLASS FileInformationClass) {
  HostFileRef file(FileHandle);
  if (!NT_SUCCESS(file.status())) return Finish(IoStatusBlock, file.status());
  if (PFILE_OBJECT device = file.deviceFile()) {
    // The right each class needs, as the I/O manager checks it before the file system sees the request.
    ACCESS_MASK needed = 0;
    switch (FileInformationClass) {
      case FileBasicInformation: needed = FILE_WRITE_ATTRIBUTES; break;
      case FileDispositionInformation:
      case FileRenameInformation: needed = DELETE; break;
      case FileAllocationInformation:
      case FileEndOfFileInformation: needed = FILE_WRITE_DATA; break;
      default: break;
    }
    if (needed && !(file.granted() & needed)) return Finish(IoStatusBlock, STATUS_ACCESS_DENIED);
    // A rename relative to an open directory: that handle's file object, held for the request.
    HANDLE root = nullptr;
    if ((FileInformationClass == FileRenameInformation || FileInformationClass == FileLinkInformation) &&
        FileInformation && Length >= offsetof(FILE_RENAME_INFORMATION, FileName)) {
      root = static_cast<FILE_RENAME_INFORMATION*>(FileInformation)->RootDirectory;
    }
    if (root) {
      HostFileRef related(root);
      if (!NT_SUCCESS(related.status())) return Finish(IoStatusBlock, related.status());
      if (!related.deviceFile()) return Finish(IoStatusBlock, STATUS_NOT_SAME_DEVICE);
      return jov::kernel::DeviceFileInformation(device, true, IoStatusBlock, FileInformation, Length,
                                                FileInformationClass, related.deviceFile());
    }
    return jov::kernel::DeviceFileInformation(device, true, IoStatusBlock, FileInformation, Length,
                                              FileInformationClass);
  }
  auto fits = [&](size_t size) { return Length >= size; };
  switch (FileInformationClass) {
    case FileBasicInformation:
      if (!fits(sizeof(FILE_BASIC_INFORMATION))) break;
      if (!(file->access & FILE_WRITE_ATTRIBUTES)) return Finish(IoStatusBlock, STATUS_ACCESS_DENIED);
      return Finish(IoStatusBlock, SetTimes(*file, *static_cast<FILE_BASIC_INFORMATION*>(FileInformation)));
    case FilePositionInformation: {
      if (!fits(sizeof(FILE_POSITION_INFORMATION))) break;
      int64_t position = static_cast<FILE_POSITION_INFORMATION*>(FileInformation)->CurrentByteOffset.QuadPart;
      if (position < 0 ||
          ((file->options & FILE_NO_INTERMEDIATE_BUFFERING) && position % HOST_SECTOR_SIZE != 0)) {
        return Finish(IoStatusBlock, STATUS_INVALID_PARAMETER);
      }
      std::lock_guard lock(file->mutex);
      file->position = position;
      return Finish(IoStatusBlock, STATUS_SUCCESS);
    }
    case FileEndOfFileInformation:
    case FileAllocationInformation: {
      if (!fits(sizeof(LARGE_INTEGER))) break;
      if (file->directory) return Finish(IoStatusBlock, STATUS_INVALID_PARAMETER);
      if (!(file->access & FILE_WRITE_DATA)) return Finish(IoStatusBlock, STATUS_ACCESS_DENIED);
      int64_t size = static_cast<LARGE_INTEGER*>(FileInformation)->QuadPart;
      if (size < 0) return Finish(IoStatusBlock, STATUS_INVALID_PARAMETER);
      struct stat st {};
      if (fstat(file->fd, &st) != 0) return Finish(IoStatusBlock, jov::kernel::StatusFromErrno(errno));
      // An allocation only cuts a file that is longer; the end of file sets its length either way.
      if (FileInformationClass == FileAllocationInformation && size >= st.st_size) {
        return Finish(IoStatusBlock, STATUS_SUCCESS);
      }
      return Finish(IoStatusBlock, ftruncate(file->fd, size) == 0 ? STATUS_SUCCESS : jov::kernel::StatusFromErrno(errno));
    }
    case FileDispositionInformation: {
      if (!fits(sizeof(FILE_DISPOSITION_INFORMATION))) break;
      if (!(file->access & DELETE)) return Finish(IoStatusBlock, STATUS_ACCESS_DENIED);
      bool deleteFile = static_cast<FILE_DISPOSITION_INFORMATION*>(FileInformation)->DeleteFile;
      if (deleteFile && file->directory && !jov::kernel::DirectoryIsEmpty(file->node->path)) {
        return Finish(IoStatusBlock, STATUS_DIRECTORY_NOT_EMPTY);
      }
      std::lock_guard lock(jov::kernel::Nodes().mutex);
      file->node->deletePending = deleteFile;
      return Finish(IoStatusBlock, STATUS_SUCCESS);
    }
    case FileRenameInformation:
      if (!fits(offsetof(FILE_RENAME_INFORMATION, FileName))) break;
      if (!(file->access & DELETE)) return Finish(IoStatusBlock, STATUS_ACCESS_DENIED);
      return Finish(IoStatusBlock, Rename(*file, *static_cast<FILE_RENAME_INFORMATION*>(FileInformation), Length));
    default:
      return Finish(IoStatusBlock, STATUS_INVALID_INFO_CLASS);
  }
  return Finish(IoStatusBlock, STATUS_INFO_LENGTH_MISMATCH);
}

NTSTATUS ZwQueryVolumeInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID FsInformation,
                                      ULONG Length, FS_INFORMATION_CLASS FsInformationClass) {
  HostFileRef file(FileHandle);
  if (!NT_SUCCESS(file.status())) return Finish(IoStatusBlock, file.status());
  if (PFILE_OBJECT device = file.deviceFile()) {
    return jov::kernel::DeviceVolumeInformation(device, false, IoStatusBlock, FsInformation, Length,
                                                FsInformationClass);
  }
  struct statvfs vfs {};
  struct stat st {};
  if (fstatvfs(file->fd, &vfs) != 0 || fstat(file->fd, &st) != 0) {
    return Finish(IoStatusBlock, jov::kernel::StatusFromErrno(errno));
  }
  constexpr ULONG kClusterBytes = 4096;
  auto units = [&](uint64_t blocks) {
    LARGE_INTEGER l;
    l.QuadPart = static_cast<int64_t>(blocks * vfs.f_frsize / kClusterBytes);
    return l;
  };
  auto fill = [&](const auto& record) {
    if (Length < sizeof(record)) return Finish(IoStatusBlock, STATUS_INFO_LENGTH_MISMATCH);
    RtlCopyMemory(FsInformation, &record, sizeof(record));
    return Finish(IoStatusBlock, STATUS_SUCCESS, sizeof(record));
  };
  constexpr ULONG kSectorsPerCluster = kClusterBytes / HOST_SECTOR_SIZE;
  switch (FsInformationClass) {
    case FileFsVolumeInformation: {
      FILE_FS_VOLUME_INFORMATION info{};
      info.VolumeSerialNumber = static_cast<ULONG>(st.st_dev);
      return fill(info);
    }
    case FileFsSizeInformation:
      return fill(FILE_FS_SIZE_INFORMATION{units(vfs.f_blocks), units(vfs.f_bavail), kSectorsPerCluster, HOST_SECTOR_SIZE});
    case FileFsFullSizeInformation:
      return fill(FILE_FS_FULL_SIZE_INFORMATION{units(vfs.f_blocks), units(vfs.f_bavail), units(vfs.f_bfree),
                                                kSectorsPerCluster, HOST_SECTOR_SIZE});
    case FileFsDeviceInformation:
      return fill(FILE_FS_DEVICE_INFORMATION{FILE_DEVICE_DISK, 0});
    case FileFsAttributeInformation: {
      // The host volume stands for the machine's NTFS system drive.
      constexpr std::u16string_view kName = u"NTFS";
      constexpr ULONG kFixed = offsetof(FILE_FS_ATTRIBUTE_INFORMATION, FileSystemName);
      if (Length < kFixed) return Finish(IoStatusBlock, STATUS_INFO_LENGTH_MISMATCH);
      auto* info = static_cast<PFILE_FS_ATTRIBUTE_INFORMATION>(FsInformation);
      info->FileSystemAttributes =
          FILE_CASE_SENSITIVE_SEARCH | FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK | FILE_PERSISTENT_ACLS | FILE_FILE_COMPRESSION |
          ((vfs.f_flag & ST_RDONLY) ? FILE_READ_ONLY_VOLUME : 0);
      info->MaximumComponentNameLength = 255;
      ULONG bytes = static_cast<ULONG>(kName.size() * sizeof(WCHAR));
      ULONG copied = std::min(bytes, Length - kFixed);
      info->FileSystemNameLength = copied;
      RtlCopyMemory(info->FileSystemName, kName.data(), copied);
      return Finish(IoStatusBlock, copied < bytes ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS, kFixed + copied);
    }
    default:
      return Finish(IoStatusBlock, STATUS_INVALID_INFO_CLASS);
  }
}

NTSTATUS ZwFsControlFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                         PIO_STATUS_BLOCK IoStatusBlock, ULONG FsControlCode, PVOID InputBuffer,
                         ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength) {
  HostFileRef file(FileHandle);
  if (!NT_SUCCESS(file.status())) return Finish(IoStatusBlock, file.status());
  if (PFILE_OBJECT device = file.deviceFile()) {
    return jov::kernel::DeviceControlFile(device, file.granted(), true, IoStatusBlock, FsControlCode, InputBuffer,
                                          InputBufferLength, OutputBuffer, OutputBufferLength);
  }
  if (FsControlCode == FSCTL_GET_REPARSE_POINT) {
    ULONG_PTR information = 0;
    const NTSTATUS status = jov::kernel::GetHostReparsePoint(*file, OutputBuffer, OutputBufferLength, &information);
    return Finish(IoStatusBlock, status, information);
  }
  if (FsControlCode != FSCTL_SET_COMPRESSION) return Finish(IoStatusBlock, STATUS_INVALID_DEVICE_REQUEST);
  if (!InputBuffer || InputBufferLength < sizeof(USHORT)) return Finish(IoStatusBlock, STATUS_INVALID_PARAMETER);
  USHORT format = *static_cast<USHORT*>(InputBuffer);
  // Compression is transparent to the callers; the host keeps every file uncompressed.
  return Finish(IoStatusBlock, format <= COMPRESSION_FORMAT_LZNT1 ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER);
}

NTSTATUS ZwDeviceIoControlFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                               PIO_STATUS_BLOCK IoStatusBlock, ULONG IoControlCode, PVOID InputBuffer,
                               ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength) {
  HostFileRef file(FileHandle);
  if (!NT_SUCCESS(file.status())) return Finish(IoStatusBlock, file.status());
  if (PFILE_OBJECT device = file.deviceFile()) {
    return jov::kernel::DeviceControlFile(device, file.granted(), false, IoStatusBlock, IoControlCode, InputBuffer,
                                          InputBufferLength, OutputBuffer, OutputBufferLength);
  }
  return Finish(IoStatusBlock, STATUS_INVALID_DEVICE_REQUEST);
}

NTSTATUS ZwSetVolumeInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID FsInformation,
                                    ULONG Length, FS_INFORMATION_CLASS FsInformationClass) {
  HostFileRef file(FileHandle);
  if (!NT_SUCCESS(file.status())) return Finish(IoStatusBlock, file.status());
  if (PFILE_OBJECT device = file.deviceFile()) {
    return jov::kernel::DeviceVolumeInformation(device, true, IoStatusBlock, FsInformation, Length,
                                                FsInformationClass);
  }
  return Finish(IoStatusBlock, STATUS_INVALID_DEVICE_REQUEST);
}

NTSTATUS ZwLockFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                    PIO_STATUS_BLOCK IoStatusBlock, PLARGE_INTEGER ByteOffset, PLARGE_INTEGER Length, ULONG Key,
                    BOOLEAN FailImmediately, BOOLEAN ExclusiveLock) {
  HostFileRef file(FileHandle);
  if (!NT_SUCCESS(file.status())) return Finish(IoStatusBlock, file.status());
  if (PFILE_OBJECT device = file.deviceFile()) {
    return jov::kernel::DeviceLockControl(device, file.granted(), IRP_MN_LOCK, IoStatusBlock, ByteOffset, Length, Key,
                                          FailImmediately, ExclusiveLock);
  }
  if (file->directory) return Finish(IoStatusBlock, STATUS_INVALID_DEVICE_REQUEST);
  if (!(file->access & (FILE_READ_DATA | FILE_WRITE_DATA))) return Finish(IoStatusBlock, STATUS_ACCESS_DENIED);
  if (!ByteOffset || !Length) return Finish(IoStatusBlock, STATUS_INVALID_PARAMETER);
  return Finish(IoStatusBlock, jov::kernel::LockHostRange(&*file, static_cast<uint64_t>(ByteOffset->QuadPart),
                                                         static_cast<uint64_t>(Length->QuadPart), Key,
                                                         FailImmediately, ExclusiveLock));
}

NTSTATUS ZwUnlockFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PLARGE_INTEGER ByteOffset,
                      PLARGE_INTEGER Length, ULONG Key) {
  HostFileRef file(FileHandle);
  if (!NT_SUCCESS(file.status())) return Finish(IoStatusBlock, file.status());
  if (PFILE_OBJECT device = file.deviceFile()) {
    return jov::kernel::DeviceLockControl(device, file.granted(), IRP_MN_UNLOCK_SINGLE, IoStatusBlock, ByteOffset,
                                          Length, Key, FALSE, FALSE);
  }
  if (file->directory) return Finish(IoStatusBlock, STATUS_INVALID_DEVICE_REQUEST);
  if (!ByteOffset || !Length) return Finish(IoStatusBlock, STATUS_INVALID_PARAMETER);
  return Finish(IoStatusBlock, jov::kernel::UnlockHostRange(&*file, static_cast<uint64_t>(ByteOffset->QuadPart),
                                                           static_cast<uint64_t>(Length->QuadPart), Key));
}
