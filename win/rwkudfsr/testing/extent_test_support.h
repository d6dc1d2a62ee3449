// Test support for the extent maps: a map's runs as values, and the status a call raises.
#pragma once

#include <functional>
#include <ostream>
#include <vector>

#include "structures/extent_map.h"

namespace jov::rwkudfsr::testing {

// A run as YmfsMcbGetNextEntryWithSector reports it.
struct MapRun {
  ULONG vsn, lsn, count, adType, slot;
  bool operator==(const MapRun&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const MapRun& r) {
  return out << "{" << r.vsn << "," << r.lsn << "," << r.count << ",0x" << std::hex << r.adType << std::dec << ","
             << r.slot << "}";
}

// Every run of the map, holes included, in the given mode (0: block mode).
inline std::vector<MapRun> MapRuns(PLARGE_MCB mcb, UCHAR mode = 0) {
  std::vector<MapRun> runs;
  MapRun r{};
  for (ULONG i = 0; YmfsMcbGetNextEntryWithSector(mcb, i, mode, &r.vsn, &r.lsn, &r.count, &r.adType, &r.slot); ++i) {
    runs.push_back(r);
  }
  return runs;
}

// The status the call raised, or STATUS_SUCCESS.
inline NTSTATUS Raised(const std::function<void()>& f) {
  try {
    f();
  } catch (const jov::NtException& e) {
    return e.Code();
  }
  return STATUS_SUCCESS;
}

}  // namespace jov::rwkudfsr::testing
