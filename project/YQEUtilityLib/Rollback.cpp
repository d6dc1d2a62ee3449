// The rollback engine: the search over the discs (back from the last-written disc, or forward from
// slot 0 when the cartridge memory cannot tell it), the previews through the RollbackPoint request,
// and the apply by the driver's FULL or back-track mark.
#include "Rollback.h"

#include <algorithm>
#include <numeric>

#include "FacadeCall.h"
#include "Util.h"
#include "YQEUtilityLibImpl.h"

namespace YqeUtilityLib {
namespace {

constexpr char16_t kLogSource[] = u"Rollback";
constexpr const char16_t* kDo = u"Rollback::doRollback";
constexpr const char16_t* kSearch = u"Rollback::searchRollbackPoint";
constexpr const char16_t* kOnDisc = u"Rollback::searchRollbackPointOnDisc";
constexpr const char16_t* kParse = u"Rollback::parseMetadata";
constexpr const char16_t* kCancel = u"Rollback::doCancel";
constexpr uint32_t kCancelled = UtilResultCancelled(UTIL_RESULT_FAMILY_ROLLBACK);

bool isKnownMediumType(uint8_t type) {
  return DriveCtrl::isWriteOnceMediumType(type) || DriveCtrl::isRewritableMediumType(type);
}

}  // namespace

Rollback::Rollback(ProcessCallback* progress, YQEUtility::RollbackCallback* callback, const std::u16string& drivePath)
    : MetadataSearch(drivePath), m_progress(progress, 1), m_callback(callback) {}

uint32_t Rollback::ask(uint32_t status, const std::vector<uint32_t>* orderNumbers, uint32_t* index, bool* full) {
  // Without anyone to answer, the operation ends as cancelled.
  return m_callback ? m_callback->notifyStatus(status, orderNumbers, index, full) : 0;
}

void Rollback::cancelled(bool relock, uint32_t answer, const std::u16string& message) {
  doCancel(relock, answer);
  UTIL_LOG(kLogInfo, kDo, message.c_str());
  UTIL_THROW(kCancelled, kDo);
}

uint32_t Rollback::doRollback() {
  openChecked(kDo, u"");
  m_volumeSectors = readVolumeSectors();
  checkStep(m_drive.lockVolume(), kDo, u"lockVolume error");
  m_scannedSectors = 0;
  m_progress.setProgress(0);

  bool first = true, readMount = true, searchFurther = false, full = false;
  uint32_t index = 0;
  for (;;) {
    if (readMount) {
      RWKFS_MOUNT_INFORMATION mount{};
      checkStep(m_drive.getMountInformation(&mount), kDo, u"getMountInformation error");
      logMount(kDo, u"getMountInformation ", mount);
      if (!DriveCtrl::isSupportedMediumType(mount)) {
        logMount(kDo, u"mount status cannot rollback ", mount);
        UTIL_THROW(UTIL_RESULT_ROLLBACK_REFUSED, kDo);
      }
      m_wpBit11 = (mount.WriteProtectReasonFlags & 0x800) != 0;
      if (first) m_writeOnce = DriveCtrl::isWriteOnceMediumType(mount.MediumType);
      checkDeviceInformation(kDo, UTIL_RESULT_ROLLBACK_REFUSED);
      readMount = false;
    }
    if (m_drive.doDRULSetPathThrough() != 0) UTIL_LOG(kLogInfo, kDo, u"doDRULSetPathThrough error");
    if (first || searchFurther) {
      searchRollbackPoint(first);
      first = searchFurther = false;
    }
    if (m_pointChosen) {
      index = m_chosenIndex;
      m_pointChosen = false;
    } else {
      if (!m_backward && !m_orderNumbers) {
        // Newest first: the higher slot, then the higher entry.
        std::vector<uint32_t> byAge(m_points.size());
        std::iota(byAge.begin(), byAge.end(), 0u);
        std::stable_sort(byAge.begin(), byAge.end(), [&](uint32_t a, uint32_t b) {
          const MetadataPoint &x = m_points[a], &y = m_points[b];
          return x.slot != y.slot ? x.slot > y.slot : x.metadataFELsn > y.metadataFELsn;
        });
        m_orderNumbers.emplace(m_points.size());
        for (uint32_t rank = 0; rank < byAge.size(); ++rank) (*m_orderNumbers)[byAge[rank]] = rank + 1;
      }
      for (;;) {
        full = false;
        const uint32_t answer = ask(SEARCH_FINISH, m_orderNumbers ? &*m_orderNumbers : nullptr, &index, &full);
        if (answer <= 1) cancelled(false, answer, u"notifyStatus(SEARCH_FINISH) cancel return");
        if (answer == 3) continue;
        if (answer != 2) {
          UTIL_LOG(kLogInfo, kDo, u"notifyStatus(SEARCH_FINISH) illegal return %u", answer);
          UTIL_THROW(UTIL_RESULT_ROLLBACK_ILLEGAL_ANSWER, kDo);
        }
        if (index >= m_points.size()) {
          UTIL_LOG(kLogInfo, kDo, u"notifyStatus(SEARCH_FINISH) invalid rollbackPoint=%u >= %llu", index,
                   static_cast<unsigned long long>(m_points.size()));
          UTIL_THROW(UTIL_RESULT_ROLLBACK_INVALID_INDEX, kDo);
        }
        break;
      }
    }

    const uint32_t state = preview(index, &full, &readMount);
    const std::u16string text = readMount ? u"MOUNT_ERROR(Exception)" : stateText(state);
    UTIL_LOG(kLogInfo, kDo, text.c_str());
    uint32_t answered = index;
    const uint32_t answer = ask(state, nullptr, &answered, &full);
    if (answer <= 1) cancelled(true, answer, u"notifyStatus(" + text + u") cancel return");
    refusePreviewAnswer(kDo, text, state, answer, UTIL_RESULT_ROLLBACK_ILLEGAL_ANSWER);
    if (answer == 2) {
      if (answered >= m_points.size()) {
        UTIL_LOG(kLogInfo, kDo, u"notifyStatus(%s) invalid rollbackPoint=%u >= %llu", text, answered,
                 static_cast<unsigned long long>(m_points.size()));
        UTIL_THROW(UTIL_RESULT_ROLLBACK_INVALID_INDEX, kDo);
      }
      m_chosenIndex = answered;
      m_pointChosen = true;
    } else if (answer == 3) {
      searchFurther = true;
    }
    lockForAnswer(answer);
    if (answer == 4) break;
  }
  apply(full);
  return 0;
}

uint32_t Rollback::preview(uint32_t index, bool* full, bool* failed) {
  *full = false;
  *failed = false;
  // The driver takes a request only for the cartridge it names: the serial number goes with every one.
  if (!writeRollbackPoint(m_points[index], mediaUniqueId(kDo), kModePreview)) {
    UTIL_LOG(kLogInfo, kDo, u"setRollbackPoint error");
    UTIL_THROW(UTIL_RESULT_ROLLBACK_REQUEST, kDo);
  }
  m_remountOnCancel = true;
  checkStep(m_drive.dismountVolume(), kDo, u"dismountVolume error");
  checkStep(m_drive.unlockVolume(), kDo, u"unlockVolume error");
  try {
    RWKFS_MOUNT_INFORMATION m{};
    reopenAfterMount(kDo, &m);
    if (!isKnownMediumType(m.MediumType)) {
      UTIL_LOG(kLogInfo, kDo, u"unsupported disc 0x%08X", unsigned{m.MediumType});
      UTIL_THROW(UTIL_RESULT_ROLLBACK_PREVIEW_DISC, kDo);
    }
    if (!(m.VolumeStatus & 0x80) || !(m.WriteProtectReasonFlags & 0x20000) || m.AccessMode != 0) {
      logMount(kDo, u"illegal mount status after rollback ", m);
      return MOUNT_ERROR;
    }
    if (m_writeOnce && m_wpBit11) return MOUNT_READONLY;
    if (m.MountStatus == 0 && (m.WriteProtectReasonFlags & ~0xA0000u) == 0 && (m.VolumeStatus & 0x0F) == 4) {
      *full = !m_writeOnce && m_wpBit11;
      return MOUNT_WRITABLE;
    }
    return MOUNT_READONLY;
  } catch (const YQEUtilityLibException& e) {
    logCaughtLibException(kDo, e);
    *failed = true;
  }
  recoverAfterFailedMount(kDo);
  return MOUNT_ERROR;
}

void Rollback::apply(bool full) {
  if (full) {
    markInPrivilegedMode(kDo, DriveCtrl::BACKTRACK, u"markVolumeDirty(BACKTRACK) error");
    waitForBacktrack(m_drive, kDo, {});
  } else {
    markInPrivilegedMode(kDo, DriveCtrl::FULL, u"markVolumeDirty(FULL) error");
  }
  checkNormalMountAfterApply(kDo, false, u"rollback", UTIL_RESULT_ROLLBACK_BAD_VOLUME);
}

void Rollback::lockForAnswer(uint32_t answer) {
  while (m_drive.lockVolume() != 0) {
    if (m_drive.handleResetLock()) return;
    // Nobody can close what holds the volume: the operation cannot go on.
    if (m_callback == nullptr) UTIL_THROW(UTIL_RESULT_ROLLBACK_ILLEGAL_ANSWER, kDo);
    m_callback->notifyCloseOther(answer);
  }
}

void Rollback::doCancel(bool relock, uint32_t answer) {
  if (relock) lockForAnswer(answer);
  if (m_remountOnCancel) {
    remountNormally(kCancel);
    return;
  }
  // The search only read the disc the volume is mounted from: the mount stands, the volume is let go
  // (drive control opens it once more at its end, as after a failure).
  if (m_drive.unlockVolume() != 0) UTIL_LOG(kLogInfo, kCancel, u"unlockVolume error");
  if (m_drive.lockEject(false) != 0) UTIL_LOG(kLogInfo, kCancel, u"lockEject(false) error");
  if (m_drive.close() != 0) UTIL_LOG(kLogInfo, kCancel, u"close error");
}

void Rollback::searchRollbackPoint(bool fromStart) {
  if (m_searchFinished) return;
  if (fromStart) {
    uint8_t disc = 0;
    if (m_drive.getLastWrittenDisc(&disc) == 0) {
      UTIL_LOG(kLogInfo, kSearch, u"getLastWrittenDisc CM:MSLN_WD=%u", unsigned{disc});
      m_backward = true;
      m_currentSlot = m_lastWrittenSlot = disc;
    } else {
      UTIL_LOG(kLogInfo, kSearch, u"getLastWrittenDisc error");
      m_backward = false;
      m_currentSlot = 0;
    }
    uint32_t held = 0, slots = 0, state = 0;
    if (m_drive.getMechanismStatus(&held, &slots, &state) == 0 && state == 1) {
      m_slotAtStart = static_cast<int>(held);
      m_slotCount = slots;
    }
  }
  for (bool resume = !fromStart, first = true;; resume = first = false) {
    uint32_t slots = m_slotCount;
    if (m_currentSlot != m_slotAtStart) m_remountOnCancel = true;
    // A search that starts on the disc the drive holds needs no load: the mechanism status has just told it.
    const bool loaded = fromStart && first && m_currentSlot == m_slotAtStart;
    if (const uint32_t r = loaded ? 0 : m_drive.loadSlotAndCheck(m_currentSlot, &slots); r != 0) {
      UTIL_LOG(kLogInfo, kSearch, u"loadSlotAndCheck slotNo=%u error=0x%08X", unsigned{m_currentSlot}, r);
      if (m_callback) m_callback->notifyError(r);
    } else {
      m_slotCount = slots;
      UTIL_LOG(kLogInfo, kSearch, u"loadSlotAndCheck OK slotNo=%u", unsigned{m_currentSlot});
      if (!isUninitialized()) {
        if (!searchRollbackPointOnDisc(resume)) return;
      } else {
        UTIL_LOG(kLogInfo, kSearch, u"slotNo=%u is uninitialized", unsigned{m_currentSlot});
        if (!m_backward) break;
      }
    }
    if (m_backward ? m_currentSlot == 0 : m_currentSlot + 1u >= m_slotCount) break;
    m_currentSlot = static_cast<uint8_t>(m_backward ? m_currentSlot - 1 : m_currentSlot + 1);
  }
  m_searchFinished = true;
  m_progress.setProgress(100);
}

bool Rollback::isUninitialized() {
  bool answer = false;
  if (m_writeOnce) {
    checkStep(m_drive.checkUninitialized(&answer, &m_loadedDiscStatus), kSearch, u"checkUninitialized error");
    return answer;
  }
  checkStep(m_drive.checkBlankDisc(&answer), kSearch, u"checkUninitialized error");
  if (answer) return true;
  // A disc that is not blank is still uninitialized while its first RUB (or the anchor's, or the
  // last one) holds only zeros.
  DataArray rub;
  const uint32_t sectors = m_drive.getRUBSectorNum();
  const auto zero = [&] { return isAllZero(rub.getArray(0, rub.size()), rub.size()); };
  if (m_drive.readSector(0, sectors, rub) == 0 || m_drive.readSector(256, sectors, rub) == 0) return zero();
  uint32_t last = 0;
  checkStep(m_drive.getN(&last), kSearch, u"getN error");
  if (m_drive.readSector(m_drive.getRUBStartSector(last), sectors, rub) == 0) return zero();
  return true;
}

bool Rollback::searchRollbackPointOnDisc(bool resume) {
  if (!resume) {
    m_bMFE = m_mfeFromMemory = m_partitionKnown = false;
    m_discLastSector = 0xFFFFFFFF;
    // The status of a write-once disc is the one its uninitialized test has just read.
    const uint32_t status = m_writeOnce ? m_loadedDiscStatus : 2;
    uint32_t n = 0;
    if (status == 1) {
      uint32_t nextWritable = 0, freeBlocks = 0;
      checkStep(m_drive.readTrackInformation(1, &nextWritable, &freeBlocks), kOnDisc, u"readTrackInformation error");
      m_searchLastLSN = nextWritable;
      if (m_drive.getN(&n) == 0) m_discLastSector = n;
    } else if (status == 2) {
      checkStep(m_drive.getN(&n), kOnDisc, u"getN error");
      m_searchLastLSN = m_discLastSector = n;
    } else {
      UTIL_LOG(kLogInfo, kOnDisc, u"invaild DiscStatus %u", status);
      return true;
    }
    uint32_t entry = 0, partitionLength = 0;
    if (!metadataEntryFromDescriptors(u"Rollback::getMFEPos", &entry, &partitionLength)) {
      if (!m_writeOnce) return true;
    } else if (uint64_t{entry} == uint64_t{m_partitionStart} + partitionLength) {
      UTIL_LOG(kLogInfo, kOnDisc,
               u"MFE LSN=0x%X == (PartitionStartingLocation 0x%X + PartitionLength 0x%X) is UnlinkedVDS", entry,
               m_partitionStart, partitionLength);
      if (m_backward && m_currentSlot == m_lastWrittenSlot) {
        if (const auto recorded = metadataEntryFromMemory(kOnDisc)) {
          UTIL_LOG(kLogInfo, kOnDisc, u"MFE LSN from CM 0x%X m_searchLastLSN 0x%X", *recorded, m_searchLastLSN);
          if (*recorded < m_searchLastLSN) {
            m_mfeLSN = *recorded;
            m_bMFE = m_mfeFromMemory = true;
          } else {
            UTIL_LOG(kLogInfo, kOnDisc, u"MFE LSN from CM 0x%X >= searchLastLSN(0x%X)", *recorded, m_searchLastLSN);
          }
        }
      } else {
        UTIL_LOG(kLogInfo, kOnDisc, u"now slot(=%u) not last slot(=%u)", unsigned{m_currentSlot},
                 unsigned{m_lastWrittenSlot});
      }
    } else {
      m_mfeLSN = entry;
      m_bMFE = true;
    }
  }

  for (;;) {
    const uint32_t start = m_searchLastLSN;
    UTIL_LOG(kLogDebug, kOnDisc, u"[####]m_searchLastLSN=0x%08x, m_bMFE=%u", m_searchLastLSN, unsigned{m_bMFE});
    // The sector outlives the entry found, a view into it or into the scan's block.
    DataArray sector;
    std::unique_ptr<FileEntryDescriptor> found;
    uint32_t foundLsn = 0;
    if (m_bMFE) {
      if (!m_mfeFromMemory) {
        m_searchLastLSN = m_mfeLSN;
        UTIL_LOG(kLogDebug, kOnDisc, u"not Unlink m_searchLastLSN set 0x%X", m_searchLastLSN);
      }
      if (m_drive.readSector(m_mfeLSN, 1, sector) != 0) {
        UTIL_LOG(kLogInfo, kOnDisc, u"read error");
        m_bMFE = false;
      } else if ((found = parseMetadata(sector, 0, m_mfeLSN))) {
        foundLsn = m_mfeLSN;
        if (m_mfeFromMemory) {
          m_searchLastLSN = m_mfeLSN;
          UTIL_LOG(kLogDebug, kOnDisc, u"Unlink m_searchLastLSN set 0x%X", m_searchLastLSN);
        }
      } else {
        m_bMFE = false;
      }
      m_mfeFromMemory = false;
    }
    if (!m_bMFE) {
      // Metadata file entries lie inside the partition: once its start is known, the scan ends there
      // rather than reading the descriptors and the lead-in below it.
      const uint32_t bottom = m_partitionKnown ? m_partitionStart : 0;
      if (m_searchLastLSN <= bottom) return true;
      uint32_t first = 0, count = 0, offset = 0;
      DataArray& block = readScanBlock(kOnDisc, &first, &count, &offset, bottom);
      for (uint32_t i = count; i-- > 0;) {
        m_searchLastLSN = first + i;
        if (auto entry = parseMetadata(block, offset + i, first + i)) {
          found = std::move(entry);
          foundLsn = first + i;
        }
      }
      m_searchLastLSN = first;
    }
    m_bMFE = false;
    if (found && m_partitionKnown) {
      if (const auto previous = previousLocation(*found)) followPreviousLocation(*previous, foundLsn, kOnDisc);
    }

    if (const auto percent = addScanned(start)) m_progress.setProgress(*percent);
    uint32_t index = 0;
    bool full = false;
    const uint32_t answer = ask(SEARCHING, nullptr, &index, &full);
    if (answer <= 1) cancelled(false, answer, u"stopCheck cancel return");
    if (answer == 2) {
      if (index >= m_points.size()) {
        UTIL_LOG(kLogInfo, kOnDisc, u"stopCheck invalid rollbackPoint=%u >= %llu", index,
                 static_cast<unsigned long long>(m_points.size()));
        UTIL_THROW(UTIL_RESULT_ROLLBACK_INVALID_INDEX, kOnDisc);
      }
      m_chosenIndex = index;
      m_pointChosen = true;
      return false;
    }
    if (answer != 3) {
      UTIL_LOG(kLogInfo, kOnDisc, u"stopCheck illegal return %u", answer);
      UTIL_THROW(UTIL_RESULT_ROLLBACK_ILLEGAL_ANSWER, kOnDisc);
    }
  }
}

std::unique_ptr<FileEntryDescriptor> Rollback::parseMetadata(DataArray& data, uint32_t sectorIndex, uint32_t lsn) {
  uint32_t fsdLsn = 0;
  auto entry = checkMetadataEntry(data, sectorIndex, lsn, kParse, &fsdLsn);
  if (!entry) return nullptr;
  m_points.push_back({lsn, fsdLsn, m_currentSlot});
  const uint8_t* t = entry->getModificationTime();
  const int offset = timestampZoneMinutes(t);
  UTIL_LOG(kLogDebug, kParse,
           u"+++ RollbackPoint Timestamp=%4u/%02u/%02u %02u:%02u:%02u.%02u%02u%02u TZ=%d:%02u, Slot ID=%u, FSD LSN=0x%X(%u), Metadata FE LSN=0x%X(%u)",
           unsigned(t[2] | t[3] << 8), unsigned{t[4]}, unsigned{t[5]}, unsigned{t[6]}, unsigned{t[7]}, unsigned{t[8]},
           unsigned{t[9]}, unsigned{t[10]}, unsigned{t[11]}, offset / 60, static_cast<unsigned>(std::abs(offset % 60)),
           unsigned{m_currentSlot}, fsdLsn, fsdLsn, lsn, lsn);
  YQEUtility::RollbackPointInfo info;
  info.index = static_cast<int32_t>(m_points.size() - 1);
  info.dateTime = metadataDisplayTime(t, lsn, kParse);
  info.number = m_backward ? static_cast<uint32_t>(m_points.size()) : 0;
  info.slot = m_currentSlot;
  info.metadataFELsn = lsn;
  if (m_callback) m_callback->notifyRollbackPoint(info);
  return entry;
}

uint32_t YQEUtilityImpl::doRollback(YQEUtility::RollbackCallback* callback) {
  Rollback engine(m_pProcessCallback, callback, m_drivePath);
  return engine.doRollback();
}

}  // namespace YqeUtilityLib
