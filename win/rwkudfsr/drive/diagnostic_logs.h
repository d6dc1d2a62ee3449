// The drive and medium diagnostic logs: routines that put the state of the drive and the medium into
// the driver log so that a field failure can be analysed afterwards. They change nothing on the drive
// or the volume; their results only matter to the log.
#pragma once

#include "structures/ymfs_procs.h"

// The drive's alarm code, at most once a minute per volume unless Force; logged when it changed.
// YmfsCheckDriveAlarmCodeForLog is declared in ymfs_procs.h.

// A summary of the last written disc's defect list, one line by medium type.
NTSTATUS YmfsCheckDiscDflForLog(PIRP_CONTEXT IrpContext, PVCB Vcb);
// The drive's log of medium errors on the disc of Slot (LAST_WRITTEN_SLOT, SLOT_NO_CHANGE or a slot):
// the entries new since the last read are logged. Unless Force, only when a medium error was counted.
NTSTATUS YmfsCheckMediaIoErrorLog(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Slot, UCHAR Force);

// Error types of the driver's own error reports; 99 for an unknown kind (no report).
constexpr ULONG RWKFS_DRIVER_ERROR_TYPE_INVALID = 99;
ULONG RwkfsrGetDriverDetectErrorType(PVCB Vcb, ULONG Kind);

constexpr ULONG RWKFS_DRIVER_LOG_DETECTED = 0;    // an error the driver detected, with an optional text
constexpr ULONG RWKFS_DRIVER_LOG_READ_WRITE = 1;  // a read or write error on a file, with its times
// One report line naming the drive, the medium and the slot. Created and Modified are system times.
void RwkfsrOutputDriverDetectedErrorLog(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG LogType, ULONG ErrorType, PCWSTR Text,
                                        const LARGE_INTEGER* Created, const LARGE_INTEGER* Modified);
