// The large MCB: a file's mapping of virtual block numbers (VBN) to logical block numbers (LBN).
//
// The map is an ordered array of runs that tile the VBNs from 0 up to the mapped length. Each run keeps
// the VBN just past its end and its first LBN; a gap between mapped ranges is a hole run with LBN -1, so
// holes count as runs and run indexes are positions in the array. The last run is never a hole. Runs
// whose LBNs continue each other are joined, so a map holds one run per discontinuity. Lookups search
// the array by binary search; changes rebuild the touched part of it. Each map has its own lock, so
// concurrent calls on one map are serialised (sequences of calls are the caller's concern).
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include "kernel/fsrtl.h"
#include "kernel/mcb_copy.h"
#include "kernel/seh.h"

namespace {

constexpr LONGLONG kHole = -1;

struct Run {
  LONGLONG endVbn;  // VBN just past the run
  LONGLONG lbn;     // first LBN, or kHole
};

struct McbTable {
  std::mutex lock;
  std::vector<Run> runs;

  LONGLONG StartOf(size_t i) const { return i == 0 ? 0 : runs[i - 1].endVbn; }
  LONGLONG MappedEnd() const { return runs.empty() ? 0 : runs.back().endVbn; }
  // Index of the run that holds vbn (vbn below the mapped end).
  size_t IndexOf(LONGLONG vbn) const {
    return std::upper_bound(runs.begin(), runs.end(), vbn, [](LONGLONG v, const Run& r) { return v < r.endVbn; }) -
           runs.begin();
  }
  // The LBN that run i gives to vbn.
  LONGLONG LbnAt(size_t i, LONGLONG vbn) const {
    return runs[i].lbn == kHole ? kHole : runs[i].lbn + (vbn - StartOf(i));
  }

  // True when run b continues run a (a ends at b's start): both holes, or LBNs that follow on.
  bool Continues(size_t a, size_t b) const {
    if (runs[a].lbn == kHole || runs[b].lbn == kHole) return runs[a].lbn == runs[b].lbn;
    return runs[a].lbn + (runs[a].endVbn - StartOf(a)) == runs[b].lbn;
  }

  // Maps [vbn, end) to lbn.. (or to a hole), replacing whatever lay there; joins the new run with its
  // neighbours and drops a trailing hole. Only the runs the range touches are rewritten.
  void Assign(LONGLONG vbn, LONGLONG end, LONGLONG lbn) {
    const LONGLONG mapped = MappedEnd();
    const size_t first = vbn < mapped ? IndexOf(vbn) : runs.size();
    const size_t last = end < mapped ? IndexOf(end) : runs.size();  // the run that keeps a tail, if any
    Run piece[4];
    size_t n = 0;
    if (first < runs.size() && StartOf(first) < vbn) piece[n++] = {vbn, runs[first].lbn};
    if (vbn > mapped) piece[n++] = {vbn, kHole};
    piece[n++] = {end, lbn};
    if (last < runs.size()) piece[n++] = {runs[last].endVbn, LbnAt(last, end)};
    const size_t replaced = std::min(last + 1, runs.size()) - first;
    if (n > replaced) {
      runs.insert(runs.begin() + first, n - replaced, Run{});
    } else {
      runs.erase(runs.begin() + first, runs.begin() + first + (replaced - n));
    }
    std::copy(piece, piece + n, runs.begin() + first);
    // Join across the rewritten window, from the run before it to the run after it.
    size_t i = first > 0 ? first - 1 : 0;
    size_t stop = std::min(first + n, runs.size() - 1);
    while (i < stop) {
      if (Continues(i, i + 1)) {
        runs[i].endVbn = runs[i + 1].endVbn;
        runs.erase(runs.begin() + i + 1);
        --stop;
      } else {
        ++i;
      }
    }
    while (!runs.empty() && runs.back().lbn == kHole) runs.pop_back();
  }
};

McbTable* TableOf(PLARGE_MCB Mcb) { return static_cast<McbTable*>(Mcb->Impl); }

template <typename F>
auto Locked(PLARGE_MCB Mcb, F&& f) {
  McbTable* table = TableOf(Mcb);
  std::lock_guard<std::mutex> guard(table->lock);
  try {
    return f(*table);
  } catch (const std::bad_alloc&) {
    ExRaiseStatus(STATUS_INSUFFICIENT_RESOURCES);
  }
}

}  // namespace

void FsRtlInitializeLargeMcb(PLARGE_MCB Mcb, POOL_TYPE PoolType) {
  McbTable* table = new (std::nothrow) McbTable;
  if (!table) ExRaiseStatus(STATUS_INSUFFICIENT_RESOURCES);
  Mcb->Impl = table;
}

void FsRtlUninitializeLargeMcb(PLARGE_MCB Mcb) {
  delete TableOf(Mcb);
  Mcb->Impl = nullptr;
}

void FsRtlResetLargeMcb(PLARGE_MCB Mcb, BOOLEAN SelfSynchronized) {
  Locked(Mcb, [](McbTable& t) { t.runs.clear(); });
}

BOOLEAN FsRtlAddLargeMcbEntry(PLARGE_MCB Mcb, LONGLONG Vbn, LONGLONG Lbn, LONGLONG SectorCount) {
  if (Vbn < 0 || Lbn < 0 || SectorCount < 0 || SectorCount > INT64_MAX - std::max(Vbn, Lbn)) return FALSE;
  if (SectorCount == 0) return TRUE;
  return Locked(Mcb, [&](McbTable& t) -> BOOLEAN {
    const LONGLONG end = Vbn + SectorCount;
    // Every mapped part of the range must already map to the same LBNs.
    for (size_t i = Vbn < t.MappedEnd() ? t.IndexOf(Vbn) : t.runs.size(); i < t.runs.size() && t.StartOf(i) < end;
         ++i) {
      const LONGLONG from = std::max(Vbn, t.StartOf(i));
      if (t.runs[i].lbn != kHole && t.LbnAt(i, from) != Lbn + (from - Vbn)) return FALSE;
    }
    t.Assign(Vbn, end, Lbn);
    return TRUE;
  });
}

void FsRtlRemoveLargeMcbEntry(PLARGE_MCB Mcb, LONGLONG Vbn, LONGLONG SectorCount) {
  if (Vbn < 0 || SectorCount <= 0) return;
  Locked(Mcb, [&](McbTable& t) {
    if (Vbn < t.MappedEnd()) t.Assign(Vbn, Vbn + std::min(SectorCount, t.MappedEnd() - Vbn), kHole);
  });
}

void FsRtlTruncateLargeMcb(PLARGE_MCB Mcb, LONGLONG Vbn) {
  Locked(Mcb, [&](McbTable& t) {
    if (Vbn < t.MappedEnd()) t.Assign(std::max<LONGLONG>(Vbn, 0), t.MappedEnd(), kHole);
  });
}

BOOLEAN FsRtlLookupLargeMcbEntry(PLARGE_MCB Mcb, LONGLONG Vbn, LONGLONG* Lbn, LONGLONG* SectorCountFromLbn,
                                 LONGLONG* StartingLbn, LONGLONG* SectorCountFromStartingLbn, PULONG Index) {
  return Locked(Mcb, [&](McbTable& t) -> BOOLEAN {
    if (Vbn < 0 || Vbn >= t.MappedEnd()) return FALSE;
    const size_t i = t.IndexOf(Vbn);
    if (Lbn) *Lbn = t.LbnAt(i, Vbn);
    if (SectorCountFromLbn) *SectorCountFromLbn = t.runs[i].endVbn - Vbn;
    if (StartingLbn) *StartingLbn = t.runs[i].lbn;
    if (SectorCountFromStartingLbn) *SectorCountFromStartingLbn = t.runs[i].endVbn - t.StartOf(i);
    if (Index) *Index = static_cast<ULONG>(i);
    return TRUE;
  });
}

BOOLEAN FsRtlLookupLastLargeMcbEntryAndIndex(PLARGE_MCB Mcb, LONGLONG* LargeVbn, LONGLONG* LargeLbn, PULONG Index) {
  return Locked(Mcb, [&](McbTable& t) -> BOOLEAN {
    if (t.runs.empty()) return FALSE;
    const size_t i = t.runs.size() - 1;
    if (LargeVbn) *LargeVbn = t.runs[i].endVbn - 1;
    if (LargeLbn) *LargeLbn = t.LbnAt(i, t.runs[i].endVbn - 1);
    if (Index) *Index = static_cast<ULONG>(i);
    return TRUE;
  });
}

BOOLEAN FsRtlLookupLastLargeMcbEntry(PLARGE_MCB Mcb, LONGLONG* Vbn, LONGLONG* Lbn) {
  return FsRtlLookupLastLargeMcbEntryAndIndex(Mcb, Vbn, Lbn, nullptr);
}

BOOLEAN FsRtlGetNextLargeMcbEntry(PLARGE_MCB Mcb, ULONG RunIndex, LONGLONG* Vbn, LONGLONG* Lbn, LONGLONG* SectorCount) {
  return Locked(Mcb, [&](McbTable& t) -> BOOLEAN {
    if (RunIndex >= t.runs.size()) return FALSE;
    if (Vbn) *Vbn = t.StartOf(RunIndex);
    if (Lbn) *Lbn = t.runs[RunIndex].lbn;
    if (SectorCount) *SectorCount = t.runs[RunIndex].endVbn - t.StartOf(RunIndex);
    return TRUE;
  });
}

ULONG FsRtlNumberOfRunsInLargeMcb(PLARGE_MCB Mcb) {
  return Locked(Mcb, [](McbTable& t) { return static_cast<ULONG>(t.runs.size()); });
}

BOOLEAN jov::kernel::CopyLargeMcb(PLARGE_MCB Source, PLARGE_MCB Destination) {
  if (Source == Destination) return FALSE;
  std::vector<Run> runs = Locked(Source, [](McbTable& t) { return t.runs; });
  return Locked(Destination, [&](McbTable& t) -> BOOLEAN {
    if (!t.runs.empty()) return FALSE;
    t.runs = std::move(runs);
    return TRUE;
  });
}
