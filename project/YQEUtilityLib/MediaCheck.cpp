// The media check's engine: the pieces of every file and parity stream, their scans in (disc, block)
// order, the figures summed and judged, and the record of the cartridge memory.
#include "MediaCheck.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

#include "DriveCtrl.h"
#include "Util.h"

namespace YqeUtilityLib {
namespace {

constexpr char16_t kLogSource[] = u"MediaCheck";
constexpr uint16_t kRecordAttribute = 0x1505;
constexpr uint16_t kIdentityAttribute = 0x020A;
constexpr size_t kIdentityBytes = 40;
// Answers of the utilities for a file without any extent and without a stream: nothing to scan there.
constexpr uint32_t kNoExtent = 0x04000023;
constexpr uint32_t kNoStreamExtent = 0x04000024;
constexpr uint32_t kNoStream = 0x04000021;

void putBe(uint8_t* at, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, value >>= 8) at[i] = static_cast<uint8_t>(value);
}
uint64_t getBe(const uint8_t* at, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | at[i];
  return value;
}

// Whether the figures pass one set of thresholds.
bool reaches(const MediaCheck::Figures& f, const MediaCheck::Thresholds& t) {
  auto over = [](uint64_t sum, uint32_t units, uint64_t threshold) {
    return units > 0 && (sum >= (1ull << 32) || sum >= threshold * units / 10000);
  };
  return over(f.sumA, f.unitsA, t.a) || over(f.sumB, f.unitsB, t.b) || f.peakC >= t.c;
}

// Every file of the tree by its unique ID, with its path from the root.
void collectFiles(const Dir& dir, const std::u16string& prefix, std::multimap<uint64_t, std::u16string>& files) {
  for (const FileEntry& file : dir.files) files.emplace(file.uniqueId, prefix + u"\\" + file.name);
  for (const auto& sub : dir.dirs) collectFiles(*sub, prefix + u"\\" + sub->name, files);
}

}  // namespace

MediaCheck::MediaCheck(DriveCtrl& drive, bool withParity, std::u16string drivePath, DriveCtrl* memory)
    : m_drive(drive), m_memory(memory ? *memory : drive), m_drivePath(std::move(drivePath)), m_withParity(withParity) {}

std::vector<MediaCheck::Range> MediaCheck::makePieces(std::vector<Range> ranges, uint32_t unitBlocks) {
  std::sort(ranges.begin(), ranges.end(),
            [](const Range& a, const Range& b) { return std::tie(a.disc, a.start) < std::tie(b.disc, b.start); });
  std::vector<Range> merged;
  for (const Range& r : ranges) {
    if (!merged.empty() && merged.back().disc == r.disc && r.start <= merged.back().start + merged.back().length) {
      Range& last = merged.back();
      last.length = std::max(last.start + last.length, r.start + r.length) - last.start;
    } else {
      merged.push_back(r);
    }
  }
  const uint64_t most = uint64_t{kUnitsPerScan} * unitBlocks;
  std::vector<Range> pieces;
  for (const Range& r : merged) {
    for (uint64_t at = 0; at < r.length; at += most) {
      pieces.push_back({r.disc, r.start + at, std::min(most, r.length - at), r.uniqueId});
    }
  }
  return pieces;
}

uint32_t MediaCheck::verdictOf(uint32_t verdict, const Figures& figures) {
  if (verdict < 2 && reaches(figures, kVerdict2)) return 2;
  if (verdict == 0 && reaches(figures, kVerdict1)) return 1;
  return verdict;
}

uint32_t MediaCheck::readStoredRecord() {
  constexpr const char16_t* kFunction = u"MediaCheck::doMediaCheck";
  uint8_t format = 0;
  std::vector<uint8_t> record;
  if (m_memory.readCMAttribute(kRecordAttribute, &format, &record) != 0) {
    UTIL_LOG(kLogDebug, kFunction, u"RWKFSCTL_READ_ATTRIBUTE 0x1505 error");
    return 0x07000002;
  }
  if (record.size() < kRecordSize) {
    UTIL_LOG(kLogDebug, kFunction, u"RWKFSCTL_READ_ATTRIBUTE 0x1505 error size %llu < 68", uint64_t{record.size()});
    return 0x07000003;
  }
  m_disc = record[45];
  if (m_disc == 0) return 0;
  m_verdict = record[44];
  m_nextBlock = static_cast<uint32_t>(getBe(&record[46], 4));
  m_highestA = static_cast<uint32_t>(getBe(&record[50], 4));
  m_highestB = static_cast<uint32_t>(getBe(&record[54], 4));
  m_highestC = static_cast<uint16_t>(getBe(&record[58], 2));
  return 0;
}

uint32_t MediaCheck::fileRanges(const std::u16string& path, bool stream, uint64_t uniqueId, std::vector<Range>& ranges,
                                std::u16string* parityName) {
  constexpr const char16_t* kFunction = u"MediaCheck::doMediaCheck";
  const std::u16string longPath = u"\\\\?\\" + m_drivePath + path;
  HANDLE handle = CreateFileW(longPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    UTIL_LOG(kLogInfo, kFunction, u"CreateFile(%ls) error GetLastError=%u", longPath, GetLastError());
    return stream ? 0x0700000A : 0x07000007;
  }
  // Closed on every way out.
  std::unique_ptr<void, BOOL (*)(HANDLE)> closer(handle, CloseHandle);
  if (parityName) {
    const uint32_t result = getParityName(handle, *parityName);
    if (result == kNoStream) {
      parityName->clear();  // a file written without parity (an empty one): its body alone
    } else if (result != 0) {
      UTIL_LOG(kLogDebug, kFunction, u"getParityName error 0x%08X", result);
      return 0x07000009;
    }
  }
  uint32_t count = 0;
  std::unique_ptr<uint8_t[]> answer;
  const uint32_t result = getFileAlloc(!stream, count, handle, answer);
  if (result == kNoExtent || result == kNoStreamExtent) return 0;  // nothing recorded
  if (result != 0) return stream ? 0x0700000B : 0x07000008;
  uint32_t stored = 0;
  std::memcpy(&stored, answer.get(), 4);
  for (uint32_t e = 0; e < std::min(count, stored); ++e) {
    uint32_t x[3];
    std::memcpy(x, answer.get() + 4 + size_t{e} * 12, 12);
    if (x[0] != 0xFFFFFFFF) ranges.push_back({x[0], x[1], x[2], uniqueId});
  }
  return 0;
}

uint32_t MediaCheck::collectPieces(std::vector<Range>& pieces, uint32_t& fileError,
                                   YQEUtility::MediaCheckCallback* callback) {
  constexpr const char16_t* kFunction = u"MediaCheck::doMediaCheck";
  fileError = 0;
  FileTree tree;
  if (const uint32_t result = makeFileList(m_drive, u"\\", tree); result != 0) {
    UTIL_LOG(kLogDebug, kFunction, u"makeFileList error 0x%08X", result);
    return result;
  }
  std::multimap<uint64_t, std::u16string> files;
  if (tree.root) collectFiles(*tree.root, u"", files);
  for (const auto& [uniqueId, path] : files) {
    // Opening every file of a large volume takes long: the user may cancel or pause before each one.
    if (callback && callback->isCancel()) {
      UTIL_LOG(kLogInfo, kFunction, u"Media check canceled");
      return UTIL_RESULT_MEDIA_CHECK_CANCELLED;
    }
    std::vector<Range> ranges;
    std::u16string parityName;
    uint32_t r = fileRanges(path, false, uniqueId, ranges, m_withParity ? &parityName : nullptr);
    if (r == 0 && !parityName.empty()) r = fileRanges(path + u":" + parityName, true, uniqueId, ranges, nullptr);
    if (r != 0) {
      // The files before it are still scanned; the check then ends with the file's code.
      fileError = r;
      break;
    }
    const auto filePieces = makePieces(std::move(ranges), m_drive.getRUBSectorNum());
    pieces.insert(pieces.end(), filePieces.begin(), filePieces.end());
  }
  std::stable_sort(pieces.begin(), pieces.end(),
                   [](const Range& a, const Range& b) { return std::tie(a.disc, a.start) < std::tie(b.disc, b.start); });
  return 0;
}

uint32_t MediaCheck::scanPiece(const Range& piece) {
  constexpr const char16_t* kFunction = u"MediaCheck::doMediaCheck";
  const RWKFS_BLOCK_RANGE range{piece.disc, static_cast<uint32_t>(piece.start), static_cast<uint32_t>(piece.length)};
  UTIL_LOG(kLogDebug, kFunction, u"[####]scanRange ZoneId=%u BlockOffset=0x%X NumberOfBlocks=0x%X", range.ZoneId,
           range.BlockOffset, range.NumberOfBlocks);
  ScanRangeResult figures;
  const uint32_t result = m_drive.scanRange(range, &figures);
  if (result == 0x00121E01) {
    // A data error in the range: the file needs recovery, and the check goes on.
    m_memory.registerRecoveryRequiredFile(static_cast<uint32_t>(piece.uniqueId), static_cast<uint32_t>(piece.uniqueId >> 32));
  } else if (result != 0) {
    return result;
  }
  m_disc = static_cast<uint8_t>(piece.disc + 1);
  m_nextBlock = static_cast<uint32_t>(piece.start + piece.length);
  const std::time_t now = std::time(nullptr);
  localtime_r(&now, &m_date);
  m_dated = true;
  const uint32_t unitBlocks = m_drive.getRUBSectorNum();
  const uint32_t units = static_cast<uint32_t>((piece.length + unitBlocks - 1) / unitBlocks);
  m_pending.units += units;
  if (figures.hasValue1) m_pending.sumA += figures.value1, m_pending.unitsA += units;
  if (figures.hasValue2) m_pending.sumB += figures.value2, m_pending.unitsB += units;
  if (figures.hasValue3) m_pending.peakC = std::max(m_pending.peakC, figures.value3);
  return 0;
}

uint32_t MediaCheck::doMediaCheck(bool resume, uint32_t& verdict, YQEUtility::MediaCheckCallback* callback) {
  constexpr const char16_t* kFunction = u"MediaCheck::doMediaCheck";
  if (!resume) {
    const std::vector<uint8_t> zeros(kRecordSize, 0);
    if (m_memory.writeCMAttribute(kRecordAttribute, 0, kRecordSize, zeros.data()) != 0) {
      UTIL_LOG(kLogDebug, kFunction, u"RWKFSCTL_WRITE_ATTRIBUTE 0x1505 error");
      return 0x07000004;
    }
  } else if (const uint32_t result = readStoredRecord(); result != 0) {
    return result;
  }
  const uint8_t resumeDisc = resume ? m_disc : 0;
  const uint32_t resumeBlock = m_nextBlock;

  std::vector<Range> pieces;
  uint32_t fileError = 0;
  if (const uint32_t result = collectPieces(pieces, fileError, callback); result != 0) return result;
  m_pending = Figures{};
  const Range* previous = nullptr;
  for (const Range& listed : pieces) {
    // The callback is asked as the scan reaches each file.
    if (callback && (!previous || previous->uniqueId != listed.uniqueId) && callback->isCancel()) {
      UTIL_LOG(kLogInfo, kFunction, u"Media check canceled");
      return UTIL_RESULT_MEDIA_CHECK_CANCELLED;
    }
    previous = &listed;
    Range piece = listed;
    const uint8_t disc = static_cast<uint8_t>(piece.disc + 1);
    if (m_disc != 0 && m_disc != disc && m_pending.units != 0) {
      if (const uint32_t result = judge(); result != 0) return result;
    }
    if (resumeDisc != 0) {
      if (disc < resumeDisc) continue;
      if (disc == resumeDisc) {
        if (piece.start + piece.length <= resumeBlock) continue;
        if (piece.start < resumeBlock) {
          piece.length -= resumeBlock - piece.start;
          piece.start = resumeBlock;
        }
      }
    }
    if (const uint32_t result = scanPiece(piece); result != 0) return result;
    if (m_pending.units >= kUnitsPerJudgement) {
      if (const uint32_t result = judge(); result != 0) return result;
    }
  }
  if (fileError != 0) return fileError;
  // The last figures are judged too, however few.
  if (m_pending.units != 0) {
    if (const uint32_t result = judge(); result != 0) return result;
  }
  verdict = m_verdict;
  return 0;
}

uint32_t MediaCheck::judge() {
  constexpr const char16_t* kFunction = u"MediaCheck::judge";
  m_verdict = verdictOf(m_verdict, m_pending);
  if (m_pending.unitsA > 0) m_highestA = std::max(m_highestA, static_cast<uint32_t>(m_pending.sumA * 10000 / m_pending.unitsA));
  if (m_pending.unitsB > 0) m_highestB = std::max(m_highestB, static_cast<uint32_t>(m_pending.sumB * 10000 / m_pending.unitsB));
  m_highestC = std::max(m_highestC, m_pending.peakC);
  UTIL_LOG(kLogDebug, kFunction, u"[####]verdict=%u units=%u A=%u B=%u C=%u", m_verdict, m_pending.units, m_highestA,
           m_highestB, unsigned{m_highestC});
  m_pending = Figures{};

  uint8_t format = 0;
  std::vector<uint8_t> identity;
  if (m_memory.readCMAttribute(kIdentityAttribute, &format, &identity) != 0) {
    UTIL_LOG(kLogDebug, kFunction, u"RWKFSCTL_READ_ATTRIBUTE 0x020A error");
    return 0x07000005;
  }
  if (identity.size() < kIdentityBytes) {
    UTIL_LOG(kLogDebug, kFunction, u"RWKFSCTL_READ_ATTRIBUTE 0x020A error size %llu < 40", uint64_t{identity.size()});
    return 0x07000006;
  }
  uint8_t record[kRecordSize] = {};
  std::memcpy(record, identity.data(), kIdentityBytes);
  if (m_dated) {
    putBe(&record[40], static_cast<uint64_t>(m_date.tm_year + 1900), 2);
    record[42] = static_cast<uint8_t>(m_date.tm_mon + 1);
    record[43] = static_cast<uint8_t>(m_date.tm_mday);
  }
  record[44] = static_cast<uint8_t>(m_verdict);
  record[45] = m_disc;
  putBe(&record[46], m_nextBlock, 4);
  putBe(&record[50], m_highestA, 4);
  putBe(&record[54], m_highestB, 4);
  putBe(&record[58], m_highestC, 2);
  if (m_memory.writeCMAttribute(kRecordAttribute, 0, kRecordSize, record) != 0) {
    UTIL_LOG(kLogDebug, kFunction, u"RWKFSCTL_WRITE_ATTRIBUTE 0x1505 error");
    return 0x07000004;
  }
  return 0;
}

}  // namespace YqeUtilityLib
