// Sector access of drive control: reads and writes move whole recording unit blocks (RUBs, 32 sectors,
// 128 on the third-generation medium), and readSector keeps the last RUB it read, so that a walk
// through the sectors of one RUB costs one command.
#include <algorithm>
#include <cstring>

#include "DriveCtrl.h"
#include "Util.h"

namespace YqeUtilityLib {
namespace {
constexpr char16_t kLogSource[] = u"DriveCtrl";
constexpr int kOverWriteAttempts = 10;
}  // namespace

uint32_t DriveCtrl::NextRUB(uint32_t firstSector, uint32_t sectorCount) const {
  const uint32_t rub = getRUBSectorNum();
  return (firstSector + sectorCount - 1 + rub) / rub * rub;
}

uint32_t DriveCtrl::readSector(uint32_t firstSector, uint32_t count, DataArray& destination) {
  openCheck();
  nullCheck();
  const uint32_t rub = getRUBSectorNum();
  const uint32_t rubBytes = rub * kSectorSize;
  destination.resize(static_cast<size_t>(count) * kSectorSize);
  uint32_t current = getRUBStartSector(firstSector);
  uint32_t offset = firstSector % rub;
  uint32_t done = 0;
  for (uint32_t remaining = count; remaining > 0;) {
    if (m_cachedRUBStart != current || m_rubCache.empty()) {
      m_rubCache.resize(rubBytes);
      uint32_t length = rubBytes;
      const int r = m_pSptiCtrl->read(current, static_cast<uint16_t>(rub), m_rubCache.getArray(0, rubBytes), &length);
      if (length != rubBytes) {
        emptyCache();
        return UTIL_RESULT_SPTI_SHORT;
      }
      if (r != 0) {
        emptyCache();
        return mapSpti(r, 0x110500);
      }
      m_cachedRUBStart = current;
    }
    const uint32_t n = std::min(remaining, rub - offset);
    m_rubCache.copyTo(destination, static_cast<size_t>(done) * kSectorSize, static_cast<size_t>(offset) * kSectorSize,
                      static_cast<size_t>(n) * kSectorSize);
    done += n;
    remaining -= n;
    current += rub;
    offset = 0;
  }
  return 0;
}

uint32_t DriveCtrl::readBuffer(uint32_t firstSector, uint32_t count, DataArray& destination,
                               uint32_t* offsetInSectors) {
  openCheck();
  nullCheck();
  const uint32_t rub = getRUBSectorNum();
  const uint32_t rubBytes = rub * kSectorSize;
  const uint32_t start = getRUBStartSector(firstSector);
  *offsetInSectors = firstSector - start;
  const uint64_t total = (static_cast<uint64_t>(count) + rub - 1) / rub * rub;
  // Every byte is written below: what a RUB's read did not deliver is cleared, so a buffer used again
  // never shows an earlier block's sectors.
  destination.resizeForOverwrite(static_cast<size_t>(total * kSectorSize));
  uint32_t current = start;
  for (uint64_t done = 0; done < total; done += rub, current += rub) {
    uint8_t* into = destination.getArray(static_cast<size_t>(done * kSectorSize), rubBytes);
    uint32_t length = rubBytes;
    const int r = m_pSptiCtrl->read(current, static_cast<uint16_t>(rub), into, &length);
    if (length < rubBytes) std::memset(into + length, 0, rubBytes - length);
    if (length != rubBytes) {
      UTIL_LOG(kLogInfo, u"DriveCtrl::readBuffer", u"Drive(%s) read bad LSN=0x%X readLength=%u)", m_drivePath, current,
               length);
    } else if (r != 0) {
      UTIL_LOG(kLogInfo, u"DriveCtrl::readBuffer", u"Drive(%s) read error LSN=0x%X", m_drivePath, current);
    }
  }
  return 0;
}

uint32_t DriveCtrl::writeSector(uint32_t firstSector, uint32_t count, const DataArray& source) {
  constexpr const char16_t* kFunction = u"DriveCtrl::writeSector";
  openCheck();
  nullCheck();
  UTIL_LOG(kLogDebug, kFunction, u"[####]startLSN=0x%08x, sectorNum=%u)", firstSector, count);
  const uint32_t rub = getRUBSectorNum();
  const uint32_t rubBytes = rub * kSectorSize;
  const uint32_t offset = firstSector % rub;
  uint32_t current = getRUBStartSector(firstSector);
  // A partly covered RUB is written from a zeroed scratch RUB: the sectors outside the range become
  // zeros (callers write RUBs they have read whole).
  const bool direct = offset == 0 && count == rub;
  DataArray scratch;
  uint32_t n = std::min(count, rub - offset);
  if (!direct) {
    scratch.resize(rubBytes);
    source.copyTo(scratch, static_cast<size_t>(offset) * kSectorSize, 0, static_cast<size_t>(n) * kSectorSize);
  }
  const DataArray& buffer = direct ? source : scratch;
  UTIL_LOG(kLogDebug, kFunction, u"[####]startLSN=0x%08x, sectorNum=%u, writeSectorNum=%u, writeSize=%u, num=%u)",
           firstSector, count, rub, rubBytes, n);
  uint32_t done = 0;
  for (uint32_t remaining = count;;) {
    UTIL_LOG(kLogDebug, kFunction,
             u"[####]m_pSptiCtrl->write(ulStart=writeStartLSN=0x%08x, wWriteLen=writeSectorNum=%u, pucWriteBuf, "
             u"ulWriteLenBytes=writeSize=%u)",
             current, rub, rubBytes);
    const int r = m_pSptiCtrl->write(current, static_cast<uint16_t>(rub), buffer.getArray(0, rubBytes), rubBytes);
    if (r != 0) return mapSpti(r, 0x110600);
    if (remaining <= n) return 0;
    done += n;
    remaining -= n;
    scratch.zero();
    n = std::min(remaining, rub);
    source.copyTo(scratch, 0, static_cast<size_t>(done) * kSectorSize, static_cast<size_t>(n) * kSectorSize);
    current += rub;
  }
}

uint32_t DriveCtrl::LogicalOverWrite(uint32_t firstSector, uint32_t count, const DataArray& source) {
  constexpr const char16_t* kFunction = u"DriveCtrl::LogicalOverWrite";
  UTIL_LOG(kLogInfo, kFunction, u"startLSN=0x%08x, sectorNum=%u", firstSector, count);
  UTIL_LOG(kLogDebug, kFunction, u"[####]getMediumType()=0x%02x, isGEN3Media()=%d\n", getMediumType(),
           isGEN3Media() ? 1 : 0);
  uint32_t result = 0;
  uint32_t sync = 0;
  for (int attempt = 0;;) {
    result = 0;
    if (isGEN3Media()) {
      UTIL_LOG(kLogDebug, kFunction, u"[####]result = drive.reserveWrite(startLSN=0x%08x, sectorNum=%u)", firstSector,
               count);
      result = reserveWrite(firstSector, count);
    }
    if (result == 0) {
      UTIL_LOG(kLogDebug, kFunction, u"[####]result = drive.writeSector(startLSN=0x%08x, sectorNum=%u, data)",
               firstSector, count);
      result = writeSector(firstSector, count, source);
      if (result == 0) {
        UTIL_LOG(kLogDebug, kFunction, u"[####]resultSync = drive.doSynchronizeCache()");
        result = doSynchronizeCache();
      }
    }
    UTIL_LOG(kLogDebug, kFunction, u"[####]result=0x%08x", result);
    if (result == 0) return 0;
    ++attempt;
    UTIL_LOG(kLogDebug, kFunction, u"[####]doSynchronizeCache() for retry");
    sync = doSynchronizeCache();
    if (sync != 0) UTIL_LOG(kLogInfo, kFunction, u"doSynchronizeCache() for retry:resultSync=0x%08x", sync);
    UTIL_LOG(kLogInfo, kFunction, u"RETRY(retry_cnt=%d)", attempt);
    if (attempt >= kOverWriteAttempts) break;
  }
  UTIL_LOG(kLogInfo, kFunction, u"RETRY OUT(result=0x%08x, retrySync=0x%08x)", result, sync);
  return sync != 0 ? sync : result;
}

}  // namespace YqeUtilityLib
