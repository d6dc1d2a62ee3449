// A toy file system for the cache manager's tests and benchmark: one file whose "disc" is a local file.
//
// It does what a real file system does around the cache: an FCB with the common header, its main and
// paging-I/O resources and section object pointers; cached reads and writes through CcCopyRead and
// CcCopyWrite under the main resource; sizes told to the cache manager; paging reads and writes served
// from the disc file (clipped to the file size, like the product's driver) through its dispatch
// routines; and lazy-write callbacks that take the paging-I/O resource and set the top-level IRP.
// Paging writes can be made to fail or to wait at a gate, and each is recorded in a trace.
#pragma once

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/text.h"
#include "kernel/cc.h"
#include "kernel/kernel.h"

namespace toyfs {

struct PagingWrite {
  LONGLONG offset;
  ULONG length;
  bool byLazyWriter;   // the lazy-write callback held the file for this thread
  PIRP topLevel;       // the thread's top-level IRP during the write
  NTSTATUS status;
};

class ToyFs;

struct Fcb {
  FSRTL_COMMON_FCB_HEADER header{};
  ERESOURCE main{};
  ERESOURCE paging{};
  SECTION_OBJECT_POINTERS section{};
  ToyFs* fs = nullptr;
};

class ToyFs {
 public:
  explicit ToyFs(const std::filesystem::path& disc) {
    static std::atomic<int> serial{0};
    std::u16string name = u"\\FileSystem\\CcToyFs" + jov::Utf8ToUtf16(std::to_string(serial++));
    UNICODE_STRING driverName = jov::MakeUnicodeString(name);
    IoCreateDriver(&driverName, DriverEntry);
    driver_ = jov::kernel::FindDriver(name);
    fastIo_.SizeOfFastIoDispatch = sizeof(FAST_IO_DISPATCH);
    fastIo_.FastIoCheckIfPossible = CheckIfPossible;
    driver_->FastIoDispatch = &fastIo_;
    IoCreateDevice(driver_, sizeof(ToyFs*), nullptr, FILE_DEVICE_DISK_FILE_SYSTEM, 0, FALSE, &device_);
    *static_cast<ToyFs**>(device_->DeviceExtension) = this;
    fd_ = ::open(disc.c_str(), O_RDWR | O_CREAT, 0600);
    fcb_.fs = this;
    ExInitializeResourceLite(&fcb_.main);
    ExInitializeResourceLite(&fcb_.paging);
    fcb_.header.Resource = &fcb_.main;
    fcb_.header.PagingIoResource = &fcb_.paging;
    fcb_.header.IsFastIoPossible = FastIoIsPossible;
    fcb_.header.AllocationSize.QuadPart = 1ll << 40;
    callbacks_ = {AcquireForLazyWrite, ReleaseFromLazyWrite, AcquireForReadAhead, ReleaseFromReadAhead};
  }
  ~ToyFs() {
    jov::kernel::UnloadDriver(driver_);
    ExDeleteResourceLite(&fcb_.main);
    ExDeleteResourceLite(&fcb_.paging);
    ::close(fd_);
  }

  Fcb& fcb() { return fcb_; }
  PDEVICE_OBJECT device() { return device_; }
  int disc() const { return fd_; }
  LONGLONG FileSize() const { return fcb_.header.FileSize.QuadPart; }

  // A new open of the file (one reference; Close drops it after the cleanup).
  PFILE_OBJECT Open(ULONG flags = 0) {
    auto* fo = static_cast<PFILE_OBJECT>(jov::kernel::ObAllocateObject(IoFileObjectType, sizeof(FILE_OBJECT),
                                                                        jov::PoolTag("ToyF")));
    fo->Type = IO_TYPE_FILE;
    fo->DeviceObject = device_;
    fo->FsContext = &fcb_.header;
    fo->SectionObjectPointer = &fcb_.section;
    fo->Flags = flags | FO_CACHE_SUPPORTED;
    // The name belongs to the file object, which frees it at its close.
    static constexpr char16_t kName[] = u"\\toy.dat";
    fo->FileName.Buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, sizeof(kName), jov::PoolTag("ToyN")));
    std::memcpy(fo->FileName.Buffer, kName, sizeof(kName));
    fo->FileName.Length = sizeof(kName) - sizeof(char16_t);
    fo->FileName.MaximumLength = sizeof(kName);
    return fo;
  }
  // The cleanup of the handle, then the handle's reference.
  void Close(PFILE_OBJECT fo) {
    CcUninitializeCacheMap(fo, nullptr, nullptr);
    ObDereferenceObject(fo);
  }

  // A cached read as the file system's read path does it: FALSE when it would have to wait.
  bool Read(PFILE_OBJECT fo, LONGLONG offset, ULONG length, void* buffer, ULONG* got, bool wait = true) {
    *got = 0;
    if (!ExAcquireResourceSharedLite(&fcb_.main, wait)) return false;
    bool done = true;
    if (offset < FileSize()) {
      length = static_cast<ULONG>(std::min<LONGLONG>(length, FileSize() - offset));
      StartCaching(fo);
      LARGE_INTEGER at{.QuadPart = offset};
      IO_STATUS_BLOCK iosb{};
      done = CcCopyRead(fo, &at, length, wait, buffer, &iosb);
      if (done) *got = static_cast<ULONG>(iosb.Information);
    }
    ExReleaseResourceLite(&fcb_.main);
    return done;
  }

  // A cached write, moving the end of file and the valid data as needed.
  bool Write(PFILE_OBJECT fo, LONGLONG offset, ULONG length, const void* buffer, bool wait = true) {
    if (!CcCanIWrite(fo, length, wait, FALSE)) return false;
    if (!ExAcquireResourceExclusiveLite(&fcb_.main, wait)) return false;
    StartCaching(fo);
    const LONGLONG end = offset + length;
    const LARGE_INTEGER oldSize = fcb_.header.FileSize;
    if (end > oldSize.QuadPart) SetSizes(end, fcb_.header.ValidDataLength.QuadPart);
    LARGE_INTEGER at{.QuadPart = offset};
    bool done = CcCopyWrite(fo, &at, length, wait, const_cast<void*>(buffer));
    if (done && end > fcb_.header.ValidDataLength.QuadPart) fcb_.header.ValidDataLength.QuadPart = end;
    if (!done && end > oldSize.QuadPart) SetSizes(oldSize.QuadPart, fcb_.header.ValidDataLength.QuadPart);
    ExReleaseResourceLite(&fcb_.main);
    return done;
  }

  // A new end of file: the paging-I/O resource keeps the lazy writer out while the sizes change.
  void SetEndOfFile(LONGLONG size) {
    ExAcquireResourceExclusiveLite(&fcb_.main, TRUE);
    ExAcquireResourceExclusiveLite(&fcb_.paging, TRUE);
    SetSizes(size, std::min(fcb_.header.ValidDataLength.QuadPart, size));
    if (size < lseek(fd_, 0, SEEK_END)) (void)!ftruncate(fd_, size);
    ExReleaseResourceLite(&fcb_.paging);
    ExReleaseResourceLite(&fcb_.main);
  }

  NTSTATUS Flush() {
    ExAcquireResourceExclusiveLite(&fcb_.main, TRUE);
    IO_STATUS_BLOCK iosb{};
    CcFlushCache(&fcb_.section, nullptr, 0, &iosb);
    ExReleaseResourceLite(&fcb_.main);
    return iosb.Status;
  }

  // Flush, then purge with the lazy writer kept out: what a file system does before non-cached access.
  bool FlushAndPurge() {
    ExAcquireResourceExclusiveLite(&fcb_.main, TRUE);
    IO_STATUS_BLOCK iosb{};
    CcFlushCache(&fcb_.section, nullptr, 0, &iosb);
    ExAcquireResourceExclusiveLite(&fcb_.paging, TRUE);
    bool purged = NT_SUCCESS(iosb.Status) && CcPurgeCacheSection(&fcb_.section, nullptr, 0, FALSE);
    ExReleaseResourceLite(&fcb_.paging);
    ExReleaseResourceLite(&fcb_.main);
    return purged;
  }

  // The disc's bytes of [0, size), zeros where the disc file ends early.
  std::vector<UCHAR> DiscContents(LONGLONG size) const {
    std::vector<UCHAR> bytes(static_cast<size_t>(size), 0);
    (void)!pread(fd_, bytes.data(), bytes.size(), 0);
    return bytes;
  }

  std::vector<PagingWrite> Trace() {
    std::lock_guard lock(mutex_);
    return trace_;
  }
  void ClearTrace() {
    std::lock_guard lock(mutex_);
    trace_.clear();
  }

  // Paging writes fail with this status while failWrites is non-zero (counted down when positive).
  std::atomic<int> failWrites{0};
  NTSTATUS failStatus = STATUS_IO_DEVICE_ERROR;
  std::atomic<int> pagingReads{0};
  std::atomic<LONGLONG> failReadsFrom{-1};  // paging reads that reach this offset fail (-1: none)
  std::atomic<int> closes{0};
  std::atomic<int> lazyAcquires{0};
  std::atomic<bool> checkAnswer{true};  // what the fast-I/O check answers in questionable cases

  // Paging writes wait while the gate is closed.
  void CloseGate() {
    std::lock_guard lock(mutex_);
    gateOpen_ = false;
  }
  void OpenGate() {
    {
      std::lock_guard lock(mutex_);
      gateOpen_ = true;
    }
    gate_.notify_all();
  }
  // Waits until a paging write waits at the closed gate.
  void WaitForWriterAtGate() {
    std::unique_lock lock(mutex_);
    gate_.wait(lock, [&] { return atGate_ > 0; });
  }

 private:
  void StartCaching(PFILE_OBJECT fo) {
    if (fo->PrivateCacheMap) return;
    CC_FILE_SIZES sizes{fcb_.header.AllocationSize, fcb_.header.FileSize, fcb_.header.ValidDataLength};
    CcInitializeCacheMap(fo, &sizes, FALSE, &callbacks_, &fcb_);
  }

  void SetSizes(LONGLONG fileSize, LONGLONG validDataLength) {
    fcb_.header.FileSize.QuadPart = fileSize;
    fcb_.header.ValidDataLength.QuadPart = validDataLength;
    CC_FILE_SIZES sizes{fcb_.header.AllocationSize, fcb_.header.FileSize, fcb_.header.ValidDataLength};
    CcSetFileSizes(AnyCachedFileObject(), &sizes);
  }
  PFILE_OBJECT AnyCachedFileObject() {
    // CcSetFileSizes only looks at the section pointers, which every file object of the file shares.
    static thread_local FILE_OBJECT probe{};
    probe.SectionObjectPointer = &fcb_.section;
    return &probe;
  }

  static ToyFs* Of(PDEVICE_OBJECT device) { return *static_cast<ToyFs**>(device->DeviceExtension); }

  static NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp) {
    ToyFs* fs = Of(device);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status = STATUS_SUCCESS;
    ULONG_PTR information = 0;
    switch (stack->MajorFunction) {
      case IRP_MJ_READ:
      case IRP_MJ_WRITE:
        status = fs->PagingIo(stack, irp, &information);
        break;
      case IRP_MJ_CLOSE:
        ++fs->closes;
        break;
      default:
        break;
    }
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
  }

  NTSTATUS PagingIo(PIO_STACK_LOCATION stack, PIRP irp, ULONG_PTR* information) {
    const LONGLONG offset = stack->Parameters.Read.ByteOffset.QuadPart;
    auto* buffer = static_cast<UCHAR*>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority));
    const LONGLONG fileSize = FileSize();
    ULONG length = offset >= fileSize ? 0 : static_cast<ULONG>(std::min<LONGLONG>(stack->Parameters.Read.Length,
                                                                                     fileSize - offset));
    if (stack->MajorFunction == IRP_MJ_READ) {
      ++pagingReads;
      const LONGLONG failing = failReadsFrom.load();
      if (failing >= 0 && offset + static_cast<LONGLONG>(length) > failing) return STATUS_IO_DEVICE_ERROR;
      ssize_t got = length ? pread(fd_, buffer, length, offset) : 0;
      if (got < 0) return STATUS_IO_DEVICE_ERROR;
      *information = static_cast<ULONG_PTR>(got);
      return STATUS_SUCCESS;
    }
    std::unique_lock lock(mutex_);
    PagingWrite record{offset, length, lazyWriter_ == KeGetCurrentThread(), IoGetTopLevelIrp(), STATUS_SUCCESS};
    ++atGate_;
    gate_.notify_all();
    gate_.wait(lock, [&] { return gateOpen_; });
    --atGate_;
    int failing = failWrites.load();
    if (failing != 0) {
      if (failing > 0) --failWrites;
      record.status = failStatus;
    } else if (length && pwrite(fd_, buffer, length, offset) != static_cast<ssize_t>(length)) {
      record.status = STATUS_DISK_FULL;
    }
    trace_.push_back(record);
    *information = NT_SUCCESS(record.status) ? length : 0;
    return record.status;
  }

  static BOOLEAN AcquireForLazyWrite(PVOID context, BOOLEAN wait) {
    Fcb* fcb = static_cast<Fcb*>(context);
    if (!ExAcquireResourceSharedLite(&fcb->paging, wait)) return FALSE;
    ++fcb->fs->lazyAcquires;
    {
      std::lock_guard lock(fcb->fs->mutex_);
      fcb->fs->lazyWriter_ = KeGetCurrentThread();
    }
    IoSetTopLevelIrp(FSRTL_CACHE_TOP_LEVEL_IRP);
    return TRUE;
  }
  static void ReleaseFromLazyWrite(PVOID context) {
    Fcb* fcb = static_cast<Fcb*>(context);
    {
      std::lock_guard lock(fcb->fs->mutex_);
      fcb->fs->lazyWriter_ = nullptr;
    }
    ExReleaseResourceLite(&fcb->paging);
    IoSetTopLevelIrp(nullptr);
  }
  static BOOLEAN AcquireForReadAhead(PVOID context, BOOLEAN wait) { return TRUE; }
  static void ReleaseFromReadAhead(PVOID context) {}

  static BOOLEAN CheckIfPossible(PFILE_OBJECT fo, PLARGE_INTEGER, ULONG, BOOLEAN, ULONG, BOOLEAN, PIO_STATUS_BLOCK,
                                 PDEVICE_OBJECT device) {
    return Of(IoGetRelatedDeviceObject(fo))->checkAnswer.load();
  }

  static NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    for (auto& dispatch : driver->MajorFunction) dispatch = Dispatch;
    return STATUS_SUCCESS;
  }

  PDRIVER_OBJECT driver_ = nullptr;
  PDEVICE_OBJECT device_ = nullptr;
  FAST_IO_DISPATCH fastIo_{};
  CACHE_MANAGER_CALLBACKS callbacks_{};
  int fd_ = -1;
  Fcb fcb_;
  std::mutex mutex_;
  std::condition_variable gate_;
  bool gateOpen_ = true;
  int atGate_ = 0;
  PKTHREAD lazyWriter_ = nullptr;
  std::vector<PagingWrite> trace_;
};

}  // namespace toyfs
