// Finalize of a write-once cartridge, disc by disc: the last disc is marked open and finalizing first,
// then every disc gets the volume-set size in both PVD copies, a closed and finalized integrity
// descriptor and the drive's finalize. A run that stopped is picked up where each disc stands; only
// RUBs read whole in the same run are written back.
#include "Descriptor.h"
#include "DriveCtrl.h"
#include "FormatData.h"
#include "Progress.h"
#include "Util.h"
#include "YQEUtilityLibImpl.h"

namespace YqeUtilityLib {
namespace {

constexpr char16_t kLogSource[] = u"YQEUtilityLibImpl";
constexpr const char16_t* kFinalize = u"YqeUtilityLib::YQEUtilityImpl::doFinalize";
constexpr const char16_t* kExec = u"YqeUtilityLib::YQEUtilityImpl::execFinalize";

void mark(Progress& progress, uint8_t percent) {
  UTIL_LOG(kLogDebug, kFinalize, u"Finalize progress=%u%%", unsigned{percent});
  progress.setProgress(percent);
}

// Runs `body` in privileged mode.
template <typename F>
void privileged(DriveCtrl& drive, const char16_t* function, F&& body) {
  checkStep(drive.doPrivilegedModeProcess(), function, u"doPrivilegedModeProcess error");
  checkStep(drive.doEnterPrivilegedMode(), function, u"doEnterPrivilegedMode error");
  body();
  checkStep(drive.doExitPrivilegedMode(), function, u"doExitPrivilegedMode error");
}

// Loads the disc of `slot` unless it is in the drive already, and sets the reallocation control.
void loadDisc(DriveCtrl& drive, uint32_t slot) {
  bool loaded = false;
  if (const uint32_t r = drive.loadCheck(slot, &loaded); r != 0) {
    UTIL_LOG(kLogInfo, kExec, u"loadCheck slotNo=%u error", slot);
    UTIL_THROW(r, kExec);
  }
  if (loaded) return;
  uint32_t slots = 0;
  if (const uint32_t r = drive.loadSlotAndCheck(slot, &slots); r != 0) {
    UTIL_LOG(kLogInfo, kExec, u"loadSlotAndCheck slotNo=%u error", slot);
    UTIL_THROW(r, kExec);
  }
  uint32_t n = 0;
  checkStep(drive.getN(&n), kExec, u"getN error");
  UTIL_LOG(kLogDebug, kExec, u"[####]drive.setReallocationControlModePage(true, true, 0, ulN=%u, 0, 0)", n);
  checkStep(drive.setReallocationControlModePage(true, true, 0, n, 0, 0), kExec, u"setReallocationControlModePage error");
}

// Marks the disc's LVID open and finalizing unless it is already.
void markFinalizing(DriveCtrl& drive, DescriptorData& data) {
  if (data.lvid->getIntegrityType() == 0 && data.lvid->getFinalizeState() == 2) return;
  updateLVID(*data.lvid, 0, 2);
  checkStep(drive.LogicalOverWrite(data.ulLVISRUBTop, data.ulLVISRUBSize, *data.lvisRUB), kExec,
        u"write LVIS (open, Finalizing) error");
}

// Sets the volume-set size in both PVD copies and writes the sequences back.
void writeVolumeSetSize(DriveCtrl& drive, DescriptorData& data, uint16_t size) {
  if (data.mvdsPVD->getMaximumVolumeSequenceNumber() == size && data.rvdsPVD->getMaximumVolumeSequenceNumber() == size)
    return;
  for (PVDDescriptor* pvd : {data.mvdsPVD.get(), data.rvdsPVD.get()}) {
    pvd->setMaximumVolumeSequenceNumber(size);
    pvd->setImplementationIdByte29(19);
    pvd->updateTag();
  }
  if (drive.isGEN3Media() && !data.sameRUB && data.ulRVDSRUBTop > data.ulMVDSRUBTop) {
    const uint32_t gap = data.ulRVDSRUBTop - data.ulMVDSRUBTop;
    DataArray both(static_cast<size_t>(2) * gap * DriveCtrl::kSectorSize);
    data.mvdsRUB->copyTo(both, 0, 0, std::min(data.mvdsRUB->size(), static_cast<size_t>(gap) * DriveCtrl::kSectorSize));
    data.rvdsRUB->copyTo(both, static_cast<size_t>(gap) * DriveCtrl::kSectorSize, 0,
                         std::min(data.rvdsRUB->size(), static_cast<size_t>(gap) * DriveCtrl::kSectorSize));
    const uint32_t r = drive.LogicalOverWrite(data.ulMVDSRUBTop, static_cast<uint32_t>((both.size() + 2047) / 2048), both);
    if (r != 0) {
      UTIL_LOG(kLogInfo, kExec, u"write MVDS/RVDS error 0x%08X", r);
      UTIL_THROW(r, kExec);
    }
    return;
  }
  const uint32_t main = drive.LogicalOverWrite(data.ulMVDSRUBTop, data.ulMVDSRUBSize, *data.mvdsRUB);
  if (main != 0) UTIL_LOG(kLogInfo, kExec, u"write MVDS error 0x%08X", main);
  uint32_t reserve = 0;
  if (!data.sameRUB) {
    reserve = drive.LogicalOverWrite(data.ulRVDSRUBTop, data.ulRVDSRUBSize, *data.rvdsRUB);
    if (reserve != 0) UTIL_LOG(kLogInfo, kExec, u"write RVDS error 0x%08X", reserve);
  }
  checkStep(main, kExec, u"write MVDS error");
  checkStep(reserve, kExec, u"write RVDS error");
}

}  // namespace

uint32_t YQEUtilityImpl::execFinalize(DriveCtrl& drive, Progress& progress, uint8_t lastSlot) {
  loadDisc(drive, lastSlot);
  uint32_t status = 0;
  checkStep(drive.getDiscStatus(&status), kExec, u"getDiscStatus error");
  if (status == 2) return 0;
  if (status != 1) {
    UTIL_LOG(kLogInfo, kExec, u"illegal DiscStatus status(%d)", static_cast<int>(status));
    UTIL_THROW(UTIL_RESULT_FINALIZE_DISC_STATUS, kExec);
  }
  uint16_t volumeSetSize = 0;
  {
    DescriptorData last;
    readDescriptors(drive, last, lastSlot);
    volumeSetSize = last.mvdsPVD->getVolumeSequenceNumber();
    if (volumeSetSize != last.rvdsPVD->getVolumeSequenceNumber()) {
      UTIL_LOG(kLogInfo, kExec, u"MVDS/RVDS:PVD Volume Sequence Number Mismatch(%u %u)", unsigned{volumeSetSize},
               unsigned{last.rvdsPVD->getVolumeSequenceNumber()});
      UTIL_THROW(UTIL_RESULT_FINALIZE_VOLUME_SEQUENCE, kExec);
    }
    if (last.lvid->getFinalizeState() == 3) {
      if (const uint32_t r = drive.discFinalize(); r != 0) {
        UTIL_LOG(kLogInfo, kExec, u"discFinalize slotNo=%u error", unsigned{lastSlot});
        UTIL_THROW(r, kExec);
      }
      return 0;
    }
    markFinalizing(drive, last);
  }
  mark(progress, 40);
  for (uint32_t slot = 0; slot <= lastSlot; ++slot) {
    loadDisc(drive, slot);
    checkStep(drive.getDiscStatus(&status), kExec, u"getDiscStatus error");
    if (status != 2) {
      DescriptorData disc;
      readDescriptors(drive, disc, static_cast<uint8_t>(slot));
      if (disc.lvid->getFinalizeState() != 3) {
        markFinalizing(drive, disc);
        writeVolumeSetSize(drive, disc, volumeSetSize);
        updateLVID(*disc.lvid, 1, 3);
        checkStep(drive.LogicalOverWrite(disc.ulLVISRUBTop, disc.ulLVISRUBSize, *disc.lvisRUB), kExec,
              u"write LVIS (close, Finalized) error");
      }
      UTIL_LOG(kLogDebug, kExec, u"[####]drive.discFinalize()");
      checkStep(drive.discFinalize(), kExec, u"discFinalize error");
    }
    progress.setProgress(static_cast<uint8_t>(40 + (slot + 1) * 40 / (lastSlot + 1u)));
  }
  return 0;
}

uint32_t YQEUtilityImpl::doFinalize() {
  Progress progress(m_pProcessCallback, 2);
  mark(progress, 0);
  DriveCtrl drive(m_drivePath, true);
  openSupportedDrive(drive, kFinalize);
  RWKFS_MOUNT_INFORMATION mount{};
  lockAndReadMount(drive, kFinalize, &mount);
  if (!DriveCtrl::isFinalizeAllowed(mount)) {
    logMount(kFinalize, u"mount status cannot finalize ", mount);
    UTIL_THROW(UTIL_RESULT_FINALIZE_REFUSED, kFinalize);
  }
  UTIL_LOG(kLogDebug, kFinalize, u"Finalize progress=%u%%", 10u);
  checkStep(drive.enterExclusiveMountMode(), kFinalize, u"enterExclusiveMountMode error");
  progress.start(10, 30, 1, 10);
  RWKFS_TRACK_INFORMATION track{};
  checkStep(drive.getVolumeTrackInformation(&track), kFinalize, u"getVolumeTrackInformation error");
  if ((mount.VolumeStatus & 0x0F) != 2) {
    bool newTrack = true;
    if (FormatData::isEnoughToFinalize(track.NumberOfBlocks - track.NextWritableBlockOffset, mount.MediumType)) {
      uint32_t slots = 0;
      if (const uint32_t r = drive.loadSlotAndCheck(track.TrackId, &slots); r != 0) {
        UTIL_LOG(kLogInfo, kFinalize, u"loadSlotAndCheck slotNo=%u error", track.TrackId);
        UTIL_THROW(r, kFinalize);
      }
      std::array<uint32_t, 4> resource{track.TrackId, 0, 0, 0};
      checkStep(drive.getPowInformation(&resource[2], &resource[3]), kFinalize, u"getPowInformation error");
      uint16_t opc = 0;
      checkStep(drive.getOpcResourceCount(&opc), kFinalize, u"getOpcResourceCount error");
      resource[1] = opc;
      UTIL_LOG(kLogDebug, kFinalize,
               u"Write Resource TrackId=%u OpcResourceCount=%u RemainingPowReallocationMapEntries=%u "
               u"NumberOfRemainingPowUpdates=%u",
               resource[0], resource[1], resource[2], resource[3]);
      if (!DriveCtrl::isWriteResourceEmpty(resource)) {
        newTrack = false;
        privileged(drive, kFinalize, [&] {
          checkStep(drive.markVolumeDirty(DriveCtrl::FULL, 0), kFinalize, u"doMarkVolumeDirty(FULL) error");
        });
      }
    }
    if (newTrack && track.MaxCreatableTrackCount != track.TrackId + 1) {
      privileged(drive, kFinalize, [&] {
        checkStep(drive.createNewTrack(), kFinalize, u"createNewTrack error");
        checkStep(drive.getVolumeTrackInformation(&track), kFinalize, u"getVolumeTrackInformation error after createNewTrack");
      });
    }
  }
  if (drive.doDRULSetPathThrough() != 0) UTIL_LOG(kLogInfo, kFinalize, u"doDRULSetPathThrough error");
  mark(progress, 30);
  privileged(drive, kFinalize, [&] {
    checkStep(execFinalize(drive, progress, static_cast<uint8_t>(track.TrackId)), kFinalize, u"execFinalize error");
  });
  checkStep(drive.exitExclusiveMountMode(), kFinalize, u"exitExclusiveMountMode error");
  checkStep(drive.dismountVolume(), kFinalize, u"dismountVolume error");
  checkStep(drive.unlockVolume(), kFinalize, u"unlockVolume error");
  checkStep(drive.lockEject(false), kFinalize, u"lockEject(false) error");
  checkStep(drive.close(), kFinalize, u"close error");
  UTIL_LOG(kLogDebug, kFinalize, u"Finalize progress=%u%%", 90u);
  progress.start(90, 98, 1, 10);
  checkStep(drive.open(), kFinalize, u"open 2nd error");
  mark(progress, 98);
  checkStep(drive.getMountInformation(&mount), kFinalize, u"getMountInformation 2nd error");
  logMount(kFinalize, u"getMountInformation ", mount);
  if (!DriveCtrl::isWriteOnceMediumType(mount.MediumType)) {
    UTIL_LOG(kLogInfo, kFinalize, u"unsupported disc 0x%08X", unsigned{mount.MediumType});
    UTIL_THROW(UTIL_RESULT_FINALIZE_BAD_VOLUME, kFinalize);
  }
  if ((mount.VolumeStatus & 0x8F) != 0x83 || mount.MountStatus != 0 || !(mount.WriteProtectReasonFlags & 0x1000) ||
      mount.AccessMode != 0) {
    logMount(kFinalize, u"illegal mount status after finalized. ", mount);
    UTIL_THROW(UTIL_RESULT_FINALIZE_BAD_VOLUME, kFinalize);
  }
  mark(progress, 99);
  if (drive.close() != 0) UTIL_LOG(kLogInfo, kFinalize, u"close 2nd error");
  mark(progress, 100);
  return 0;
}

}  // namespace YqeUtilityLib
