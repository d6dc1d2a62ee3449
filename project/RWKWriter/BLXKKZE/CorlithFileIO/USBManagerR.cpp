#include "BLXKKZE/CorlithFileIO/USBManagerR.h"

#include "BLXKKZE/Common/Util/SyncBase.h"
#include "BLXKKZE/Common/WriterLog.h"
#include "BLXKKZE/Common/YmfsCtrlVolume/YmfsCtrlVolume.h"
#include "BLXKKZE/CorlithFileIO/USBManager.h"

namespace CorlithFileIO {
namespace {

constexpr const WCHAR* kReserve = u"CorlithFileIO::USBManagerR::reservFreeBlock";

struct TrackPicture {
  RWKFS_TRACK_INFORMATION track{};
  TrackWriteResource resource{};
  bool updateNeeded = true;
  uint64_t discSpanThld = 0;
};

Util::CriticalSection& trackLock() {
  static Util::CriticalSection lock;
  return lock;
}

TrackPicture picture;

bool OverSpanThreshold() {
  return picture.discSpanThld != 0 && picture.discSpanThld < picture.track.NextWritableBlockOffset;
}

bool LastTrack() { return uint64_t{picture.track.TrackId} + 1 >= picture.track.MaxCreatableTrackCount; }

}  // namespace

bool isEmptyWriteResource(const TrackWriteResource& r) {
  const bool empty = r.RemainingPowReallocationMapEntries <= 256 || r.NumberOfRemainingPowUpdates <= 100 ||
                     r.OpcResourceCount <= 4;
  if (empty) {
    KZE_LOG(DRULLogger::LogInfo, u"CorlithFileIO::USBManagerR::VolumeTrackInfomation::isEmptyWriteResource",
            u"empty of write_resource. RemainingPowReallocationMapEntries=%d, NumberOfRemainingPowUpdates=%d, "
            u"OpcResourceCount=%d",
            r.RemainingPowReallocationMapEntries, r.NumberOfRemainingPowUpdates, r.OpcResourceCount);
  }
  return empty;
}

USBManagerR::USBManagerR(TrackSource& source, uint32_t kind) : source_(source), kind_(kind) {
  Util::ScopedLock guard(trackLock());
  picture.discSpanThld = 0;
  picture.updateNeeded = true;
}

KZE_RESULT USBManagerR::init(const DiscMargins& margins) {
  margins_ = margins;
  return KZE_RESULT_SUCCESS;
}

void USBManagerR::setDiscMarginBlocksFromDiscSpanThld(uint32_t threshold) {
  Util::ScopedLock guard(trackLock());
  picture.discSpanThld = threshold;
  KZE_LOG(DRULLogger::LogDebug, u"CorlithFileIO::USBManagerR::setDiscMarginBlocksFromDiscSpanThld",
          u"DEBUG : m_discSpanThld=%lld", static_cast<long long>(threshold));
}

void USBManagerR::markForUpdate() {
  Util::ScopedLock guard(trackLock());
  picture.updateNeeded = true;
}

RWKFS_TRACK_INFORMATION USBManagerR::currentTrack() {
  Util::ScopedLock guard(trackLock());
  return picture.track;
}

uint64_t USBManagerR::margin() const { return LastTrack() ? margins_.lastDisc : margins_.notLastDisc; }

KZE_RESULT USBManagerR::update() {
  if (!picture.updateNeeded) return KZE_RESULT_SUCCESS;
  RWKFS_TRACK_INFORMATION track{};
  KZE_RESULT result = source_.getVolumeTrackInfomation(&track);
  if (result != KZE_RESULT_SUCCESS) return result;
  TrackWriteResource resource{};
  result = source_.getVolumeTrackWriteResourceInformation(&resource);
  if (result != KZE_RESULT_SUCCESS) return result;
  picture.track = track;
  picture.resource = resource;
  picture.updateNeeded = false;
  KZE_LOG(DRULLogger::LogDebug, u"CorlithFileIO::USBManagerR::updateVolumeTrackInfomation",
          u"[####]trackId=%u, nextWritableBlockOffset=%u, numberOfBlocks=%u", track.TrackId,
          track.NextWritableBlockOffset, track.NumberOfBlocks);
  return KZE_RESULT_SUCCESS;
}

KZE_RESULT USBManagerR::reservFreeBlock(uint32_t blocks, RWKFS_BLOCK_RANGE* range, uint32_t allocedBlock,
                                        TrackEngine* engine) {
  Util::ScopedLock guard(trackLock());
  const bool window = YmfsCtrlVolume::settings().newWrite;
  for (;;) {
    if (allocedBlock == 0) {
      KZE_LOG(DRULLogger::LogDebug, kReserve, u"updateVolumeTrackInfomation");
      const KZE_RESULT result = update();
      if (result != KZE_RESULT_SUCCESS) return result;
    }
    RWKFS_TRACK_INFORMATION& t = picture.track;
    const uint64_t discMargin = margin();
    const bool exhausted = isEmptyWriteResource(picture.resource);
    KZE_LOG(DRULLogger::LogDebug, kReserve, u"[####]nextWritableBlockOffset=%u discMargin=%lld numberOfBlocks=%u allocedBlock=%u",
            t.NextWritableBlockOffset, static_cast<long long>(discMargin), t.NumberOfBlocks, allocedBlock);
    if (!exhausted && uint64_t{allocedBlock} + t.NextWritableBlockOffset + discMargin <= t.NumberOfBlocks &&
        !OverSpanThreshold()) {
      const uint64_t freeBlocks = uint64_t{t.NumberOfBlocks} - t.NextWritableBlockOffset;
      if (freeBlocks < blocks) {
        KZE_LOG(DRULLogger::LogInfo, kReserve,
                u"Volume Free Block is empty. trackId=%u, freeBlocks=%llu, request_reserv_block=%u", t.TrackId,
                static_cast<unsigned long long>(freeBlocks), blocks);
        return KZE_RESULT_ERROR_VOLUME_FULL;
      }
      *range = {t.TrackId, t.NextWritableBlockOffset, blocks};
      t.NextWritableBlockOffset += blocks;
      KZE_LOG(DRULLogger::LogDebug, kReserve, u"[####]reservFreeBlock() zoneId=%u, startBlock=%u, numBlocks=%u",
              range->ZoneId, range->BlockOffset, range->NumberOfBlocks);
      return KZE_RESULT_SUCCESS;
    }
    if (!window && LastTrack()) {
      KZE_LOG(DRULLogger::LogInfo, kReserve, u"No free space. current tracid=%08X maxCreatableTrackCount=%d", t.TrackId,
              t.MaxCreatableTrackCount);
      return KZE_RESULT_ERROR_VOLUME_FULL;
    }
    if (exhausted) {
      KZE_LOG(DRULLogger::LogInfo, kReserve, u"CREATE_NEW_TRACK(write resource empty).");
    } else if (uint64_t{t.NextWritableBlockOffset} + discMargin > t.NumberOfBlocks) {
      KZE_LOG(DRULLogger::LogInfo, kReserve,
              u"CREATE_NEW_TRACK(current disc is full). trackId=%u, nextWritableBlockOffset=0x%08X numberOfBlocks=0x%08X "
              u"maxCreatableTrackCount=%08X discMargin=0x%llX",
              t.TrackId, t.NextWritableBlockOffset, t.NumberOfBlocks, t.MaxCreatableTrackCount,
              static_cast<unsigned long long>(discMargin));
    } else if (OverSpanThreshold()) {
      KZE_LOG(DRULLogger::LogInfo, kReserve,
              u"CREATE_NEW_TRACK(NWA is over discSpanThld). trackId=%u, nextWritableBlockOffset=0x%08X "
              u"numberOfBlocks=0x%08X maxCreatableTrackCount=%08X discSpanThld=0x%llX",
              t.TrackId, t.NextWritableBlockOffset, t.NumberOfBlocks, t.MaxCreatableTrackCount,
              static_cast<unsigned long long>(picture.discSpanThld));
    } else {
      KZE_LOG(DRULLogger::LogInfo, kReserve, u"CREATE_NEW_TRACK(inconsistent processing...)");
    }
    KZE_RESULT syncError = KZE_RESULT_SUCCESS;
    if (window) {
      if (engine) {
        KZE_LOG(DRULLogger::LogDebug, kReserve, u"===== SyncCache before CREATE_NEW_TRACK");
        syncError = engine->doSyncCache();
        if (syncError != KZE_RESULT_SUCCESS) {
          KZE_LOG(DRULLogger::LogInfo, kReserve, u"doSyncCache() error=[%u]", syncError);
          const KZE_RESULT recovery = engine->runWriteStraddlingErrorRecovery();
          if (recovery != KZE_RESULT_SUCCESS) {
            KZE_LOG(DRULLogger::LogInfo, kReserve, u"runWriteStraddlingErrorRecovery() error=[%u]", recovery);
            return recovery;
          }
        }
      } else {
        KZE_LOG(DRULLogger::LogInfo, kReserve, u"pClass is NULL cannot SyncCache");
      }
      if (LastTrack()) {
        KZE_LOG(DRULLogger::LogInfo, kReserve, u"No free space. current tracid=%08X maxCreatableTrackCount=%d",
                t.TrackId, t.MaxCreatableTrackCount);
        return KZE_RESULT_ERROR_VOLUME_FULL;
      }
    }
    KZE_RESULT result = source_.createNewTrack();
    if (result != KZE_RESULT_SUCCESS) return KZE_RESULT_ERROR_CREATE_NEW_TRACK;
    picture.updateNeeded = true;
    result = update();
    if (result != KZE_RESULT_SUCCESS) return result;
    if (engine) {
      result = engine->updateDiskFreeSpaceInfo();
      if (result != KZE_RESULT_SUCCESS) {
        KZE_LOG(DRULLogger::LogInfo, kReserve, u"runWriteErrorRecovery updateDiskFreeSpaceInfo() error");
        return result;
      }
    }
    if (syncError != KZE_RESULT_SUCCESS) {
      KZE_LOG(DRULLogger::LogInfo, kReserve, u"doSyncCache() error=[%u]", syncError);
      engine->clearNormalRoute();
      return syncError;
    }
  }
}

KZE_RESULT USBManagerR::reReadUSB() {
  Util::ScopedLock guard(trackLock());
  picture.updateNeeded = true;
  return update();
}

void USBManagerR::setDiscMargins(uint64_t notLastDisc, uint64_t lastDisc) {
  margins_.notLastDisc = notLastDisc;
  margins_.lastDisc = lastDisc;
}

uint64_t USBManagerR::discSpanThld() {
  Util::ScopedLock guard(trackLock());
  return picture.discSpanThld;
}

void USBManagerR::setDiscSpanThld(uint64_t threshold) {
  Util::ScopedLock guard(trackLock());
  picture.discSpanThld = threshold;
}

KZE_RESULT USBManagerR::getCurruentFreeBlockBytes(uint64_t* bytes) {
  Util::ScopedLock guard(trackLock());
  *bytes = 0;
  const KZE_RESULT result = update();
  if (result != KZE_RESULT_SUCCESS) return result;
  if (isEmptyWriteResource(picture.resource)) return KZE_RESULT_SUCCESS;
  if (OverSpanThreshold()) {
    KZE_LOG(DRULLogger::LogInfo, u"CorlithFileIO::USBManagerR::getCurruentFreeBlockBytes",
            u" NWB(%d) is over discSpanThld(%lld) . current free space zero.", picture.track.NextWritableBlockOffset,
            static_cast<long long>(picture.discSpanThld));
    return KZE_RESULT_SUCCESS;
  }
  uint64_t discMargin = margin();
  if (source_.isLvidClose()) discMargin += USBManager::getBlockNumOfRub();
  const uint64_t freeBlocks = uint64_t{picture.track.NumberOfBlocks} - picture.track.NextWritableBlockOffset;
  if (freeBlocks < discMargin) {
    KZE_LOG(DRULLogger::LogDebug, u"CorlithFileIO::USBManagerR::getCurruentFreeBlockBytes", u"result=0");
    return KZE_RESULT_SUCCESS;
  }
  *bytes = (freeBlocks - discMargin) * USBManager::kBlockBytes;
  return KZE_RESULT_SUCCESS;
}

}  // namespace CorlithFileIO
