// The writer's requests on the real road: a formatted cartridge mounted behind E: with the driver's
// create, write, read and cleanup entries (WriteRoadFixture), and its file-system control entry for
// user requests, so that ZwFsControlFile on a volume or file handle reaches the code table. The test
// thread's process can be made the privileged writer of the volume. It brings the mount's stand-ins:
// include it in exactly one source of a test program.
#pragma once

#include <vector>

#include "control/fsctl.h"
#include "control/writer_requests.h"
#include "structures/file_alloc.h"
#include "testing/write_road_fixture.h"

class WriterRequestFixture : public WriteRoadFixture {
 protected:
  static NTSTATUS ControlEntry(PDEVICE_OBJECT device, PIRP irp) {
    if (IoGetCurrentIrpStackLocation(irp)->MinorFunction != IRP_MN_USER_FS_REQUEST) {
      return MountTestEntry::Dispatch(device, irp);
    }
    return YmfsFsdFileSystemControl(device, irp);
  }

  void SetUp() override {
    WriteRoadFixture::SetUp();
    fs_->MajorFunction[IRP_MJ_FILE_SYSTEM_CONTROL] = ControlEntry;
  }

  // A formatted cartridge of the medium mounted behind E:.
  void MountCartridge(uint8_t medium = 0xF1) {
    formatted::Volume volume;
    MakeFormattedDrive(volume, Record(volume), medium);
    ASSERT_EQ(Open(), STATUS_SUCCESS);
    vcb_ = MountedVcb();
    ASSERT_NE(vcb_, nullptr);
    // Stands in for the track size the mount does not record yet: the writer's extents are bound by it.
    if (!vcb_->TrackSize) vcb_->TrackSize = kTrackSize;
  }
  static constexpr ULONG kTrackSize = 0x200000;

  // The calling process becomes (or stops being) the volume's privileged writer.
  void MakePrivileged(bool on = true) {
    if (on) {
      vcb_->VcbState |= VCB_STATE_FLAG_PRIVILEGED_MODE;
      vcb_->PrivilegedProcessID = PsGetCurrentProcessId();
      vcb_->PrivilegedProcessCreateTime = PsGetProcessCreateTimeQuadPart(PsGetCurrentProcess());
    } else {
      vcb_->VcbState &= ~VCB_STATE_FLAG_PRIVILEGED_MODE;
      vcb_->PrivilegedProcessID = nullptr;
    }
  }

  HANDLE VolumeHandle(ACCESS_MASK access = GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE) {
    HANDLE handle = nullptr;
    EXPECT_EQ(Create(u"", &handle, FILE_OPEN, 0, access), STATUS_SUCCESS);
    return handle;
  }
  // A new file whose handle takes its allocation from the writer.
  HANDLE WriterFile(const std::u16string& path) {
    HANDLE handle = nullptr;
    EXPECT_EQ(Create(path, &handle, FILE_CREATE, FILE_NON_DIRECTORY_FILE), STATUS_SUCCESS);
    if (!handle) return nullptr;
    PFILE_OBJECT object = FileObjectOf(handle);
    static_cast<PCCB>(object->FsContext2)->CcbFlags |= CCB_FLAG_WRITER_ALLOCATION;
    static_cast<PFCB>(object->FsContext)->FcbState |= FCB_STATE_WRITER_ALLOCATION;
    return handle;
  }

  struct Reply {
    NTSTATUS status;
    ULONG_PTR information;
  };
  Reply Fsctl(HANDLE handle, ULONG code, const void* input, ULONG inputLength, void* output = nullptr,
              ULONG outputLength = 0) {
    IO_STATUS_BLOCK iosb{};
    iosb.Information = 0xDEAD;
    const NTSTATUS status = ZwFsControlFile(handle, nullptr, nullptr, nullptr, &iosb, code, const_cast<void*>(input),
                                            inputLength, output, outputLength);
    return {status, iosb.Information};
  }

  // The runs of a file's map: {vsn, lsn, sectors, kind, slot}.
  static std::vector<std::vector<ULONG>> Runs(PFCB fcb) {
    std::vector<std::vector<ULONG>> runs;
    std::vector<ULONG> r(5);
    for (ULONG i = 0; YmfsMcbGetNextEntryWithSector(&fcb->ExtMcb, i, 0, &r[0], &r[1], &r[2], &r[3], &r[4]); ++i) {
      runs.push_back(r);
    }
    return runs;
  }

  size_t Commands(UCHAR opcode) const {
    size_t n = 0;
    for (const auto& e : Journal()) n += e.opcode() == opcode;
    return n;
  }

  PVCB vcb_ = nullptr;
};
