// The write statistics of a privileged period (see write_statistics.h). The callers hold what serialises
// the writer's requests on the volume; the figures are only read for the report.
#include "control/write_statistics.h"

#include <cstring>

namespace {

bool On(PVCB Vcb) { return Vcb && (Vcb->DebugFlags & VCB_DEBUG_WRITE_STATISTICS); }
// A synchronisation counts from the period's first reserve on.
bool Measuring(PVCB Vcb) { return On(Vcb) && Vcb->WriteStatistics.Started; }

LONGLONG Now(PVCB Vcb) {
  LARGE_INTEGER frequency{};
  const LARGE_INTEGER now = KeQueryPerformanceCounter(&frequency);
  Vcb->WriteStatistics.Frequency = frequency.QuadPart;
  return now.QuadPart;
}

// Sum x 1,000,000 / (Count x frequency), in microseconds; 0 without a count.
LONGLONG Average(LONGLONG Sum, ULONG Count, LONGLONG Frequency) {
  if (!Count || Frequency <= 0) return 0;
  return static_cast<LONGLONG>(static_cast<long double>(Sum) * 1000000 / (static_cast<long double>(Count) * Frequency));
}

}  // namespace

void YmfsWriteStatisticsReserveStart(PVCB Vcb, ULONG NumberOfBlocks) {
  if (!On(Vcb)) return;
  auto& w = Vcb->WriteStatistics;
  ++w.Count;
  w.Blocks += NumberOfBlocks;
  w.ReserveStart = Now(Vcb);
  if (!w.Started) {
    w.Started = 1;
    w.FirstStart = w.ReserveStart;
  } else {
    w.IntervalSum += w.ReserveStart - w.SyncEnd;
  }
}

void YmfsWriteStatisticsReserveEnd(PVCB Vcb) {
  if (!On(Vcb)) return;
  auto& w = Vcb->WriteStatistics;
  w.ReserveEnd = Now(Vcb);
  w.ReserveSum += w.ReserveEnd - w.ReserveStart;
}

void YmfsWriteStatisticsSyncStart(PVCB Vcb) {
  if (!Measuring(Vcb)) return;
  auto& w = Vcb->WriteStatistics;
  w.SyncStart = Now(Vcb);
  w.WriteSum += w.SyncStart - w.ReserveEnd;
}

void YmfsWriteStatisticsSyncEnd(PVCB Vcb) {
  if (!Measuring(Vcb)) return;
  auto& w = Vcb->WriteStatistics;
  w.SyncEnd = Now(Vcb);
  w.SyncSum += w.SyncEnd - w.SyncStart;
}

void YmfsWriteStatisticsReport(PVCB Vcb) {
  if (!On(Vcb)) return;
  auto& w = Vcb->WriteStatistics;
  const LONGLONG totalMs = w.Frequency > 0 ? (w.SyncEnd - w.FirstStart) * 1000 / w.Frequency : 0;
  if (totalMs > 0) {
    DbgPrint("JOVUDFSR::WSM Cnt=%d, NumBlocks=%d(x2048bytes), TtlTime=%I64d(msec), ThrPut=%I64d(Mbps)\n", w.Count,
             w.Blocks, totalMs, static_cast<LONGLONG>(w.Blocks) * 16384 / (totalMs * 1000));
    DbgPrint("JOVUDFSR::WSM AVG(usec) <INTVL>[0]=%I64d <RSVWRT>[1]=%I64d <WRTxN>[2]=%I64d <SYNCH>[3]=%I64d\n",
             w.Count < 2 ? 0 : Average(w.IntervalSum, w.Count - 1, w.Frequency),
             Average(w.ReserveSum, w.Count, w.Frequency), Average(w.WriteSum, w.Count, w.Frequency),
             Average(w.SyncSum, w.Count, w.Frequency));
  }
  std::memset(&w, 0, sizeof(w));
}
