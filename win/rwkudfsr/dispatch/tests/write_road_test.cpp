// The write road through the driver's entries on a mounted formatted cartridge: new directories and
// files through create, their data written cached and not into laid-out extents and read back from the
// disc, flushes, and the cleanup that leaves the metadata open and the cleaner armed; MDL writes into
// the cache's pages; the refusals of creation and writing.
#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "kernel/zw_notify.h"
#include "structures/alloc_type.h"
#include "testing/sent_request.h"
#include "testing/write_road_fixture.h"
#include "volume/volume_writers.h"

namespace {

// The writer lays and writes whole RUBs (32 sectors); only the part that reaches the end of a file's
// last RUB may stop short of it. A file of one RUB holds up to 64 KiB; its last sector may be partial.
constexpr ULONG kRubBlocks = 32;
constexpr size_t kRubBytes = 65536;
constexpr size_t kShortOfARub = kRubBytes - 1096;  // ends inside the RUB's last sector

class WriteRoadTest : public WriteRoadFixture {
 protected:
  void SetUp() override {
    WriteRoadFixture::SetUp();
    vcb_ = MountFormatted();
    ASSERT_NE(vcb_, nullptr);
    ASSERT_EQ(vcb_->MountInfo.WriteProtectReasonFlags, 0u);
  }

  // A new file with Blocks of laid-out extent.
  HANDLE NewFile(const std::u16string& path, ULONG blocks, ULONG options = FILE_NON_DIRECTORY_FILE) {
    HANDLE handle = nullptr;
    EXPECT_EQ(Create(path, &handle, FILE_CREATE, options), STATUS_SUCCESS) << jov::Utf16ToUtf8(path);
    if (handle && blocks) EXPECT_EQ(Lay(handle, blocks), STATUS_SUCCESS);
    return handle;
  }

  Bytes ReadBack(const std::u16string& path, size_t size, ULONG options = FILE_NO_INTERMEDIATE_BUFFERING) {
    HANDLE handle = nullptr;
    EXPECT_EQ(Create(path, &handle, FILE_OPEN, FILE_NON_DIRECTORY_FILE | options, GENERIC_READ | SYNCHRONIZE),
              STATUS_SUCCESS);
    Bytes data(size);
    EXPECT_EQ(Read(handle, &data, 0), STATUS_SUCCESS);
    Close(handle);
    return data;
  }

  PVCB vcb_ = nullptr;
};

// A directory and a file in it: the entries exist in memory with their dirty marks, the data written
// through the cache reach the disc at cleanup and read back without the cache, and the cleanup opened
// the volume metadata and armed the cleaner.
TEST_F(WriteRoadTest, NewTreeWrittenCachedReadsBackFromTheDisc) {
  HANDLE dir = nullptr;
  ASSERT_EQ(Create(u"\\docs", &dir, FILE_CREATE, FILE_DIRECTORY_FILE), STATUS_SUCCESS);
  PFCB dcb = FcbOf(dir);
  EXPECT_TRUE(YmfsIsDirectory(dcb));
  EXPECT_TRUE(dcb->FcbState & FCB_STATE_NEW_FID);
  EXPECT_TRUE(vcb_->RootDcb->FcbState & FCB_STATE_DIR_ENTRIES_DIRTY);
  const ULONG dirs = vcb_->DirCounts, files = vcb_->FileCounts;

  HANDLE file = NewFile(u"\\docs\\a.bin", kRubBlocks);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(vcb_->FileCounts, files + 1);
  EXPECT_EQ(vcb_->DirCounts, dirs);
  const Bytes data = Pattern(kShortOfARub, 3);
  EXPECT_EQ(Write(file, data, 0), STATUS_SUCCESS);
  PFCB fcb = FcbOf(file);
  EXPECT_EQ(fcb->Header.FileSize.QuadPart, LONGLONG{kShortOfARub});
  EXPECT_TRUE(fcb->FcbState & FCB_STATE_ENTRY_CHANGED);
  Close(file);
  Close(dir);
  // The first data write took the volume's eject lock; the cleanup opened the integrity descriptor.
  EXPECT_TRUE(vcb_->VcbState & VCB_STATE_FLAG_LVID_OPEN) << "the cleanup opened the metadata";
  EXPECT_TRUE(vcb_->CleanerArmed);
  EXPECT_EQ(ReadBack(u"\\docs\\a.bin", kShortOfARub), data);

  // The same name cannot be created again; opening it finds it.
  HANDLE again = nullptr;
  EXPECT_EQ(Create(u"\\DOCS\\A.BIN", &again, FILE_CREATE, FILE_NON_DIRECTORY_FILE), STATUS_OBJECT_NAME_COLLISION);
}

// A write that extends a file through the cache tells the directory's size watchers at once when the file
// is written through (its data and size are on the disc, as after a non-cached write); a plain cached
// write leaves them in the cache and tells nobody yet.
TEST_F(WriteRoadTest, AnExtendingWriteThroughIsReportedAtOnce) {
  struct Case {
    const char16_t* path;
    ULONG options;
    bool reported;
  };
  const Case cases[] = {
      {u"\\cached.bin", FILE_NON_DIRECTORY_FILE, false},
      {u"\\through.bin", FILE_NON_DIRECTORY_FILE | FILE_WRITE_THROUGH, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(jov::Utf16ToUtf8(c.path));
    constexpr ULONG kRubs = 12;
    HANDLE file = NewFile(c.path, kRubs * kRubBlocks, c.options);
    ASSERT_NE(file, nullptr);
    const Bytes rub = Pattern(kRubBytes, 5);
    HANDLE root = nullptr;
    ASSERT_EQ(Create(u"\\", &root, FILE_OPEN, FILE_DIRECTORY_FILE, FILE_LIST_DIRECTORY | SYNCHRONIZE), STATUS_SUCCESS);
    alignas(8) UCHAR records[512] = {};
    IO_STATUS_BLOCK iosb{};
    std::atomic<NTSTATUS> status{STATUS_PENDING};
    std::thread waiter([&] {
      status = ZwNotifyChangeDirectoryFile(root, nullptr, nullptr, nullptr, &iosb, records, sizeof records,
                                           FILE_NOTIFY_CHANGE_SIZE, FALSE);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Each write extends the file by a RUB; the waiter's request may reach the driver after the first ones.
    for (LONGLONG at = 0; at < LONGLONG{kRubs * kRubBytes} && status == STATUS_PENDING; at += kRubBytes) {
      const NTSTATUS written = Write(file, rub, at);
      EXPECT_EQ(written, STATUS_SUCCESS);
      if (written != STATUS_SUCCESS) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(status != STATUS_PENDING, c.reported);
    Close(root);
    waiter.join();
    if (c.reported) {
      ASSERT_EQ(status, STATUS_SUCCESS);
      auto* record = reinterpret_cast<FILE_NOTIFY_INFORMATION*>(records);
      EXPECT_EQ(record->Action, FILE_ACTION_MODIFIED);
      EXPECT_EQ(std::u16string(record->FileName, record->FileNameLength / sizeof(WCHAR)), c.path + 1);
    }
    Close(file);
  }
}

// An MDL write: the driver lends the cache's pages of the range, the caller fills them and gives them
// back with IRP_MN_COMPLETE_MDL; the file grows by the range and its data reach the disc at cleanup.
TEST_F(WriteRoadTest, MdlWriteFillsTheCachePagesTheDriverLends) {
  HANDLE file = NewFile(u"\\mdl.bin", kRubBlocks);
  ASSERT_NE(file, nullptr);
  const Bytes data = Pattern(kShortOfARub, 6);
  PFILE_OBJECT fileObject = FileObjectOf(file);

  SentRequest prepare(fileObject, IRP_MJ_WRITE, IRP_MN_MDL);
  prepare.Next()->Parameters.Write.Length = static_cast<ULONG>(data.size());
  prepare.Next()->Parameters.Write.ByteOffset.QuadPart = 0;
  ASSERT_EQ(prepare.Send(), STATUS_SUCCESS);
  EXPECT_EQ(prepare.information, data.size());
  PMDL chain = prepare.irp->MdlAddress;
  ASSERT_NE(chain, nullptr);
  size_t at = 0;
  for (PMDL mdl = chain; mdl; mdl = mdl->Next) {
    auto* pages = static_cast<UCHAR*>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
    const size_t n = std::min<size_t>(MmGetMdlByteCount(mdl), data.size() - at);
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), n, pages);
    at += n;
  }
  EXPECT_EQ(at, data.size());
  prepare.irp->MdlAddress = nullptr;

  SentRequest complete(fileObject, IRP_MJ_WRITE, IRP_MN_COMPLETE_MDL);
  complete.irp->MdlAddress = chain;
  complete.Next()->Parameters.Write.ByteOffset.QuadPart = 0;
  EXPECT_EQ(complete.Send(), STATUS_SUCCESS);
  EXPECT_EQ(complete.irp->MdlAddress, nullptr) << "given back to the cache";
  EXPECT_EQ(FcbOf(file)->Header.FileSize.QuadPart, LONGLONG{kShortOfARub});
  Close(file);
  EXPECT_EQ(ReadBack(u"\\mdl.bin", kShortOfARub), data);
}

// A non-cached write that ends inside a sector sends whole sectors, the tail of the last one zero-filled
// on the disc, and reports the bytes asked for; the file reads back as written.
TEST_F(WriteRoadTest, NonCachedWriteOfAPartialSector) {
  HANDLE file = NewFile(u"\\n.bin", kRubBlocks, FILE_NON_DIRECTORY_FILE | FILE_NO_INTERMEDIATE_BUFFERING);
  ASSERT_NE(file, nullptr);
  const Bytes data = Pattern(kShortOfARub, 9);
  ULONG_PTR written = 0;
  EXPECT_EQ(Write(file, data, 0, &written), STATUS_SUCCESS);
  EXPECT_EQ(written, kShortOfARub);
  PFCB fcb = FcbOf(file);
  EXPECT_EQ(fcb->Header.FileSize.QuadPart, LONGLONG{kShortOfARub});
  EXPECT_EQ(fcb->ValidDataToDisk, kRubBytes);
  // Misaligned: refused before the size changes.
  EXPECT_EQ(Write(file, Pattern(2048, 1), 1000), STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(fcb->Header.FileSize.QuadPart, LONGLONG{kShortOfARub});
  Close(file);
  EXPECT_EQ(ReadBack(u"\\n.bin", kShortOfARub), data);
  // The last sector as the disc holds it: the data, then zeros.
  const size_t tail = kShortOfARub % 2048;
  const Bytes last = DiscSectors(vcb_->LastWrittenSlot, LbaOfBlock(firstBlock_) + kRubBlocks - 1, 1);
  EXPECT_TRUE(std::equal(last.begin(), last.begin() + tail, data.end() - tail));
  EXPECT_EQ(std::count(last.begin() + tail, last.end(), 0), 2048 - tail);
}

// A verify while a file's data wait in the cache: when the cartridge in the drive is still the volume's,
// the data are written before the cache is purged; when another cartridge is in, nothing of the old
// volume's cache reaches it.
TEST_F(WriteRoadTest, AVerifyWritesTheCachedDataOnlyToItsOwnMedium) {
  // The open files' data sections, which the system gives every cached file and this machine's cache
  // manager leaves unset: the purges act on files that have one.
  static int section = 0;
  auto verify = [&] {
    for (HANDLE handle : handles_) FcbOf(handle)->NonPaged->SectionObjectPointers.DataSectionObject = &section;
    jov::TerminationHandler noSection([&] {
      for (HANDLE handle : handles_) FcbOf(handle)->NonPaged->SectionObjectPointers.DataSectionObject = nullptr;
    });
    KIRQL irql;
    IoAcquireVpbSpinLock(&irql);
    target_->Flags |= DO_VERIFY_VOLUME;
    IoReleaseVpbSpinLock(irql);
    return IoVerifyVolume(target_, FALSE);
  };
  const Bytes data = Pattern(kRubBytes, 29);
  HANDLE kept = NewFile(u"\\kept.bin", kRubBlocks);
  ASSERT_NE(kept, nullptr);
  ASSERT_EQ(Write(kept, data, 0), STATUS_SUCCESS);
  drive_->ClearJournal();
  EXPECT_EQ(verify(), STATUS_SUCCESS);
  EXPECT_TRUE(MediumWritten()) << "the cached data were dropped";

  HANDLE lost = NewFile(u"\\lost.bin", kRubBlocks);
  ASSERT_NE(lost, nullptr);
  ASSERT_EQ(Write(lost, Pattern(kRubBytes, 31), 0), STATUS_SUCCESS);
  jov::emu::Cartridge::Create(jov::emu::CartridgePath("other"), *jov::emu::FindMedium(0xF1), "SN-other");
  jov::emu::Cartridge(jov::emu::CartridgePath("other")).SetWriteProtect(true);
  ASSERT_TRUE(drive_->EjectCartridge(true));
  drive_->InsertCartridge("other");
  const uint8_t ready[12] = {};
  drive_->Execute({ready});  // the load's medium-changed attention, as the host's first request meets it
  drive_->ClearJournal();
  const PDEVICE_OBJECT old = target_->Vpb->DeviceObject;
  EXPECT_EQ(verify(), STATUS_WRONG_VOLUME);
  EXPECT_NE(target_->Vpb->DeviceObject, old) << "the other cartridge mounted afresh";
  EXPECT_FALSE(MediumWritten());
}

// A tree written cached and not, closed and brought to the disc: after a dismount and a new mount of
// the cartridge its names, sizes and bytes are found as written.
TEST_F(WriteRoadTest, TreeFoundOnTheDiscAfterRemount) {
  HANDLE dir = nullptr;
  ASSERT_EQ(Create(u"\\docs", &dir, FILE_CREATE, FILE_DIRECTORY_FILE), STATUS_SUCCESS);
  ASSERT_EQ(Create(u"\\docs\\empty", &dir, FILE_CREATE, FILE_DIRECTORY_FILE), STATUS_SUCCESS);
  const Bytes cached = Pattern(kShortOfARub, 5), direct = Pattern(kRubBytes + kShortOfARub, 7);
  HANDLE a = NewFile(u"\\docs\\a.bin", kRubBlocks);
  ASSERT_EQ(Write(a, cached, 0), STATUS_SUCCESS);
  Close(a);
  HANDLE b = NewFile(u"\\b.bin", 2 * kRubBlocks, FILE_NON_DIRECTORY_FILE | FILE_NO_INTERMEDIATE_BUFFERING);
  ASSERT_EQ(Write(b, direct, 0), STATUS_SUCCESS);
  Close(b);
  ASSERT_EQ(FlushVolumeMetadata(vcb_), STATUS_SUCCESS);
  EXPECT_FALSE(vcb_->VcbState & (VCB_STATE_FLAG_VOLUME_DIRTY | VCB_STATE_FLAG_LVID_OPEN));

  vcb_ = Remount();
  ASSERT_NE(vcb_, nullptr);
  EXPECT_EQ(Info(vcb_), "(00000000, 00000000, 0)");
  EXPECT_EQ(ReadBack(u"\\docs\\a.bin", cached.size() + 1), cached);
  EXPECT_EQ(ReadBack(u"\\b.bin", direct.size() + 1), direct);
  HANDLE found = nullptr;
  EXPECT_EQ(Create(u"\\docs\\empty", &found, FILE_OPEN, FILE_DIRECTORY_FILE, GENERIC_READ | SYNCHRONIZE),
            STATUS_SUCCESS);
}

// Writes are refused past the laid-out allocation, and once the volume may no longer be written.
TEST_F(WriteRoadTest, WriteRefusals) {
  HANDLE file = NewFile(u"\\w.bin", kRubBlocks);
  ASSERT_NE(file, nullptr);
  PFCB fcb = FcbOf(file);
  const LONGLONG allocation = fcb->Header.AllocationSize.QuadPart;
  ASSERT_GT(allocation, 0);
  EXPECT_EQ(Write(file, Pattern(kShortOfARub, 1), allocation), STATUS_ACCESS_DENIED);
  EXPECT_EQ(fcb->Header.FileSize.QuadPart, 0);
  EXPECT_EQ(Write(file, Bytes{}, 0), STATUS_SUCCESS);
  // Protection from change after the open stops the handle.
  vcb_->MountInfo.WriteProtectReasonFlags |= 0x00100000;
  EXPECT_EQ(Write(file, Pattern(kShortOfARub, 1), 0), STATUS_MEDIA_WRITE_PROTECTED);
  vcb_->MountInfo.WriteProtectReasonFlags &= ~0x00100000u;
  EXPECT_EQ(Write(file, Pattern(kShortOfARub, 1), 0), STATUS_SUCCESS);
}

struct Refusal {
  const char* name;
  std::u16string path;
  ULONG options;
  LONGLONG allocation;
  ULONG attributes;
  ULONG reasons;
  NTSTATUS status;
};

// Creations that are refused leave no entry behind.
TEST_F(WriteRoadTest, CreationRefusals) {
  const Refusal cases[] = {
      {"name too long", u"\\" + std::u16string(128, u'n'), FILE_NON_DIRECTORY_FILE, 0, 0, 0, STATUS_OBJECT_NAME_INVALID},
      {"reserved name", u"\\System Volume Information", FILE_DIRECTORY_FILE, 0, 0, 0, STATUS_OBJECT_NAME_INVALID},
      {"proxy by another process", u"\\$$", FILE_NON_DIRECTORY_FILE, 0, 0, 0, STATUS_ACCESS_DENIED},
      {"allocation size", u"\\alloc.bin", FILE_NON_DIRECTORY_FILE, 1, 0, 0, STATUS_ACCESS_DENIED},
      {"delete-on-close read-only", u"\\ro.bin", FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE, 0,
       FILE_ATTRIBUTE_READONLY, 0, STATUS_CANNOT_DELETE},
      {"restricted by the driver", u"\\wp.bin", FILE_NON_DIRECTORY_FILE, 0, 0, 0x80000, STATUS_ACCESS_DENIED},
      {"worn out, directory", u"\\wp", FILE_DIRECTORY_FILE, 0, 0, 0x800, STATUS_ACCESS_DENIED},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    const ULONG files = vcb_->FileCounts, dirs = vcb_->DirCounts;
    vcb_->MountInfo.WriteProtectReasonFlags = c.reasons;
    HANDLE handle = nullptr;
    EXPECT_EQ(Create(c.path, &handle, FILE_CREATE, c.options, GENERIC_READ | GENERIC_WRITE | DELETE | SYNCHRONIZE,
                     c.allocation, c.attributes | FILE_ATTRIBUTE_NORMAL),
              c.status);
    vcb_->MountInfo.WriteProtectReasonFlags = 0;
    EXPECT_EQ(vcb_->FileCounts, files);
    EXPECT_EQ(vcb_->DirCounts, dirs);
    EXPECT_EQ(Create(c.path, &handle, FILE_OPEN, 0, GENERIC_READ | SYNCHRONIZE), STATUS_OBJECT_NAME_NOT_FOUND);
  }
  // The privileged process in privileged mode creates the proxy file with its fixed unique ID. It is
  // counted as a file left out of the counts: the integrity descriptor's file count stays, and its
  // deletion gives back what its creation took.
  vcb_->VcbState |= VCB_STATE_FLAG_PRIVILEGED_MODE;
  YmfsSetPrivilegedProcess(vcb_, PsGetCurrentProcess());
  const ULONG files = vcb_->FileCounts, recorded = YmfsLvidFileCount(vcb_), reserved = vcb_->ReservedFileCounts;
  HANDLE proxy = nullptr;
  ASSERT_EQ(Create(u"\\$$", &proxy, FILE_CREATE, FILE_NON_DIRECTORY_FILE, GENERIC_READ | GENERIC_WRITE | DELETE | SYNCHRONIZE),
            STATUS_SUCCESS);
  EXPECT_EQ(FcbOf(proxy)->UniqueID, 16u);
  EXPECT_EQ(FcbOf(proxy)->FcbState & 0x00000C00, 0x00000400u) << "the proxy's mark is the one every reader tests";
  EXPECT_EQ(vcb_->FileCounts, files + 1);
  EXPECT_EQ(vcb_->UncountedFileCounts, 1u);
  EXPECT_EQ(vcb_->ReservedFileCounts, reserved);
  EXPECT_EQ(YmfsLvidFileCount(vcb_), recorded);
  Serve(IRP_MJ_SET_INFORMATION, YmfsFsdSetInformation, YmfsCommonSetInformation);
  FILE_DISPOSITION_INFORMATION disposition{TRUE};
  IO_STATUS_BLOCK io{};
  ASSERT_EQ(ZwSetInformationFile(proxy, &io, &disposition, sizeof disposition, FileDispositionInformation), STATUS_SUCCESS);
  Close(proxy);
  EXPECT_EQ(vcb_->FileCounts, files);
  EXPECT_EQ(vcb_->UncountedFileCounts, 0u) << "no counter wrapped";
  EXPECT_EQ(YmfsLvidFileCount(vcb_), recorded);
}

// Only the privileged process deletes the proxy file: another program's open that would delete it on
// close is refused as its deletion is, and the file stays; the privileged process's such open deletes it.
TEST_F(WriteRoadTest, OnlyThePrivilegedProcessDeletesTheProxyFileOnClose) {
  Serve(IRP_MJ_SET_INFORMATION, YmfsFsdSetInformation, YmfsCommonSetInformation);
  vcb_->VcbState |= VCB_STATE_FLAG_PRIVILEGED_MODE;
  YmfsSetPrivilegedProcess(vcb_, PsGetCurrentProcess());
  HANDLE proxy = nullptr;
  ASSERT_EQ(Create(u"\\$$", &proxy, FILE_CREATE, FILE_NON_DIRECTORY_FILE), STATUS_SUCCESS);
  Close(proxy);
  const ULONG files = vcb_->FileCounts;
  constexpr ACCESS_MASK kDeleter = GENERIC_READ | DELETE | SYNCHRONIZE;
  {
    jov::kernel::ProcessIdentity program;
    program.ProcessId = 4321;
    program.ImagePath = u"C:\\JOV\\JOVDivar.exe";
    program.MachineOwner = true;
    jov::kernel::CallerProcess other(program);
    HANDLE handle = nullptr;
    EXPECT_EQ(Create(u"\\$$", &handle, FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE, kDeleter),
              STATUS_CANNOT_DELETE);
    ASSERT_EQ(Create(u"\\$$", &handle, FILE_OPEN, FILE_NON_DIRECTORY_FILE, kDeleter), STATUS_SUCCESS);
    FILE_DISPOSITION_INFORMATION disposition{TRUE};
    IO_STATUS_BLOCK io{};
    EXPECT_EQ(ZwSetInformationFile(handle, &io, &disposition, sizeof disposition, FileDispositionInformation),
              STATUS_CANNOT_DELETE);
    Close(handle);
  }
  EXPECT_EQ(vcb_->FileCounts, files);
  HANDLE again = nullptr;
  ASSERT_EQ(Create(u"\\$$", &again, FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE, kDeleter),
            STATUS_SUCCESS);
  Close(again);
  EXPECT_EQ(vcb_->FileCounts, files - 1);
  EXPECT_EQ(Create(u"\\$$", &again, FILE_OPEN, 0, GENERIC_READ | SYNCHRONIZE), STATUS_OBJECT_NAME_NOT_FOUND);
}

// Directories 64 deep (the root counting 1) can be made; the 65th level is refused.
TEST_F(WriteRoadTest, DepthLimit) {
  std::u16string path;
  for (int depth = 2; depth <= 65; ++depth) {
    path += u"\\d";
    HANDLE handle = nullptr;
    const NTSTATUS status = Create(path, &handle, FILE_CREATE, FILE_DIRECTORY_FILE);
    if (depth <= 64) {
      ASSERT_EQ(status, STATUS_SUCCESS) << depth;
      Close(handle);
    } else {
      EXPECT_EQ(status, STATUS_ACCESS_DENIED);
    }
  }
}

// A delete-on-close file is removed from the tree at its last cleanup and its name is free at once; on
// a write-protected volume the deletion is cancelled and the counts stay.
TEST_F(WriteRoadTest, DeleteOnClose) {
  HANDLE file = nullptr;
  ASSERT_EQ(Create(u"\\gone.bin", &file, FILE_CREATE, FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE,
                   GENERIC_READ | GENERIC_WRITE | DELETE | SYNCHRONIZE),
            STATUS_SUCCESS);
  const ULONG files = vcb_->FileCounts;
  Close(file);
  EXPECT_EQ(vcb_->FileCounts, files - 1);
  HANDLE again = nullptr;
  EXPECT_EQ(Create(u"\\gone.bin", &again, FILE_OPEN, 0, GENERIC_READ | SYNCHRONIZE), STATUS_OBJECT_NAME_NOT_FOUND);
  ASSERT_EQ(Create(u"\\gone.bin", &again, FILE_CREATE, FILE_NON_DIRECTORY_FILE), STATUS_SUCCESS);
  Close(again);

  HANDLE kept = nullptr;
  ASSERT_EQ(Create(u"\\kept.bin", &kept, FILE_CREATE, FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE,
                   GENERIC_READ | GENERIC_WRITE | DELETE | SYNCHRONIZE),
            STATUS_SUCCESS);
  const ULONG before = vcb_->FileCounts;
  vcb_->MountInfo.WriteProtectReasonFlags = 0x100;
  Close(kept);
  EXPECT_EQ(vcb_->FileCounts, before);
  vcb_->MountInfo.WriteProtectReasonFlags = 0;
  EXPECT_EQ(Create(u"\\kept.bin", &kept, FILE_OPEN, 0, GENERIC_READ | SYNCHRONIZE), STATUS_SUCCESS);
}

// The lazy writer records the sectors of pages whose sectors are not recorded yet (as a mapped writer
// leaves them) once it wrote them, while the file's handle closes and the file is deleted or read
// again: over the rounds the pass and the close meet in every order, and the volume stays writable
// with the kept files whole.
TEST_F(WriteRoadTest, LazyWritesThatRecordMeetTheFilesClose) {
  const Bytes data = Pattern(kRubBytes, 19);
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    const std::u16string name = u"\\race" + jov::Utf8ToUtf16(std::to_string(round)) + u".bin";
    HANDLE file = NewFile(name, kRubBlocks);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(Write(file, data, 0), STATUS_SUCCESS);
    // The pages' sectors unrecorded again, at their place.
    PFCB fcb = FcbOf(file);
    ULONG lsn = 0, count = 0, adType = 0, slot = 0;
    ASSERT_TRUE(YmfsMcbLookupEntryWithSector(&fcb->ExtMcb, 0, 0, &lsn, &count, nullptr, &adType, &slot));
    YmfsMcbRemoveEntryWithSector(&fcb->ExtMcb, 0, kRubBlocks, 0);
    ASSERT_TRUE(YmfsMcbAddEntryWithSector(&fcb->ExtMcb, 0, lsn, kRubBlocks, YMD_AD_INTERPRET_ALLOC_NOREC, slot, 0));
    std::thread pass([] { jov::kernel::CcRunLazyWriterPass(); });
    Close(file);
    const bool deleted = round % 2 == 0;
    if (deleted) {
      HANDLE doomed = nullptr;
      EXPECT_EQ(Create(name, &doomed, FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE,
                       GENERIC_READ | DELETE | SYNCHRONIZE),
                STATUS_SUCCESS);
      if (doomed) Close(doomed);
    }
    pass.join();
    jov::kernel::CcRunLazyWriterPass();
    ASSERT_NE(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
    if (deleted) continue;
    EXPECT_EQ(ReadBack(name, data.size()), data);
    HANDLE again = nullptr;
    ASSERT_EQ(Create(name, &again, FILE_OPEN, FILE_NON_DIRECTORY_FILE, GENERIC_READ | SYNCHRONIZE), STATUS_SUCCESS);
    EXPECT_TRUE(YmfsRangeRecorded(FcbOf(again), 0, kRubBytes)) << "recorded by the paging write";
    Close(again);
  }
}

// A file's parity stream is created beside it (with the file's stream directory), written, and opened
// again by its name.
TEST_F(WriteRoadTest, NamedStreamCreatedWrittenAndReopened) {
  HANDLE file = NewFile(u"\\p.bin", 0);
  ASSERT_NE(file, nullptr);
  PFCB main = FcbOf(file);
  const ULONG streams = vcb_->StreamFileCounts, streamDirs = vcb_->StreamDirCounts;
  const std::u16string path = u"\\p.bin:*ECC_Parity_V100_N=4_K=2";
  HANDLE stream = NewFile(path, kRubBlocks);
  ASSERT_NE(stream, nullptr);
  PFCB fcb = FcbOf(stream);
  EXPECT_TRUE(YmfsIsStream(fcb));
  EXPECT_EQ(fcb->MainFcb, main);
  ASSERT_NE(main->StreamDcb, nullptr);
  EXPECT_EQ(vcb_->StreamFileCounts, streams + 1);
  EXPECT_EQ(vcb_->StreamDirCounts, streamDirs + 1);
  const Bytes parity = Pattern(kShortOfARub, 11);
  EXPECT_EQ(Write(stream, parity, 0), STATUS_SUCCESS);
  Close(stream);
  EXPECT_EQ(ReadBack(path, parity.size() + 1), parity);
  HANDLE again = nullptr;
  EXPECT_EQ(Create(path, &again, FILE_CREATE, FILE_NON_DIRECTORY_FILE), STATUS_OBJECT_NAME_COLLISION);
  Close(file);
}

// One of a file's two streams deleted: after a flush and a remount the other reads back and the deleted
// one is gone.
TEST_F(WriteRoadTest, OneOfTwoStreamsDeleted) {
  HANDLE file = NewFile(u"\\two.bin", 0);
  ASSERT_NE(file, nullptr);
  Close(file);
  const std::u16string kept = u"\\two.bin:*ECC_Parity_V100_N=4_K=2", gone = u"\\two.bin:*ECC_Parity_V100_N=8_K=4";
  const Bytes parity = Pattern(kShortOfARub, 12);
  for (const std::u16string& path : {kept, gone}) {
    HANDLE stream = NewFile(path, kRubBlocks);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(Write(stream, parity, 0), STATUS_SUCCESS);
    Close(stream);
  }
  ASSERT_EQ(FlushVolumeMetadata(vcb_), STATUS_SUCCESS);
  vcb_ = Remount();
  ASSERT_NE(vcb_, nullptr);
  HANDLE doomed = nullptr;
  ASSERT_EQ(Create(gone, &doomed, FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE,
                   GENERIC_READ | DELETE | SYNCHRONIZE),
            STATUS_SUCCESS);
  Close(doomed);
  ASSERT_EQ(FlushVolumeMetadata(vcb_), STATUS_SUCCESS);
  vcb_ = Remount();
  ASSERT_NE(vcb_, nullptr);
  EXPECT_EQ(ReadBack(kept, parity.size() + 1), parity);
  HANDLE handle = nullptr;
  EXPECT_EQ(Create(gone, &handle, FILE_OPEN, FILE_NON_DIRECTORY_FILE, GENERIC_READ | SYNCHRONIZE),
            STATUS_OBJECT_NAME_NOT_FOUND);
}

// A main file deleted while one of its streams is open: the stream loses its allocation and its sizes
// at once, while a reader of the stream and the lazy writer (the stream's dirty pages) meet the deletion
// in every order over the rounds. The volume stays writable, the stream reads empty from then on and
// goes with its last close.
TEST_F(WriteRoadTest, AnOpenStreamMeetsTheDeletionOfItsMainFile) {
  const Bytes parity = Pattern(kShortOfARub, 13);
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE(round);
    const std::u16string name = u"\\main" + jov::Utf8ToUtf16(std::to_string(round)) + u".bin";
    const std::u16string path = name + u":*ECC_Parity_V100_N=4_K=2";
    HANDLE file = NewFile(name, 0);
    ASSERT_NE(file, nullptr);
    Close(file);
    HANDLE stream = NewFile(path, kRubBlocks);
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(Write(stream, parity, 0), STATUS_SUCCESS);  // cached: the pages stay dirty
    PFCB fcb = FcbOf(stream);
    std::atomic<bool> deleted{false};
    std::thread reader([&] {
      for (bool last = false; !last;) {
        last = deleted;
        Bytes data(parity.size());
        const NTSTATUS status = Read(stream, &data, 0);
        if (status == STATUS_END_OF_FILE) continue;
        EXPECT_EQ(status, STATUS_SUCCESS);
        EXPECT_TRUE(data == parity) << "a read of " << data.size() << " bytes";
      }
    });
    std::thread pass([] { jov::kernel::CcRunLazyWriterPass(); });
    HANDLE doomed = nullptr;
    ASSERT_EQ(Create(name, &doomed, FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE,
                     GENERIC_READ | DELETE | SYNCHRONIZE),
              STATUS_SUCCESS);
    Close(doomed);
    deleted = true;
    reader.join();
    pass.join();
    jov::kernel::CcRunLazyWriterPass();
    ASSERT_NE(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
    EXPECT_TRUE(fcb->FcbState & FCB_STATE_DELETE_ON_CLOSE);
    EXPECT_EQ(fcb->Header.AllocationSize.QuadPart, 0);
    Bytes data(parity.size());
    EXPECT_EQ(Read(stream, &data, 0), STATUS_END_OF_FILE);
    Close(stream);
    HANDLE handle = nullptr;
    EXPECT_EQ(Create(name, &handle, FILE_OPEN, FILE_NON_DIRECTORY_FILE, GENERIC_READ | SYNCHRONIZE),
              STATUS_OBJECT_NAME_NOT_FOUND);
  }
  HANDLE file = NewFile(u"\\after.bin", kRubBlocks);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(Write(file, parity, 0), STATUS_SUCCESS);
  Close(file);
  EXPECT_EQ(ReadBack(u"\\after.bin", parity.size() + 1), parity);
}

// A delete-on-close directory goes at its last cleanup when it is empty; one that still has a child
// survives, no longer delete-pending, and is counted again.
TEST_F(WriteRoadTest, DeleteOnCloseDirectory) {
  const ACCESS_MASK access = GENERIC_READ | GENERIC_WRITE | DELETE | SYNCHRONIZE;
  HANDLE empty = nullptr;
  ASSERT_EQ(Create(u"\\empty", &empty, FILE_CREATE, FILE_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE, access),
            STATUS_SUCCESS);
  const ULONG dirs = vcb_->DirCounts;
  Close(empty);
  EXPECT_EQ(vcb_->DirCounts, dirs - 1);
  EXPECT_EQ(Create(u"\\empty", &empty, FILE_OPEN, FILE_DIRECTORY_FILE, GENERIC_READ | SYNCHRONIZE),
            STATUS_OBJECT_NAME_NOT_FOUND);

  HANDLE full = nullptr;
  ASSERT_EQ(Create(u"\\full", &full, FILE_CREATE, FILE_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE, access),
            STATUS_SUCCESS);
  HANDLE child = nullptr;
  ASSERT_EQ(Create(u"\\full\\c.bin", &child, FILE_CREATE, FILE_NON_DIRECTORY_FILE), STATUS_SUCCESS);
  Close(child);
  const ULONG before = vcb_->DirCounts;
  PFCB dcb = FcbOf(full);
  Close(full);
  EXPECT_EQ(vcb_->DirCounts, before);
  HANDLE again = nullptr;
  ASSERT_EQ(Create(u"\\full", &again, FILE_OPEN, FILE_DIRECTORY_FILE, GENERIC_READ | SYNCHRONIZE), STATUS_SUCCESS);
  EXPECT_EQ(FcbOf(again), dcb);
  EXPECT_FALSE(dcb->FcbState & FCB_STATE_DELETE_ON_CLOSE);
}

// A write error on the disc fails a non-cached write with the device's status and leaves the file's
// sizes as they were.
TEST_F(WriteRoadTest, AFailedNonCachedWriteLeavesTheSizes) {
  HANDLE file = NewFile(u"\\e.bin", kRubBlocks, FILE_NON_DIRECTORY_FILE | FILE_NO_INTERMEDIATE_BUFFERING);
  ASSERT_NE(file, nullptr);
  PFCB fcb = FcbOf(file);
  jov::emu::Fault fault;
  fault.kind = jov::emu::FaultKind::kWriteError;
  fault.lba = LbaOfBlock(firstBlock_);
  fault.count = kRubBlocks;
  fault.times = 1000;
  drive_->AddFault(fault);
  EXPECT_EQ(Write(file, Pattern(kShortOfARub, 2), 0), STATUS_DEVICE_DATA_ERROR);
  EXPECT_EQ(fcb->Header.FileSize.QuadPart, 0);
  EXPECT_EQ(fcb->Header.ValidDataLength.QuadPart, 0);
  EXPECT_EQ(fcb->ValidDataToDisk, 0u);
}

// An overwrite that asks for an allocation size is refused before the file is touched: its data stay.
// A plain overwrite empties it.
TEST_F(WriteRoadTest, OverwriteWithAnAllocationSizeKeepsTheData) {
  HANDLE file = NewFile(u"\\o.bin", kRubBlocks);
  ASSERT_NE(file, nullptr);
  const Bytes data = Pattern(kShortOfARub, 4);
  ASSERT_EQ(Write(file, data, 0), STATUS_SUCCESS);
  Close(file);
  for (ULONG disposition : {ULONG{FILE_OVERWRITE}, ULONG{FILE_SUPERSEDE}}) {
    HANDLE again = nullptr;
    EXPECT_EQ(Create(u"\\o.bin", &again, disposition, FILE_NON_DIRECTORY_FILE,
                     GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE, 1),
              STATUS_ACCESS_DENIED);
  }
  EXPECT_EQ(ReadBack(u"\\o.bin", data.size() + 1), data);
  HANDLE emptied = nullptr;
  ASSERT_EQ(Create(u"\\o.bin", &emptied, FILE_OVERWRITE, FILE_NON_DIRECTORY_FILE), STATUS_SUCCESS);
  EXPECT_EQ(FcbOf(emptied)->Header.FileSize.QuadPart, 0);
}

struct StreamRefusal {
  const char* name;
  std::u16string path;
  ULONG disposition;
  ULONG reasons;
  NTSTATUS status;
};

// Stream names that are refused, and requests that may not create, change nothing: no stream directory
// is made and no count moves.
TEST_F(WriteRoadTest, StreamRefusalsChangeNothing) {
  HANDLE file = NewFile(u"\\m.bin", 0);
  ASSERT_NE(file, nullptr);
  PFCB main = FcbOf(file);
  const StreamRefusal cases[] = {
      {"open of a missing stream", u"\\m.bin:*s", FILE_OPEN, 0, STATUS_OBJECT_NAME_NOT_FOUND},
      {"open of a missing stream, protected", u"\\m.bin:*s", FILE_OPEN, 0x00100000, STATUS_OBJECT_NAME_NOT_FOUND},
      {"creation on a protected volume", u"\\m.bin:*s", FILE_CREATE, 0x00100000, STATUS_ACCESS_DENIED},
      {"stream part above 516 bytes", u"\\m.bin:*" + std::u16string(300, u's'), FILE_CREATE, 0,
       STATUS_OBJECT_NAME_INVALID},
      {"missing main file", u"\\none.bin:*s", FILE_CREATE, 0, STATUS_INVALID_PARAMETER},
      {"stream directory named", u"\\m.bin:*$StreamDir", FILE_CREATE, 0, STATUS_NO_SUCH_FILE},
      {"colon without star", u"\\m.bin:s", FILE_CREATE, 0, STATUS_OBJECT_NAME_INVALID},
  };
  for (const StreamRefusal& c : cases) {
    SCOPED_TRACE(c.name);
    const ULONG files = vcb_->FileCounts, streams = vcb_->StreamFileCounts, dirs = vcb_->StreamDirCounts;
    vcb_->MountInfo.WriteProtectReasonFlags = c.reasons;
    HANDLE handle = nullptr;
    EXPECT_EQ(Create(c.path, &handle, c.disposition, FILE_NON_DIRECTORY_FILE), c.status);
    vcb_->MountInfo.WriteProtectReasonFlags = 0;
    EXPECT_EQ(main->StreamDcb, nullptr);
    EXPECT_EQ(vcb_->FileCounts, files);
    EXPECT_EQ(vcb_->StreamFileCounts, streams);
    EXPECT_EQ(vcb_->StreamDirCounts, dirs);
  }
}

// A device between the volume and its drive that holds the writes while the test asks it to, until the
// test lets each go on to the drive or ends it with a status of its own; everything else passes.
class WriteGate {
 public:
  void Install(PVCB Vcb) {
    static int serial = 0;
    std::u16string name = u"\\Driver\\WriteGate" + jov::Utf8ToUtf16(std::to_string(serial++));
    UNICODE_STRING driverName = jov::MakeUnicodeString(name);
    ASSERT_EQ(IoCreateDriver(&driverName, [](PDRIVER_OBJECT, PUNICODE_STRING) { return STATUS_SUCCESS; }),
              STATUS_SUCCESS);
    driver_ = jov::kernel::FindDriver(name);
    for (auto& dispatch : driver_->MajorFunction) dispatch = Dispatch;
    ASSERT_EQ(IoCreateDevice(driver_, 0, nullptr, FILE_DEVICE_DISK, 0, FALSE, &device_), STATUS_SUCCESS);
    lower_ = Vcb->TargetDeviceObject;
    device_->StackSize = lower_->StackSize;  // it passes each request on in its own location
    vcb_ = Vcb;
    current_ = this;
    Vcb->TargetDeviceObject = device_;
  }
  // Puts the volume's own target back; before the volume goes.
  void Remove() {
    if (!vcb_) return;
    vcb_->TargetDeviceObject = lower_;
    vcb_ = nullptr;
    current_ = nullptr;
    jov::kernel::UnloadDriver(driver_);
  }
  void Hold(bool hold) {
    std::lock_guard lock(mutex_);
    holding_ = hold;
  }
  size_t Held() {
    std::lock_guard lock(mutex_);
    return held_.size();
  }
  // The oldest held write goes on to the drive, or ends here with a failure.
  void Release(NTSTATUS status = STATUS_SUCCESS) {
    PIRP irp;
    {
      std::lock_guard lock(mutex_);
      ASSERT_FALSE(held_.empty());
      irp = held_.front();
      held_.pop_front();
    }
    if (NT_SUCCESS(status)) {
      IoSkipCurrentIrpStackLocation(irp);
      IoCallDriver(lower_, irp);
      return;
    }
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
  }

 private:
  static NTSTATUS Dispatch(PDEVICE_OBJECT, PIRP Irp) {
    WriteGate& gate = *current_;
    if (IoGetCurrentIrpStackLocation(Irp)->MajorFunction == IRP_MJ_WRITE) {
      std::lock_guard lock(gate.mutex_);
      if (gate.holding_) {
        IoMarkIrpPending(Irp);
        gate.held_.push_back(Irp);
        return STATUS_PENDING;
      }
    }
    IoSkipCurrentIrpStackLocation(Irp);
    return IoCallDriver(gate.lower_, Irp);
  }

  static inline WriteGate* current_ = nullptr;
  PDRIVER_OBJECT driver_ = nullptr;
  PDEVICE_OBJECT device_ = nullptr;
  PDEVICE_OBJECT lower_ = nullptr;
  PVCB vcb_ = nullptr;
  std::mutex mutex_;
  bool holding_ = false;
  std::deque<PIRP> held_;
};

// Non-cached writes through a handle without synchronous I/O, told of their end by an event or an APC
// routine, over a file of two RUBs whose laid data the writer's size controls made valid beforehand.
class AsyncWriteRoadTest : public WriteRoadTest {
 protected:
  void SetUp() override {
    WriteRoadTest::SetUp();
    ASSERT_NE(vcb_, nullptr);
    HANDLE file = NewFile(u"\\a.bin", 2 * kRubBlocks, FILE_NON_DIRECTORY_FILE | FILE_NO_INTERMEDIATE_BUFFERING);
    ASSERT_NE(file, nullptr);
    fcb_ = FcbOf(file);
    fcb_->Header.FileSize.QuadPart = fcb_->Header.ValidDataLength.QuadPart = 2 * kRubBytes;
    std::u16string full = u"\\??\\E:\\a.bin";
    UNICODE_STRING name = jov::MakeUnicodeString(full);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    IO_STATUS_BLOCK iosb{};
    ASSERT_EQ(ZwCreateFile(&async_, GENERIC_READ | GENERIC_WRITE, &attributes, &iosb, nullptr, FILE_ATTRIBUTE_NORMAL,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN,
                           FILE_NON_DIRECTORY_FILE | FILE_NO_INTERMEDIATE_BUFFERING, nullptr, 0),
              STATUS_SUCCESS);
    handles_.push_back(async_);
    gate_.Install(vcb_);
  }
  void TearDown() override {
    gate_.Remove();
    WriteRoadTest::TearDown();
  }

  // A write at `offset` of the async handle, told of its end by `event` or `apc`.
  NTSTATUS WriteLater(LONGLONG offset, const Bytes& data, IO_STATUS_BLOCK* iosb, HANDLE event,
                      PIO_APC_ROUTINE apc = nullptr, PVOID apcContext = nullptr) {
    LARGE_INTEGER at;
    at.QuadPart = offset;
    iosb->Status = STATUS_PENDING;
    iosb->Information = 0;
    return ZwWriteFile(async_, event, apc, apcContext, iosb, const_cast<UCHAR*>(data.data()),
                       static_cast<ULONG>(data.size()), &at, nullptr);
  }
  // A notification event of the machine, and its handle (closed at the end of the test).
  PKEVENT NewEvent(const std::u16string& name, HANDLE* handle) {
    std::u16string full = u"\\BaseNamedObjects\\" + name;
    UNICODE_STRING eventName = jov::MakeUnicodeString(full);
    PKEVENT event = IoCreateNotificationEvent(&eventName, handle);
    EXPECT_NE(event, nullptr);
    handles_.push_back(*handle);
    return event;
  }
  ULONG Outstanding() const { return fcb_->NonPaged->OutstandingAsyncWrites; }
  // Closes the async handle while the gate holds a write of the file: its cleanup waits for the write,
  // which then goes on to the drive (and so do the cleanup's own writes).
  void CloseWhileTheWriteIsHeld() {
    std::atomic<bool> closed{false};
    std::thread closer([&] {
      Close(async_);
      closed = true;
    });
    EXPECT_FALSE(closed) << "the cleanup waits for the write";
    gate_.Hold(false);
    gate_.Release();
    closer.join();
  }

  struct ApcRecord {
    int calls = 0;
    IO_STATUS_BLOCK seen{};
  };
  static void Apc(PVOID context, PIO_STATUS_BLOCK iosb, ULONG) {
    auto* record = static_cast<ApcRecord*>(context);
    ++record->calls;
    record->seen = *iosb;
  }

  PFCB fcb_ = nullptr;
  HANDLE async_ = nullptr;
  WriteGate gate_;
};

// Two writes return STATUS_PENDING while the drive holds them; each is told complete (status block,
// then its event or APC) only when the drive finished it, in the order they were issued; meanwhile
// the file counts them and its fast I/O is questionable. The file then reads back as written.
TEST_F(AsyncWriteRoadTest, WritesPendUntilTheDriveCompletesThemInOrder) {
  HANDLE eventHandle = nullptr;
  PKEVENT event = NewEvent(u"AsyncWriteDone", &eventHandle);
  ASSERT_NE(event, nullptr);
  const Bytes first = Pattern(kRubBytes, 21), second = Pattern(kRubBytes, 77);
  IO_STATUS_BLOCK firstStatus{}, secondStatus{};
  ApcRecord apc;
  gate_.Hold(true);
  ASSERT_EQ(WriteLater(0, first, &firstStatus, eventHandle), STATUS_PENDING);
  ASSERT_EQ(WriteLater(kRubBytes, second, &secondStatus, nullptr, Apc, &apc), STATUS_PENDING);
  EXPECT_EQ(gate_.Held(), 2u) << "issued, not posted";
  EXPECT_EQ(Outstanding(), 2u);
  EXPECT_EQ(fcb_->Header.IsFastIoPossible, FastIoIsQuestionable);
  EXPECT_EQ(KeReadStateEvent(event), 0);
  EXPECT_EQ(firstStatus.Status, STATUS_PENDING);

  gate_.Release();
  EXPECT_EQ(KeReadStateEvent(event), 1);
  EXPECT_EQ(firstStatus.Status, STATUS_SUCCESS);
  EXPECT_EQ(firstStatus.Information, kRubBytes);
  EXPECT_EQ(apc.calls, 0) << "the second is still on its way";
  EXPECT_EQ(Outstanding(), 1u);
  gate_.Release();
  EXPECT_EQ(apc.calls, 1);
  EXPECT_EQ(apc.seen.Status, STATUS_SUCCESS);
  EXPECT_EQ(secondStatus.Information, kRubBytes);
  EXPECT_EQ(Outstanding(), 0u);
  EXPECT_EQ(KeReadStateEvent(fcb_->NonPaged->OutstandingAsyncEvent), 1) << "the drain is free";
  EXPECT_TRUE(FileObjectOf(async_)->Flags & FO_FILE_MODIFIED);
  gate_.Hold(false);

  Bytes both = first;
  both.insert(both.end(), second.begin(), second.end());
  EXPECT_EQ(ReadBack(u"\\a.bin", both.size()), both);
}

// A drive error reaches the caller at the write's end; a cleanup of the handle waits for the write in
// flight, which still reaches the disc.
TEST_F(AsyncWriteRoadTest, ErrorsArriveAtTheEndAndACleanupWaitsForTheWriteInFlight) {
  HANDLE eventHandle = nullptr;
  PKEVENT event = NewEvent(u"AsyncWriteEnd", &eventHandle);
  ASSERT_NE(event, nullptr);
  const Bytes data = Pattern(kRubBytes, 5);
  IO_STATUS_BLOCK iosb{};
  gate_.Hold(true);
  ASSERT_EQ(WriteLater(kRubBytes, data, &iosb, eventHandle), STATUS_PENDING);
  gate_.Release(STATUS_IO_DEVICE_ERROR);
  EXPECT_EQ(KeReadStateEvent(event), 1);
  EXPECT_EQ(iosb.Status, STATUS_IO_DEVICE_ERROR);
  EXPECT_EQ(iosb.Information, 0u);
  EXPECT_EQ(vcb_->PendingIoErrorKind, 2u) << "reported after the next read";
  EXPECT_EQ(Outstanding(), 0u);
  EXPECT_FALSE(FileObjectOf(async_)->Flags & FO_FILE_MODIFIED);
  // The device error refuses the file's writes until a read (see the next test).
  Bytes read(kRubBytes);
  ASSERT_EQ(Read(async_, &read, 0), STATUS_SUCCESS);

  ASSERT_EQ(WriteLater(0, data, &iosb, eventHandle), STATUS_PENDING);
  CloseWhileTheWriteIsHeld();
  EXPECT_EQ(iosb.Status, STATUS_SUCCESS);
  EXPECT_EQ(Outstanding(), 0u);
  EXPECT_EQ(ReadBack(u"\\a.bin", kRubBytes), data);
}

// The end of an asynchronous write counts a device error against the file as a waiting write does:
// the file's next write is refused until a read; any other end clears the count.
TEST_F(AsyncWriteRoadTest, ADeviceErrorAtTheEndRefusesTheFilesNextWrites) {
  HANDLE eventHandle = nullptr;
  PKEVENT event = NewEvent(u"AsyncWriteCount", &eventHandle);
  ASSERT_NE(event, nullptr);
  const Bytes data = Pattern(kRubBytes, 3);
  IO_STATUS_BLOCK iosb{};
  struct Case {
    NTSTATUS drive;
    UCHAR count;
  };
  for (const Case& c : {Case{STATUS_IO_DEVICE_ERROR, 1}, Case{STATUS_UNEXPECTED_IO_ERROR, 0}, Case{STATUS_SUCCESS, 0}}) {
    SCOPED_TRACE(c.drive);
    fcb_->WriteErrorCount = 0;
    KeClearEvent(event);
    gate_.Hold(true);
    ASSERT_EQ(WriteLater(0, data, &iosb, eventHandle), STATUS_PENDING);
    gate_.Hold(false);
    gate_.Release(c.drive);
    KeWaitForSingleObject(event, Executive, KernelMode, FALSE, nullptr);
    EXPECT_EQ(iosb.Status, c.drive);
    EXPECT_EQ(fcb_->WriteErrorCount, c.count);
  }
  fcb_->WriteErrorCount = 0;
  gate_.Hold(true);
  ASSERT_EQ(WriteLater(0, data, &iosb, eventHandle), STATUS_PENDING);
  gate_.Hold(false);
  gate_.Release(STATUS_IO_DEVICE_ERROR);
  EXPECT_EQ(WriteLater(kRubBytes, data, &iosb, eventHandle), STATUS_FILE_INVALID) << "refused after the error";
  Bytes read(kRubBytes);
  ASSERT_EQ(Read(async_, &read, 0), STATUS_SUCCESS);
  EXPECT_EQ(fcb_->WriteErrorCount, 0) << "a read clears the count";
  KeClearEvent(event);
  ASSERT_EQ(WriteLater(kRubBytes, data, &iosb, eventHandle), STATUS_PENDING);
  KeWaitForSingleObject(event, Executive, KernelMode, FALSE, nullptr);
  EXPECT_EQ(iosb.Status, STATUS_SUCCESS);
}

// Paging writes that may not wait, as a mapped-page writer sends them: straight to the volume for a
// file object, without IRP_SYNCHRONOUS_PAGING_IO, through a synchronous non-cached handle of the file.
class PagingWriteRoadTest : public AsyncWriteRoadTest {
 protected:
  void SetUp() override {
    AsyncWriteRoadTest::SetUp();
    ASSERT_EQ(Create(u"\\a.bin", &sync_, FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_NO_INTERMEDIATE_BUFFERING),
              STATUS_SUCCESS);
  }
  // The RUB's sectors recorded in the extent map, as the cached writes of its pages leave them.
  void Record(LONGLONG rub) {
    LARGE_INTEGER at;
    at.QuadPart = rub * LONGLONG{kRubBytes};
    ASSERT_EQ(YmfsCheckADtypeAndChange(FileObjectOf(sync_), &at, kRubBytes, YMFS_WRITE_NON_CACHED), STATUS_SUCCESS);
  }
  // A paging write of `data` at `offset`; its completion is recorded in the request.
  std::unique_ptr<SentRequest> PagingWrite(LONGLONG offset, const Bytes& data) {
    auto request = std::make_unique<SentRequest>(FileObjectOf(sync_), IRP_MJ_WRITE, 0);
    request->irp->Flags = IRP_PAGING_IO | IRP_NOCACHE | IRP_WRITE_OPERATION;
    request->irp->RequestorMode = KernelMode;
    request->irp->MdlAddress = IoAllocateMdl(const_cast<UCHAR*>(data.data()), static_cast<ULONG>(data.size()), FALSE,
                                             FALSE, nullptr);
    MmBuildMdlForNonPagedPool(request->irp->MdlAddress);
    request->Next()->Parameters.Write.Length = static_cast<ULONG>(data.size());
    request->Next()->Parameters.Write.ByteOffset.QuadPart = offset;
    return request;
  }
  HANDLE sync_ = nullptr;
};

// A paging write of recorded sectors goes to the disc from the caller's thread and returns
// STATUS_PENDING while the drive holds it, counted among the file's writes in flight; its completion
// reports the bytes and raises ValidDataToDisk, and the data read back. One over sectors not recorded
// yet is posted and written waiting.
TEST_F(PagingWriteRoadTest, PendsUntilTheDriveCompletesIt) {
  Record(0);
  fcb_->ValidDataToDisk = 0;
  const Bytes first = Pattern(kRubBytes, 31), second = Pattern(kRubBytes, 47);
  gate_.Hold(true);
  auto request = PagingWrite(0, first);
  ASSERT_EQ(request->Send(), STATUS_PENDING);
  EXPECT_EQ(gate_.Held(), 1u) << "issued, not posted";
  EXPECT_FALSE(request->Finished());
  EXPECT_EQ(Outstanding(), 1u);
  EXPECT_EQ(fcb_->Header.IsFastIoPossible, FastIoIsQuestionable);
  EXPECT_EQ(fcb_->ValidDataToDisk, 0u) << "not on the disc yet";
  gate_.Hold(false);
  gate_.Release();
  request->Wait();
  EXPECT_EQ(request->status, STATUS_SUCCESS);
  EXPECT_EQ(request->information, kRubBytes);
  EXPECT_EQ(fcb_->ValidDataToDisk, kRubBytes);
  EXPECT_EQ(Outstanding(), 0u);

  EXPECT_EQ(ReadBack(u"\\a.bin", kRubBytes), first);

  ASSERT_FALSE(YmfsRangeRecorded(fcb_, kRubBytes, kRubBytes));
  auto posted = PagingWrite(kRubBytes, second);
  posted->Send();
  posted->Wait();
  EXPECT_EQ(posted->status, STATUS_SUCCESS);
  EXPECT_EQ(posted->information, kRubBytes);
  EXPECT_EQ(fcb_->ValidDataToDisk, 2 * kRubBytes);
  EXPECT_NE(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
}

// A drive error reaches the paging write at its end: the request fails with it, ValidDataToDisk stays,
// the error waits for its report, and the volume is marked raw (the pages' data are lost) by work the
// completion queues; the file counts the write until that work is done.
TEST_F(PagingWriteRoadTest, ADriveErrorAtTheEndMarksTheVolumeRaw) {
  Record(0);
  fcb_->ValidDataToDisk = 0;
  const Bytes data = Pattern(kRubBytes, 9);
  gate_.Hold(true);
  auto request = PagingWrite(0, data);
  ASSERT_EQ(request->Send(), STATUS_PENDING);
  gate_.Hold(false);
  gate_.Release(STATUS_IO_DEVICE_ERROR);
  request->Wait();
  EXPECT_EQ(request->status, STATUS_IO_DEVICE_ERROR);
  EXPECT_EQ(request->information, 0u);
  KeWaitForSingleObject(fcb_->NonPaged->OutstandingAsyncEvent, Executive, KernelMode, FALSE, nullptr);
  EXPECT_EQ(Outstanding(), 0u);
  EXPECT_EQ(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
  EXPECT_EQ(vcb_->PendingIoErrorKind, 2u) << "reported after the next read";
  EXPECT_EQ(fcb_->ValidDataToDisk, 0u);
}

// A paging write over sectors placed but not recorded yet goes to the disc from the caller's thread as
// well, alone or beside recorded sectors (then in two transfers); its end records them before the write
// is told complete. The data read back, and the volume stays writable.
TEST_F(PagingWriteRoadTest, AWriteOverUnrecordedSectorsRecordsThemBeforeItCompletes) {
  struct Case {
    LONGLONG offset;
    size_t rubs;
    size_t transfers;  // the second RUB is recorded by the first case
  };
  for (const Case& c : {Case{kRubBytes, 1, 1}, Case{0, 2, 2}}) {
    SCOPED_TRACE(c.offset);
    ASSERT_FALSE(YmfsRangeRecorded(fcb_, c.offset, kRubBytes));
    const Bytes data = Pattern(c.rubs * kRubBytes, static_cast<uint8_t>(60 + c.rubs));
    gate_.Hold(true);
    auto request = PagingWrite(c.offset, data);
    ASSERT_EQ(request->Send(), STATUS_PENDING);
    EXPECT_EQ(gate_.Held(), c.transfers) << "issued, not posted";
    EXPECT_FALSE(YmfsRangeRecorded(fcb_, c.offset, kRubBytes)) << "not on the disc yet";
    gate_.Hold(false);
    for (size_t i = 0; i < c.transfers; ++i) gate_.Release();
    request->Wait();
    EXPECT_EQ(request->status, STATUS_SUCCESS);
    EXPECT_EQ(request->information, data.size());
    EXPECT_TRUE(YmfsRangeRecorded(fcb_, c.offset, static_cast<ULONG>(data.size()))) << "recorded when told complete";
    KeWaitForSingleObject(fcb_->NonPaged->OutstandingAsyncEvent, Executive, KernelMode, FALSE, nullptr);
    EXPECT_EQ(Outstanding(), 0u);
    EXPECT_NE(vcb_->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
    Bytes read(2 * kRubBytes);
    ASSERT_EQ(Read(sync_, &read, 0), STATUS_SUCCESS);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), read.begin() + c.offset));
  }
}

// The cleanup of a handle waits for a paging write in flight, which still reaches the disc.
TEST_F(PagingWriteRoadTest, ACleanupWaitsForThePagingWriteInFlight) {
  Record(1);
  const Bytes data = Pattern(kRubBytes, 13);
  gate_.Hold(true);
  auto request = PagingWrite(kRubBytes, data);
  ASSERT_EQ(request->Send(), STATUS_PENDING);
  CloseWhileTheWriteIsHeld();
  request->Wait();
  EXPECT_EQ(request->status, STATUS_SUCCESS);
  EXPECT_EQ(Outstanding(), 0u);
  Bytes read(2 * kRubBytes);
  ASSERT_EQ(Read(sync_, &read, 0), STATUS_SUCCESS);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), read.begin() + kRubBytes));
}

}  // namespace
