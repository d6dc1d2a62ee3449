// The parity geometry of the volume being written. A symbol is one RUB (S bytes); from the write
// policy N = WriteClusterBlocks / r symbols per write cluster, M = ParityInClusterBlocks / r of them
// parity, K = N - M data symbols per group. A geometry the recovery reader or the driver would not
// accept turns parity off.
#pragma once

#include <cstdint>
#include <string>

namespace ParityConstant {

struct Geometry {
  bool enabled = false;
  uint32_t totalSymbols = 0;   // N
  uint32_t paritySymbols = 0;  // M
  uint32_t dataSymbols = 0;    // K
  uint32_t symbolBytes = 0;    // S
  uint64_t parityBytes = 0;    // M * S
  uint64_t dataBytes = 0;      // K * S, the group
};

// The geometry for a write policy on a volume with `rubBlocks` blocks per RUB; `gen3` is a medium
// of type 0xF2, whose driver accepts only the stream of N=516, K=512. Never divides by zero.
Geometry Compute(uint32_t writeClusterBlocks, uint32_t parityInClusterBlocks, uint32_t rubBlocks, bool gen3);

// Computes, logs and keeps the process-wide geometry that every file written afterwards uses.
Geometry setupParityConstant(uint32_t writeClusterBlocks, uint32_t parityInClusterBlocks, uint32_t rubBlocks,
                             bool gen3);
// The process-wide geometry: before the first volume, the driver's default policy (0x10200, 0x200)
// on 64 KiB RUBs.
Geometry current();

// "*ECC_Parity_V100_N=<N>_K=<K>".
std::u16string streamName(uint32_t totalSymbols, uint32_t dataSymbols);
// The size the parity stream of a body of `fileSize` bytes has.
uint64_t expectedStreamSize(const Geometry& geometry, uint64_t fileSize);

}  // namespace ParityConstant
