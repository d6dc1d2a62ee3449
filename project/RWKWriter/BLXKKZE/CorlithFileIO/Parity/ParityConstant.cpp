#include "BLXKKZE/CorlithFileIO/Parity/ParityConstant.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include "BLXKKZE/Common/WriterLog.h"
#include "BLXKKZE/CorlithFileIO/USBManager.h"

namespace ParityConstant {
namespace {

constexpr uint32_t kDefaultWriteClusterBlocks = 0x10200;
constexpr uint32_t kDefaultParityInClusterBlocks = 0x200;
constexpr uint32_t kGen3TotalSymbols = 516;
constexpr uint32_t kGen3DataSymbols = 512;

std::mutex geometryLock;
Geometry geometry = Compute(kDefaultWriteClusterBlocks, kDefaultParityInClusterBlocks, USBManager::kRubBlocks, false);

}  // namespace

Geometry Compute(uint32_t writeClusterBlocks, uint32_t parityInClusterBlocks, uint32_t rubBlocks, bool gen3) {
  Geometry g;
  if (rubBlocks == 0) return g;
  g.totalSymbols = writeClusterBlocks / rubBlocks;
  g.paritySymbols = parityInClusterBlocks / rubBlocks;
  g.dataSymbols = g.totalSymbols > g.paritySymbols ? g.totalSymbols - g.paritySymbols : 0;
  g.symbolBytes = rubBlocks * USBManager::kBlockBytes;
  g.parityBytes = uint64_t{g.paritySymbols} * g.symbolBytes;
  g.dataBytes = uint64_t{g.dataSymbols} * g.symbolBytes;
  // The calculator keeps positions in 32 bits; the recovery reader needs whole chains per group.
  g.enabled = g.paritySymbols != 0 && g.dataSymbols != 0 && g.dataSymbols % g.paritySymbols == 0 &&
              g.dataBytes <= std::numeric_limits<uint32_t>::max() &&
              (!gen3 || (g.totalSymbols == kGen3TotalSymbols && g.dataSymbols == kGen3DataSymbols));
  return g;
}

Geometry setupParityConstant(uint32_t writeClusterBlocks, uint32_t parityInClusterBlocks, uint32_t rubBlocks,
                             bool gen3) {
  static constexpr const WCHAR* kFunction = u"ParityConstant::setupParityConstant";
  const Geometry g = Compute(writeClusterBlocks, parityInClusterBlocks, rubBlocks, gen3);
  KZE_LOG(DRULLogger::LogDebug, kFunction,
          u"TOTALSYMBOLS=%lld,PARITYSYMBOLS=%lld,DATASYMBOLS=%lld,PARITYSYMBOLS_BYTES=%lld,DATASYMBOLS_BYTES=%lld",
          static_cast<long long>(g.totalSymbols), static_cast<long long>(g.paritySymbols),
          static_cast<long long>(g.dataSymbols), static_cast<long long>(g.parityBytes),
          static_cast<long long>(g.dataBytes));
  if (!g.enabled) {
    KZE_LOG(DRULLogger::LogInfo, kFunction,
            u"ERROR parity off: WriteClusterBlocks=%lu ParityInClusterBlocks=%lu RubBlocks=%lu", writeClusterBlocks,
            parityInClusterBlocks, rubBlocks);
  }
  std::lock_guard guard(geometryLock);
  geometry = g;
  return g;
}

Geometry current() {
  std::lock_guard guard(geometryLock);
  return geometry;
}

std::u16string streamName(uint32_t totalSymbols, uint32_t dataSymbols) {
  const std::string text =
      "*ECC_Parity_V100_N=" + std::to_string(totalSymbols) + "_K=" + std::to_string(dataSymbols);
  return std::u16string(text.begin(), text.end());
}

uint64_t expectedStreamSize(const Geometry& g, uint64_t fileSize) {
  if (g.dataBytes == 0) return 0;
  const uint64_t rest = fileSize % g.dataBytes;
  uint64_t size = fileSize / g.dataBytes * g.parityBytes;
  if (rest != 0) size += std::min((rest + g.symbolBytes - 1) / g.symbolBytes * g.symbolBytes, g.parityBytes);
  return size;
}

}  // namespace ParityConstant
