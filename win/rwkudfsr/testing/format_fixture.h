// Test support: the automatic formats on a blank disc of an emulated unit, the formatted disc exported
// as a plain image for outside readers, and the unit's write commands read back from its journal.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "emu/faults.h"
#include "format/format.h"
#include "testing/drive_fixture.h"
#include "testing/stand_ins_dispatch.h"

// The output and exit code of a shell command.
inline std::pair<int, std::string> Shell(const std::string& command) {
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return {-1, output};
  char line[512];
  while (fgets(line, sizeof(line), pipe)) output += line;
  const int status = pclose(pipe);
  return {WEXITSTATUS(status), output};
}

inline bool HaveTool(const char* tool) { return Shell(std::string("command -v ") + tool).first == 0; }

// A medium of each layout table with where its main sequence and integrity descriptor lie: write-once
// (standard and 0xF2 tables) and rewritable.
struct FormatMedium {
  uint32_t driveType;
  uint8_t medium;
  ULONG mainSequence;
  ULONG integrity;
};
inline constexpr FormatMedium kFormatMedia[] = {{8, 0xE1, 288, 320}, {12, 0xF2, 384, 640}, {8, 0xE2, 272, 320}};

class AutoFormatTest : public DriveFixture {
 protected:
  void SetUp() override {
    DriveFixture::SetUp();
    RestartLog(1);
    vcb_->MaxWriteMetaRetry = 2;
    vcb_->TagSerialNumber = 0xFFFF;
    vcb_->Metadata.ExtSize = 0x10000;
    vcb_->MaxVolumeInfoWriteSize = 0x10000;
    vcb_->LastWrittenSlot = 0;
  }
  // A new unit and cartridge of the medium with the blank disc `slot` in the drive (the storage
  // device of an earlier one goes first).
  void Blank(uint32_t driveType, uint8_t medium, int slot = 0) {
    if (target_) {
      jov::storage::DeleteStorageDevice(target_);
      target_ = nullptr;
    }
    MakeDrive(driveType, medium, slot);
    vcb_->IsREMedium = !jov::emu::FindMedium(medium)->writeOnce;
  }
  NTSTATUS Format() {
    UCHAR accepted = 0, damaged = 0;
    if (vcb_->IsREMedium) {
      return RwkfsrAutoFormatRE(&irpContext_, vcb_.get(), target_, vcb_->DriveType, &iosb_, &accepted, TRUE, nullptr,
                                nullptr, FALSE);
    }
    return RwkfsrAutoFormat(&irpContext_, vcb_.get(), target_, vcb_->DriveType, &iosb_, &accepted, &damaged, TRUE,
                            nullptr, nullptr, FALSE, FALSE);
  }
  std::string Export() {
    const auto file = std::filesystem::temp_directory_path() /
                      ("jov-format-" + std::to_string(::getpid()) + "-" + std::to_string(exported_++) + ".img");
    drive_->ExportDisc(0, file);
    files_.push_back(file);
    return file.string();
  }
  void TearDown() override {
    for (const auto& f : files_) std::filesystem::remove(f);
    YmfsDflPool(vcb_.get()).Release();
    DriveFixture::TearDown();
  }
  // A fault in the unit's own text form ("write-error lba=288 count=32 times=-1").
  void Inject(const std::string& line) {
    std::string error;
    const auto fault = jov::emu::ParseFault(line, &error);
    ASSERT_TRUE(fault) << line << ": " << error;
    drive_->AddFault(*fault);
  }
  // The first LBA and sector count of each WRITE(10) the unit took.
  std::vector<std::pair<ULONG, ULONG>> Writes() const {
    std::vector<std::pair<ULONG, ULONG>> writes;
    for (const auto& e : Journal()) {
      if (e.opcode() != 0x2A) continue;
      const auto& c = e.cdb;
      writes.emplace_back(static_cast<ULONG>(c[2]) << 24 | c[3] << 16 | c[4] << 8 | c[5], c[7] << 8 | c[8]);
    }
    return writes;
  }
  // The descriptor tag identifier of a sector of the disc in the drive (0 for a blank or zero sector).
  USHORT TagAt(ULONG Lsn) {
    std::vector<uint8_t> sector(2048);
    if (!drive_->ReadBlocks(Lsn, sector).Good()) return 0;
    return static_cast<USHORT>(sector[0] | sector[1] << 8);
  }
  ULONG LastLsn() const { return static_cast<ULONG>(drive_->discSectors() - 1); }
  IO_STATUS_BLOCK iosb_{};
  int exported_ = 0;
  std::vector<std::filesystem::path> files_;
};

