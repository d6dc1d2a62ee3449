// The command transport over a storage device and an emulated unit: SCSI status to NTSTATUS, the failure
// lines, the defect bookkeeping of MEDIUM ERROR, forced direct writes, allocation failures, and the
// completion routine of users' device control requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "testing/drive_fixture.h"
#include "testing/drive_fixture.h"
#include "testing/stand_ins.h"

namespace {

using jov::emu::FaultKind;

class DriveCommandTest : public TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    MakeDrive();
  }

  NTSTATUS Send(std::vector<UCHAR> cdb, UCHAR dataIn = SCSI_IOCTL_DATA_UNSPECIFIED, std::vector<UCHAR>* data = nullptr,
                UCHAR* scsiStatus = nullptr, PIRP_CONTEXT irpContext = nullptr) {
    return YmfsPerformScsiCmd(irpContext ? irpContext : &irpContext_, target_, cdb.data(),
                              static_cast<UCHAR>(cdb.size()), dataIn, data ? data->data() : nullptr,
                              data ? static_cast<ULONG>(data->size()) : 0, 60, nullptr, scsiStatus);
  }
};

TEST_F(DriveCommandTest, ScsiStatusDecidesTheResultAndMediumErrorsCountDefects) {
  struct Case {
    const char* name;
    UCHAR opcode;
    jov::emu::Sense sense;  // key 0: no fault
    NTSTATUS status;
    const char* failLine;
    bool unrecoveredLine;
    ULONG defects;
  };
  const Case cases[] = {
      {"good", 0x12, {}, STATUS_SUCCESS, nullptr, false, 0},
      {"check condition", 0x12, {5, 0x24, 0}, STATUS_IO_DEVICE_ERROR,
       "I <FS>[E:UniqueID 0A0B0C01] CMD fail (CMD:12,STS=02,SK=05,ASC=24,ASCQ=00)", false, 0},
      {"unrecovered read on D2", 0xD2, {3, 0x11, 0}, STATUS_IO_DEVICE_ERROR,
       "I <FS>[E:UniqueID 0A0B0C01] CMD fail (CMD:D2,STS=02,SK=03,ASC=11,ASCQ=00)", true, 1},
      {"medium error on another command", 0x51, {3, 0x11, 0}, STATUS_IO_DEVICE_ERROR,
       "I <FS>[E:UniqueID 0A0B0C01] CMD fail (CMD:51,STS=02,SK=03,ASC=11,ASCQ=00)", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vcb_->DefectReportCounter = 0;
    vcb_->DefectMapUpdatePending = 0;
    if (c.sense.key) FailCommand(c.opcode, c.sense.key, c.sense.asc, c.sense.ascq);
    std::vector<UCHAR> data(36);
    UCHAR scsiStatus = 0xFF;
    EXPECT_EQ(Send({c.opcode, 0, 0, 0, 36, 0, 0, 0, 36, 0, 0, 0}, SCSI_IOCTL_DATA_IN, &data, &scsiStatus), c.status);
    EXPECT_EQ(scsiStatus, c.sense.key ? 2 : 0);
    EXPECT_EQ(vcb_->DefectReportCounter, c.defects);
    EXPECT_EQ(vcb_->DefectMapUpdatePending, c.defects ? 1 : 0);
    const auto messages = Messages(StopLog());
    if (c.failLine) {
      EXPECT_TRUE(Has(messages, c.failLine));
    } else {
      EXPECT_TRUE(std::none_of(messages.begin(), messages.end(),
                               [](const std::string& m) { return m.find("CMD fail") != std::string::npos; }));
    }
    EXPECT_EQ(Has(messages, "I <FS>Medium Error,Unrecoverd read error."), c.unrecoveredLine);
    ASSERT_EQ(OpenLog(), STATUS_SUCCESS);
  }
}

TEST_F(DriveCommandTest, FailureWithoutVolumeShowsNoLetterAndCountsNothing) {
  IRP_CONTEXT noVolume{};
  FailCommand(0x12, 3, 0x11, 0);
  std::vector<UCHAR> data(36);
  EXPECT_EQ(Send({0x12, 0, 0, 0, 36, 0}, SCSI_IOCTL_DATA_IN, &data, nullptr, &noVolume), STATUS_IO_DEVICE_ERROR);
  EXPECT_EQ(vcb_->DefectReportCounter, 0u);
  EXPECT_TRUE(Has(Messages(StopLog()), "I <FS>[?:UniqueID 00000000] CMD fail (CMD:12,STS=02,SK=03,ASC=11,ASCQ=00)"));
}

TEST_F(DriveCommandTest, OnlyMediumWritesGoDownAsForcedDirectWrites) {
  struct Case {
    std::vector<UCHAR> cdb;
    bool forced;
  };
  const Case cases[] = {
      {{0x2A, 0, 0, 0, 0x10, 0, 0, 0, 1, 0}, true},
      {{0xAA, 0, 0, 0, 0x10, 0, 0, 0, 0, 1, 0, 0}, false},
      {{0x8D, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cdb[0]);
    std::vector<UCHAR> data(2048);
    Send(c.cdb, SCSI_IOCTL_DATA_OUT, &data);
    const auto messages = Messages(StopLog());
    char line[80];
    std::snprintf(line, sizeof line, "D SPT->Cdb[0] is %02X WriteAttrib Set SL_FORCE_DIRECT_WRITE Flag On.", c.cdb[0]);
    EXPECT_EQ(Has(messages, line), c.forced);
    EXPECT_EQ(Has(messages, "D Force Pass Through... Set SL_FORCE_DIRECT_WRITE Flag On."), c.forced);
    ASSERT_EQ(OpenLog(), STATUS_SUCCESS);
  }
  EXPECT_EQ(Opcodes(), (std::vector<uint8_t>{0x2A, 0xAA, 0x8D}));
}

TEST_F(DriveCommandTest, RefusesACdbLongerThanTheBlockHolds) {
  std::vector<UCHAR> cdb(17, 0);
  cdb[0] = 0x12;
  UCHAR scsiStatus = 0xFF;
  EXPECT_EQ(Send(cdb, SCSI_IOCTL_DATA_UNSPECIFIED, nullptr, &scsiStatus), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(scsiStatus, 0);
  EXPECT_TRUE(Opcodes().empty());
}

TEST_F(DriveCommandTest, CallersBlockKeepsTheSenseData) {
  FailCommand(0x8C, 5, 0x24, 0);
  const UCHAR cdb[16] = {0x8C};
  std::vector<UCHAR> data(64);
  YMFS_SPTI_BLOCK block;
  UCHAR scsiStatus = 0;
  EXPECT_EQ(RwkfsPerformScsiCmdWithSptiBlock(&irpContext_, target_, cdb, sizeof(cdb), SCSI_IOCTL_DATA_IN, data.data(),
                                             static_cast<ULONG>(data.size()), 60, &block, nullptr, &scsiStatus),
            STATUS_IO_DEVICE_ERROR);
  EXPECT_EQ(scsiStatus, 2);
  EXPECT_EQ(block.Spt.ScsiStatus, 2);
  EXPECT_EQ(block.SenseBuffer[2] & 0x0F, 5);
  EXPECT_EQ(block.SenseBuffer[12], 0x24);
  EXPECT_TRUE(Has(Messages(StopLog()), "I [E:UniqueID 0A0B0C01] CMD fail (CMD:8C,STS=02,SK=05,ASC=24,ASCQ=00)"));
}

TEST_F(DriveCommandTest, RequestThatNeverReachedTheDriveKeepsItsOwnStatus) {
  jov::emu::Fault fault;
  fault.kind = FaultKind::kPortFailure;
  fault.opcode = 0x12;
  drive_->AddFault(fault);
  std::vector<UCHAR> data(36);
  UCHAR scsiStatus = 0xFF;
  IO_STATUS_BLOCK iosb{};
  const UCHAR cdb[6] = {0x12, 0, 0, 0, 36, 0};
  const NTSTATUS status = YmfsPerformScsiCmd(&irpContext_, target_, cdb, sizeof(cdb), SCSI_IOCTL_DATA_IN, data.data(),
                                             36, 60, &iosb, &scsiStatus);
  EXPECT_FALSE(NT_SUCCESS(status));
  EXPECT_EQ(iosb.Status, status);
  EXPECT_EQ(scsiStatus, 0);
  const auto messages = Messages(StopLog());
  EXPECT_TRUE(std::none_of(messages.begin(), messages.end(),
                           [](const std::string& m) { return m.find("CMD fail") != std::string::npos; }));
}

TEST_F(DriveCommandTest, DeviceControlRequestsGoDownFromAWorkItem) {
  STORAGE_DEVICE_NUMBER number{};
  IO_STATUS_BLOCK iosb{};
  EXPECT_EQ(YmfsPerformDevIoCtrl(&irpContext_, IOCTL_STORAGE_GET_DEVICE_NUMBER, target_, nullptr, 0, &number,
                                 sizeof(number), FALSE, TRUE, &iosb, FALSE),
            STATUS_SUCCESS);
  EXPECT_EQ(iosb.Information, sizeof(number));
  EXPECT_EQ(number.DeviceNumber, 0u);

  // Without the work context nothing is sent.
  jov::PoolFailAllocation(jov::PoolTag("MqCA"), 1);
  const UCHAR cdb[6] = {0x00};
  EXPECT_EQ(YmfsPerformScsiCmd(&irpContext_, target_, cdb, sizeof(cdb), SCSI_IOCTL_DATA_UNSPECIFIED, nullptr, 0, 60,
                               nullptr, nullptr),
            STATUS_INSUFFICIENT_RESOURCES);
  jov::PoolClearFailures();
  EXPECT_TRUE(Opcodes().empty());
  EXPECT_TRUE(Has(Messages(StopLog()), "E Context Not Allocate"));
}

// The completion of a user's device control request passed down through the volume.
class CompletionTest : public DriveCommandTest {
 protected:
  // Runs the routine on a completed request with the buffer as its system buffer.
  NTSTATUS Complete(ULONG code, std::vector<UCHAR>& buffer, ULONG inputLength, ULONG outputLength, NTSTATUS status) {
    PIRP irp = IoAllocateIrp(1, FALSE);
    IoSetNextIrpStackLocation(irp);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    stack->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    stack->Parameters.DeviceIoControl.IoControlCode = code;
    stack->Parameters.DeviceIoControl.InputBufferLength = inputLength;
    stack->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
    irp->AssociatedIrp.SystemBuffer = buffer.data();
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    const NTSTATUS result =
        code == IOCTL_STORAGE_QUERY_PROPERTY
            ? StorageQueryCompletionRoutine(target_, irp, YmfsAllocateStorageQueryContext(vcb_.get(), property_))
            : DeviceControlCompletionRoutine(target_, irp, vcb_.get());
    information_ = irp->IoStatus.Information;
    IoFreeIrp(irp);
    return result;
  }
  ULONG_PTR information_ = 0;
  ULONG property_ = StorageDeviceProperty;
};

TEST_F(CompletionTest, LoadOfASlotByAUserMovesTheLoadedSlot) {
  struct Case {
    const char* name;
    bool is32;
    ULONG inputLength;
    NTSTATUS status;
    ULONG slot;
    const char* line;
    UCHAR start = 0x03;
  };
  const Case cases[] = {
      {"64-bit caller", false, 56, STATUS_SUCCESS, 5, "I Changed SlotNumber[0x5] for SCSI_PASS_THROUGH"},
      {"32-bit caller", true, 44, STATUS_SUCCESS, 5, "I Changed SlotNumber[0x5] for SCSI_PASS_THROUGH(64bit)"},
      {"failed request", false, 56, STATUS_IO_DEVICE_ERROR, 0, nullptr},
      {"short record", false, 55, STATUS_SUCCESS, 0, nullptr},
      {"unload", false, 56, STATUS_SUCCESS, 0, nullptr, 0x02},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vcb_->SlotNumber = 0;
    std::vector<UCHAR> record(96, 0);
    const ULONG cdb = c.is32 ? 28 : 36;
    record[cdb] = 0xA6;
    record[cdb + 4] = c.start;
    record[cdb + 8] = 5;
    {
      jov::kernel::CallerProcess caller({.ProcessId = 77, .ImagePath = u"C:\\tool.exe", .Is32Bit = c.is32});
      EXPECT_EQ(Complete(IOCTL_SCSI_PASS_THROUGH_DIRECT, record, c.inputLength, c.inputLength, c.status), STATUS_SUCCESS);
    }
    EXPECT_EQ(vcb_->SlotNumber, c.slot);
    const auto messages = Messages(StopLog());
    if (c.line) {
      EXPECT_TRUE(Has(messages, c.line));
    }
    ASSERT_EQ(OpenLog(), STATUS_SUCCESS);
  }
}

TEST_F(CompletionTest, DeviceDescriptorGetsTheDriveSerialOnlyWhenItFits) {
  std::memcpy(vcb_->DriveSerialNumber, "    ZV0000420042", 16);
  struct Case {
    const char* name;
    ULONG size;
    ULONG serialOffset;
    ULONG outputLength;
    bool added;
    ULONG property = StorageDeviceProperty;
  };
  const Case cases[] = {
      {"room for it", 60, 0, 77, true},
      {"serial already there", 60, 50, 200, false},
      {"one byte short", 60, 0, 76, false},
      {"size beyond the buffer", 0xFFFFFFF0, 0, 200, false},
      {"adapter query", 60, 0, 200, false, StorageAdapterProperty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    property_ = c.property;
    std::vector<UCHAR> buffer(256, 0xEE);
    STORAGE_DEVICE_DESCRIPTOR descriptor{};
    descriptor.Size = c.size;
    descriptor.SerialNumberOffset = c.serialOffset;
    std::memcpy(buffer.data(), &descriptor, sizeof(descriptor));
    const std::vector<UCHAR> before = buffer;
    EXPECT_EQ(Complete(IOCTL_STORAGE_QUERY_PROPERTY, buffer, 12, c.outputLength, STATUS_SUCCESS), STATUS_SUCCESS);
    if (!c.added) {
      EXPECT_EQ(buffer, before);
      continue;
    }
    std::memcpy(&descriptor, buffer.data(), sizeof(descriptor));
    EXPECT_EQ(descriptor.SerialNumberOffset, c.size);
    EXPECT_EQ(descriptor.Size, c.size + 17);
    EXPECT_EQ(information_, c.size + 17);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data() + c.size), 17), std::string("    ZV0000420042\0", 17));
    EXPECT_EQ(buffer[c.size + 17], 0xEE);
  }
}

}  // namespace
