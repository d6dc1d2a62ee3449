// The volume check: the backward search through the metadata file entries with the check mount of
// every candidate, the judgment by a merge mount, the preview with the final EFE cache file and the
// apply by the FULL mark.
#include "Salvage.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "EfeCacheFile.h"
#include "FacadeCall.h"
#include "FileOperationCallbackImpl.h"
#include "Util.h"
#include "YQEUtilityLibImpl.h"

namespace YqeUtilityLib {
namespace {

constexpr char16_t kLogSource[] = u"Salvage";
constexpr const char16_t* kDo = u"Salvage::doSalvage";
constexpr const char16_t* kSearch = u"Salvage::searchSalvagePoint";
constexpr const char16_t* kOnDisc = u"Salvage::searchSalvagePointOnDisc";
constexpr const char16_t* kParse = u"Salvage::parseMetadata";
constexpr const char16_t* kCandidate = u"Salvage::isCandidateSalvagePoint";
constexpr const char16_t* kJudgment = u"Salvage::judgmentCandidateSalvagePoint";
constexpr const char16_t* kRetry = u"Salvage::retry";
constexpr const char16_t* kCancel = u"Salvage::doCancel";
constexpr uint32_t kCancelled = UtilResultCancelled(UTIL_RESULT_FAMILY_SALVAGE);
// The operation log's level of the "[Volume Check]" lines.
constexpr int kLogOperation = 5;
constexpr auto kLockPause = std::chrono::milliseconds(1000);
// A previous location at or below the partition start ends the chain.
constexpr uint32_t kChainEnd = 4096;

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// The disc family and its capacity per disc, for the search summary.
const char* discTypeName(uint8_t type) {
  switch (type) {
    case 0x53: return "RE 25GB";
    case 0x57: return "RE 50GB";
    case 0xC3: return "RE 100GB";
    case 0xD2: return "R 25GB";
    case 0xE1: return "R 50GB";
    case 0xE2: return "RE 50GB DL";
    case 0xE3: return "R 100GB";
    case 0xE4: return "RE 100GB";
    case 0xE5: case 0xF1: return "R 300GB";
    case 0xE6: return "RE 300GB";
    case 0xE7: return "R 128GB";
    case 0xF2: return "R 500GB";
    default: return "Unknown";
  }
}

bool isWriteOnceMount(const RWKFS_MOUNT_INFORMATION& m, uint32_t lowBits) {
  return DriveCtrl::isWriteOnceMediumType(m.MediumType) && (m.WriteProtectReasonFlags & 0x20000) &&
         m.AccessMode == 0 && (m.VolumeStatus & 0x80) && (m.VolumeStatus & 0x0F) == lowBits;
}

}  // namespace

uint32_t salvageCandidateKind(const FileEntryDescriptor& entry, bool gen2, const char16_t* function,
                              uint32_t counts[3]) {
  const uint8_t* id = entry.getImplementationIdentifier();
  const unsigned osClass = id[24], osId = id[25];
  const unsigned major = id[30] >> 4, minor = id[30] & 0xF, third = id[31] >> 4, fourth = id[31] & 0xF;
  UTIL_LOG(kLogDebug, function, u"OSClass=%d OSId=%d Version=%u.%u.%u.%u", osClass, osId, major, minor, third, fourth);
  uint32_t kind = 0;
  if (osClass == 3 && osId == 1) {
    UTIL_LOG(kLogDebug, function, u"OS:Mac OS X");
    kind = 1;
  } else if (osClass == 4 && osId == 5) {
    UTIL_LOG(kLogDebug, function, u"OS:Linux");
    kind = 2;
  } else if (osClass == 6) {
    UTIL_LOG(kLogDebug, function, u"OS:Win");
    ++counts[0];
    return 0;
  } else {
    UTIL_LOG(kLogDebug, function, u"OS not candidate OSClass=%d OSId=%d", osClass, osId);
    return 0;
  }
  ++counts[kind];
  if (major == 3) {
    UTIL_LOG(kLogDebug, function, u"Version 3.0.X is candidate");
  } else if (major == 4 && minor != 0) {
    UTIL_LOG(kLogDebug, function, u"Version 4.1 later is not candidate");
    return 0;
  } else if (major == 4 && third > 1) {
    UTIL_LOG(kLogDebug, function, u"Version 4.0.1 later is not candidate");
    return 0;
  } else if (major == 4) {
    UTIL_LOG(kLogDebug, function, u"Version 4.0.1 before is candidate");
  }

  const uint16_t flags = entry.getICBFlags();
  const bool shortAD = (flags & 7) == 0;
  if ((flags & 7) > 1) {
    UTIL_LOG(kLogDebug, function, u"Flags(0x%X) invalid", unsigned{flags});
    return 0;
  }
  const uint64_t count = entry.getLengthOfAllocationDescriptors() / (shortAD ? 8 : 16);
  UTIL_LOG(kLogDebug, function, shortAD ? u"Short AD number=%llu" : u"Long AD number=%llu",
           static_cast<unsigned long long>(count));
  // {length in bytes (low 30 bits), location in sectors}
  const auto ad = [&](uint64_t n) {
    const uint8_t* p = shortAD ? entry.getShortAD(static_cast<uint32_t>(n)) : entry.getLongAD(static_cast<uint32_t>(n));
    return std::pair<uint64_t, uint64_t>{le32(p) & 0x3FFFFFFF, le32(p + 4)};
  };
  const unsigned long long information = entry.getInformationLength();
  if (!gen2) {
    if (count != 1) {
      UTIL_LOG(kLogDebug, function, u"GEN1 AD's number=%llu not candidate", static_cast<unsigned long long>(count));
      return 0;
    }
    UTIL_LOG(kLogDebug, function, u"GEN1 AD[0].length = 0x%X, MFE's Information Length = 0x%llX",
             static_cast<unsigned>(ad(0).first), information);
    if (ad(0).first != information) {
      UTIL_LOG(kLogDebug, function, u"GEN1 AD[0].length != MFE's Information Length not candidate");
      return 0;
    }
    return kind;
  }
  if (count == 0) {
    UTIL_LOG(kLogDebug, function, u"GEN2 AD's number=%llu not candidate", static_cast<unsigned long long>(count));
    return 0;
  }
  uint64_t total = 0;
  for (uint64_t n = 0; n < count; ++n) {
    const auto [length, location] = ad(n);
    UTIL_LOG(kLogDebug, function, u"GEN2 AD[%llu] location=0x%X length=0x%X", static_cast<unsigned long long>(n),
             static_cast<unsigned>(location), static_cast<unsigned>(length));
    if (n > 0) {
      const auto [previousLength, previousLocation] = ad(n - 1);
      const uint64_t previousEnd = previousLocation * 2048 + previousLength;
      if (location * 2048 != previousEnd) {
        UTIL_LOG(kLogDebug, function, u"GEN2 AD[%llu](0x%llX) AD[%llu](0x%llX) discontinue not candidate",
                 static_cast<unsigned long long>(n - 1), static_cast<unsigned long long>(previousEnd),
                 static_cast<unsigned long long>(n), static_cast<unsigned long long>(location * 2048));
        return 0;
      }
    }
    total += length;
  }
  UTIL_LOG(kLogDebug, function, u"GEN2 AD's total length = 0x%llX, MFE's Information Length = 0x%llX",
           static_cast<unsigned long long>(total), information);
  if (total != information) {
    UTIL_LOG(kLogDebug, function, u"GEN2 AD's total length != MFE's Information Length not candidate");
    return 0;
  }
  return kind;
}

Salvage::Salvage(ProcessCallback* progress, YQEUtility::SalvageCallback* callback, const std::u16string& drivePath,
                 std::mutex& listMutex)
    : MetadataSearch(drivePath), m_progress(progress, 5), m_callback(callback), m_listMutex(listMutex) {}

Salvage::~Salvage() {
  FileOperationCallbackImpl files;
  for (std::u16string path : m_efeCacheFiles) {
    std::replace(path.begin(), path.end(), u'/', u'\\');
    if (files.deleteFile(path)) UTIL_LOG(kLogDebug, u"Salvage::~Salvage", u"%s deleted", path);
  }
}

uint32_t Salvage::ask(uint32_t status, uint32_t* index, const std::vector<uint32_t>* values) {
  // Without anyone to answer, the operation ends as cancelled.
  return m_callback ? m_callback->notifyStatus(status, values, index) : 0;
}

void Salvage::cancelled(bool relock, uint32_t answer, const std::u16string& message) {
  doCancel(relock, answer);
  UTIL_LOG(kLogInfo, kDo, message.c_str());
  UTIL_THROW(kCancelled, kDo);
}

void Salvage::setRequiredFiles(std::vector<YQEUtility::RequiredFileInformation> files) {
  std::lock_guard lock(m_listMutex);
  m_requiredFiles = std::move(files);
}

uint32_t Salvage::doSalvage() {
  openChecked(kDo, u"");
  m_volumeSectors = readVolumeSectors();
  bool locked = m_drive.lockVolume() == 0;
  for (int attempt = 0; !locked && attempt < 5; ++attempt) {
    std::this_thread::sleep_for(kLockPause);
    UTIL_LOG(kLogInfo, kDo, u"retry=%d", attempt);
    locked = m_drive.lockVolume() == 0;
  }
  if (!locked) {
    UTIL_LOG(kLogInfo, kDo, u"lockVolume error");
    UTIL_THROW(m_drive.lockVolume(), kDo);
  }
  m_scannedSectors = 0;
  m_progress.setProgress(0);

  bool first = true, readMount = true, searchFurther = false;
  for (;;) {
    if (readMount) {
      RWKFS_MOUNT_INFORMATION m{};
      checkStep(m_drive.getMountInformation(&m), kDo, u"getMountInformation error");
      logMount(kDo, u"getMountInformation ", m);
      m_mediumType = m.MediumType;
      if (m.MountStatus != 0) {
        logMount(kDo, u"mount status cannot salvage ", m);
        UTIL_THROW(UTIL_RESULT_SALVAGE_REFUSED, kDo);
      }
      uint32_t svg = 0;
      if (m_drive.getCartridgeSvgStatus(&svg) == 0) {
        UTIL_LOG(kLogInfo, kDo, u"RWKFSCTL_GET_CARTRIDGE_SVG_STATUS=0x%X", svg);
        m_svgApplied = svg == 1;
      }
      m_gen2 = m.MediumType == 0xE5 || m.MediumType == 0xF1 || m.MediumType == 0xF2;
      m_wpBit11 = (m.WriteProtectReasonFlags & 0x800) != 0;
      if (first) m_writeOnce = DriveCtrl::isWriteOnceMediumType(m.MediumType);
      checkDeviceInformation(kDo, UTIL_RESULT_SALVAGE_REFUSED);
      readMount = false;
    }
    if (m_drive.doDRULSetPathThrough() != 0) UTIL_LOG(kLogInfo, kDo, u"doDRULSetPathThrough error");
    if (first || searchFurther) {
      m_searchOK = false;
      std::array<uint8_t, 44> identity{};
      if (m_drive.getVolumeIdentityInformation(&identity) == 0) {
        std::string hex;
        char two[3];
        for (size_t i = 0; i < 32; ++i) {
          std::snprintf(two, sizeof two, "%02X", unsigned{identity[i]});
          hex += two;
        }
        m_mediaID = trimChar(hex);
      } else {
        UTIL_LOG(kLogInfo, kDo, u"getVolumeIdentityInformation error");
      }
      m_searchOK = true;
      if (m_writeOnce && !m_svgApplied) {
        // A failed search ends in the summary; only a cancel ends the operation.
        uint32_t failure = 0;
        try {
          searchSalvagePoint(first);
        } catch (const YQEUtilityLibException& e) {
          failure = logCaughtLibException(kDo, e);
        } catch (const std::exception& e) {
          failure = logCaughtStdException(kDo, e);
        } catch (...) {
          failure = logCaughtUnknownException(kDo);
        }
        if (failure == kCancelled) UTIL_THROW(kCancelled, kDo);
        m_searchOK = failure == 0;
        m_searchFailure = failure;
      }
      logSummary();
      if (!m_searchOK) setRequiredFiles({});
      for (const auto& file : m_requiredFiles) {
        const size_t split = file.path.find_last_of(u'\\');
        const std::u16string folder = split == std::u16string::npos ? std::u16string() : file.path.substr(0, split);
        if (m_callback) m_callback->notifySalvageInfo(folder, file.path.substr(split + 1));
      }
      first = searchFurther = false;
    }
    if (m_pointChosen) {
      m_pointChosen = false;
    } else if (m_requiredFiles.empty()) {
      m_progress.setProgress(100);
      // A search that failed says so with its result: the volume was not checked.
      const std::vector<uint32_t> failed{m_searchFailure};
      for (;;) {
        uint32_t index = 0;
        const uint32_t answer = ask(SEARCH_FINISH, &index, m_searchOK ? nullptr : &failed);
        if (answer <= 1) cancelled(false, answer, u"notifyStatus(SEARCH_FINISH) cancel return");
        if (answer == 2) break;
        if (answer != 3) {
          UTIL_LOG(kLogInfo, kDo, u"notifyStatus(SEARCH_FINISH) illegal return %u", answer);
          UTIL_THROW(UTIL_RESULT_SALVAGE_ILLEGAL_ANSWER, kDo);
        }
      }
    }

    const uint32_t state = preview(&readMount);
    const std::u16string text = readMount ? u"MOUNT_ERROR(Exception)" : stateText(state);
    UTIL_LOG(kLogInfo, kDo, text.c_str());
    if (state != MOUNT_ERROR) m_progress.setProgress(100);
    uint32_t index = 0;
    const uint32_t answer = ask(state, &index);
    if (answer <= 1) cancelled(true, answer, u"notifyStatus(" + text + u") cancel return");
    refusePreviewAnswer(kDo, text, state, answer, UTIL_RESULT_SALVAGE_ILLEGAL_ANSWER);
    if (answer == 2) {
      m_pointChosen = true;
    } else if (answer == 3) {
      searchFurther = true;
    }
    retry(answer);
    if (answer == 4) break;
  }
  apply();
  return 0;
}

void Salvage::logSummary() {
  UTIL_LOG(kLogOperation, kDo,
           u"[Volume Check]Search Completed. MediaID: %hs, Media Type: %hs,  SP(SlotNo:%d LSN:%x), EP(SlotNo:%d LSN:%x), %hs,  RBN(W:%lld M:%lld(Tgt:%lld/UnRef:%lld) L:%lld(Tgt:%lld/UnRef:%lld))",
           m_mediaID, std::string(discTypeName(m_mediumType)), int{m_startSlot}, m_startLSN, int{m_endSlot}, m_endLSN,
           std::string(m_searchOK ? "SUCCESS" : "ERROR"), static_cast<long long>(m_entries[0]),
           static_cast<long long>(m_entries[1]), static_cast<long long>(m_candidateCount[1]),
           static_cast<long long>(m_unreferenced[1]), static_cast<long long>(m_entries[2]),
           static_cast<long long>(m_candidateCount[2]), static_cast<long long>(m_unreferenced[2]));
}

void Salvage::setSalvagePoint(const MetadataPoint& point, uint32_t mode, const char16_t* function,
                              const char16_t* message) {
  if (!writeRollbackPoint(point, mediaUniqueId(function), mode)) {
    UTIL_LOG(kLogInfo, function, message);
    UTIL_THROW(UTIL_RESULT_SALVAGE_REQUEST, function);
  }
}

std::u16string Salvage::makeEFECacheFile(bool final, const std::vector<std::span<const uint8_t>>& records) {
  if (m_efeCacheFolder.empty()) m_efeCacheFolder = getEfeCachePath();
  const uint32_t packed = ((m_salvagePoint.metadataFELsn >> 5) & 0x3FFFFFF) | uint32_t{m_salvagePoint.slot} << 26;
  const std::u16string path =
      makeEfeCacheFile(m_efeCacheFolder, mediaUniqueId(u"Salvage::makeEFECacheFile"), packed, final, records);
  m_efeCacheFiles.insert(path);
  return path;
}

void Salvage::remount(const char16_t* function, RWKFS_MOUNT_INFORMATION* mount) {
  checkStep(m_drive.dismountVolume(), function, u"dismountVolume error");
  checkStep(m_drive.unlockVolume(), function, u"unlockVolume error");
  if (m_drive.lockEject(false) != 0) UTIL_LOG(kLogInfo, function, u"lockEject(false) error");
  checkStep(m_drive.close(), function, u"close error");
  checkStep(m_drive.open(), function, u"open error");
  checkStep(m_drive.lockEject(true), function, u"lockEject(true) error");
  if (mount == nullptr) return;
  checkStep(m_drive.getMountInformation(mount), function, u"getMountInformation error");
  logMount(function, u"getMountInformation ", *mount);
}

uint32_t Salvage::preview(bool* failed) {
  *failed = false;
  std::vector<std::span<const uint8_t>> records;
  for (const auto& [record, size] : m_mergeList.entries) records.emplace_back(record, size);
  makeEFECacheFile(true, records);
  setSalvagePoint(m_salvagePoint, kModeMerge, kDo, u"setSalvagePoint mergeEFE error");
  checkStep(m_drive.dismountVolume(), kDo, u"dismountVolume error");
  checkStep(m_drive.unlockVolume(), kDo, u"unlockVolume error");
  UTIL_LOG(kLogOperation, kDo, u"[Volume Check]Started performing read-only mount.");
  try {
    RWKFS_MOUNT_INFORMATION m{};
    reopenAfterMount(kDo, &m);
    if (!DriveCtrl::isWriteOnceMediumType(m.MediumType)) {
      UTIL_LOG(kLogInfo, kDo, u"unsupported disc 0x%08X", unsigned{m.MediumType});
      UTIL_THROW(UTIL_RESULT_SALVAGE_PREVIEW_DISC, kDo);
    }
    if (!(m.VolumeStatus & 0x80) || !(m.WriteProtectReasonFlags & 0x20000) || m.AccessMode != 0) {
      logMount(kDo, u"illegal mount status after salvage ", m);
      return MOUNT_ERROR;
    }
    UTIL_LOG(kLogOperation, kDo, u"[Volume Check]Completed applying read-only mount.");
    UTIL_LOG(kLogOperation, kDo, u"[Volume Check]$Read-Only Mount Completed. UnRef M:%lld(%lld), L:%lld(%lld)",
             static_cast<long long>(m_unreferenced[1]), static_cast<long long>(m_unreferenced[1]),
             static_cast<long long>(m_unreferenced[2]), static_cast<long long>(m_unreferenced[2]));
    if (m_wpBit11) return MOUNT_READONLY;
    if (m.MountStatus == 0 && (m.WriteProtectReasonFlags & ~0xA0000u) == 0 && (m.VolumeStatus & 0x0F) == 6) {
      if (!m_preLocAbnormal) return MOUNT_WRITABLE;
      UTIL_LOG(kLogInfo, kDo, u"cannot salvage mount because preLoc MFE abnormal");
      return MOUNT_READONLY;
    }
    logMount(kDo, u"illegal mount status for salvage apply ", m);
    return MOUNT_READONLY;
  } catch (const YQEUtilityLibException& e) {
    logCaughtLibException(kDo, e);
    *failed = true;
  }
  recoverAfterFailedMount(kDo);
  return MOUNT_ERROR;
}

void Salvage::apply() {
  markInPrivilegedMode(kDo, DriveCtrl::FULL, u"markVolumeDirty(FULL) error");
  checkNormalMountAfterApply(kDo, true, u"salvage", UTIL_RESULT_SALVAGE_BAD_VOLUME);
}

void Salvage::retry(uint32_t function) {
  if (m_drive.lockVolume() == 0) return;
  for (;;) {
    if (m_drive.handleResetLock()) return;
    for (int attempt = 0; attempt < 5; ++attempt) {
      std::this_thread::sleep_for(kLockPause);
      UTIL_LOG(kLogInfo, kRetry, u"retry=%d", attempt);
      if (m_drive.lockVolume() == 0 || m_drive.handleResetLock()) return;
    }
    UTIL_LOG(kLogInfo, kRetry, u"notifySalvageCloseOther(%d)", static_cast<int>(function));
    // Nobody can close what holds the volume: the operation cannot go on.
    if (m_callback == nullptr) UTIL_THROW(UTIL_RESULT_SALVAGE_ILLEGAL_ANSWER, kRetry);
    m_callback->notifySalvageCloseOther(function);
    if (m_drive.lockVolume() == 0) return;
  }
}

void Salvage::doCancel(bool relock, uint32_t answer) {
  if (relock) retry(answer);
  if (m_drive.doDRULSetPathThrough() != 0) UTIL_LOG(kLogInfo, kCancel, u"doDRULSetPathThrough error");
  remountNormally(kCancel);
}

void Salvage::searchSalvagePoint(bool fromStart) {
  if (m_searchFinished) return;
  if (fromStart) {
    m_avdpSerialKnown = false;
    uint8_t disc = 0;
    if (m_drive.getLastWrittenDisc(&disc) == 0) {
      UTIL_LOG(kLogInfo, kSearch, u"getLastWrittenDisc CM:MSLN_WD=%u", unsigned{disc});
      m_currentSlot = disc;
    } else {
      UTIL_LOG(kLogInfo, kSearch, u"getLastWrittenDisc error");
      uint32_t slot = 0, slots = 0, state = 0;
      checkStep(m_drive.getMechanismStatus(&slot, &slots, &state), kSearch, u"getMechanismStatus error");
      m_currentSlot = static_cast<uint8_t>(slots == 0 ? 0 : slots - 1);
    }
  }
  for (bool resume = !fromStart;; resume = false) {
    uint32_t slots = 0;
    if (const uint32_t r = m_drive.loadSlotAndCheck(m_currentSlot, &slots); r != 0) {
      UTIL_LOG(kLogInfo, kSearch, u"loadSlotAndCheck slotNo=%u error=0x%08X", unsigned{m_currentSlot}, r);
      if (m_callback) m_callback->notifySalvageError(r);
    } else {
      bool uninitialized = false;
      checkStep(m_drive.checkUninitialized(&uninitialized), kSearch, u"checkUninitialized error");
      if (!uninitialized) {
        if (!m_firstSlotKnown) {
          m_firstSlot = m_currentSlot;
          m_firstSlotKnown = true;
        }
        if (!searchSalvagePointOnDisc(resume)) return;
      }
    }
    if (m_searchFinished || m_currentSlot == 0) break;
    --m_currentSlot;
  }
  // A walk that ran out of discs without an end of its own is judged as well.
  if (!m_searchFinished) finishSearch(u"search finish");
  m_progress.setProgress(100);
}

bool Salvage::getMFEPos(uint32_t* lsn) {
  uint32_t partitionLength = 0;
  if (!metadataEntryFromDescriptors(u"Salvage::getMFEPos", lsn, &partitionLength)) return false;
  // On the first disc searched, sequences that name no metadata file yet leave it to the cartridge memory.
  if (m_currentSlot == m_firstSlot && *lsn - m_partitionStart >= partitionLength) {
    const auto recorded = metadataEntryFromMemory(u"Salvage::getMFEPos");
    if (!recorded) return false;
    *lsn = *recorded;
  }
  return true;
}

bool Salvage::finishSearch(const std::u16string& reason) {
  m_searchFinished = true;
  m_endSlot = m_currentSlot;
  m_endLSN = m_searchLastLSN;
  UTIL_LOG(kLogInfo, kOnDisc, reason.c_str());
  judgmentCandidateSalvagePoint();
  return true;
}

bool Salvage::searchSalvagePointOnDisc(bool resume) {
  UTIL_LOG(kLogDebug, kOnDisc, u"doscNo=%u bContinue=%d", unsigned{m_currentSlot}, int{resume});
  if (!resume) {
    m_bMFE = m_partitionKnown = false;
    m_discLastSector = 0xFFFFFFFF;
    uint32_t status = 0, n = 0;
    checkStep(m_drive.getDiscStatus(&status), kOnDisc, u"getDiscStatus error");
    static constexpr const char* kStatus[] = {"EMPTY", "INCOMPLETE", "FINALIZED"};
    UTIL_LOG(kLogDebug, kOnDisc, u"discStatus=%hs", std::string(status < 3 ? kStatus[status] : "?"));
    if (status == 1) {
      uint32_t freeBlocks = 0;
      checkStep(m_drive.readTrackInformation(1, &m_searchLastLSN, &freeBlocks), kOnDisc, u"readTrackInformation error");
      UTIL_LOG(kLogDebug, kOnDisc, u"serachFinishPoin=0x%X NWA", m_searchLastLSN);
      if (m_drive.getN(&n) == 0) m_discLastSector = n;
    } else if (status == 2) {
      checkStep(m_drive.getN(&n), kOnDisc, u"getN error");
      m_searchLastLSN = m_discLastSector = n;
      UTIL_LOG(kLogDebug, kOnDisc, u"serachFinishPoint=0x%X last address", m_searchLastLSN);
    } else {
      UTIL_LOG(kLogInfo, kOnDisc, u"invaild DiscStatus %u", status);
      return true;
    }
    if (!getMFEPos(&m_mfeLSN)) {
      UTIL_LOG(kLogInfo, kOnDisc, u"cannot get MFE position from MVDS/RVDS");
      UTIL_THROW(UTIL_RESULT_SALVAGE_NO_MFE, kOnDisc);
    }
    m_bMFE = true;
    if (m_startSlot == 0xFF) {
      m_startSlot = m_currentSlot;
      m_startLSN = m_mfeLSN;
    }
  }

  for (;;) {
    const uint32_t start = m_searchLastLSN;
    DataArray sector;
    std::unique_ptr<FileEntryDescriptor> found;
    uint32_t foundLsn = 0;
    const bool linked = m_bMFE;
    if (m_bMFE) {
      m_searchLastLSN = m_mfeLSN;
      UTIL_LOG(kLogDebug, kOnDisc, u"read MFE address=0x%X", m_mfeLSN);
      uint32_t fsdLsn = 0;
      if (m_drive.readSector(m_mfeLSN, 1, sector) != 0) {
        UTIL_LOG(kLogInfo, kOnDisc, u"read error");
      } else if (!(found = checkMetadataEntry(sector, 0, m_mfeLSN, kParse, &fsdLsn))) {
        UTIL_LOG(kLogInfo, kOnDisc, u"read MFE abnormal");
      }
      if (!found) {
        m_bMFE = false;
        m_preLocAbnormal = true;
        return finishSearch(u"search finish by abnormal PreLoc MFE");
      }
      foundLsn = m_mfeLSN;
      if (!m_salvagePointKnown) {
        m_salvagePoint = {foundLsn, fsdLsn, m_currentSlot};
        m_salvagePointKnown = true;
      }
      bool error = false;
      isCandidateSalvagePoint(*found, foundLsn, fsdLsn, &error);
      if (error) {
        m_preLocAbnormal = true;
        return finishSearch(u"search finish by checkError");
      }
    } else {
      if (m_noPrevLocFlow && !m_formatPointKnown) {
        m_formatPointLSN = m_searchLastLSN;
        m_formatPointKnown = true;
        UTIL_LOG(kLogDebug, kOnDisc, u"before serachFinishPoint=0x%x", m_formatPointLSN);
      }
      if (m_searchLastLSN == 0) {
        UTIL_LOG(kLogDebug, kOnDisc, u"serachFinishPoint==0");
        return m_currentSlot == 0 ? finishSearch(u"search finish") : true;
      }
      uint32_t first = 0, count = 0, offset = 0;
      DataArray& block = readScanBlock(kOnDisc, &first, &count, &offset);
      for (uint32_t i = count; i-- > 0;) {
        m_searchLastLSN = first + i;
        uint32_t fsdLsn = 0;
        auto entry = checkMetadataEntry(block, offset + i, first + i, kParse, &fsdLsn);
        if (!entry) continue;
        if (m_noPrevLocFlow) {
          UTIL_LOG(kLogInfo, kOnDisc, u"search finish by format point =0x%X MFE=0x%X", m_formatPointLSN, first + i);
          return finishSearch(u"search finish");
        }
        bool error = false;
        isCandidateSalvagePoint(*entry, first + i, fsdLsn, &error);
        if (error) {
          m_preLocAbnormal = true;
          return finishSearch(u"search finish by checkError");
        }
        found = std::move(entry);
        foundLsn = first + i;
      }
      m_searchLastLSN = first;
      UTIL_LOG(kLogDebug, kOnDisc, u"serachFinishPoint=0x%X read address", m_searchLastLSN);
    }

    const auto previous = found && m_partitionKnown ? previousLocation(*found) : std::nullopt;
    m_bMFE = false;
    if (!previous) {
      UTIL_LOG(kLogDebug, kOnDisc, u"no PrevLoc");
      if (linked) {
        UTIL_LOG(kLogDebug, kOnDisc, u"enter No PrevLoc flow");
        m_noPrevLocFlow = true;
      }
    } else {
      UTIL_LOG(kLogDebug, kOnDisc, u"PreLoc=0x%X", *previous);
      if (*previous <= kChainEnd) {
        UTIL_LOG(kLogDebug, kOnDisc, u"PreLoc LSN=0x%X", *previous);
        return m_currentSlot == 0 ? finishSearch(u"search finish by PreLoc=0") : true;
      }
      followPreviousLocation(*previous, foundLsn, kOnDisc);
    }

    if (const auto percent = addScanned(start)) m_progress.setProgress(*percent);
    uint32_t index = 0;
    const uint32_t answer = ask(SEARCHING, &index);
    if (answer <= 1) cancelled(false, answer, u"stopCheck cancel return");
    if (answer == 2) {
      UTIL_LOG(kLogInfo, kOnDisc, u"stopCheck invalid salvagePoint=%u >= %llu", index, 0ull);
      UTIL_THROW(UTIL_RESULT_SALVAGE_INVALID_INDEX, kOnDisc);
    }
    if (answer != 3) {
      UTIL_LOG(kLogInfo, kOnDisc, u"stopCheck illegal return %u", answer);
      UTIL_THROW(UTIL_RESULT_SALVAGE_ILLEGAL_ANSWER, kOnDisc);
    }
  }
}

bool Salvage::isCandidateSalvagePoint(const FileEntryDescriptor& entry, uint32_t lsn, uint32_t fsdLsn, bool* error) {
  *error = false;
  const uint32_t kind = salvageCandidateKind(entry, m_gen2, kCandidate, m_entries);
  if (kind == 0) return false;

  UTIL_LOG(kLogOperation, kCandidate, u"[Volume Check]Started performing read-only mount.");
  setSalvagePoint({lsn, fsdLsn, m_currentSlot}, kModeCheck, kCandidate, u"setSalvagePoint checkEFE error");
  remount(kCandidate, nullptr);
  bool candidate = false;
  RWKFS_MOUNT_INFORMATION m{};
  if (m_drive.getMountInformation(&m) != 0) {
    UTIL_LOG(kLogInfo, kCandidate, u"getMountInformation error");
    *error = true;
    retry(2);
  } else if (isWriteOnceMount(m, 5)) {
    UTIL_LOG(kLogOperation, kCandidate, u"[Volume Check]Completed applying read-only mount.");
    retry(2);
    SalvageFileInfoList list;
    if (m_drive.getSalvageFileInforList(&list) == 0 && !list.entries.empty()) {
      candidate = true;
      ++m_candidateCount[kind];
      m_candidates.push_back({kind, std::move(list)});
    }
  } else {
    logMount(kCandidate, u"illegal mount status for checkEFE not candidate ", m);
    if (m.AccessMode != 0) {
      UTIL_LOG(kLogInfo, kCandidate, u"raw mount");
      *error = true;
    }
    retry(2);
  }
  if (m_drive.doDRULSetPathThrough() != 0) UTIL_LOG(kLogInfo, kCandidate, u"doDRULSetPathThrough error");
  uint32_t slots = 0;
  if (m_drive.loadSlotAndCheck(m_currentSlot, &slots) == 0) {
    UTIL_LOG(kLogDebug, kCandidate, u"load after checkEFE slotNo=%u", unsigned{m_currentSlot});
  } else {
    UTIL_LOG(kLogInfo, kCandidate, u"loadSlotAndCheck error slotNo=%u", unsigned{m_currentSlot});
    *error = true;
  }
  if (candidate) {
    const uint8_t* t = entry.getModificationTime();
    const int zone = timestampZoneMinutes(t);
    UTIL_LOG(kLogDebug, kCandidate,
             u"+++ SalvagePoint Timestamp=%4u/%02u/%02u %02u:%02u:%02u.%02u%02u%02u TZ=%d:%02u, Slot ID=%u, FSD LSN=0x%X(%u), Metadata FE LSN=0x%X(%u)",
             unsigned(t[2] | t[3] << 8), unsigned{t[4]}, unsigned{t[5]}, unsigned{t[6]}, unsigned{t[7]},
             unsigned{t[8]}, unsigned{t[9]}, unsigned{t[10]}, unsigned{t[11]}, zone / 60,
             static_cast<unsigned>(std::abs(zone % 60)), unsigned{m_currentSlot}, fsdLsn, fsdLsn, lsn, lsn);
    UTIL_LOG(kLogDebug, kCandidate, u"candidate");
  }
  return candidate;
}

void Salvage::judgmentCandidateSalvagePoint() {
  if (m_candidates.empty()) UTIL_LOG(kLogInfo, kJudgment, u"no candidate list");
  UTIL_LOG(kLogOperation, kJudgment, u"[Volume Check]Started performing read-only mount.");
  std::vector<std::span<const uint8_t>> records;
  for (const Candidate& c : m_candidates) {
    for (const auto& [record, size] : c.list.entries) records.emplace_back(record, size);
  }
  makeEFECacheFile(false, records);
  setSalvagePoint(m_salvagePoint, kModeMerge, kJudgment, u"setSalvagePoint mergeEFE error");
  RWKFS_MOUNT_INFORMATION m{};
  remount(kJudgment, &m);
  m_mergeList = {};
  if (isWriteOnceMount(m, 6)) {
    UTIL_LOG(kLogOperation, kJudgment, u"[Volume Check]Completed applying read-only mount.");
    retry(2);
    m_drive.getSalvageFileInforList(&m_mergeList);
  } else {
    logMount(kJudgment, u"illegal mount status for mergeEFE not candidate ", m);
    // The volume is locked again for what follows.
    retry(2);
  }

  if (m_mergeList.entries.empty()) {
    UTIL_LOG(kLogInfo, kJudgment, u"empty");
    if (!m_preLocAbnormal) {
      if ((m.VolumeStatus & 0x0F) == 3) {
        m_drive.setCartridgeSvgStatusApplied();
      } else if (DriveCtrl::isWriteOnceMediumType(m.MediumType) && m.MountStatus == 0 &&
                 (m.WriteProtectReasonFlags & ~0xA0000u) == 0 && m.AccessMode == 0 && (m.VolumeStatus & 0x80)) {
        checkStep(m_drive.doPrivilegedModeProcess(), kJudgment, u"doPrivilegedModeProcess error");
        checkStep(m_drive.doEnterPrivilegedMode(), kJudgment, u"doEnterPrivilegedMode error");
        m_drive.setCartridgeSvgStatusApplied();
        checkStep(m_drive.markVolumeDirty(DriveCtrl::FULL, 0), kJudgment, u"markVolumeDirty(FULL) error");
        checkStep(m_drive.doExitPrivilegedMode(), kJudgment, u"doExitPrivilegedMode error");
      }
    }
  } else {
    uint32_t count = 0;
    checkStep(m_drive.getSalvageRequiredFileInformationNumber(&count), kJudgment,
              u"getSalvageRequiredFileInformationNumber error");
    UTIL_LOG(kLogDebug, kJudgment, u"getSalvageRequiredFileInformationNumber num=%u", count);
    std::vector<YQEUtility::RequiredFileInformation> files;
    for (uint32_t n = 0; n < count; ++n) {
      RequiredFileEntry entry;
      if (const uint32_t r = m_drive.getSalvageRequiredFileInformation(n, &entry); r != 0) {
        UTIL_LOG(kLogInfo, kJudgment, u"getSalvageRequiredFileInformation(%u) error", n);
        UTIL_THROW(r, kJudgment);
      }
      files.push_back({entry.fileIndex, entry.name});
    }
    setRequiredFiles(std::move(files));
    // Each entry brought back counts for the first candidate whose list begins with its record's word.
    for (const auto& [record, size] : m_mergeList.entries) {
      if (size < 4) continue;
      for (const Candidate& c : m_candidates) {
        if (!c.list.entries.empty() && c.list.entries.front().second >= 4 &&
            le32(c.list.entries.front().first) == le32(record)) {
          ++m_unreferenced[c.osKind];
          break;
        }
      }
    }
  }
  if (m_drive.doDRULSetPathThrough() != 0) UTIL_LOG(kLogInfo, kJudgment, u"doDRULSetPathThrough error");
}

uint32_t YQEUtilityImpl::doSalvage(YQEUtility::SalvageCallback* callback) {
  auto engine = std::make_unique<Salvage>(m_pProcessCallback, callback, m_drivePath, m_salvageMutex);
  {
    std::lock_guard lock(m_salvageMutex);
    m_runningSalvage = engine.get();
  }
  // The engine is unpublished before it goes, whichever way the run ends.
  struct Unpublish {
    YQEUtilityImpl& impl;
    ~Unpublish() {
      std::lock_guard lock(impl.m_salvageMutex);
      impl.m_runningSalvage = nullptr;
    }
  } unpublish{*this};
  return engine->doSalvage();
}

uint32_t YQEUtilityImpl::getSalvageRequiredFile(std::vector<YQEUtility::RequiredFileInformation>& files) {
  std::lock_guard lock(m_salvageMutex);
  if (m_runningSalvage == nullptr) {
    UTIL_LOG(kLogInfo, u"YqeUtilityLib::YQEUtilityImpl::getSalvageRequiredFile", u"doSalvage not doing");
    return UTIL_RESULT_SALVAGE_NOT_RUNNING;
  }
  files = m_runningSalvage->requiredFiles();
  return 0;
}

}  // namespace YqeUtilityLib
