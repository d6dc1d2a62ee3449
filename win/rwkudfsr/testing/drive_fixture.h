// Test support: a volume wired to a real drive road. A fresh machine holds an emulated unit with a
// cartridge; a storage device (\Device\CdRom0) sits on it; a VCB, with the locks of the drive
// commands initialised, names that device as its target. Commands are checked by their effect on the
// unit and by its command journal; faults are injected into the unit. The driver log is open, so the
// lines a routine writes can be read back (DriverLogTest), at the most detailed level by default.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/driver_log.h"
#include "emu/cartridge.h"
#include "emu/write_enable.h"
#include "storage/device.h"
#include "storage/emulated_unit.h"
#include "drive/cartridge_memory.h"
#include "drive/drive_command.h"
#include "testing/stand_in_calls.h"

// The drive's write-enable challenge and its answer, as the write enabling sends them.
inline NTSTATUS SendWriteEnable(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT Target) {
  UCHAR challenge[8] = {};
  const UCHAR ask[12] = {0xC7};
  NTSTATUS status = YmfsPerformScsiCmd(IrpContext, Target, ask, sizeof(ask), SCSI_IOCTL_DATA_IN, challenge,
                                       sizeof(challenge), 60, nullptr, nullptr);
  if (!NT_SUCCESS(status)) return status;
  const auto answer = jov::emu::WriteEnableAnswer(&challenge[4]);
  const UCHAR enable[12] = {0xC8, 2, 0, 6, 0, 0, answer[0], answer[1], answer[2], answer[3]};
  return YmfsPerformScsiCmd(IrpContext, Target, enable, sizeof(enable), SCSI_IOCTL_DATA_UNSPECIFIED, nullptr, 0, 60,
                            nullptr, nullptr);
}

// A storage device (in *Target; \Device\CdRom<deviceIndex>) over the emulated unit of the
// configuration, its power-on attention taken and its journal cleared; the unit's drive goes to *Drive.
inline void OpenEmulatedUnit(const jov::emu::UnitConfig& config, jov::emu::EmulatedDrive** Drive,
                             PDEVICE_OBJECT* Target, ULONG deviceIndex = 0) {
  auto unit = std::make_unique<jov::storage::EmulatedUnit>(config);
  *Drive = &unit->drive();
  const uint8_t testUnitReady[12] = {};
  (*Drive)->Execute({testUnitReady});  // takes the power-on attention
  ASSERT_EQ(jov::storage::CreateStorageDevice(std::move(unit), deviceIndex, Target), STATUS_SUCCESS);
  (*Drive)->ClearJournal();
}

// A storage device (in *Target) over a new emulated unit `index` of the drive type, holding the
// existing cartridge with slot `slot` in the drive, its power-on attention taken and its journal
// cleared; the unit's drive goes to *Drive.
inline void MakeUnitForCartridge(int index, const std::string& cartridge, uint32_t driveType, int slot,
                                 jov::emu::EmulatedDrive** Drive, PDEVICE_OBJECT* Target, ULONG deviceIndex = 0) {
  jov::emu::UnitConfig config;
  config.name = "unit" + std::to_string(index);
  config.driveType = driveType;
  config.serial = "ZV000042";
  config.cartridge = cartridge;
  config.slot = slot;
  OpenEmulatedUnit(config, Drive, Target, deviceIndex);
}

// The same over a new cartridge "c<index>" of the medium, whose medium identifier (attribute 0401h) is
// `mediumId`, by default "SN-c<index>".
inline void MakeEmulatedDrive(int index, uint32_t driveType, uint8_t medium, int slot, jov::emu::EmulatedDrive** Drive,
                              PDEVICE_OBJECT* Target, const std::optional<std::string>& mediumId = std::nullopt,
                              ULONG deviceIndex = 0) {
  const std::string cartridge = "c" + std::to_string(index);
  jov::emu::Cartridge::Create(jov::emu::CartridgePath(cartridge), *jov::emu::FindMedium(medium),
                              mediumId.value_or("SN-" + cartridge));
  MakeUnitForCartridge(index, cartridge, driveType, slot, Drive, Target, deviceIndex);
}

// The recovery-required list as the cartridge memory holds it (a fresh read from the drive): the count,
// then the entries up to the last one set.
inline std::vector<ULONG> CartridgeRecoveryList(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  UCHAR record[YMFS_CM_IMAGE_SIZE];
  EXPECT_EQ(RwkfsrReadAttributeForCM(IrpContext, Vcb, record, sizeof(record), TRUE, TRUE), STATUS_SUCCESS);
  const UCHAR* value = record + YMFS_CM_ATTRIBUTE_1500_VALUE;
  std::vector<ULONG> list{value[CM_1500_RECOVERY_LIST_NUM]};
  for (ULONG i = 0; i < YMFS_MAX_RECOVERY_REQ_FILES; ++i) {
    list.push_back(CMGetUlong(value + CM_1500_RECOVERY_LIST + 4 * i));
  }
  while (list.size() > 1 && list.back() == 0) list.pop_back();
  return list;
}

// Writes a format's values (the volume record with the metadata file entry's place) to the cartridge
// memory of the volume's unit, as the formats do, so that the mount's reads of it find them.
inline void WriteFormattedCartridgeMemory(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG MetadataFeLsn = 0x1000) {
  UCHAR record[YMFS_CM_IMAGE_SIZE] = {};
  ASSERT_EQ(RwkfsrInitializeCMScsiParamForCMData(IrpContext, Vcb, record, sizeof(record), TRUE, FALSE, nullptr,
                                                 MetadataFeLsn),
            STATUS_SUCCESS);
  ASSERT_EQ(RwkfsrWriteAttributeForCM(IrpContext, Vcb, record, sizeof(record), TRUE), STATUS_SUCCESS);
}

// The locks of the drive commands in a VCB; the caller deletes DriveIoResource when the VCB goes.
inline void InitializeDriveLocks(PVCB Vcb) {
  KeInitializeMutex(&Vcb->DriveCommandMutex, 0);
  KeInitializeMutex(&Vcb->CMCacheMutex, 0);
  KeInitializeMutex(&Vcb->EjectPreventionMutex, 0);
  KeInitializeMutex(&Vcb->WriteEnableMutex, 0);
  KeInitializeMutex(&Vcb->WriteErrorMutex, 0);
  ExInitializeResourceLite(&Vcb->DriveIoResource);
}

class DriveFixture : public DriverLogTest {
 protected:
  void SetUp() override {
    DriverLogTest::SetUp();
    StartLog(4);
    vcb_ = std::make_unique<VCB>();
    InitializeDriveLocks(vcb_.get());
    vcb_->DosName = u'E';
    vcb_->UniqueID = 0x0A0B0C01;
    vcb_->VcbCondition = VcbGood;
    vcb_->TotalNumberOfDiscs = 12;
    irpContext_.Vcb = vcb_.get();
    StandInCalls::calls.clear();
  }
  void TearDown() override {
    if (target_) jov::storage::DeleteStorageDevice(target_);
    ExDeleteResourceLite(&vcb_->DriveIoResource);
    DriverLogTest::TearDown();
  }

  // A new unit of the drive type holding a new cartridge of the medium with slot `slot` in the drive.
  void MakeDrive(uint32_t driveType = 12, uint8_t medium = 0xF2, int slot = 0) {
    MakeEmulatedDrive(made_++, driveType, medium, slot, &drive_, &target_, mediumId_);
    vcb_->TargetDeviceObject = target_;
    vcb_->DriveType = driveType;
    vcb_->MountInfo.MediumType = medium;
    vcb_->SlotNumber = static_cast<ULONG>(slot);
  }

  // Formats the write-once disc in the drive: one open track over the disc.
  void FormatWriteOnce() {
    ASSERT_EQ(SendWriteEnable(&irpContext_, target_), STATUS_SUCCESS);
    UCHAR list[12] = {0, 0, 0, 8};
    const UCHAR format[6] = {0x04, 0x11};
    ASSERT_EQ(YmfsPerformScsiCmd(&irpContext_, target_, format, sizeof(format), SCSI_IOCTL_DATA_OUT, list, sizeof(list),
                                 180, nullptr, nullptr),
              STATUS_SUCCESS);
    drive_->ClearJournal();
  }

  // Formats the rewritable disc in the drive, so that it takes writes and reserves.
  void FormatRewritable() {
    ASSERT_EQ(SendWriteEnable(&irpContext_, target_), STATUS_SUCCESS);
    const UCHAR format[6] = {0x04, 0x07};
    ASSERT_EQ(YmfsPerformScsiCmd(&irpContext_, target_, format, sizeof(format), SCSI_IOCTL_DATA_UNSPECIFIED, nullptr,
                                 0, 180, nullptr, nullptr),
              STATUS_SUCCESS);
    drive_->ClearJournal();
  }

  // The operation codes the unit received since the drive was made, in order.
  std::vector<uint8_t> Opcodes() const {
    std::vector<uint8_t> codes;
    for (const auto& entry : Journal()) codes.push_back(entry.opcode());
    return codes;
  }
  // How many commands of the operation code the unit received.
  size_t Sent(uint8_t opcode) const {
    const auto codes = Opcodes();
    return static_cast<size_t>(std::count(codes.begin(), codes.end(), opcode));
  }
  std::vector<jov::emu::JournalEntry> Journal() const {
    const jov::emu::Journal journal = drive_->journal();
    return {journal.entries().begin(), journal.entries().end()};
  }
  // Every write to the disc fails from now on, as "jovcart fault <unit> write-error" makes it fail.
  void FailEveryWrite() {
    jov::emu::Fault fault;
    fault.kind = jov::emu::FaultKind::kWriteError;
    fault.lba = 0;
    fault.count = 0xFFFFFFFF;
    fault.times = -1;
    drive_->AddFault(fault);
  }
  // A sense fault on the next `times` commands of the operation code.
  void FailCommand(int opcode, uint8_t key, uint8_t asc, uint8_t ascq, int32_t times = 1) {
    jov::emu::Fault fault;
    fault.kind = jov::emu::FaultKind::kSense;
    fault.opcode = opcode;
    fault.times = times;
    fault.sense = {key, asc, ascq};
    drive_->AddFault(fault);
  }
  static bool Has(const std::vector<std::string>& messages, const std::string& message) {
    return std::find(messages.begin(), messages.end(), message) != messages.end();
  }
  // The volume status lines (a changed mount state reported) among the log's lines (StopLogText).
  static size_t StatusReports(const std::vector<std::string>& messages) {
    return static_cast<size_t>(std::count_if(messages.begin(), messages.end(), [](const std::string& m) {
      return m.find(" Mount Status: ") != std::string::npos;
    }));
  }
  // The drive alarms raised among the log's lines (Messages or StopLogText): each one logs the error it
  // was raised for, whether or not the drive takes the alarm command.
  static size_t Alarms(const std::vector<std::string>& messages) {
    return static_cast<size_t>(std::count_if(messages.begin(), messages.end(), [](const std::string& m) {
      return m.find("Driver Detect an Error. (") != std::string::npos;
    }));
  }
  // Log lines as "<level> <message>", of any routine.
  static std::vector<std::string> Messages(const std::vector<DriverLogLine>& lines) {
    std::vector<std::string> messages;
    for (const auto& line : lines) messages.push_back(std::string(1, line.level) + " " + line.message);
    return messages;
  }

  std::unique_ptr<VCB> vcb_;
  IRP_CONTEXT irpContext_{};
  PDEVICE_OBJECT target_ = nullptr;
  jov::emu::EmulatedDrive* drive_ = nullptr;
  int made_ = 0;  // units made by the test
  std::optional<std::string> mediumId_;  // the medium identifier of the cartridges MakeDrive makes
};

// A drive road for the command transport's tests; the stand-ins start afresh in every test.
class TransportTest : public DriveFixture {
 protected:
  // A formatted write-once disc in slot 0, loaded, as the last written disc.
  void MakeLastWrittenDisc() {
    MakeDrive(12, 0xF2, 0);
    FormatWriteOnce();
    vcb_->LastWrittenSlot = 0;
  }
};
