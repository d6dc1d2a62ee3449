// Device control through a volume handle of a mounted cartridge: the request travels
// ZwDeviceIoControlFile -> I/O manager -> the driver's entry -> the storage device -> the emulated
// unit, whose journal shows what reached the drive.
#include <gmock/gmock.h>

#include <cstring>
#include <thread>

#include "dispatch/dispatch.h"
#include "drive/drive_command.h"
#include "drive/drive_medium.h"
#include "structures/ymfs_procs.h"
#include "testing/control_fixture.h"

namespace {

constexpr ULONG kProcessId = 4343;

class DeviceControlTest : public ControlFixture {
 protected:
  void SetUp() override {
    ControlFixture::SetUp();
    volume_ = Volume(FILE_READ_DATA | FILE_WRITE_DATA);
    vcb_ = MountedVcb();
    drive_->ClearJournal();
  }

  // A user process of the machine's owner; the privileged process when `privileged` (and the volume
  // in privileged mode).
  jov::kernel::ProcessIdentity User(bool is32 = false) {
    jov::kernel::ProcessIdentity identity;
    identity.ProcessId = kProcessId;
    identity.ImagePath = u"C:\\Program Files\\Zarv\\JOVWriterHandler.exe";
    identity.MachineOwner = true;
    identity.Is32Bit = is32;
    identity.CreateTime = 77;
    return identity;
  }
  void EnterPrivilegedMode() {
    jov::kernel::CallerProcess scope(User());
    vcb_->VcbState |= VCB_STATE_FLAG_PRIVILEGED_MODE;
    YmfsSetPrivilegedProcess(vcb_, PsGetCurrentProcess());
  }
  void LeavePrivilegedMode() {
    vcb_->VcbState &= ~VCB_STATE_FLAG_PRIVILEGED_MODE;
    YmfsSetPrivilegedProcess(vcb_, nullptr);
  }

  NTSTATUS Ioctl(HANDLE h, ULONG code, void* input, ULONG inputLength, void* output, ULONG outputLength) {
    IO_STATUS_BLOCK iosb{};
    return ZwDeviceIoControlFile(h, nullptr, nullptr, nullptr, &iosb, code, input, inputLength, output, outputLength);
  }
  NTSTATUS IoctlAs(const jov::kernel::ProcessIdentity& identity, HANDLE h, ULONG code, void* input, ULONG inputLength,
                   void* output, ULONG outputLength) {
    jov::kernel::CallerProcess scope(identity);
    return Ioctl(h, code, input, inputLength, output, outputLength);
  }

  // A pass-through record of the form with the CDB; data of the direct form at `data`.
  struct Record {
    std::vector<UCHAR> bytes;
    ULONG length;
  };
  static Record PassThrough(bool is32, std::initializer_list<UCHAR> cdb, UCHAR dataIn = SCSI_IOCTL_DATA_UNSPECIFIED,
                            PVOID data = nullptr, ULONG dataLength = 0) {
    return is32 ? Form<SCSI_PASS_THROUGH_DIRECT32>(cdb, dataIn, 0u, dataLength)
                : Form<SCSI_PASS_THROUGH_DIRECT>(cdb, dataIn, data, dataLength);
  }
  template <typename Spt, typename Address>
  static Record Form(std::initializer_list<UCHAR> cdb, UCHAR dataIn, Address data, ULONG dataLength) {
    Record r{std::vector<UCHAR>(128, 0), 0};
    Spt spt{};
    spt.Length = sizeof(spt);
    spt.CdbLength = static_cast<UCHAR>(cdb.size());
    spt.DataIn = dataIn;
    spt.DataTransferLength = dataLength;
    spt.DataBuffer = data;
    spt.TimeOutValue = 60;
    spt.SenseInfoOffset = sizeof(spt);
    spt.SenseInfoLength = 24;
    std::copy(cdb.begin(), cdb.end(), spt.Cdb);
    std::memcpy(r.bytes.data(), &spt, sizeof(spt));
    r.length = sizeof(spt) + 24;
    return r;
  }

  HANDLE volume_ = nullptr;
  PVCB vcb_ = nullptr;
};

TEST_F(DeviceControlTest, PassThroughVetting) {
  struct Case {
    const char* name;
    UCHAR opcode;
    bool privileged;
    bool direct;
    bool is32;
    int lengthChange;  // added to the record's length: -1 cuts the header short
    NTSTATUS expected;
  };
  const Case cases[] = {
      {"test unit ready", 0x00, false, true, false, 0, STATUS_SUCCESS},
      {"test unit ready, buffered", 0x00, false, false, false, 0, STATUS_SUCCESS},
      {"test unit ready, 32-bit", 0x00, false, true, true, 0, STATUS_SUCCESS},
      {"mechanism status", 0xBD, false, true, false, 0, STATUS_SUCCESS},
      {"header one byte short", 0x00, false, true, false, -25, STATUS_INVALID_PARAMETER},
      {"32-bit header one byte short", 0x00, false, true, true, -25, STATUS_INVALID_PARAMETER},
      {"blank", 0xA1, false, true, false, 0, STATUS_ACCESS_DENIED},
      {"close track", 0x5B, false, true, false, 0, STATUS_ACCESS_DENIED},
      {"write buffer", 0x3B, false, true, false, 0, STATUS_ACCESS_DENIED},
      {"start stop unit", 0x1B, false, true, false, 0, STATUS_ACCESS_DENIED},
      {"vendor opcode", 0xF0, false, true, false, 0, STATUS_ACCESS_DENIED},
      {"synchronize cache", 0x35, false, true, false, 0, STATUS_ACCESS_DENIED},
      {"synchronize cache, 32-bit", 0x35, false, true, true, 0, STATUS_ACCESS_DENIED},
      {"write(10), not privileged", 0x2A, false, true, false, 0, STATUS_ACCESS_DENIED},
      {"synchronize cache, privileged", 0x35, true, true, false, 0, STATUS_SUCCESS},
      {"write(10) buffered, privileged", 0x2A, true, false, false, 0, STATUS_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.privileged) EnterPrivilegedMode();
    Record r = PassThrough(c.is32, {c.opcode, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    const ULONG length = static_cast<ULONG>(static_cast<int>(r.length) + c.lengthChange);
    drive_->ClearJournal();
    const NTSTATUS status = IoctlAs(User(c.is32), volume_, c.direct ? IOCTL_SCSI_PASS_THROUGH_DIRECT : IOCTL_SCSI_PASS_THROUGH,
                                    r.bytes.data(), length, r.bytes.data(), r.length);
    if (c.expected == STATUS_SUCCESS) {
      EXPECT_TRUE(NT_SUCCESS(status)) << std::hex << status;
      EXPECT_GE(Sent(c.opcode), 1u);
    } else {
      EXPECT_EQ(status, c.expected);
      EXPECT_TRUE(Journal().empty()) << "nothing reaches the drive";
    }
    LeavePrivilegedMode();
  }
}

TEST_F(DeviceControlTest, PassThroughNeedsReadAndWriteAccess) {
  HANDLE readOnly = Volume(FILE_READ_DATA);
  drive_->ClearJournal();
  Record r = PassThrough(false, {0x00, 0, 0, 0, 0, 0});
  EXPECT_EQ(IoctlAs(User(), readOnly, IOCTL_SCSI_PASS_THROUGH_DIRECT, r.bytes.data(), r.length, r.bytes.data(), r.length),
            STATUS_ACCESS_DENIED);
  EXPECT_TRUE(Journal().empty());
}

// The privileged process's WRITE(10) is written by the driver, verified, on the loaded disc.
TEST_F(DeviceControlTest, PrivilegedWriteLandsVerifiedOnTheCurrentSlot) {
  EnterPrivilegedMode();
  std::vector<UCHAR> data(2 * 2048, 0x5A);
  // A write-once disc records at its next writable address.
  UCHAR trackInfo[48] = {};
  const UCHAR readTrack[10] = {0x52, 0x01, 0, 0, 0, 1, 0, 0, sizeof(trackInfo), 0};
  IRP_CONTEXT context{};
  context.NodeTypeCode = YMFS_NTC_IRP_CONTEXT;
  context.IrpContextFlags = IRP_CONTEXT_FLAG_WAIT;
  context.Vcb = vcb_;
  ASSERT_EQ(YmfsPerformScsiCmd(&context, vcb_->TargetDeviceObject, readTrack, sizeof(readTrack), SCSI_IOCTL_DATA_IN,
                               trackInfo, sizeof(trackInfo), 60, nullptr, nullptr),
            STATUS_SUCCESS);
  const ULONG lba = (ULONG{trackInfo[12]} << 24) | (ULONG{trackInfo[13]} << 16) | (ULONG{trackInfo[14]} << 8) | trackInfo[15];
  drive_->ClearJournal();
  Record r = PassThrough(false,
                         {0x2A, 0, static_cast<UCHAR>(lba >> 24), static_cast<UCHAR>(lba >> 16), static_cast<UCHAR>(lba >> 8),
                          static_cast<UCHAR>(lba), 0, 0, 2, 0},
                         SCSI_IOCTL_DATA_OUT, data.data(), static_cast<ULONG>(data.size()));
  const NTSTATUS status =
      IoctlAs(User(), volume_, IOCTL_SCSI_PASS_THROUGH_DIRECT, r.bytes.data(), r.length, r.bytes.data(), r.length);
  EXPECT_TRUE(NT_SUCCESS(status)) << std::hex << status;
  EXPECT_TRUE(MediumWritten()) << ::testing::PrintToString(Opcodes());
  std::vector<UCHAR> back(data.size());
  ASSERT_EQ(YmfsPerformDiskRead(&context, vcb_, vcb_->SlotNumber, back.data(), lba, 2, TRUE, 0, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(back, data);

  // Length not a multiple of a sector, data in, or a short CDB: refused, nothing written.
  drive_->ClearJournal();
  for (auto [cdbLength, dataIn, bytes] : {std::tuple{10, SCSI_IOCTL_DATA_OUT, 1000u}, std::tuple{10, SCSI_IOCTL_DATA_IN, 2048u},
                                          std::tuple{6, SCSI_IOCTL_DATA_OUT, 2048u}}) {
    Record bad = PassThrough(false, {0x2A, 0, 0, 0, 0x03, 0x00, 0, 0, 1, 0}, static_cast<UCHAR>(dataIn), data.data(), bytes);
    bad.bytes[offsetof(SCSI_PASS_THROUGH_DIRECT, CdbLength)] = static_cast<UCHAR>(cdbLength);
    EXPECT_EQ(IoctlAs(User(), volume_, IOCTL_SCSI_PASS_THROUGH_DIRECT, bad.bytes.data(), bad.length, bad.bytes.data(),
                      bad.length),
              STATUS_ACCESS_DENIED);
  }
  EXPECT_TRUE(Journal().empty());
  LeavePrivilegedMode();
}

TEST_F(DeviceControlTest, LoadAndUnload) {
  const ULONG loaded = vcb_->SlotNumber;
  // The loaded slot: nothing is sent.
  Record same = PassThrough(false, {0xA6, 0, 0, 0, 0x03, 0, 0, 0, static_cast<UCHAR>(loaded), 0, 0, 0});
  EXPECT_EQ(IoctlAs(User(), volume_, IOCTL_SCSI_PASS_THROUGH_DIRECT, same.bytes.data(), same.length, same.bytes.data(),
                    same.length),
            STATUS_SUCCESS);
  EXPECT_TRUE(Journal().empty());

  // Another slot loads and becomes the volume's loaded slot.
  const UCHAR other = static_cast<UCHAR>(loaded == 1 ? 2 : 1);
  Record load = PassThrough(false, {0xA6, 0, 0, 0, 0x03, 0, 0, 0, other, 0, 0, 0});
  EXPECT_EQ(IoctlAs(User(), volume_, IOCTL_SCSI_PASS_THROUGH_DIRECT, load.bytes.data(), load.length, load.bytes.data(),
                    load.length),
            STATUS_SUCCESS);
  EXPECT_EQ(Sent(0xA6), 1u);
  EXPECT_EQ(vcb_->SlotNumber, other);

  // An unload goes to the drive and leaves the slot as it was.
  drive_->ClearJournal();
  Record unload = PassThrough(false, {0xA6, 0, 0, 0, 0x02, 0, 0, 0, other, 0, 0, 0});
  EXPECT_EQ(IoctlAs(User(), volume_, IOCTL_SCSI_PASS_THROUGH_DIRECT, unload.bytes.data(), unload.length,
                    unload.bytes.data(), unload.length),
            STATUS_SUCCESS);
  EXPECT_EQ(Sent(0xA6), 1u);
  EXPECT_EQ(vcb_->SlotNumber, other);
}

// A disc change waits for a non-cached read of the volume in flight.
TEST_F(DeviceControlTest, LoadWaitsForNonCachedReads) {
  const ULONG loaded = vcb_->SlotNumber;
  ExAcquireResourceSharedLite(&vcb_->DriveIoResource, TRUE);  // a reader in flight
  std::atomic<bool> done{false};
  std::thread changer([&] {
    const UCHAR other = static_cast<UCHAR>(loaded == 1 ? 2 : 1);
    Record load = PassThrough(false, {0xA6, 0, 0, 0, 0x03, 0, 0, 0, other, 0, 0, 0});
    IoctlAs(User(), volume_, IOCTL_SCSI_PASS_THROUGH_DIRECT, load.bytes.data(), load.length, load.bytes.data(),
            load.length);
    done = true;
  });
  // The reader's disc stays while it reads: nothing reaches the drive until it is done.
  for (int i = 0; i < 50 && Sent(0xA6) == 0; ++i) std::this_thread::yield();
  EXPECT_EQ(Sent(0xA6), 0u);
  EXPECT_EQ(vcb_->SlotNumber, loaded);
  EXPECT_FALSE(done);
  ExReleaseResourceLite(&vcb_->DriveIoResource);
  changer.join();
  EXPECT_EQ(Sent(0xA6), 1u);
  EXPECT_NE(vcb_->SlotNumber, loaded);
}

TEST_F(DeviceControlTest, Ejection) {
  struct Case {
    const char* name;
    ULONG access;
    ULONG preventions;
    ULONG state;
    bool lockByThisHandle;
    bool raw;
    NTSTATUS expected;
  };
  const Case cases[] = {
      {"clean", 0u, 0, 0, false, false, STATUS_SUCCESS},
      {"preventions held", 0u, 1, 0, false, false, STATUS_ACCESS_DENIED},
      {"raw with preventions", RWKFS_ACCESS_MODE_RAW, 1, 0, false, true, STATUS_SUCCESS},
      {"privileged mode", RWKFS_ACCESS_MODE_RAW, 0, VCB_STATE_FLAG_PRIVILEGED_MODE, false, true, STATUS_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ULONG savedMode = vcb_->MountInfo.AccessMode;
    const ULONG savedPreventions = vcb_->PreventEjectionCount;
    vcb_->MountInfo.AccessMode = c.access;
    vcb_->PreventEjectionCount = c.preventions;
    vcb_->VcbState |= c.state;
    PREVENT_MEDIA_REMOVAL allow{FALSE};
    const NTSTATUS status = Ioctl(volume_, IOCTL_STORAGE_MEDIA_REMOVAL, &allow, sizeof(allow), nullptr, 0);
    vcb_->VcbState &= ~c.state;
    vcb_->PreventEjectionCount = savedPreventions;
    vcb_->MountInfo.AccessMode = savedMode;
    if (c.expected == STATUS_SUCCESS) {
      EXPECT_TRUE(NT_SUCCESS(status)) << std::hex << status;
    } else {
      EXPECT_EQ(status, c.expected);
    }
  }
}

// A clean volume lets the request pass after the metadata flush; a dirty one whose metadata cannot be
// written keeps its medium, even for the handle that locked it, unless the failure left it raw.
TEST_F(DeviceControlTest, EjectionOfADirtyVolume) {
  PREVENT_MEDIA_REMOVAL allow{FALSE};
  vcb_->VcbState |= VCB_STATE_FLAG_VOLUME_DIRTY;
  EXPECT_EQ(Ioctl(volume_, IOCTL_STORAGE_MEDIA_REMOVAL, &allow, sizeof(allow), nullptr, 0), STATUS_SUCCESS)
      << "written, then clean";
  EXPECT_FALSE(vcb_->VcbState & VCB_STATE_FLAG_VOLUME_DIRTY);

  vcb_->VcbState |= VCB_STATE_FLAG_VOLUME_DIRTY | VCB_STATE_FLAG_LOCKED;
  vcb_->LockFileObject = nullptr;
  for (int opcode : {0x2A, 0x2E, 0xAA}) FailCommand(opcode, 0x03, 0x0C, 0x00, 1000);
  const NTSTATUS status = Ioctl(volume_, IOCTL_STORAGE_MEDIA_REMOVAL, &allow, sizeof(allow), nullptr, 0);
  vcb_->VcbState &= ~VCB_STATE_FLAG_LOCKED;
  EXPECT_TRUE(vcb_->VcbState & VCB_STATE_FLAG_VOLUME_DIRTY);
  // A failed metadata write may leave the volume raw, which lets the medium go as any raw volume does.
  if (vcb_->MountInfo.AccessMode == RWKFS_ACCESS_MODE_RAW) {
    EXPECT_EQ(status, STATUS_SUCCESS);
  } else {
    EXPECT_EQ(status, STATUS_ACCESS_DENIED);
  }
  drive_->ClearFaults();
}

// Two property queries at once: each answer is its own (the adapter's gets no drive serial).
TEST_F(DeviceControlTest, DeviceAndAdapterQueriesAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        STORAGE_PROPERTY_QUERY query{};
        query.PropertyId = (t % 2) ? StorageAdapterProperty : StorageDeviceProperty;
        query.QueryType = PropertyStandardQuery;
        std::vector<UCHAR> out(512, 0);
        const NTSTATUS status = Ioctl(volume_, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query), out.data(),
                                      static_cast<ULONG>(out.size()));
        if (!NT_SUCCESS(status)) continue;
        STORAGE_DESCRIPTOR_HEADER header;
        std::memcpy(&header, out.data(), sizeof(header));
        if (query.PropertyId == StorageAdapterProperty && header.Size > sizeof(STORAGE_DEVICE_DESCRIPTOR) + 256) ++wrong;
        if (query.PropertyId == StorageDeviceProperty) {
          STORAGE_DEVICE_DESCRIPTOR d;
          std::memcpy(&d, out.data(), sizeof(d));
          if (d.SerialNumberOffset == 0) ++wrong;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

// The snapshot freeze writes the volume and leaves it read-only for everyone but the privileged process.
TEST_F(DeviceControlTest, FreezeMakesTheVolumeReadOnly) {
  constexpr ULONG kFlushAndHoldWrites = 0x0053C000;
  vcb_->VcbState |= VCB_STATE_FLAG_VOLUME_DIRTY;
  Ioctl(volume_, kFlushAndHoldWrites, nullptr, 0, nullptr, 0);  // the drive's own answer
  EXPECT_TRUE(vcb_->MountInfo.WriteProtectReasonFlags & RWKFS_WRITE_PROTECT_BY_DRIVER);
  EXPECT_FALSE(vcb_->VcbState & VCB_STATE_FLAG_VOLUME_DIRTY);
  EXPECT_FALSE(YmfsWritableForCaller(vcb_));
}

// The freeze ends with the release of the writes or with the freezing handle; a protection the driver
// set before the freeze outlives it.
TEST_F(DeviceControlTest, FreezeEndsWithTheReleaseOrTheHandle) {
  constexpr ULONG kFlushAndHoldWrites = 0x0053C000, kReleaseWrites = 0x0053C004;
  const auto byDriver = [&] { return (vcb_->MountInfo.WriteProtectReasonFlags & RWKFS_WRITE_PROTECT_BY_DRIVER) != 0; };
  Ioctl(volume_, kFlushAndHoldWrites, nullptr, 0, nullptr, 0);
  ASSERT_TRUE(byDriver());
  Ioctl(volume_, kReleaseWrites, nullptr, 0, nullptr, 0);
  EXPECT_FALSE(byDriver());
  EXPECT_TRUE(YmfsWritableForCaller(vcb_));

  HANDLE freezer = Volume(FILE_READ_DATA | FILE_WRITE_DATA);
  Ioctl(freezer, kFlushAndHoldWrites, nullptr, 0, nullptr, 0);
  ASSERT_TRUE(byDriver());
  Close(freezer);
  EXPECT_FALSE(byDriver()) << "the freezing handle's cleanup ends it";
  EXPECT_TRUE(YmfsWritableForCaller(vcb_));

  vcb_->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_BY_DRIVER;
  Ioctl(volume_, kFlushAndHoldWrites, nullptr, 0, nullptr, 0);
  Ioctl(volume_, kReleaseWrites, nullptr, 0, nullptr, 0);
  EXPECT_TRUE(byDriver()) << "set before the freeze";
}

TEST_F(DeviceControlTest, OtherHandlesAndCodes) {
  HANDLE root = Root();
  STORAGE_DEVICE_NUMBER number{};
  EXPECT_EQ(Ioctl(root, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof(number)), STATUS_INVALID_PARAMETER)
      << "not a volume handle";
  EXPECT_EQ(Ioctl(volume_, IOCTL_DISK_COPY_DATA, nullptr, 0, nullptr, 0), STATUS_ACCESS_DENIED);
  EXPECT_EQ(Ioctl(volume_, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof(number)), STATUS_SUCCESS)
      << "passed down";
}

}  // namespace
