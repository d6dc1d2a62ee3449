// The last written disc search.
//
// A cartridge is written disc after disc from slot 0 upward, and its volume lives on the last written
// disc. The cartridge memory names that slot (0D00h) and the drive usually still holds it; the search
// trusts the two when they agree and the disc is formatted, and otherwise loads discs one at a time,
// downward, until a formatted one answers. The log calls its states SequencePattern 0 to 7.
//
// Every failure that may hide the true last disc sets a write-protect reason, so that the volume is
// mounted read-only: 0x4000 when the cartridge memory gave no usable slot, 0x80000 when a disc did not
// load or the search ended without an answer. A slot the cartridge memory names at or beyond the
// cartridge's slots is not used. The search always ends with an answer in WSLN_WD.
#include "mount/mount_checks.h"

namespace {

constexpr ULONG kTimeoutLoad = 360;

struct Search {
  PIRP_CONTEXT irpContext;
  PDEVICE_OBJECT target;
  PVCB vcb;
  ULONG volumeSectors;
  PULONG formatStatus;
  PULONG numberOfTracks;
  PUCHAR discLoaded;
  PIO_STATUS_BLOCK ioStatus;

  enum class Formatted { kYes, kNo, kNoAnswer };
  Formatted Check() {
    UCHAR checked = 0;
    const BOOLEAN formatted = RwkfsrIsFormatedDiscForR_And_RE(irpContext, target, vcb, volumeSectors, &checked,
                                                               formatStatus, numberOfTracks, ioStatus);
    if (!checked) {
      YmfsLog(2, 'D', vcb, u"RwkfsrIsFormatedDiscForR_And_RE err");
      *discLoaded = 0;
      return Formatted::kNoAnswer;
    }
    return formatted ? Formatted::kYes : Formatted::kNo;
  }

  // The candidate within the cartridge's slots: at most the last slot, at least slot 0.
  LONG Clamp(LONG slot) {
    const LONG last = static_cast<LONG>(vcb->TotalNumberOfDiscs) - 1;
    if (slot > last) {
      YmfsLog(1, 'I', vcb, u"InspectDiscSlotNum %d -> Vcb->TotalNumberOfDiscs - 1", slot);
      slot = last;
    }
    if (slot < 0) {
      YmfsLog(1, 'I', vcb, u"InspectDiscSlotNum %d -> 0", slot);
      slot = 0;
    }
    return slot;
  }

  bool Load(LONG slot) {
    YmfsLog(1, 'I', vcb, u"Run SCSIOP_LOAD_UNLOAD_MEDIUM. To:%02d", slot);
    UCHAR cdb[12] = {0xA6, 0, 0, 0, 0x03};
    cdb[8] = static_cast<UCHAR>(slot);
    if (!NT_SUCCESS(YmfsPerformScsiCmd(irpContext, target, cdb, sizeof(cdb), SCSI_IOCTL_DATA_UNSPECIFIED, nullptr, 0,
                                       kTimeoutLoad, ioStatus, nullptr))) {
      *discLoaded = 0;
      vcb->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_FILE_STRUCTURE;
      return false;
    }
    *discLoaded = 1;
    vcb->SlotNumber = static_cast<ULONG>(slot);
    RwkfsrOutputLogDiscUniqueID(irpContext, target, vcb, nullptr, static_cast<ULONG>(slot), u"LastWrittenDiscSearch");
    return true;
  }
};

}  // namespace

void RwkfsrLastWrittenDiscSearch(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, PVCB Vcb, ULONG VolumeSectors,
                                 PULONG FormatStatus, PULONG NumberOfTracks, PUCHAR WSLN_WD, PUCHAR DiscLoaded,
                                 PIO_STATUS_BLOCK IoStatus, PUCHAR MSLN_WD) {
  Search search{IrpContext, TargetDevice, Vcb, VolumeSectors, FormatStatus, NumberOfTracks, DiscLoaded, IoStatus};
  using Formatted = Search::Formatted;
  ULONG& reasons = Vcb->MountInfo.WriteProtectReasonFlags;
  // Every end without an answer is defined: the slot found so far (0 when none), read-only.
  auto endWithoutAnswer = [&](LONG slot) {
    *WSLN_WD = static_cast<UCHAR>(search.Clamp(slot));
    reasons |= RWKFS_WRITE_PROTECT_FILE_STRUCTURE;
  };
  auto answer = [&](LONG slot, CHAR level) {
    *WSLN_WD = static_cast<UCHAR>(slot);
    if (level == 'I') {
      YmfsLog(1, 'I', Vcb, u"Last written slot is %d", slot);
    } else {
      YmfsLog(2, 'D', Vcb, u"Last written slot is %d", slot);
    }
  };
  // The downward loop from N (pattern 7) or from below N (pattern 5).
  auto downward = [&](LONG n) {
    for (;;) {
      n = search.Clamp(n);
      if (!search.Load(n)) {
        YmfsLog(1, 'W', Vcb, u"[2]Slot:%d disc not load. Do Read Only Mount", n);
      } else {
        const Formatted f = search.Check();
        if (f == Formatted::kNoAnswer) return endWithoutAnswer(n);
        if (f == Formatted::kYes) return answer(n, 'I');
        YmfsLog(2, 'D', Vcb, u"!IsFormated");
      }
      if (n == 0) return answer(0, 'I');
      --n;
      YmfsLog(2, 'D', Vcb, u"InspectDiscSlotNum %d", n);
    }
  };
  auto pattern5 = [&](LONG n) {
    YmfsLog(2, 'D', Vcb, u"SequencePattern = 5 InspectDiscSlotNum %d", n);
    if (n <= 0) return answer(0, 'D');
    --n;
    YmfsLog(2, 'D', Vcb, u"InspectDiscSlotNum %d", n);
    downward(n);
  };
  // Step 12: the top slot of the cartridge, then downward.
  auto pattern7FromTop = [&] {
    LONG current = -1;
    UCHAR slots = 0;
    LONG n = 11;
    if (!NT_SUCCESS(RwkfsrMechanismStatus(IrpContext, TargetDevice, &current, &slots)) || current < 0) {
      YmfsLog(1, 'I', Vcb, u"Mechanism status failed or Disc unloaded. Default MAX_SLN(=12) set.");
    } else if (slots >= 3 && slots <= 128) {
      n = slots - 1;
    } else {
      YmfsLog(1, 'I', Vcb, u"InspectDiscSlotNum. Default MAX_SLN(=12) set.");
    }
    YmfsLog(2, 'D', Vcb, u"SequencePattern = 7 InspectDiscSlotNum %d", n);
    downward(n);
  };
  // Pattern 6: load one candidate.
  auto pattern6 = [&](LONG n, bool fromMemory) {
    n = search.Clamp(n);
    if (!search.Load(n)) {
      YmfsLog(1, 'W', Vcb, u"Slot:%d disc not load. Do Read Only Mount", n);
      if (fromMemory) return pattern5(n);
      return pattern7FromTop();
    }
    const Formatted f = search.Check();
    if (f == Formatted::kNoAnswer) return endWithoutAnswer(n);
    if (f == Formatted::kNo) {
      YmfsLog(2, 'D', Vcb, u"SequencePattern = 5");
      return pattern5(n);
    }
    if (fromMemory) return answer(n, 'D');
    pattern7FromTop();
  };

  // Start: the cartridge memory's slot.
  UCHAR attribute[12] = {};
  NTSTATUS status = RwkfsrPerformReadAttribute(Vcb, IrpContext, CM_SERVICE_ATTRIBUTE_VALUES, 0x0D00, attribute,
                                               sizeof(attribute));
  // A slot beyond the cartridge's last is brought down to the last before it is loaded.
  const bool named = NT_SUCCESS(status);
  LONG n = -1;
  if (named) {
    *MSLN_WD = attribute[9];
    n = attribute[9];
    YmfsLog(2, 'D', Vcb, u"Read attribute OK %d", n);
  } else {
    YmfsLog(1, 'I', Vcb, u"Read attribute failed, CM::MSLN_WD is unknown. Status=0x%08X", status);
  }

  if (named) {
    // Pattern 0: is the named disc the one in the drive?
    YmfsLog(2, 'D', Vcb, u"SequencePattern == 0");
    LONG current = -1;
    UCHAR slots = 0;
    status = RwkfsrMechanismStatus(IrpContext, TargetDevice, &current, &slots);
    if (NT_SUCCESS(status) && current == n) {
      RwkfsrOutputLogDiscUniqueID(IrpContext, TargetDevice, Vcb, nullptr, static_cast<ULONG>(n),
                                  u"LastWrittenDiscSearch");
      YmfsLog(2, 'D', Vcb, u"SequencePattern == 0");
      const Formatted f = search.Check();
      if (f == Formatted::kNoAnswer) return endWithoutAnswer(n);
      if (f == Formatted::kYes) return answer(n, 'D');
      YmfsLog(2, 'D', Vcb, u"SequencePattern == 3");
      return pattern5(n);
    }
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'I', Vcb, u"Mechanism status failed. CurrSlot:%d, MaxSlot:%d, Status=0x%08X", current, n, status);
    } else if (current >= 0) {
      YmfsLog(1, 'I', Vcb, u"Another DISC loaded. CurrSlot:%d, MaxSlot:%d, Status=0x%08X", current, n, status);
    } else {
      YmfsLog(1, 'I', Vcb, u"DISC unloaded. MaxSlot:%d, Status=0x%08X", n, status);
    }
    YmfsLog(2, 'D', Vcb, u"SequencePattern == 2");
    return pattern6(n, true);
  }

  // Pattern 1: no slot from the cartridge memory.
  reasons |= RWKFS_WRITE_PROTECT_CM_CONDITIONS;
  YmfsLog(1, 'W', Vcb, u"Max Slot Number of Written Disc not get. Do Read Only Mount");
  LONG current = -1;
  UCHAR slots = 0;
  LONG middle = 5;
  if (!NT_SUCCESS(RwkfsrMechanismStatus(IrpContext, TargetDevice, &current, &slots)) || current < 0) {
    YmfsLog(1, 'I', Vcb, u"Mechanism status failed or Disc unloaded. Default MAX_SLN(=12) set.");
  } else if (slots < 3) {
    YmfsLog(1, 'I', Vcb, u"NumberOfSlotsAvailable wrong :%d", slots);
  } else {
    middle = slots / 2 - 1;
    YmfsLog(2, 'D', Vcb, u"InspectDiscSlotNum :%d", middle);
  }
  // Pattern 4: the disc in the drive first.
  const Formatted f = search.Check();
  if (f == Formatted::kNoAnswer) return endWithoutAnswer(current >= 0 ? current : 0);
  if (f == Formatted::kNo) YmfsLog(2, 'D', Vcb, u"!IsFormated");
  if (f == Formatted::kNo || Vcb->IsREMedium) {
    YmfsLog(2, 'D', Vcb, u"IsFormated MediaRewritable SequencePattern = 6");
    return pattern6(middle, false);
  }
  UCHAR finalized = 0, maxVsn = 0;
  status = RwkfsrIsLVIDFinalizedForLWDSWO(IrpContext, Vcb, VolumeSectors, &finalized, &maxVsn);
  if (NT_SUCCESS(status) && finalized) {
    YmfsLog(1, 'I', Vcb, u"finalized media.");
    return downward(static_cast<LONG>(maxVsn) - 1);
  }
  YmfsLog(1, 'I', Vcb, u"Read LVID Info failed. Or No finalized media.  Status=0x%08X", status);
  pattern6(middle, false);
}
