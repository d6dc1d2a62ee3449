// The media check: every recorded block of every file of the mounted cartridge (and of its parity
// stream) read back through the drive's range scan, and the medium graded from the error figures the
// drive reports: verdict 0, 1 or 2, higher is worse. The position and the figures are kept in the
// cartridge memory (attribute 0x1505) at each judgement, so that an interrupted check resumes there.
// A range with a data error registers its file with the driver as needing recovery.
//
// The pieces of all files are scanned in (disc, block) order, so that the stored position is a
// frontier: a resumed check skips only what was scanned before it.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "YQEUtilityLib.h"

namespace YqeUtilityLib {

class DriveCtrl;

constexpr uint32_t UTIL_RESULT_MEDIA_CHECK_REFUSED = 0x07000001;
constexpr uint32_t UTIL_RESULT_MEDIA_CHECK_CANCELLED = 0x0700FFFF;

class MediaCheck {
 public:
  // One range of a file or its stream on one disc (0-based), in blocks.
  struct Range {
    uint32_t disc;
    uint64_t start;
    uint64_t length;
    uint64_t uniqueId;  // the file it belongs to
  };
  // The error figures since the last judgement.
  struct Figures {
    uint32_t units = 0;
    uint64_t sumA = 0;
    uint32_t unitsA = 0;
    uint64_t sumB = 0;
    uint32_t unitsB = 0;
    uint16_t peakC = 0;
  };
  struct Thresholds {
    uint64_t a, b;
    uint16_t c;
  };
  static constexpr Thresholds kVerdict2{753920, 753920, 1900};
  static constexpr Thresholds kVerdict1{376960, 376960, 1200};
  static constexpr uint32_t kUnitsPerScan = 1000;
  static constexpr uint32_t kUnitsPerJudgement = 10000;
  static constexpr size_t kRecordSize = 68;

  // memory: the drive control that reads and writes the cartridge memory's record and registers files
  // needing recovery (the driver takes those only from a handle that may write, while the protected
  // volume is scanned through one that may only read); `drive` when null.
  MediaCheck(DriveCtrl& drive, bool withParity, std::u16string drivePath, DriveCtrl* memory = nullptr);
  virtual ~MediaCheck() = default;

  // 0 with the verdict when the check ran to its end; a media-check or drive-control code otherwise.
  uint32_t doMediaCheck(bool resume, uint32_t& verdict, YQEUtility::MediaCheckCallback* callback);

  // The ranges of one file merged where they touch or overlap on a disc and cut into scans of at most
  // 1000 recording units of `unitBlocks` blocks, in (disc, block) order.
  static std::vector<Range> makePieces(std::vector<Range> ranges, uint32_t unitBlocks);
  // The verdict the figures lead to from `verdict` (never lower).
  static uint32_t verdictOf(uint32_t verdict, const Figures& figures);

 private:
  uint32_t judge();
  uint32_t readStoredRecord();
  // The pieces of the files in disc and block order, the user asked before each file; 0, or the code
  // that ends the check at once. A file that cannot be read stops the listing: `fileError` takes its
  // code and `pieces` hold the files before it.
  uint32_t collectPieces(std::vector<Range>& pieces, uint32_t& fileError, YQEUtility::MediaCheckCallback* callback);
  uint32_t fileRanges(const std::u16string& path, bool stream, uint64_t uniqueId, std::vector<Range>& ranges,
                      std::u16string* parityName);
  uint32_t scanPiece(const Range& piece);

  DriveCtrl& m_drive;
  DriveCtrl& m_memory;
  std::u16string m_drivePath;
  bool m_withParity;
  uint32_t m_verdict = 0;
  uint32_t m_highestA = 0;
  uint32_t m_highestB = 0;
  uint16_t m_highestC = 0;
  Figures m_pending;
  uint8_t m_disc = 0;  // 1-based; 0: no position
  uint32_t m_nextBlock = 0;
  bool m_dated = false;
  std::tm m_date{};
};

}  // namespace YqeUtilityLib
