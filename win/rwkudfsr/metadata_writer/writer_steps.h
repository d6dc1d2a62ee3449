// Steps shared by the volume metadata writers (open, flush, closes).
//
// A failed descriptor write is repeated at once up to MaxWriteMetaRetry times. A writer that ends by
// an exception marks the volume raw on its way out, unless the disc-change guard has taken the
// volume meanwhile (it made the volume raw with its own status) or an inner step already marked it
// raw with a more precise status.
#pragma once

#include <functional>

#include "structures/ymfs_procs.h"
#include "support/kbuffer.h"

// The disc-change guard holds the volume (its own mount status, not any error status).
bool YmfsGuardHoldsVolume(PVCB Vcb);

// Marks the volume raw after a writer ended abnormally (see above).
void YmfsMarkRawAfterAbnormalEnd(PIRP_CONTEXT IrpContext, PVCB Vcb, bool GuardPath);

// The track information reported damage: the volume cannot be read (0x80000030, reason 0x100, raw),
// reported, its alarm code logged, removal allowed and the drive alarm raised unless the disc is full.
void YmfsMarkVolumeUnreadable(PIRP_CONTEXT IrpContext, PVCB Vcb);

// Damage reported by the drive (Line, E, with the damage value): the volume status is cleared and the
// volume marked unreadable.
void YmfsDamageFound(PIRP_CONTEXT IrpContext, PVCB Vcb, PCWSTR Line, ULONG Damage);

// READ TRACK INFORMATION of track 1 of the last written disc: the copy of the drive's answer taken since
// the last write, else the drive.
NTSTATUS YmfsReadLastWrittenTrack(PIRP_CONTEXT IrpContext, PVCB Vcb, PULONG Nwa, PULONG Free, PUCHAR Damage);

// The media check before and after writing: a failure is raised; damage (looked at when LookAtDamage)
// marks the volume unreadable and returns FALSE; a disc whose write resources are exhausted, unless the
// medium can no longer be written at all or the caller is the track code, hands writing on to the next
// disc (BeforeNextTrack runs first).
bool YmfsCheckMediaForWriting(PIRP_CONTEXT IrpContext, PVCB Vcb, bool InTrackOperation, bool LookAtDamage,
                              const std::function<void()>& BeforeNextTrack);

// Gives back one internal eject lock of the volume.
void YmfsReleaseInternalEjectLock(PIRP_CONTEXT IrpContext, PVCB Vcb);

// The cartridge memory cannot be kept up to date: writing is refused from now on (write-protect reason
// CM conditions) and the volume goes back to clean, its eject lock given back.
void YmfsGiveUpWriting(PIRP_CONTEXT IrpContext, PVCB Vcb);

void YmfsLockDriveCommands(PVCB Vcb);
void YmfsUnlockDriveCommands(PVCB Vcb);

// The lines of a failed LVID attempt: the last one (E) and one that is repeated (W).
struct YmfsLvidLines {
  PCWSTR last;
  PCWSTR retry;
};

// The LVID write loop at PhysicalPartition.LvidsLsn: Prepare readies the work buffer before each
// attempt. A failure after the last attempt, or while the disc-change guard holds the volume
// (*GuardPath set), is raised.
NTSTATUS YmfsWriteLvidWithRetries(PIRP_CONTEXT IrpContext, PVCB Vcb, BOOLEAN Open, ULONG Length,
                                  KPooledBuffer* Buffer, const YmfsLvidLines& Lines, bool* GuardPath,
                                  const std::function<void()>& Prepare);

// Repeats Attempt (its status) until it succeeds, up to MaxWriteMetaRetry more times; then, or when the
// guard took the volume (*GuardPath set, "Change disk system guard mode."), the status is raised.
// LastLine (E) and RetryLine (W) take the status and the count.
void YmfsRepeatDescriptorWrite(PIRP_CONTEXT IrpContext, PVCB Vcb, PCWSTR LastLine, PCWSTR RetryLine,
                               bool* GuardPath, const std::function<NTSTATUS()>& Attempt);
