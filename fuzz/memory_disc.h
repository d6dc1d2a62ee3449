// A disc held in memory for the fuzz harnesses that run the driver's readers: the sectors an input
// lays down, and the driver's disc transfers over them (stand-ins of the transfers through a unit).
// Include it in exactly one source of a program.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

#include "structures/udf_crc.h"
#include "structures/ymfs_procs.h"

namespace jov::fuzz {

// The disc's recorded sectors; every other sector reads as zeros.
struct Disc {
  static inline std::map<ULONG, std::array<UCHAR, 2048>> sectors;
  // Lays bytes down from the sector at lsn on, the last sector padded with zeros.
  static void Put(ULONG lsn, const uint8_t* data, size_t size) {
    for (size_t at = 0; at < size; at += 2048, ++lsn) {
      auto& sector = sectors[lsn];
      sector.fill(0);
      std::memcpy(sector.data(), data + at, std::min<size_t>(2048, size - at));
    }
  }
  // Makes the CRC and checksum of the descriptor tag at the start of every laid sector match its bytes
  // (the CRC over as much of its CRC length as the sector holds), so that the readers get past the
  // tag check and look at the fields.
  static void FixTags() {
    for (auto& [lsn, sector] : sectors) {
      UCHAR* d = sector.data();
      const USHORT crcLength = std::min<USHORT>(static_cast<USHORT>(d[10] | d[11] << 8), 2048 - 16);
      d[10] = static_cast<UCHAR>(crcLength);
      d[11] = static_cast<UCHAR>(crcLength >> 8);
      const USHORT crc = UdfTagCrc(d + 16, crcLength);
      d[8] = static_cast<UCHAR>(crc);
      d[9] = static_cast<UCHAR>(crc >> 8);
      d[4] = 0;
      d[4] = TagChecksum(d, 16);
    }
  }
};

}  // namespace jov::fuzz

// ---- Stand-ins: the disc transfers over the disc in memory ---------------------------------------------

NTSTATUS YmfsPerformDiskRead(PIRP_CONTEXT, PVCB, ULONG, PVOID Buffer, ULONG Lsn, ULONG SectorCount, BOOLEAN ReturnErrors,
                             UCHAR, BOOLEAN) {
  if (SectorCount == 0) return STATUS_INVALID_PARAMETER;
  auto* out = static_cast<PUCHAR>(Buffer);
  for (ULONG i = 0; i < SectorCount; ++i, out += 2048) {
    auto it = jov::fuzz::Disc::sectors.find(Lsn + i);
    if (it == jov::fuzz::Disc::sectors.end()) {
      std::memset(out, 0, 2048);
    } else {
      std::memcpy(out, it->second.data(), 2048);
    }
  }
  (void)ReturnErrors;
  return STATUS_SUCCESS;
}

NTSTATUS YmfsPerformDiskVerifyWrite(PIRP_CONTEXT, PVCB, ULONG, PVOID Buffer, ULONG Lsn, ULONG SectorCount, ULONG,
                                    BOOLEAN, BOOLEAN) {
  jov::fuzz::Disc::Put(Lsn, static_cast<const uint8_t*>(Buffer), size_t{SectorCount} * 2048);
  return STATUS_SUCCESS;
}
