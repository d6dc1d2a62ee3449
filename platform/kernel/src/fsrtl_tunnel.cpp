// The tunnel cache: the names a file system removed from its directories, kept for a while so that a
// file created again under one of them could take over the old file's properties.
//
// An entry is a directory key, the short and the long name, which of the two is its key, and the file
// system's data. Keys compare without case; an entry added under a key the directory already holds
// replaces the older one. The cache keeps entries for 15 seconds and at most 1,024 of them (the
// system's defaults): each add and each lookup first drops what is too old, and an add that would go
// past the count drops the oldest.
#include <algorithm>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/ex.h"
#include "kernel/fsrtl.h"
#include "kernel/ke.h"

namespace {

constexpr size_t kMaxTunnelEntries = 1024;
constexpr ULONGLONG kMaxTunnelAge = 15ull * 10'000'000;  // 100 ns units
constexpr ULONG kTunnelNameTag = jov::PoolTag("FsTn");

struct TunnelEntry {
  ULONGLONG directoryKey;
  std::u16string shortName;
  std::u16string longName;
  bool keyByShortName;
  std::vector<UCHAR> data;
  ULONGLONG added;  // interrupt time
  const std::u16string& Key() const { return keyByShortName ? shortName : longName; }
};

struct TunnelCache {
  std::mutex mutex;
  std::list<TunnelEntry> entries;  // oldest first

  void DropExpired(ULONGLONG now) {
    while (!entries.empty() && now - entries.front().added > kMaxTunnelAge) entries.pop_front();
  }
};

TunnelCache* CacheOf(PTUNNEL Cache) { return Cache ? static_cast<TunnelCache*>(Cache->Impl) : nullptr; }

std::u16string Text(PCUNICODE_STRING Name) {
  return Name && Name->Buffer ? std::u16string(Name->Buffer, Name->Length / sizeof(WCHAR)) : std::u16string();
}

bool SameKey(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (RtlUpcaseUnicodeChar(a[i]) != RtlUpcaseUnicodeChar(b[i])) return false;
  }
  return true;
}

void Put(const std::u16string& text, PUNICODE_STRING Out) {
  const size_t bytes = std::min<size_t>(text.size() * sizeof(WCHAR), Out->MaximumLength);
  if (bytes) std::memcpy(Out->Buffer, text.data(), bytes);
  Out->Length = static_cast<USHORT>(bytes);
}

}  // namespace

void FsRtlInitializeTunnelCache(PTUNNEL Cache) { Cache->Impl = new TunnelCache; }

void FsRtlDeleteTunnelCache(PTUNNEL Cache) {
  delete CacheOf(Cache);
  Cache->Impl = nullptr;
}

void FsRtlAddToTunnelCache(PTUNNEL Cache, ULONGLONG DirectoryKey, PUNICODE_STRING ShortName, PUNICODE_STRING LongName,
                           BOOLEAN KeyByShortName, ULONG DataLength, PVOID Data) {
  TunnelCache* cache = CacheOf(Cache);
  if (!cache) return;
  TunnelEntry entry{DirectoryKey, Text(ShortName), Text(LongName), KeyByShortName != FALSE, {}, KeQueryInterruptTime()};
  if (entry.Key().empty()) return;
  if (Data && DataLength) entry.data.assign(static_cast<const UCHAR*>(Data), static_cast<const UCHAR*>(Data) + DataLength);
  std::lock_guard lock(cache->mutex);
  cache->DropExpired(entry.added);
  cache->entries.remove_if(
      [&](const TunnelEntry& e) { return e.directoryKey == DirectoryKey && SameKey(e.Key(), entry.Key()); });
  while (cache->entries.size() >= kMaxTunnelEntries) cache->entries.pop_front();
  cache->entries.push_back(std::move(entry));
}

void FsRtlDeleteKeyFromTunnelCache(PTUNNEL Cache, ULONGLONG DirectoryKey) {
  TunnelCache* cache = CacheOf(Cache);
  if (!cache) return;
  std::lock_guard lock(cache->mutex);
  cache->entries.remove_if([&](const TunnelEntry& e) { return e.directoryKey == DirectoryKey; });
}

BOOLEAN FsRtlFindInTunnelCache(PTUNNEL Cache, ULONGLONG DirectoryKey, PUNICODE_STRING Name,
                               PUNICODE_STRING ShortName, PUNICODE_STRING LongName, PULONG DataLength, PVOID Data) {
  TunnelCache* cache = CacheOf(Cache);
  if (!cache || !Name) return FALSE;
  const std::u16string name = Text(Name);
  std::lock_guard lock(cache->mutex);
  cache->DropExpired(KeQueryInterruptTime());
  for (const TunnelEntry& e : cache->entries) {
    if (e.directoryKey != DirectoryKey || !SameKey(e.Key(), name)) continue;
    // The data must fit the caller's buffer whole; a long name that does not fit gets a buffer of its
    // own, which the caller frees.
    if (e.data.size() > *DataLength) return FALSE;
    const size_t longBytes = e.longName.size() * sizeof(WCHAR);
    if (longBytes > LongName->MaximumLength) {
      auto buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, longBytes, kTunnelNameTag));
      if (!buffer) return FALSE;
      LongName->Buffer = buffer;
      LongName->MaximumLength = static_cast<USHORT>(longBytes);
    }
    Put(e.longName, LongName);
    Put(e.shortName, ShortName);
    if (!e.data.empty()) std::memcpy(Data, e.data.data(), e.data.size());
    *DataLength = static_cast<ULONG>(e.data.size());
    return TRUE;
  }
  return FALSE;
}
