// The windows of the machine's other processes: handles unique among them, the Z order of every
// process's top-level windows, what a window of one process can learn about and ask of another's,
// and the machine's one foreground window.
//
// - Handles come from a table in the machine's runtime folder ("windows/table", mapped by every
//   process with windows): a process takes blocks of 1024 handles, and the table records the process
//   that took each block. So a handle is never given to two live processes, and the owner of any
//   handle is one read away. A block is taken again only after its owner has ended.
// - Each process with windows serves them on a socket of the runtime folder ("windows/<pid>"): a
//   thread of the window layer answers its top-level windows in Z order and the state of one window
//   from the window table, and hands what is asked of a window (show, activate, post) to the
//   window's own thread, as the messages of another thread. Nothing waits for that thread, so a busy
//   or stuck process cannot hold up the one that asked.
// - The machine's Z order puts the processes' windows in the order their processes last activated
//   one, each process's own windows in its own order.
// - The foreground (window, process, lock, allowed process) lies in the same table, changed under
//   the file's lock: a process takes it when it activates a window, unless another live process has
//   locked it (LockSetForegroundWindow) and has not allowed this one (AllowSetForegroundWindow).
//
// Without a usable runtime folder the window layer keeps to its own process, with handles counted
// from 0x10010 as before.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "base/machine.h"
#include "base/process_id.h"
#include "base/status.h"
#include "win32/process.h"
#include "wm.h"

namespace jov::user {

namespace {

namespace fs = std::filesystem;

constexpr uintptr_t kFirstHandle = 0x10010;
constexpr uint32_t kBlockSize = 1024;
constexpr uint32_t kBlocks = 65536;  // handles stay below 2^31, so that 32 bits hold them
constexpr uint32_t kNoBlock = UINT32_MAX;
constexpr size_t kMaxListed = 1024;

struct Table {
  uint32_t nextBlock;
  uint32_t foreground;
  int32_t foregroundPid;
  int32_t lockedBy;
  int32_t allowed;  // a process id, -1 for any
  uint32_t reserved;
  uint64_t zClock;
  int32_t owners[kBlocks];
};

bool Alive(int32_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

int32_t Self() { return int32_t(CurrentProcessId()); }

fs::path WindowsDir(const fs::path& root) { return root / "run" / "windows"; }

// The table of the current machine root, mapped once per root (a test may move to another machine;
// an old mapping stays valid for whoever still reads it).
struct Mapped {
  fs::path root;
  int fd = -1;
  Table* table = nullptr;
};

std::mutex& MapLock() {
  static auto* m = new std::mutex;
  return *m;
}

const Mapped* Map() {
  static auto* all = new std::vector<std::unique_ptr<Mapped>>;
  std::lock_guard lock(MapLock());
  const fs::path root = MachineRootPath();
  if (!all->empty() && all->back()->root == root) return all->back()->table ? all->back().get() : nullptr;
  Mapped* m = all->emplace_back(std::make_unique<Mapped>()).get();
  m->root = root;
  std::error_code ec;
  RuntimeDir();
  const fs::path dir = WindowsDir(root);
  fs::create_directory(dir, ec);
  if (struct stat st {}; stat(dir.c_str(), &st) == 0 && st.st_uid == geteuid()) chmod(dir.c_str(), 02770);
  const int fd = open((dir / "table").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
  if (fd < 0) return nullptr;
  if (struct stat st {}; fstat(fd, &st) == 0 && st.st_uid == geteuid()) fchmod(fd, 0660);
  struct stat st {};
  void* p = MAP_FAILED;
  flock(fd, LOCK_EX);
  if (fstat(fd, &st) == 0 && (st.st_size >= off_t(sizeof(Table)) || ftruncate(fd, sizeof(Table)) == 0))
    p = mmap(nullptr, sizeof(Table), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  flock(fd, LOCK_UN);
  if (p == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  m->fd = fd;
  m->table = static_cast<Table*>(p);
  return m;
}

// The table under its file lock.
class Locked {
 public:
  explicit Locked(const Mapped* m) : m_(m) {
    if (m_) flock(m_->fd, LOCK_EX);
  }
  ~Locked() {
    if (m_) flock(m_->fd, LOCK_UN);
  }
  Table* operator->() const { return m_->table; }
  explicit operator bool() const { return m_ != nullptr; }

 private:
  const Mapped* m_;
};

// This process's handles: the blocks it took (on any machine it used) and the block it gives from.
struct Blocks {
  std::set<uint32_t> mine;
  const void* machine = nullptr;  // the table the current block is from
  uint32_t current = kNoBlock;
  uint32_t used = 0;
  uintptr_t localNext = kFirstHandle;  // without a machine table
};

Blocks& MyBlocks() {
  static Blocks* b = [] {
    // A forked child gives from a block of its own.
    pthread_atfork(nullptr, nullptr, [] { MyBlocks().current = kNoBlock; });
    return new Blocks;
  }();
  return *b;
}

uint32_t BlockOf(HWND hwnd) {
  const uintptr_t v = reinterpret_cast<uintptr_t>(hwnd);
  if (v < kFirstHandle || (v - kFirstHandle) % 2) return kNoBlock;
  const uintptr_t index = (v - kFirstHandle) / 2 / kBlockSize;
  return index < kBlocks ? uint32_t(index) : kNoBlock;
}

// This process's rank in the machine's Z order: the clock of the table when it last activated a window.
std::atomic<uint64_t> g_stamp{0};

bool Permitted(Locked& t) {
  const int32_t self = Self();
  if (t->foregroundPid == self || t->allowed == -1 || t->allowed == self) return true;
  return !(t->lockedBy && t->lockedBy != self && Alive(t->lockedBy));
}

// ---- the channel ----------------------------------------------------------------------------------

enum Op : uint32_t { kList = 1, kDescribe, kShow, kActivate, kPost, kThread };

struct Request {
  uint32_t op;
  uint32_t hwnd;
  int32_t arg;
  uint32_t message;
  uint64_t wParam;
  int64_t lParam;
};

constexpr uint32_t kVisible = 1, kIconic = 2, kTopLevel = 4;

struct Answer {
  int32_t ok;
  uint32_t thread;
  uint32_t flags;
  uint32_t popup;
  uint64_t stamp;
  uint32_t count;
  uint32_t handles[kMaxListed];
};

constexpr size_t kAnswerHead = offsetof(Answer, handles);

HWND Handle(uint32_t v) { return reinterpret_cast<HWND>(uintptr_t(v)); }
uint32_t Value(HWND h) { return uint32_t(reinterpret_cast<uintptr_t>(h)); }

sockaddr_un Address(const fs::path& path, bool* fits) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string s = path.string();
  *fits = s.size() < sizeof a.sun_path;
  if (*fits) std::memcpy(a.sun_path, s.c_str(), s.size() + 1);
  return a;
}

// Runs a task on a thread of this process, as a message sent to it that nobody waits for.
void RunOnThread(DWORD thread, std::function<void()> task) {
  std::lock_guard lock(S().lock);
  auto q = QueueOf(thread);
  if (!q) return;
  auto m = std::make_shared<SentMessage>();
  m->notify = true;
  m->sender = GetCurrentThreadId();
  m->task = std::move(task);
  q->sent.push_back(m);
  Wake(*q, QS_SENDMESSAGE);
}

// What this process answers about its windows.
void Reply(const Request& r, Answer* a, size_t* size) {
  *size = kAnswerHead;
  a->stamp = g_stamp;
  const HWND h = Handle(r.hwnd);
  std::lock_guard lock(S().lock);
  if (r.op == kList) {
    for (HWND t : S().topLevels) {
      if (a->count == kMaxListed) break;
      a->handles[a->count++] = Value(t);
    }
    a->ok = 1;
    *size += a->count * sizeof(uint32_t);
    return;
  }
  if (r.op == kThread) {
    a->ok = QueueOf(DWORD(r.arg)) != nullptr;
    return;
  }
  auto it = S().windows.find(reinterpret_cast<uintptr_t>(h));
  if (it == S().windows.end() || it->second->destroyed) return;
  Window& w = *it->second;
  a->ok = 1;
  a->thread = w.thread;
  switch (r.op) {
    case kDescribe:
      a->flags = (IsVisibleChain(w) ? kVisible : 0) | ((w.style & WS_MINIMIZE) ? kIconic : 0) |
                 (w.parent ? 0 : kTopLevel);
      a->popup = Value(GetLastActivePopup(h));
      break;
    case kShow: {
      a->flags = (w.style & WS_VISIBLE) ? kVisible : 0;
      const int command = r.arg;
      RunOnThread(w.thread, [h, command] { ShowWindow(h, command); });
      break;
    }
    case kActivate:
      a->popup = Value(TopLevelOf(&w)->handle);
      RunOnThread(w.thread, [h] {
        const HWND top = GetAncestor(h, GA_ROOT);
        SetActiveWindow(top);
        std::lock_guard lock(S().lock);
        if (Window* t = Find(top)) RaisePresentation(*t);
      });
      break;
    case kPost:
      if (!PostMessageW(h, r.message, WPARAM(r.wParam), LPARAM(r.lParam))) a->ok = 0;
      break;
    default: a->ok = 0;
  }
}

struct Served {
  fs::path root;
  pid_t pid = 0;
  int fd = -1;
  std::vector<int> retired;  // closed by the serving thread, which may be polling them
  pid_t threadOf = 0;
};

std::mutex& ServeLock() {
  static auto* m = new std::mutex;
  return *m;
}

Served& Serving() {
  static auto* s = new Served;
  return *s;
}

void ServeLoop() {
  for (;;) {
    int fd;
    {
      std::lock_guard lock(ServeLock());
      for (int old : Serving().retired) close(old);
      Serving().retired.clear();
      fd = Serving().fd;
    }
    pollfd p{fd, POLLIN, 0};
    if (fd < 0 || poll(&p, 1, 200) <= 0 || !(p.revents & POLLIN)) continue;
    const int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    timeval timeout{1, 0};
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    Request r{};
    if (recv(c, &r, sizeof r, 0) == ssize_t(sizeof r)) {
      auto a = std::make_unique<Answer>();
      size_t size = 0;
      Reply(r, a.get(), &size);
      send(c, a.get(), size, MSG_NOSIGNAL);
    }
    close(c);
  }
}

// The process whose socket a name of the windows folder is ("<pid>"), or 0 for any other name.
int32_t ProcessOfEntry(const std::string& name) {
  if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::atoi(name.c_str());
}

// One request to another process's window layer; false when it does not serve (it ended).
bool Ask(int32_t pid, const Request& r, Answer* a) {
  const Mapped* m = Map();
  if (!m) return false;
  const fs::path path = WindowsDir(m->root) / std::to_string(pid);
  bool fits = false;
  const sockaddr_un address = Address(path, &fits);
  if (!fits) return false;
  const int c = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (c < 0) return false;
  timeval timeout{2, 0};
  setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (connect(c, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Nobody listens there any more: the process ended.
    if (errno == ECONNREFUSED && !Alive(pid)) unlink(path.c_str());
    close(c);
    return false;
  }
  *a = {};
  const bool answered = send(c, &r, sizeof r, MSG_NOSIGNAL) == ssize_t(sizeof r) &&
                        recv(c, a, sizeof *a, 0) >= ssize_t(kAnswerHead);
  close(c);
  a->count = std::min<uint32_t>(a->count, kMaxListed);
  return answered;
}

// The process of another process's handle, or 0 for a handle of this process or of none.
int32_t OwnerOf(HWND hwnd) {
  const uint32_t block = BlockOf(hwnd);
  if (block == kNoBlock) return 0;
  {
    std::lock_guard lock(S().lock);
    if (MyBlocks().mine.count(block)) return 0;
  }
  const Mapped* m = Map();
  if (!m) return 0;
  const int32_t pid = std::atomic_ref<int32_t>(m->table->owners[block]).load();
  return pid == Self() ? 0 : pid;
}

bool AskWindow(HWND hwnd, Op op, Answer* a, int32_t* pid, Request r = {}) {
  *pid = OwnerOf(hwnd);
  if (!*pid) return false;
  r.op = op;
  r.hwnd = Value(hwnd);
  if (!Ask(*pid, r, a)) a->ok = 0;
  if (!a->ok) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return true;
}

}  // namespace

HWND NewHandle() {
  Blocks& b = MyBlocks();
  const Mapped* m = Map();
  if (b.current != kNoBlock && b.used < kBlockSize && b.machine == m)
    return reinterpret_cast<HWND>(kFirstHandle + 2 * (uintptr_t(b.current) * kBlockSize + b.used++));
  if (!m) {
    const uintptr_t h = b.localNext;
    b.localNext += 2;
    return reinterpret_cast<HWND>(h);
  }
  b.current = kNoBlock;
  {
    Locked t(m);
    if (b.machine != m) {
      // On a machine new to this process, the blocks of its windows from before are its own too, where
      // no live process holds them.
      b.machine = m;
      for (uint32_t block : b.mine)
        if (const int32_t owner = t->owners[block]; !owner || !Alive(owner))
          std::atomic_ref<int32_t>(t->owners[block]).store(Self());
    }
    for (uint32_t tries = 0; tries < kBlocks; ++tries) {
      const uint32_t block = t->nextBlock;
      t->nextBlock = (block + 1) % kBlocks;
      const int32_t owner = t->owners[block];
      if (b.mine.count(block) || (owner && owner != Self() && Alive(owner))) continue;
      std::atomic_ref<int32_t>(t->owners[block]).store(Self());
      b.mine.insert(block);
      b.current = block;
      b.used = 0;
      break;
    }
  }
  if (b.current == kNoBlock) return nullptr;
  return NewHandle();
}

void ServeWindows() {
  const Mapped* m = Map();
  if (!m) return;
  std::lock_guard lock(ServeLock());
  Served& s = Serving();
  const pid_t pid = CurrentProcessId();
  if (s.pid == pid && s.root == m->root) return;
  if (s.pid != pid) {
    s.retired.clear();  // a forked child's copies; its parent closes its own
    s.fd = -1;
  }
  s.pid = pid;
  s.root = m->root;
  // Sockets of processes that ended are gone with them.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(WindowsDir(m->root), ec)) {
    const std::string name = entry.path().filename().string();
    if (const int32_t owner = ProcessOfEntry(name); owner && !Alive(owner)) unlink(entry.path().c_str());
  }
  const fs::path path = WindowsDir(m->root) / std::to_string(pid);
  const fs::path fresh = WindowsDir(m->root) / (std::to_string(pid) + ".new");
  bool fits = false;
  const sockaddr_un address = Address(fresh, &fits);
  const int fd = fits ? socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0) : -1;
  unlink(fresh.c_str());
  // Bound and listening under a name of its own, then renamed: a client never finds the socket
  // before it accepts.
  if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      chmod(fresh.c_str(), 0660) != 0 || listen(fd, 64) != 0 || rename(fresh.c_str(), path.c_str()) != 0) {
    if (fd >= 0) close(fd);
    unlink(fresh.c_str());
    return;
  }
  if (s.fd >= 0) s.retired.push_back(s.fd);
  s.fd = fd;
  if (s.threadOf != pid) {
    s.threadOf = pid;
    std::thread(ServeLoop).detach();
  }
}

bool ForeignWindow(HWND hwnd, ForeignState* out) {
  Answer a{};
  int32_t pid = 0;
  if (!AskWindow(hwnd, kDescribe, &a, &pid)) return false;
  out->exists = a.ok;
  out->process = DWORD(pid);
  out->thread = a.thread;
  out->visible = a.flags & kVisible;
  out->iconic = a.flags & kIconic;
  out->topLevel = a.flags & kTopLevel;
  out->popup = Handle(a.popup);
  return true;
}

bool ForeignShow(HWND hwnd, int command, BOOL* wasVisible) {
  Answer a{};
  int32_t pid = 0;
  Request r{};
  r.arg = command;
  if (!AskWindow(hwnd, kShow, &a, &pid, r)) return false;
  *wasVisible = a.ok && (a.flags & kVisible);
  return true;
}

bool ForeignPost(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, BOOL* posted) {
  Answer a{};
  int32_t pid = 0;
  Request r{};
  r.message = message;
  r.wParam = uint64_t(wParam);
  r.lParam = int64_t(lParam);
  if (!AskWindow(hwnd, kPost, &a, &pid, r)) return false;
  *posted = a.ok;
  return true;
}

bool ForeignForeground(HWND hwnd, BOOL* done) {
  const int32_t pid = OwnerOf(hwnd);
  if (!pid) return false;
  *done = FALSE;
  const Mapped* m = Map();
  uint32_t was = 0;
  int32_t wasPid = 0;
  {
    // The foreground is the owner's before its thread activates the window, so that the activation
    // is not refused.
    Locked t(m);
    if (!Permitted(t)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return true;
    }
    was = t->foreground;
    wasPid = t->foregroundPid;
    t->foreground = Value(hwnd);
    t->foregroundPid = pid;
  }
  Answer a{};
  Request r{};
  r.op = kActivate;
  r.hwnd = Value(hwnd);
  const bool asked = Ask(pid, r, &a) && a.ok;
  Locked t(m);
  if (t->foregroundPid == pid && t->foreground == Value(hwnd)) {
    if (asked) {
      t->foreground = a.popup;  // the window's top-level window
    } else {
      t->foreground = was;
      t->foregroundPid = wasPid;
    }
  }
  if (!asked) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  *done = asked;
  return true;
}

bool ForeignThread(DWORD thread, bool* exists) {
  // The process of a thread: its thread group, as the kernel reports it.
  std::ifstream status("/proc/" + std::to_string(thread) + "/status");
  int32_t pid = 0;
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Tgid:", 0) == 0) pid = std::atoi(line.c_str() + 5);
  if (!pid || pid == Self()) return false;
  Answer a{};
  Request r{};
  r.op = kThread;
  r.arg = int32_t(thread);
  *exists = Ask(pid, r, &a) && a.ok;
  return true;
}

std::vector<HWND> MachineTopLevels() {
  struct Process {
    uint64_t stamp;
    std::vector<HWND> windows;
  };
  std::vector<Process> all;
  {
    std::lock_guard lock(S().lock);
    all.push_back({g_stamp, S().topLevels});
  }
  if (const Mapped* m = Map()) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(WindowsDir(m->root), ec)) {
      const int32_t pid = ProcessOfEntry(entry.path().filename().string());
      if (!pid || pid == Self()) continue;
      Answer a{};
      Request r{};
      r.op = kList;
      if (!Ask(pid, r, &a) || !a.ok) continue;
      Process p{a.stamp, {}};
      for (uint32_t i = 0; i < a.count; ++i) p.windows.push_back(Handle(a.handles[i]));
      all.push_back(std::move(p));
    }
  }
  std::stable_sort(all.begin(), all.end(), [](const Process& a, const Process& b) { return a.stamp > b.stamp; });
  std::vector<HWND> order;
  for (const Process& p : all) order.insert(order.end(), p.windows.begin(), p.windows.end());
  return order;
}

void TookActivation(HWND top) {
  Locked t(Map());
  if (!t || !Permitted(t)) return;
  t->foreground = Value(top);
  t->foregroundPid = Self();
  g_stamp = ++t->zClock;
}

void LostWindow(HWND hwnd) {
  Locked t(Map());
  if (t && t->foregroundPid == Self() && t->foreground == Value(hwnd)) {
    t->foreground = 0;
    t->foregroundPid = 0;
  }
}

bool MachineForeground(HWND* out) {
  Locked t(Map());
  if (!t) return false;
  *out = t->foregroundPid && Alive(t->foregroundPid) ? Handle(t->foreground) : nullptr;
  return true;
}

bool AllowForeground(DWORD processId) {
  Locked t(Map());
  if (!t) return true;
  if (!Permitted(t)) return false;
  t->allowed = int32_t(processId);
  return true;
}

bool LockForeground(bool lock) {
  Locked t(Map());
  if (!t) return true;
  if (lock) {
    if (!Permitted(t)) return false;
    t->lockedBy = Self();
  } else if (t->lockedBy == Self() || !Alive(t->lockedBy)) {
    t->lockedBy = 0;
  } else {
    return false;
  }
  return true;
}

}  // namespace jov::user
