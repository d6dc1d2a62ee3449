// The SCSI unit interface of the emulator: a unit answers requests in the platform's SCSI
// vocabulary (base/scsi.h), which the emulator's code uses as its own. Plain 2048-byte-sector reads
// and writes of the loaded disc have their own entry points.
#pragma once

#include <span>

#include "base/scsi.h"

namespace jov::emu {

using namespace jov::scsi;

// What the emulated drive answers: requests, and the disc in the drive as a block device.
class ScsiUnit {
 public:
  virtual ~ScsiUnit() = default;
  virtual ScsiResult Execute(const ScsiRequest& request) = 0;
  // The disc in the drive as a block device: whole 2048-byte sectors at lba.
  virtual ScsiResult ReadBlocks(uint32_t lba, std::span<uint8_t> data) = 0;
  virtual ScsiResult WriteBlocks(uint32_t lba, std::span<const uint8_t> data) = 0;
};

}  // namespace jov::emu
