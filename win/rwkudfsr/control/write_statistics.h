// The write statistics of a privileged period: how the writer's time divides between the interval
// before a reserve, the reserve, its writes and the drive's cache synchronisation. Kept only while the
// volume's "CMFileAccessMode" setting (read at mount into DebugFlags) has bit 0x10; printed to the
// debugger and cleared when the privileged mode ends.
#pragma once

#include "structures/ymfs_struc.h"

constexpr ULONG VCB_DEBUG_WRITE_STATISTICS = 0x10;

// Around a reserve of NumberOfBlocks sectors.
void YmfsWriteStatisticsReserveStart(PVCB Vcb, ULONG NumberOfBlocks);
void YmfsWriteStatisticsReserveEnd(PVCB Vcb);
// Around the drive's cache synchronisation.
void YmfsWriteStatisticsSyncStart(PVCB Vcb);
void YmfsWriteStatisticsSyncEnd(PVCB Vcb);
// The two summary lines (when the period has a length) and a cleared area.
void YmfsWriteStatisticsReport(PVCB Vcb);
