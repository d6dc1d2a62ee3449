// The machine's object table (see win32/named_objects.h).
//
// Layout of the file "<runtime>/objects": a header (magic, the robust process-shared table lock, a
// generation word) followed by a fixed array of slots. A slot is free (kind None) or holds one
// object; its serial changes on every reuse, so a reference to a freed and reused slot is recognised
// as stale.
//
// References are counted per slot and per holding process: a slot lists the processes that hold it
// (process id and start time) with each one's count. A process that ends without releasing its
// references (killed, crashed) still stands in that list; its references are dropped when the name is
// looked up again, when the table is full, and when the machine's kernel host starts
// (ReleaseEndedProcesses), so no object outlives its holders and no name is held by a process that no
// longer exists. The last reference frees the slot (and removes a section's backing file). A slot whose
// holder list is full counts further references without a holder; those are never taken back.
//
// Waiting: every slot has a change word. A waiter reads the words of its objects under the lock,
// and sleeps on all of them at once (a vectored futex wait) until one changes; a change bumps the
// word and wakes its sleepers only. Where the kernel lacks vectored waits, waiters sleep on the
// header's generation word instead, which every change bumps.
//
// Mutex owners are recorded as process id, thread id and the thread's start time; an owner whose
// thread no longer exists (or is a different thread with the same id) has ended, and the next wait
// takes the mutex as abandoned. Ended owners do not announce themselves, so a wait that is blocked
// by a mutex of another thread looks again at least every 20 ms.
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "base/machine.h"
#include "base/process_id.h"
#include "base/spin.h"
#include "local_wake.h"
#include "win32/named_objects.h"

namespace jov::named {
namespace {

constexpr uint64_t kMagic = 0x33626174'6a626f6aULL;  // "jobjtab3"
constexpr uint32_t kSlotCount = 4096;
constexpr uint32_t kRecheckMs = 20;
constexpr std::chrono::microseconds kWaitSpin{30};
constexpr uint32_t kHolderCount = 16;

// A process's references to one object.
struct Holder {
  int32_t pid;  // 0: free
  int32_t count;
  uint64_t start;
};

struct Slot {
  Kind kind;
  uint32_t serial;
  // Bumped on every change that may satisfy a waiter; waiters sleep on it (a futex word).
  uint32_t changes;
  uint32_t sleepers;
  // All references; those beyond the holders' counts belong to no recorded process.
  int32_t refs;
  Holder holders[kHolderCount];
  uint32_t nameHash;
  uint32_t nameLength;
  char16_t name[kMaxNameLength];
  // Event.
  uint32_t manualReset;
  uint32_t signaled;
  uint32_t pulseSerial;
  uint32_t pulseTokens;
  // Mutex.
  int32_t ownerPid;
  int32_t ownerTid;
  uint64_t ownerStart;
  int32_t recursion;
  // Semaphore.
  int32_t count;
  int32_t maximum;
  // Process.
  int32_t pid;
  uint32_t exited;
  uint32_t exitCode;
  // Section.
  uint64_t size;
  // The creator's security descriptor (self-relative), kept for whoever asks.
  uint32_t securityLength;
  uint8_t security[kMaxSecurityLength];
};

struct Header {
  std::atomic<uint64_t> magic;
  pthread_mutex_t lock;
  // Bumped on every change, for waiters on kernels without vectored futex waits.
  std::atomic<uint32_t> generation;
  std::atomic<uint32_t> sleepers;
  Slot slots[kSlotCount];
};

std::atomic_ref<uint32_t> Word(uint32_t& w) { return std::atomic_ref<uint32_t>(w); }

// Whether the kernel has vectored futex waits (one wait on the words of several objects).
std::atomic<bool> g_vectoredWaits{true};

// Start time (in clock ticks since boot) of a thread, or 0 when it does not exist or has ended.
uint64_t ThreadStartTime(int pid, int tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/task/%d/stat", pid, tid);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[1024];
  const ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return 0;
  buf[n] = 0;
  const char* p = std::strrchr(buf, ')');
  if (!p) return 0;
  // Fields after the command: state (field 3) ... start time (field 22).
  std::istringstream in(p + 1);
  std::string field;
  in >> field;
  if (field == "Z" || field == "X" || field == "x") return 0;
  for (int i = 4; i <= 22 && in >> field; ++i) {
  }
  return std::strtoull(field.c_str(), nullptr, 10);
}

uint64_t ProcessStartTime(int pid) { return ThreadStartTime(pid, pid); }

// The start time of the calling process (self: its id), read once per process (a forked child reads
// its own): every object the process creates records it.
uint64_t OwnProcessStartTime(int self) {
  static std::atomic<int> readBy{0};
  static std::atomic<uint64_t> start{0};
  if (readBy.load(std::memory_order_acquire) != self) {
    start.store(ProcessStartTime(self), std::memory_order_relaxed);
    readBy.store(self, std::memory_order_release);
  }
  return start.load(std::memory_order_relaxed);
}

struct Self {
  int pid;
  int tid;
  uint64_t start;
};

// Bumped in a forked child, whose thread must not keep the identity of the parent's thread that forked.
std::atomic<uint32_t> g_forks{0};

// The calling thread's identity, cached per thread (a forked child gets its own on first use).
const Self& CurrentThread() {
  [[maybe_unused]] static const int forkHandler = pthread_atfork(nullptr, nullptr, [] { g_forks.fetch_add(1); });
  thread_local Self self{0, 0, 0};
  thread_local uint32_t forksSeen = 0;
  const uint32_t forks = g_forks.load(std::memory_order_relaxed);
  if (self.tid == 0 || forksSeen != forks) {
    const int tid = static_cast<int>(gettid());
    self = {getpid(), tid, ThreadStartTime(getpid(), tid)};
    forksSeen = forks;
  }
  return self;
}

// Threads of this process that wait in poll() (local_wake.h): their wake descriptors and the
// slots (table and index) they wait for.
struct LocalWaiter {
  int fd;
  int tid;
  std::vector<std::pair<const void*, uint32_t>> slots;
};
std::mutex g_localWaitersMutex;
std::vector<LocalWaiter> g_localWaiters;
std::atomic<size_t> g_localWaiterCount{0};

// The wakes a change under a table's lock owes, made once the lock is let go (Table::Locked): a
// woken waiter takes the lock at once to look at its objects, and woken while the lock was still held
// it would only sleep on the lock and need a second wake.
struct OwedWakes {
  std::vector<void*> futexes;  // futex words in a table's mapping
  std::vector<std::pair<const void*, uint32_t>> localSlots;
};
thread_local OwedWakes t_owedWakes;

void WakeLocalWaiters(const void* table, uint32_t index) {
  if (g_localWaiterCount.load(std::memory_order_acquire) == 0) return;
  std::lock_guard lock(g_localWaitersMutex);
  const uint64_t one = 1;
  const int self = CurrentThread().tid;
  for (const auto& waiter : g_localWaiters) {
    // A waiter that makes the change itself looks at its objects again anyway.
    if (waiter.tid != self &&
        std::find(waiter.slots.begin(), waiter.slots.end(), std::make_pair(table, index)) != waiter.slots.end() &&
        write(waiter.fd, &one, sizeof one) < 0) {
      // A full counter already wakes the waiter.
    }
  }
}

uint32_t HashName(std::u16string_view name) {
  uint32_t h = 2166136261u;
  for (char16_t c : name) h = (h ^ c) * 16777619u;
  return h;
}

bool StartsWithNoCase(std::u16string_view s, std::u16string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char16_t a = s[i], b = prefix[i];
    if (a >= u'a' && a <= u'z') a -= 32;
    if (b >= u'a' && b <= u'z') b -= 32;
    if (a != b) return false;
  }
  return true;
}

int64_t MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

// One mapped table file.
class Table : public std::enable_shared_from_this<Table> {
 public:
  Table(Header* header, std::filesystem::path dir) : h_(header), dir_(std::move(dir)) {}
  ~Table() { munmap(h_, sizeof(Header)); }

  // The table of the current machine, mapped on first use.
  static std::shared_ptr<Table> Current(NTSTATUS* status);

  // Holds the table lock for a scope.
  class Locked {
   public:
    explicit Locked(Table& t) : t_(t) {
      const int r = pthread_mutex_lock(&t_.h_->lock);
      // The previous holder died inside the lock: its change is either complete or harmless.
      if (r == EOWNERDEAD) pthread_mutex_consistent(&t_.h_->lock);
    }
    ~Locked() {
      pthread_mutex_unlock(&t_.h_->lock);
      OwedWakes& owed = t_owedWakes;
      for (void* word : owed.futexes) syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
      for (const auto& [table, index] : owed.localSlots) WakeLocalWaiters(table, index);
      owed.futexes.clear();
      owed.localSlots.clear();
    }

   private:
    Table& t_;
  };

  // What identifies the object's slot in this process.
  static std::pair<const void*, uint32_t> Key(const Object& o) { return {o.table_.get(), o.slot_}; }

  Slot* Resolve(const Object& o) {
    Slot& s = h_->slots[o.slot_];
    return s.kind != Kind::None && s.serial == o.serial_ ? &s : nullptr;
  }

  void Bind(Object* out, uint32_t index) {
    out->Reset();
    out->table_ = shared_from_this();
    out->slot_ = index;
    out->serial_ = h_->slots[index].serial;
  }

  // Wakes the waiters of a slot after a change; call with the lock held (Locked): the wakes are made
  // when it is let go.
  void Broadcast(Slot& s) {
    Word(s.changes).fetch_add(1, std::memory_order_release);
    OwedWakes& owed = t_owedWakes;
    if (Word(s.sleepers).load(std::memory_order_relaxed) != 0) owed.futexes.push_back(&s.changes);
    if (h_->sleepers.load(std::memory_order_relaxed) != 0) {
      h_->generation.fetch_add(1, std::memory_order_release);
      owed.futexes.push_back(&h_->generation);
    }
    if (g_localWaiterCount.load(std::memory_order_acquire) != 0) {
      owed.localSlots.emplace_back(this, static_cast<uint32_t>(&s - h_->slots));
    }
  }

  // Creates (init sets the new object's state) or opens a named object; unnamed ones are new.
  NTSTATUS Create(Kind kind, std::u16string_view fullName, bool openOnly, Object* out,
                  const std::function<void(Slot&)>& init);
  void AddRef(const Object& o) {
    Locked l(*this);
    if (Slot* s = Resolve(o)) Hold(*s);
  }
  void Release(const Object& o);
  // Drops the references of every process that has ended and removes section files no object owns.
  void ReleaseEnded();
  std::filesystem::path SectionPath(uint32_t index, uint32_t serial) const {
    return dir_ / ("section-" + std::to_string(index) + "-" + std::to_string(serial));
  }
  uint32_t Wait(const Object* const* objects, size_t count, bool waitAll, uint32_t timeoutMs,
                NTSTATUS* failure);
  // Runs f(table, slot) under the table lock when the object is valid and of the kind wanted.
  template <typename F>
  static NTSTATUS With(const Object& o, Kind kind, F f) {
    if (!o.table_) return STATUS_INVALID_HANDLE;
    Table& t = *o.table_;
    Locked l(t);
    Slot* s = t.Resolve(o);
    if (!s) return STATUS_INVALID_HANDLE;
    if (kind != Kind::None && s->kind != kind) return STATUS_OBJECT_TYPE_MISMATCH;
    return f(t, *s);
  }
  static uint32_t WaitOn(const Object* const* objects, size_t count, bool waitAll,
                         uint32_t timeoutMs, NTSTATUS* failure) {
    if (count == 0 || !objects[0] || !objects[0]->table_) {
      if (failure) *failure = count == 0 ? STATUS_INVALID_PARAMETER : STATUS_INVALID_HANDLE;
      return kWaitFailed;
    }
    return objects[0]->table_->Wait(objects, count, waitAll, timeoutMs, failure);
  }
  static std::filesystem::path SectionFile(const Object& o, uint64_t* size) {
    std::filesystem::path path;
    With(o, Kind::Section, [&](Table& t, Slot& s) {
      path = t.SectionPath(o.slot_, s.serial);
      *size = s.size;
      return STATUS_SUCCESS;
    });
    return path;
  }

 private:
  // Whether the processes named in holder records still run, each looked up once per pass over the table.
  class Liveness {
   public:
    bool Runs(const Holder& h) {
      for (const auto& [pid, start, runs] : seen_) {
        if (pid == h.pid && start == h.start) return runs;
      }
      const bool runs = ProcessStartTime(h.pid) == h.start;
      seen_.push_back({h.pid, h.start, runs});
      return runs;
    }

   private:
    struct Seen {
      int32_t pid;
      uint64_t start;
      bool runs;
    };
    std::vector<Seen> seen_;
  };
  // Adds a reference of the calling process to the slot, or takes one away; Unhold is true when the
  // slot's last reference went. Call with the lock held.
  static void Hold(Slot& s);
  static bool Unhold(Slot& s);
  // Drops the references of the slot's holders that have ended and frees the slot when none is left;
  // true when it was freed.
  bool DropEnded(Slot& s, uint32_t index, Liveness& liveness);
  // A free slot, reclaiming the slots whose holders have all ended when none is free.
  Slot* FreeSlot(uint32_t* index);
  void FreeSlot(Slot& s, uint32_t index);
  // Whether a mutex can be taken by the caller now; sets abandoned when its owner has ended.
  static bool MutexAvailable(const Slot& s, const Self& self, bool* abandoned);
  static bool Signaled(const Slot& s, const Self& self, uint32_t pulseSeen, bool* abandoned);
  static void Take(Slot& s, const Self& self, uint32_t pulseSeen, bool abandoned);

  Header* h_;
  std::filesystem::path dir_;
};

std::shared_ptr<Table> Table::Current(NTSTATUS* status) {
  static std::mutex mutex;
  static std::weak_ptr<Table> current;
  static std::filesystem::path currentDir;
  std::lock_guard lock(mutex);
  // The table mapped already serves while the machine root stays the same; only a first mapping makes
  // the runtime folder.
  if (auto t = current.lock(); t && currentDir == MachineRootPath() / "run") return t;
  const std::filesystem::path dir = RuntimeDir();

  const std::filesystem::path file = dir / "objects";
  const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
  if (fd < 0) {
    *status = NtStatusFromErrno(errno);
    return nullptr;
  }
  // The machine's group uses the table too, whatever the creator's umask.
  struct stat made {};
  if (fstat(fd, &made) == 0 && made.st_uid == geteuid()) fchmod(fd, 0660);
  // The first process to lock the file initialises it; the others find the magic set.
  flock(fd, LOCK_EX);
  struct stat st;
  void* p = MAP_FAILED;
  if (fstat(fd, &st) == 0 && (st.st_size == sizeof(Header) || ftruncate(fd, sizeof(Header)) == 0)) {
    p = mmap(nullptr, sizeof(Header), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  const int err = errno;
  if (p != MAP_FAILED) {
    auto* h = static_cast<Header*>(p);
    if (h->magic.load(std::memory_order_acquire) != kMagic) {
      // A new file, or one of an earlier layout: every slot starts free.
      std::memset(static_cast<void*>(h->slots), 0, sizeof h->slots);
      h->generation.store(0);
      h->sleepers.store(0);
      pthread_mutexattr_t attr;
      pthread_mutexattr_init(&attr);
      pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
      pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
      pthread_mutex_init(&h->lock, &attr);
      pthread_mutexattr_destroy(&attr);
      h->magic.store(kMagic, std::memory_order_release);
    }
  }
  flock(fd, LOCK_UN);
  close(fd);
  if (p == MAP_FAILED) {
    *status = NtStatusFromErrno(err);
    return nullptr;
  }
  auto t = std::make_shared<Table>(static_cast<Header*>(p), dir);
  current = t;
  currentDir = dir;
  return t;
}

void Table::Hold(Slot& s) {
  ++s.refs;
  const int pid = CurrentProcessId();
  const uint64_t start = OwnProcessStartTime(pid);
  Holder* free = nullptr;
  for (Holder& h : s.holders) {
    if (h.pid == pid && h.start == start) {
      ++h.count;
      return;
    }
    if (h.pid == 0 && !free) free = &h;
  }
  if (free) *free = {pid, 1, start};
}

bool Table::Unhold(Slot& s) {
  const int pid = CurrentProcessId();
  const uint64_t start = OwnProcessStartTime(pid);
  int32_t held = 0;
  for (Holder& h : s.holders) {
    if (h.pid == pid && h.start == start) {
      if (--h.count == 0) h = {};
      return --s.refs <= 0;
    }
    held += h.count;
  }
  // A reference counted without a holder; none is left when this process holds none (a forked child
  // releasing its parent's copy), and the parent's references stay.
  return held < s.refs && --s.refs <= 0;
}

bool Table::DropEnded(Slot& s, uint32_t index, Liveness& liveness) {
  if (s.kind == Kind::None) return false;
  bool dropped = false;
  for (Holder& h : s.holders) {
    if (h.pid != 0 && !liveness.Runs(h)) {
      s.refs -= h.count;
      h = {};
      dropped = true;
    }
  }
  if (!dropped || s.refs > 0) return false;
  FreeSlot(s, index);
  return true;
}

void Table::ReleaseEnded() {
  Locked l(*this);
  Liveness liveness;
  for (uint32_t i = 0; i < kSlotCount; ++i) DropEnded(h_->slots[i], i, liveness);
  // Backing files of sections whose slot is free or reused (a table started afresh, a process that died
  // between making the file and recording it).
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir_, ec)) {
    unsigned index = 0, serial = 0;
    char rest = 0;
    const std::string leaf = entry.path().filename().string();
    if (std::sscanf(leaf.c_str(), "section-%u-%u%c", &index, &serial, &rest) != 2) continue;
    if (index < kSlotCount && h_->slots[index].kind == Kind::Section && h_->slots[index].serial == serial) continue;
    std::filesystem::remove(entry.path(), ec);
  }
}

Slot* Table::FreeSlot(uint32_t* index) {
  Liveness liveness;
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t i = 0; i < kSlotCount; ++i) {
      Slot& s = h_->slots[i];
      if (pass == 1) DropEnded(s, i, liveness);
      if (s.kind == Kind::None) {
        *index = i;
        return &s;
      }
    }
  }
  return nullptr;
}

void Table::FreeSlot(Slot& s, uint32_t index) {
  if (s.kind == Kind::Section) {
    std::error_code ec;
    std::filesystem::remove(SectionPath(index, s.serial), ec);
  }
  const uint32_t serial = s.serial + 1;
  std::memset(&s, 0, sizeof s);
  s.serial = serial;
}

NTSTATUS Table::Create(Kind kind, std::u16string_view fullName, bool openOnly, Object* out,
                       const std::function<void(Slot&)>& init) {
  const std::u16string_view name = CanonicalName(fullName);
  if (!fullName.empty() && name.empty()) return STATUS_OBJECT_NAME_INVALID;
  if (name.size() > kMaxNameLength) return STATUS_NAME_TOO_LONG;
  if (openOnly && name.empty()) return STATUS_OBJECT_NAME_INVALID;
  const uint32_t hash = HashName(name);
  Locked l(*this);
  if (!name.empty()) {
    for (uint32_t i = 0; i < kSlotCount; ++i) {
      Slot& s = h_->slots[i];
      if (s.kind == Kind::None || s.nameHash != hash || s.nameLength != name.size() ||
          std::u16string_view(s.name, s.nameLength) != name) {
        continue;
      }
      // An object that only ended processes held is gone, as its name.
      Liveness liveness;
      if (DropEnded(s, i, liveness)) break;
      if (s.kind != kind) return STATUS_OBJECT_TYPE_MISMATCH;
      Hold(s);
      Bind(out, i);
      return openOnly ? STATUS_SUCCESS : STATUS_OBJECT_NAME_EXISTS;
    }
  }
  if (openOnly) return STATUS_OBJECT_NAME_NOT_FOUND;
  uint32_t index;
  Slot* s = FreeSlot(&index);
  if (!s) return STATUS_INSUFFICIENT_RESOURCES;
  s->kind = kind;
  Hold(*s);
  s->nameHash = hash;
  s->nameLength = static_cast<uint32_t>(name.size());
  std::copy(name.begin(), name.end(), s->name);
  if (init) init(*s);
  if (kind == Kind::Section) {
    const auto path = SectionPath(index, s->serial);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
    const bool ok = fd >= 0 && fchmod(fd, 0660) == 0 && ftruncate(fd, static_cast<off_t>(s->size)) == 0;
    const int err = errno;
    if (fd >= 0) close(fd);
    if (!ok) {
      FreeSlot(*s, index);
      return NtStatusFromErrno(err);
    }
  }
  Bind(out, index);
  return STATUS_SUCCESS;
}

void Table::Release(const Object& o) {
  Locked l(*this);
  Slot* s = Resolve(o);
  if (!s || !Unhold(*s)) return;
  // A mutex still owned when its last reference goes is gone with it; wake nobody.
  FreeSlot(*s, o.slot_);
}

bool Table::MutexAvailable(const Slot& s, const Self& self, bool* abandoned) {
  *abandoned = false;
  if (s.ownerTid == 0 || (s.ownerTid == self.tid && s.ownerPid == self.pid)) return true;
  if (ThreadStartTime(s.ownerPid, s.ownerTid) != s.ownerStart) {
    *abandoned = true;
    return true;
  }
  return false;
}

bool Table::Signaled(const Slot& s, const Self& self, uint32_t pulseSeen, bool* abandoned) {
  *abandoned = false;
  switch (s.kind) {
    case Kind::Event:
      return s.signaled || (s.pulseSerial != pulseSeen && (s.manualReset || s.pulseTokens > 0));
    case Kind::Mutex:
      return MutexAvailable(s, self, abandoned);
    case Kind::Semaphore:
      return s.count > 0;
    case Kind::Process:
      return s.exited != 0;
    default:
      return false;
  }
}

void Table::Take(Slot& s, const Self& self, uint32_t pulseSeen, bool abandoned) {
  switch (s.kind) {
    case Kind::Event:
      if (!s.signaled && s.pulseSerial != pulseSeen && !s.manualReset) --s.pulseTokens;
      if (!s.manualReset) s.signaled = 0;
      break;
    case Kind::Mutex:
      if (abandoned || s.ownerTid == 0) {
        s.ownerPid = self.pid;
        s.ownerTid = self.tid;
        s.ownerStart = self.start;
        s.recursion = 0;
      }
      ++s.recursion;
      break;
    case Kind::Semaphore:
      --s.count;
      break;
    default:
      break;
  }
}

uint32_t Table::Wait(const Object* const* objects, size_t count, bool waitAll, uint32_t timeoutMs,
                     NTSTATUS* failure) {
  NTSTATUS ignored;
  if (!failure) failure = &ignored;
  if (count == 0 || count > kMaxWaitObjects) {
    *failure = STATUS_INVALID_PARAMETER;
    return kWaitFailed;
  }
  const Self& self = CurrentThread();
  const int64_t deadline = timeoutMs == kInfinite ? INT64_MAX : timeoutMs == 0 ? 0 : MonotonicMs() + timeoutMs;
  uint32_t pulseSeen[kMaxWaitObjects];
  futex_waitv waits[kMaxWaitObjects];
  Slot* sleeping[kMaxWaitObjects];
  bool first = true;
  for (;;) {
    uint32_t generation;
    bool vectored;
    bool recheck = false;
    {
      Locked l(*this);
      Slot* slots[kMaxWaitObjects];
      bool abandoned[kMaxWaitObjects];
      size_t ready = 0;
      for (size_t i = 0; i < count; ++i) {
        slots[i] = objects[i] && objects[i]->table_.get() == this ? Resolve(*objects[i]) : nullptr;
        if (!slots[i]) {
          *failure = STATUS_INVALID_HANDLE;
          return kWaitFailed;
        }
        // A pulse counts only for the waits that were already waiting when it came.
        if (first) pulseSeen[i] = slots[i]->pulseSerial;
        if (Signaled(*slots[i], self, pulseSeen[i], &abandoned[i])) {
          ++ready;
          if (!waitAll) {
            Take(*slots[i], self, pulseSeen[i], abandoned[i]);
            return (abandoned[i] ? kWaitAbandoned0 : kWaitObject0) + static_cast<uint32_t>(i);
          }
        } else if (slots[i]->kind == Kind::Mutex) {
          recheck = true;
        }
      }
      if (waitAll && ready == count) {
        uint32_t result = kWaitObject0;
        for (size_t i = count; i-- > 0;) {
          Take(*slots[i], self, pulseSeen[i], abandoned[i]);
          if (abandoned[i]) result = kWaitAbandoned0 + static_cast<uint32_t>(i);
        }
        return result;
      }
      // A test of the objects never sleeps.
      if (timeoutMs == 0) return kWaitTimeout;
      first = false;
      vectored = g_vectoredWaits.load(std::memory_order_relaxed);
      for (size_t i = 0; i < count; ++i) {
        waits[i] = {Word(slots[i]->changes).load(std::memory_order_acquire),
                    reinterpret_cast<uintptr_t>(&slots[i]->changes), FUTEX_32, 0};
        if (vectored) Word(slots[i]->sleepers).fetch_add(1, std::memory_order_relaxed);
        sleeping[i] = slots[i];
      }
      generation = h_->generation.load(std::memory_order_acquire);
      if (!vectored) h_->sleepers.fetch_add(1, std::memory_order_relaxed);
    }
    const int64_t now = MonotonicMs();
    int64_t until = deadline;
    if (recheck) until = std::min(until, now + kRecheckMs);
    // A change that comes within a few microseconds is caught spinning, without a sleep and a wake.
    auto changed = [&] {
      for (size_t i = 0; i < count; ++i) {
        if (std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(waits[i].uaddr)).load(std::memory_order_acquire) !=
            waits[i].val) {
          return true;
        }
      }
      return false;
    };
    if (until > now && !SpinFor(changed, kWaitSpin)) {
      timespec ts{static_cast<time_t>(until / 1000), static_cast<long>(until % 1000) * 1000000};
      const bool forever = until == INT64_MAX;
      if (vectored) {
        if (syscall(SYS_futex_waitv, waits, count, 0, forever ? nullptr : &ts, CLOCK_MONOTONIC) < 0 &&
            errno == ENOSYS) {
          g_vectoredWaits = false;
        }
      } else {
        timespec rel{static_cast<time_t>((until - now) / 1000), static_cast<long>((until - now) % 1000) * 1000000};
        syscall(SYS_futex, &h_->generation, FUTEX_WAIT, generation, forever ? nullptr : &rel, nullptr, 0);
      }
    }
    if (vectored) {
      for (size_t i = 0; i < count; ++i) Word(sleeping[i]->sleepers).fetch_sub(1, std::memory_order_relaxed);
    } else {
      h_->sleepers.fetch_sub(1, std::memory_order_relaxed);
    }
    if (deadline <= MonotonicMs()) return kWaitTimeout;
  }
}

void AddLocalWaiter(int eventFd, const Object* const* objects, size_t count) {
  LocalWaiter waiter{eventFd, CurrentThread().tid, {}};
  for (size_t i = 0; i < count; ++i) waiter.slots.push_back(Table::Key(*objects[i]));
  std::lock_guard lock(g_localWaitersMutex);
  g_localWaiters.push_back(std::move(waiter));
  g_localWaiterCount.store(g_localWaiters.size(), std::memory_order_release);
}

void RemoveLocalWaiter(int eventFd) {
  std::lock_guard lock(g_localWaitersMutex);
  std::erase_if(g_localWaiters, [&](const LocalWaiter& w) { return w.fd == eventFd; });
  g_localWaiterCount.store(g_localWaiters.size(), std::memory_order_release);
}

// Object references.

Object::~Object() { Reset(); }

Object::Object(Object&& other) noexcept
    : table_(std::move(other.table_)), slot_(other.slot_), serial_(other.serial_) {}

Object& Object::operator=(Object&& other) noexcept {
  if (this != &other) {
    Reset();
    table_ = std::move(other.table_);
    slot_ = other.slot_;
    serial_ = other.serial_;
  }
  return *this;
}

void Object::Reset() {
  if (table_) table_->Release(*this);
  table_.reset();
}

Kind Object::kind() const {
  if (!table_) return Kind::None;
  Table::Locked l(*table_);
  const Slot* s = table_->Resolve(*this);
  return s ? s->kind : Kind::None;
}

Object Object::Duplicate() const {
  Object copy;
  if (table_) {
    table_->AddRef(*this);
    copy.table_ = table_;
    copy.slot_ = slot_;
    copy.serial_ = serial_;
  }
  return copy;
}

std::u16string_view CanonicalName(std::u16string_view name) {
  for (std::u16string_view prefix : {u"\\BaseNamedObjects\\", u"\\Sessions\\BNOLINKS\\"}) {
    if (StartsWithNoCase(name, prefix)) {
      name.remove_prefix(prefix.size());
      break;
    }
  }
  for (std::u16string_view prefix : {u"Global\\", u"Local\\"}) {
    if (StartsWithNoCase(name, prefix)) {
      name.remove_prefix(prefix.size());
      break;
    }
  }
  return name;
}

namespace {

NTSTATUS CreateOrOpen(Kind kind, std::u16string_view name, bool openOnly, Object* out,
                      const std::function<void(Slot&)>& init = nullptr, std::span<const uint8_t> security = {}) {
  if (security.size() > kMaxSecurityLength) return STATUS_INVALID_PARAMETER;
  NTSTATUS status = STATUS_SUCCESS;
  auto table = Table::Current(&status);
  if (!table) return status;
  if (openOnly) return table->Create(kind, name, true, out, nullptr);
  return table->Create(kind, name, false, out, [&](Slot& s) {
    if (init) init(s);
    s.securityLength = static_cast<uint32_t>(security.size());
    std::copy(security.begin(), security.end(), s.security);
  });
}

}  // namespace

NTSTATUS CreateEvent(std::u16string_view name, bool manualReset, bool initialState, Object* out,
                     std::span<const uint8_t> security) {
  return CreateOrOpen(
      Kind::Event, name, false, out,
      [&](Slot& s) {
        s.manualReset = manualReset;
        s.signaled = initialState;
      },
      security);
}

NTSTATUS OpenEvent(std::u16string_view name, Object* out) {
  return CreateOrOpen(Kind::Event, name, true, out);
}

NTSTATUS CreateMutex(std::u16string_view name, bool initialOwner, Object* out, std::span<const uint8_t> security) {
  const NTSTATUS status = CreateOrOpen(Kind::Mutex, name, false, out, nullptr, security);
  // An existing mutex is opened, never taken, as the platform does.
  if (status == STATUS_SUCCESS && initialOwner) Wait(*out, 0);
  return status;
}

NTSTATUS OpenMutex(std::u16string_view name, Object* out) {
  return CreateOrOpen(Kind::Mutex, name, true, out);
}

NTSTATUS CreateSemaphore(std::u16string_view name, LONG initialCount, LONG maximumCount, Object* out,
                         std::span<const uint8_t> security) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    return STATUS_INVALID_PARAMETER;
  }
  return CreateOrOpen(
      Kind::Semaphore, name, false, out,
      [&](Slot& s) {
        s.count = initialCount;
        s.maximum = maximumCount;
      },
      security);
}

NTSTATUS OpenSemaphore(std::u16string_view name, Object* out) {
  return CreateOrOpen(Kind::Semaphore, name, true, out);
}

NTSTATUS CreateSection(std::u16string_view name, uint64_t size, Object* out, std::span<const uint8_t> security) {
  if (size == 0) return STATUS_INVALID_PARAMETER;
  return CreateOrOpen(Kind::Section, name, false, out, [&](Slot& s) { s.size = size; }, security);
}

NTSTATUS QuerySecurity(const Object& object, std::vector<uint8_t>* security) {
  return Table::With(object, Kind::None, [&](Table&, Slot& s) {
    security->assign(s.security, s.security + std::min<uint32_t>(s.securityLength, kMaxSecurityLength));
    return STATUS_SUCCESS;
  });
}

NTSTATUS OpenSection(std::u16string_view name, Object* out) {
  return CreateOrOpen(Kind::Section, name, true, out);
}

int OpenSectionFile(const Object& section, uint64_t* size) {
  const auto path = Table::SectionFile(section, size);
  return path.empty() ? -1 : open(path.c_str(), O_RDWR | O_CLOEXEC);
}

namespace {

// Changes an event's state; `pulse` releases the current waiters and leaves it reset.
NTSTATUS ChangeEvent(const Object& event, bool signal, bool pulse, LONG* previous) {
  return Table::With(event, Kind::Event, [&](Table& t, Slot& s) {
    if (previous) *previous = static_cast<LONG>(s.signaled);
    if (pulse) {
      ++s.pulseSerial;
      s.pulseTokens = 1;
    }
    s.signaled = signal;
    if (signal || pulse) t.Broadcast(s);
    return STATUS_SUCCESS;
  });
}

}  // namespace

NTSTATUS SetEvent(const Object& event, LONG* previous) { return ChangeEvent(event, true, false, previous); }
NTSTATUS ResetEvent(const Object& event, LONG* previous) { return ChangeEvent(event, false, false, previous); }
NTSTATUS PulseEvent(const Object& event, LONG* previous) { return ChangeEvent(event, false, true, previous); }

LONG ReadState(const Object& object) {
  LONG state = 0;
  Table::With(object, Kind::None, [&](Table&, Slot& s) {
    switch (s.kind) {
      case Kind::Event: state = static_cast<LONG>(s.signaled); break;
      case Kind::Mutex: state = s.ownerTid == 0 ? 1 : 0; break;
      case Kind::Semaphore: state = s.count; break;
      case Kind::Process: state = static_cast<LONG>(s.exited); break;
      default: break;
    }
    return STATUS_SUCCESS;
  });
  return state;
}

NTSTATUS ReleaseMutex(const Object& mutex) {
  const Self& self = CurrentThread();
  return Table::With(mutex, Kind::Mutex, [&](Table& t, Slot& s) {
    if (s.ownerTid != self.tid || s.ownerPid != self.pid) return STATUS_MUTANT_NOT_OWNED;
    if (--s.recursion == 0) {
      s.ownerPid = s.ownerTid = 0;
      s.ownerStart = 0;
      t.Broadcast(s);
    }
    return STATUS_SUCCESS;
  });
}

NTSTATUS ReleaseSemaphore(const Object& semaphore, LONG releaseCount, LONG* previous) {
  return Table::With(semaphore, Kind::Semaphore, [&](Table& t, Slot& s) {
    if (releaseCount <= 0) return STATUS_INVALID_PARAMETER;
    if (releaseCount > s.maximum - s.count) return STATUS_SEMAPHORE_LIMIT_EXCEEDED;
    if (previous) *previous = s.count;
    s.count += releaseCount;
    t.Broadcast(s);
    return STATUS_SUCCESS;
  });
}

uint32_t Wait(const Object* const* objects, size_t count, bool waitAll, uint32_t timeoutMs,
              NTSTATUS* failure) {
  return Table::WaitOn(objects, count, waitAll, timeoutMs, failure);
}

uint32_t Wait(const Object& object, uint32_t timeoutMs, NTSTATUS* failure) {
  const Object* one = &object;
  return Table::WaitOn(&one, 1, false, timeoutMs, failure);
}

NTSTATUS ReleaseEndedProcesses() {
  NTSTATUS status = STATUS_SUCCESS;
  auto table = Table::Current(&status);
  if (!table) return status;
  table->ReleaseEnded();
  return STATUS_SUCCESS;
}

NTSTATUS CreateProcessObject(int pid, Object* out) {
  return CreateOrOpen(Kind::Process, u"", false, out, [&](Slot& s) { s.pid = pid; });
}

void SetProcessExited(const Object& process, DWORD exitCode) {
  Table::With(process, Kind::Process, [&](Table& t, Slot& s) {
    s.exitCode = exitCode;
    s.exited = 1;
    t.Broadcast(s);
    return STATUS_SUCCESS;
  });
}

bool ProcessExitCode(const Object& process, DWORD* exitCode) {
  bool exited = false;
  Table::With(process, Kind::Process, [&](Table&, Slot& s) {
    exited = s.exited != 0;
    *exitCode = s.exitCode;
    return STATUS_SUCCESS;
  });
  return exited;
}

}  // namespace jov::named
