// Executive resources: reader/writer locks owned by threads, with recursion, the shared variants
// that do or do not give way to exclusive waiters, waiter counts and release for another thread.
//
// The state lives in a record of its own (ERESOURCE::Impl) behind one mutex; waiters sleep on one
// condition variable that every release broadcasts, and test their grant condition again.

#include <condition_variable>
#include <map>
#include <mutex>

#include "kernel/ex.h"

namespace {

enum class SharedMode { Normal, StarveExclusive, WaitForExclusive };

struct ResourceState {
  std::mutex mutex;
  std::condition_variable changed;
  ERESOURCE_THREAD exclusiveOwner = 0;
  ULONG exclusiveCount = 0;
  std::map<ERESOURCE_THREAD, ULONG> sharedOwners;  // thread -> recursion count
  ULONG sharedWaiters = 0;
  ULONG exclusiveWaiters = 0;
};

using Lock = std::unique_lock<std::mutex>;

ResourceState& State(PERESOURCE resource) { return *static_cast<ResourceState*>(resource->Impl); }

[[noreturn]] void NotOwned(PERESOURCE resource, ERESOURCE_THREAD thread) {
  KeBugCheckEx(RESOURCE_NOT_OWNED, reinterpret_cast<ULONG_PTR>(resource), thread, 0, 0);
}

// Waits until grantable() holds, counting the thread in waiters meanwhile. FALSE at once without Wait.
template <typename F>
BOOLEAN WaitUntil(ResourceState& s, Lock& lock, BOOLEAN wait, ULONG& waiters, F grantable) {
  if (grantable()) return TRUE;
  if (!wait) return FALSE;
  ++waiters;
  s.changed.wait(lock, grantable);
  --waiters;
  return TRUE;
}

BOOLEAN AcquireShared(PERESOURCE resource, BOOLEAN wait, SharedMode mode) {
  ResourceState& s = State(resource);
  ERESOURCE_THREAD me = ExGetCurrentResourceThread();
  Lock lock(s.mutex);
  if (s.exclusiveOwner == me) {
    ++s.exclusiveCount;
    return TRUE;
  }
  auto owned = s.sharedOwners.find(me);
  bool recursive = owned != s.sharedOwners.end();
  auto grantable = [&] {
    if (s.exclusiveOwner != 0) return false;
    if (mode == SharedMode::StarveExclusive || s.exclusiveWaiters == 0) return true;
    return recursive && mode == SharedMode::Normal;
  };
  if (!WaitUntil(s, lock, wait, s.sharedWaiters, grantable)) return FALSE;
  ++s.sharedOwners[me];
  return TRUE;
}

void Release(PERESOURCE resource, ERESOURCE_THREAD thread) {
  ResourceState& s = State(resource);
  Lock lock(s.mutex);
  if (s.exclusiveOwner == thread) {
    if (--s.exclusiveCount == 0) {
      s.exclusiveOwner = 0;
      s.changed.notify_all();
    }
    return;
  }
  auto owned = s.sharedOwners.find(thread);
  if (owned == s.sharedOwners.end()) {
    lock.unlock();
    NotOwned(resource, thread);
  }
  if (--owned->second == 0) {
    s.sharedOwners.erase(owned);
    if (s.sharedOwners.empty()) s.changed.notify_all();
  }
}

}  // namespace

ERESOURCE_THREAD ExGetCurrentResourceThread() { return reinterpret_cast<ERESOURCE_THREAD>(KeGetCurrentThread()); }

NTSTATUS ExInitializeResourceLite(PERESOURCE Resource) {
  Resource->Impl = new ResourceState;
  return STATUS_SUCCESS;
}

NTSTATUS ExReinitializeResourceLite(PERESOURCE Resource) {
  ExDeleteResourceLite(Resource);
  return ExInitializeResourceLite(Resource);
}

NTSTATUS ExDeleteResourceLite(PERESOURCE Resource) {
  delete static_cast<ResourceState*>(Resource->Impl);
  Resource->Impl = nullptr;
  return STATUS_SUCCESS;
}

BOOLEAN ExAcquireResourceExclusiveLite(PERESOURCE Resource, BOOLEAN Wait) {
  ResourceState& s = State(Resource);
  ERESOURCE_THREAD me = ExGetCurrentResourceThread();
  Lock lock(s.mutex);
  if (s.exclusiveOwner == me) {
    ++s.exclusiveCount;
    return TRUE;
  }
  auto grantable = [&] { return s.exclusiveOwner == 0 && s.sharedOwners.empty(); };
  if (Wait && s.sharedOwners.count(me)) {
    // Waiting for itself to release its shared hold: it would never be granted.
    lock.unlock();
    NotOwned(Resource, me);
  }
  if (!WaitUntil(s, lock, Wait, s.exclusiveWaiters, grantable)) return FALSE;
  s.exclusiveOwner = me;
  s.exclusiveCount = 1;
  return TRUE;
}

BOOLEAN ExAcquireResourceSharedLite(PERESOURCE Resource, BOOLEAN Wait) {
  return AcquireShared(Resource, Wait, SharedMode::Normal);
}

BOOLEAN ExAcquireSharedStarveExclusive(PERESOURCE Resource, BOOLEAN Wait) {
  return AcquireShared(Resource, Wait, SharedMode::StarveExclusive);
}

BOOLEAN ExAcquireSharedWaitForExclusive(PERESOURCE Resource, BOOLEAN Wait) {
  return AcquireShared(Resource, Wait, SharedMode::WaitForExclusive);
}

void ExConvertExclusiveToSharedLite(PERESOURCE Resource) {
  ResourceState& s = State(Resource);
  ERESOURCE_THREAD me = ExGetCurrentResourceThread();
  Lock lock(s.mutex);
  if (s.exclusiveOwner != me) {
    lock.unlock();
    NotOwned(Resource, me);
  }
  s.sharedOwners[me] = s.exclusiveCount;
  s.exclusiveOwner = 0;
  s.exclusiveCount = 0;
  s.changed.notify_all();
}

void ExReleaseResourceLite(PERESOURCE Resource) { Release(Resource, ExGetCurrentResourceThread()); }

void ExReleaseResourceForThreadLite(PERESOURCE Resource, ERESOURCE_THREAD ResourceThreadId) {
  Release(Resource, ResourceThreadId);
}

BOOLEAN ExIsResourceAcquiredExclusiveLite(PERESOURCE Resource) {
  ResourceState& s = State(Resource);
  Lock lock(s.mutex);
  return s.exclusiveOwner == ExGetCurrentResourceThread();
}

ULONG ExIsResourceAcquiredSharedLite(PERESOURCE Resource) {
  ResourceState& s = State(Resource);
  ERESOURCE_THREAD me = ExGetCurrentResourceThread();
  Lock lock(s.mutex);
  if (s.exclusiveOwner == me) return s.exclusiveCount;
  auto owned = s.sharedOwners.find(me);
  return owned == s.sharedOwners.end() ? 0 : owned->second;
}

ULONG ExGetSharedWaiterCount(PERESOURCE Resource) {
  ResourceState& s = State(Resource);
  Lock lock(s.mutex);
  return s.sharedWaiters;
}

ULONG ExGetExclusiveWaiterCount(PERESOURCE Resource) {
  ResourceState& s = State(Resource);
  Lock lock(s.mutex);
  return s.exclusiveWaiters;
}

ULONG ExGetActiveResourceOwnerCount(PERESOURCE Resource) {
  ResourceState& s = State(Resource);
  Lock lock(s.mutex);
  return s.exclusiveOwner != 0 ? 1 : static_cast<ULONG>(s.sharedOwners.size());
}
