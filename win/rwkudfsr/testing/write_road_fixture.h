// The driver's request entries on a mounted cartridge that this system formatted: the mount goes
// through the test file system of the mount fixtures, every other request on the volume to the driver's
// own entries (create, read, write, flush, cleanup, close, directory control) and its fast I/O, so that
// ZwCreateFile, ZwWriteFile and ZwReadFile on E:\ take the real road to the emulated unit. It brings the
// mount's stand-ins: include it in exactly one source of a test program.
#pragma once

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "dispatch/dispatch.h"
#include "drive/drive_command.h"
#include "drive/drive_medium.h"
#include "structures/file_alloc.h"
#include "testing/formatted_mount_fixture.h"

class WriteRoadFixture : public FormattedMountFixture {
 protected:
  void SetUp() override {
    FormattedMountFixture::SetUp();
    struct Entry {
      UCHAR major;
      PDRIVER_DISPATCH fsd;
      PYMFS_COMMON_ROUTINE common;
    };
    const Entry entries[] = {
        {IRP_MJ_CREATE, YmfsFsdCreate, YmfsCommonCreate},
        {IRP_MJ_CLOSE, YmfsFsdClose, nullptr},
        {IRP_MJ_READ, YmfsFsdRead, YmfsCommonRead},
        {IRP_MJ_WRITE, YmfsFsdWrite, YmfsCommonWrite},
        {IRP_MJ_FLUSH_BUFFERS, YmfsFsdFlushBuffers, YmfsCommonFlushBuffers},
        {IRP_MJ_CLEANUP, YmfsFsdCleanup, YmfsCommonCleanup},
        {IRP_MJ_DIRECTORY_CONTROL, YmfsFsdDirectoryControl, YmfsCommonDirectoryControl},
    };
    for (const Entry& e : entries) Serve(e.major, e.fsd, e.common);
    YmfsPostedClose = YmfsPostedCloseRequest;
    RtlZeroMemory(&fastIo_, sizeof(fastIo_));
    fastIo_.SizeOfFastIoDispatch = sizeof(fastIo_);
    fastIo_.FastIoRead = FsRtlCopyRead;
    fastIo_.FastIoWrite = YmfsFastIoWrite;
    fastIo_.AcquireForCcFlush = YmfsAcquireForCcFlush;
    fastIo_.ReleaseForCcFlush = YmfsReleaseForCcFlush;
    fs_->FastIoDispatch = &fastIo_;
    YmfsData.DiskFileSystemDeviceObject = control_;
    InitializeListHead(&YmfsData.AsyncCloseList);
    InitializeListHead(&YmfsData.DelayedCloseList);
    KeInitializeSpinLock(&YmfsData.DelayedCloseSpinLock);
    YmfsData.DelayedCloseWorkItem = IoAllocateWorkItem(control_);
    YmfsData.CacheManagerCallbacks.AcquireForLazyWrite = YmfsAcquireFcbForLazyWrite;
    YmfsData.CacheManagerCallbacks.ReleaseFromLazyWrite = YmfsReleaseFcbFromLazyWrite;
    YmfsData.CacheManagerCallbacks.AcquireForReadAhead = YmfsAcquireFcbForReadAhead;
    YmfsData.CacheManagerCallbacks.ReleaseFromReadAhead = YmfsReleaseFcbFromReadAhead;
  }
  void TearDown() override {
    for (HANDLE h : handles_) ZwClose(h);
    handles_.clear();
    // The volume's own handle too: the quiescence waits for the volume to have no open file.
    if (handle_) ZwClose(handle_);
    handle_ = nullptr;
    YmfsFspClose(nullptr);
    QuiesceVolume();
    FormattedMountFixture::TearDown();
    if (YmfsData.DelayedCloseWorkItem) IoFreeWorkItem(YmfsData.DelayedCloseWorkItem);
    YmfsData.DelayedCloseWorkItem = nullptr;
    YmfsData.DiskFileSystemDeviceObject = nullptr;
  }

  // The driver's entry (and the routine its worker runs) for one more kind of request.
  void Serve(UCHAR major, PDRIVER_DISPATCH fsd, PYMFS_COMMON_ROUTINE common) {
    fs_->MajorFunction[major] = fsd;
    if (common) YmfsCommonDispatch[major] = common;
  }

  // A cartridge this system formatted, in the drive and mounted by the first open: its volume, or null.
  PVCB MountFormatted() {
    formatted::Volume volume;
    MakeFormattedDrive(volume, Record(volume));
    return Open() == STATUS_SUCCESS ? MountedVcb() : nullptr;
  }

  // A create on the volume; the handle is closed at the end of the test unless the test closes it.
  NTSTATUS Create(const std::u16string& path, HANDLE* handle, ULONG disposition, ULONG options,
                  ACCESS_MASK access = GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE, LONGLONG allocation = 0,
                  ULONG attributes = FILE_ATTRIBUTE_NORMAL) {
    std::u16string full = u"\\??\\E:" + path;
    UNICODE_STRING name = jov::MakeUnicodeString(full);
    OBJECT_ATTRIBUTES objectAttributes;
    InitializeObjectAttributes(&objectAttributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    IO_STATUS_BLOCK iosb{};
    LARGE_INTEGER size;
    size.QuadPart = allocation;
    *handle = nullptr;
    const NTSTATUS status =
        ZwCreateFile(handle, access, &objectAttributes, &iosb, allocation ? &size : nullptr, attributes,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (NT_SUCCESS(status)) handles_.push_back(*handle);
    return status;
  }
  void Close(HANDLE handle) {
    std::erase(handles_, handle);
    ZwClose(handle);
  }

  // The FCB and file object behind a handle.
  PFILE_OBJECT FileObjectOf(HANDLE handle) {
    PFILE_OBJECT object = nullptr;
    EXPECT_EQ(ObReferenceObjectByHandle(handle, 0, nullptr, KernelMode, reinterpret_cast<PVOID*>(&object), nullptr),
              STATUS_SUCCESS);
    if (object) ObDereferenceObject(object);
    return object;
  }
  PFCB FcbOf(HANDLE handle) { return static_cast<PFCB>(FileObjectOf(handle)->FsContext); }

  // Lays Blocks blocks of the writer's extent behind the file's allocation, on the last written disc
  // where the writer would: the first lay at the track's next writable address, each further one behind
  // the one before, whole RUBs apart. A write-once disc takes the data in the order of the lays.
  NTSTATUS Lay(HANDLE handle, ULONG Blocks) {
    PFILE_OBJECT object = FileObjectOf(handle);
    PFCB fcb = static_cast<PFCB>(object->FsContext);
    auto ccb = static_cast<PCCB>(object->FsContext2);
    if (!nextBlock_) {
      IRP_CONTEXT context{};
      context.NodeTypeCode = YMFS_NTC_IRP_CONTEXT;
      context.IrpContextFlags = IRP_CONTEXT_FLAG_WAIT;
      ULONG nwa = 0, trackSize = 0;
      IO_STATUS_BLOCK iosb{};
      const NTSTATUS status = YmfsrReadTrackInfomation(&context, fcb->Vcb->TargetDeviceObject, 1, fcb->Vcb,
                                                       LAST_WRITTEN_SLOT, &nwa, nullptr, &trackSize, nullptr, &iosb,
                                                       FALSE, nullptr, FALSE);
      if (!NT_SUCCESS(status)) return status;
      firstBlock_ = nextBlock_ = (nwa - YMFS_WRITER_BLOCK_BASE + 31) / 32 * 32;
    }
    ccb->CcbFlags |= CCB_FLAG_WRITER_ALLOCATION;
    fcb->FcbState |= FCB_STATE_WRITER_ALLOCATION;
    RWKFS_FILE_ALLOCATION_LIST request{1, {{fcb->Vcb->LastWrittenSlot, nextBlock_, Blocks}}};
    const ULONG laid = nextBlock_;
    nextBlock_ += (Blocks + 31) / 32 * 32;
    {
      // The laid range is reserved on the disc, so that its data may reach it in any order (the lazy
      // writer does not keep the order in which files were written).
      IRP_CONTEXT reserve{};
      reserve.NodeTypeCode = YMFS_NTC_IRP_CONTEXT;
      reserve.Vcb = fcb->Vcb;
      reserve.IrpContextFlags = IRP_CONTEXT_FLAG_WAIT;
      const NTSTATUS status = RwkfsReserveWrite(&reserve, fcb->Vcb, LbaOfBlock(laid), (Blocks + 31) / 32 * 32);
      if (!NT_SUCCESS(status)) return status;
    }
    IRP_CONTEXT context{};
    context.NodeTypeCode = YMFS_NTC_IRP_CONTEXT;
    context.Vcb = fcb->Vcb;
    context.IrpContextFlags = IRP_CONTEXT_FLAG_WAIT;
    return jov::SehTry(
        [&] {
          YmfsAcquireExclusiveFcb(&context, fcb);
          jov::TerminationHandler release([&] { ExReleaseResourceLite(fcb->Header.Resource); });
          YmfsAddFileAllocationManual(&context, fcb, ccb, object, &request);
          return STATUS_SUCCESS;
        },
        [](PEXCEPTION_POINTERS) { return EXCEPTION_EXECUTE_HANDLER; }, [](NTSTATUS code) { return code; });
  }

  // Brings the volume metadata to the disc and closes it, as the cleaner does once the volume is idle.
  NTSTATUS FlushVolumeMetadata(PVCB vcb) {
    IRP_CONTEXT context{};
    context.NodeTypeCode = YMFS_NTC_IRP_CONTEXT;
    context.Vcb = vcb;
    context.MajorFunction = IRP_MJ_FILE_SYSTEM_CONTROL;
    context.IrpContextFlags = IRP_CONTEXT_FLAG_WAIT;
    ExAcquireResourceExclusiveLite(&vcb->VcbResource, TRUE);
    ExAcquireResourceExclusiveLite(YmfsMetadataResource(vcb), TRUE);
    const NTSTATUS status = RwkfsrFlushVolumeMetadata(&context, vcb, FALSE);
    ExReleaseResourceLite(YmfsMetadataResource(vcb));
    ExReleaseResourceLite(&vcb->VcbResource);
    return status;
  }
  // Closes every handle, takes the volume away as a dismount does and mounts the cartridge again; the
  // new volume, or null.
  PVCB Remount() {
    for (HANDLE h : handles_) ZwClose(h);
    handles_.clear();
    if (handle_) ZwClose(handle_);
    handle_ = nullptr;
    QuiesceVolume();
    RemoveVolume();
    if (Open() != STATUS_SUCCESS) return nullptr;
    return MountedVcb();
  }

  // Before the volume is taken away: the volume cleaner stopped (its timer and DPC cancelled, a run in
  // flight finished under the global resource, the runs queued before the cancel done as the driver's
  // unload waits for them, and the timer cancelled again, since such a run arms it again; so that no
  // run comes after the fixture deleted the global resource, nor re-arms the timer of a deleted volume),
  // and nothing left open on it. The lazy writer may still hold a written file's stream, whose last
  // close comes when it is done with it (bounded: a leak is left to the removal to report).
  void QuiesceVolume() {
    PVCB vcb = MountedVcb();
    if (!vcb) return;
    const auto stopCleaner = [vcb] {
      ExAcquireResourceExclusiveLite(&YmfsData.GlobalResource, TRUE);
      KeCancelTimer(&vcb->CleanerTimer);
      KeRemoveQueueDpc(&vcb->CleanerDpc);
      ExReleaseResourceLite(&YmfsData.GlobalResource);
    };
    stopCleaner();
    YmfsWaitForCleanWork();
    stopCleaner();
    for (int wait = 0; wait < 5000; ++wait) {
      CcWaitForCurrentLazyWriterActivity();
      YmfsFspClose(nullptr);
      if (vcb->OpenFileCount == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // A handle's close can return before its file object's last close: when the lazy writer had taken up
  // a written file's cache, the cache lets the file object go at the end of the writer's pass, and the
  // last close runs then, on the writer's thread or queued to the close worker. Waits for a whole pass
  // of the writer and for the close worker.
  void WaitForClosesInFlight() {
    jov::kernel::CcRunLazyWriterPass();
    for (;;) {
      KIRQL irql;
      KeAcquireSpinLock(&YmfsData.DelayedCloseSpinLock, &irql);
      const bool closing = YmfsData.YmfsDataFlags & YMFS_DATA_FLAG_CLOSE_WORKER_ACTIVE;
      KeReleaseSpinLock(&YmfsData.DelayedCloseSpinLock, irql);
      if (!closing) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  NTSTATUS Write(HANDLE handle, const Bytes& data, LONGLONG offset, ULONG_PTR* written = nullptr) {
    IO_STATUS_BLOCK iosb{};
    LARGE_INTEGER at;
    at.QuadPart = offset;
    NTSTATUS status = ZwWriteFile(handle, nullptr, nullptr, nullptr, &iosb, const_cast<uint8_t*>(data.data()),
                                  static_cast<ULONG>(data.size()), &at, nullptr);
    if (written) *written = iosb.Information;
    return status;
  }
  NTSTATUS Read(HANDLE handle, Bytes* data, LONGLONG offset) {
    IO_STATUS_BLOCK iosb{};
    LARGE_INTEGER at;
    at.QuadPart = offset;
    NTSTATUS status = ZwReadFile(handle, nullptr, nullptr, nullptr, &iosb, data->data(),
                                 static_cast<ULONG>(data->size()), &at, nullptr);
    data->resize(NT_SUCCESS(status) ? iosb.Information : 0);
    return status;
  }
  NTSTATUS Flush(HANDLE handle) {
    IO_STATUS_BLOCK iosb{};
    return ZwFlushBuffersFile(handle, &iosb);
  }

  // Sectors of the current cartridge's disc in a slot as its image holds them (never written: zeros).
  Bytes DiscSectors(uint32_t slot, uint32_t lba, uint32_t count) const {
    char name[16];
    std::snprintf(name, sizeof(name), "disc-%02u.img", slot);
    std::ifstream image(jov::emu::CartridgePath("f" + std::to_string(made_ - 1)) / name, std::ios::binary);
    Bytes bytes(size_t{count} * 2048, 0);
    image.seekg(std::streamoff{lba} * 2048);
    image.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
  }
  // The disc sector where a laid block offset lies.
  static uint32_t LbaOfBlock(ULONG BlockOffset) { return BlockOffset + YMFS_WRITER_BLOCK_BASE; }

  static Bytes Pattern(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 11));
    return bytes;
  }

  // Places (block offsets) of the first laid extent and of the next; 0 before the first lay.
  ULONG firstBlock_ = 0;
  ULONG nextBlock_ = 0;
  FAST_IO_DISPATCH fastIo_{};
  std::vector<HANDLE> handles_;
};
