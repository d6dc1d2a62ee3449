// Stand-ins for the registry and serial-number services the FS-management cache calls, answering
// from the machine's registry and from the test's cartridge serial number, and
// (cm_stand_ins.h, drive_services_stand_ins.h) for the services of parts not built yet that the real
// drive and cartridge-memory commands linked beside the cache call. Each test program includes this once
// (through fs_cache_fixture.h); each stand-in goes when its real part arrives.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "testing/cm_stand_ins.h"
#include "testing/drive_services_stand_ins.h"
#include "fs_cache/fs_cache.h"

namespace fscache_testing {

// The serial number of the cartridge in the drive (attribute 0401h); empty: it cannot be read.
struct TestCartridge {
  std::string serial;
};

inline TestCartridge& Cartridge() {
  static TestCartridge cartridge;
  return cartridge;
}

}  // namespace fscache_testing

using fscache_testing::Cartridge;

BOOLEAN RwkfsrSetMediumSerialNum(PIRP_CONTEXT IrpContext, PVCB Vcb, USHORT Year, USHORT Month, USHORT Day, USHORT Hour,
                                 USHORT Minute, USHORT Second, PVOID Output) {
  const std::string& serial = Cartridge().serial;
  if (serial.empty()) return FALSE;
  std::memset(Vcb->MediumSerialNumber, ' ', sizeof(Vcb->MediumSerialNumber));
  std::memcpy(Vcb->MediumSerialNumber, serial.data(), std::min(serial.size(), sizeof(Vcb->MediumSerialNumber)));
  return TRUE;
}
