// The FUSE side of the kernel host: one libfuse session per unit with a drive letter, served by its own
// multi-threaded loop; each operation runs as the calling Linux process, in user mode, on the Zw calls.
#define FUSE_USE_VERSION 312
#include "host/fuse_bridge.h"

#include <fuse3/fuse.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <optional>
#include <set>
#include <unordered_map>

#include "base/kept_buffers.h"
#include "base/machine.h"
#include "base/status.h"
#include "base/text.h"
#include "flush_debt.h"
#include "fuse_spool.h"
#include "host/known_callers.h"
#include "jovmfctl.h"
#include "kernel/fsrtl_report.h"
#include "kernel/ob.h"
#include "kernel/zw.h"
#include "registry/winreg.h"
#include "rwkfsctl.h"
#include "structures/extent_map.h"
#include "structures/file_entry.h"
#include "structures/ymfs_struc.h"
#include "tracks/status_lines.h"

extern char** environ;

namespace jov::host {
namespace {

constexpr int kMountAttempts = 3;
// The longest name the volume takes, in UTF-16 units (255 bytes of 16-bit characters).
constexpr size_t kNameMax = 127;
constexpr unsigned kReadAheadKiB = 1024;
// The bridge's own read-ahead for a file read in sequence: windows from 256 KiB up to 4 MiB, each one
// request through the driver, so that the unit reads large requests whatever window the kernel keeps
// (128 KiB unless root raised it, see RaiseReadAhead).
constexpr size_t kFirstWindow = 256 << 10;
constexpr size_t kLargestWindow = 4 << 20;
constexpr LONGLONG kSector = 2048;
constexpr size_t kPage = 4096;
constexpr LONGLONG kUnixEpoch = 116444736000000000LL;  // 1970-01-01 in 100 ns units since 1601
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Not an option of the open: the request's file may be a directory, opened then for its attributes.
constexpr ULONG kFileOrDirectory = 0x80000000;

// The errno of a failed request on the mount: a request the file system refuses because the medium
// went under it (its filter answers so before the bridge has seen the change) meets the mount's
// "no volume" answer, ENODEV.
int MountErrno(NTSTATUS status) {
  if (status == STATUS_NO_MEDIA_IN_DEVICE || status == STATUS_VOLUME_DISMOUNTED) return ENODEV;
  return ErrnoFromNtStatus(status);
}
// The writer's answer to a write that the volume's order of writing does not allow.
constexpr NTSTATUS kOutOfOrder = STATUS_UNEXPECTED_IO_ERROR;
// The disposition that writes an existing file anew from 0. The writer opens a file it is asked to
// overwrite (FILE_OVERWRITE) for appending and then refuses to cut it; overwrite-if cuts it at the open.
constexpr ULONG kWriteAnew = FILE_OVERWRITE_IF;
// The file-control options that have the writer refrain from the volume's metadata flush at the file's
// close, or make it whatever its setting.
constexpr ULONG kRefrainFlushAtClose = 0x4;
constexpr ULONG kForceFlushAtClose = 0x8;
// The write-protect reason the driver gives every raw volume (writing restricted by the driver software).
constexpr ULONG kRestrictedByDriver = 0x00080000;
// What a program's open for writing asks (the filter serves such an open through the writer handler).
constexpr ACCESS_MASK kWriteAccess = FILE_READ_DATA | FILE_WRITE_DATA | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;

// A Linux time as a file time; 0 (leave unchanged) for UTIME_OMIT.
LONGLONG FileTime(const timespec& time) {
  if (time.tv_nsec == UTIME_OMIT) return 0;
  timespec value = time;
  if (time.tv_nsec == UTIME_NOW) clock_gettime(CLOCK_REALTIME, &value);
  return kUnixEpoch + static_cast<LONGLONG>(value.tv_sec) * 10'000'000 + value.tv_nsec / 100;
}

timespec Time(LONGLONG fileTime) {
  const LONGLONG since = fileTime - kUnixEpoch;
  LONGLONG seconds = since / 10000000, rest = since % 10000000;
  if (rest < 0) {
    rest += 10000000;
    --seconds;
  }
  return {static_cast<time_t>(seconds), static_cast<long>(rest * 100)};
}

// A volume name in Linux: UTF-8, with what cannot be shown (an unpaired surrogate, '/') as "\uXXXX".
// A volume name never holds '\', so the escape cannot be taken for a name.
std::string LinuxName(std::u16string_view name) {
  std::string out;
  auto escape = [&](char16_t c) {
    char text[8];
    std::snprintf(text, sizeof text, "\\u%04X", static_cast<unsigned>(c));
    out += text;
  };
  for (size_t i = 0; i < name.size(); ++i) {
    char32_t c = name[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (name[++i] - 0xDC00);
    } else if ((c >= 0xD800 && c <= 0xDFFF) || c == u'/' || c == 0) {
      escape(static_cast<char16_t>(c));
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// A Linux path under the mount point as the volume's path ("\dir\file"), escapes undone; false for a
// name that is not UTF-8 (no volume name shows so).
bool VolumePath(const char* path, std::u16string* out) {
  out->clear();
  const auto* p = reinterpret_cast<const unsigned char*>(path);
  while (*p) {
    if (*p == '/') {
      if (out->empty() || out->back() != u'\\') out->push_back(u'\\');
      ++p;
      continue;
    }
    if (*p == '\\') {
      if (p[1] != 'u') return false;
      unsigned value = 0;
      for (int i = 2; i < 6; ++i) {
        if (!std::isxdigit(p[i])) return false;
        value = value * 16 + (std::isdigit(p[i]) ? p[i] - '0' : (p[i] | 0x20) - 'a' + 10);
      }
      if (value == u'\\') return false;  // an escape never makes a separator
      out->push_back(static_cast<char16_t>(value));
      p += 6;
      continue;
    }
    char32_t c;
    int more;
    if (*p < 0x80) {
      c = *p, more = 0;
    } else if ((*p & 0xE0) == 0xC0) {
      c = *p & 0x1F, more = 1;
    } else if ((*p & 0xF0) == 0xE0) {
      c = *p & 0x0F, more = 2;
    } else if ((*p & 0xF8) == 0xF0) {
      c = *p & 0x07, more = 3;
    } else {
      return false;
    }
    ++p;
    for (; more > 0; --more, ++p) {
      if ((*p & 0xC0) != 0x80) return false;
      c = (c << 6) | (*p & 0x3F);
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(c));
    }
  }
  if (out->empty()) out->push_back(u'\\');
  return true;
}

// A volume path as the key of its file: in capitals (the volume's names ignore case), without a stream.
std::u16string FileKey(std::u16string_view name) {
  const size_t last = name.find_last_of(u'\\');
  const size_t stream = name.find(u':', last == std::u16string_view::npos ? 0 : last);
  std::u16string key(name.substr(0, stream));
  for (char16_t& c : key) c = RtlUpcaseUnicodeChar(c);
  return key;
}

// Changes of a file's bytes through any mount or reported by a volume, counted by a hash of its key
// (files may share a count): a read-ahead window read before the file's latest change is not used.
std::array<std::atomic<uint64_t>, 256> g_byteChanges{};
std::atomic<uint64_t>& ByteChanges(std::u16string_view key) {
  return g_byteChanges[std::hash<std::u16string_view>{}(key) % g_byteChanges.size()];
}
// Files some mount keeps pages of (Mount::kept), counted by the same hash: a change reported for a
// file no mount keeps drops nothing, and does not wake the thread that applies changes (a file being
// written reports a change at each of its writes).
std::array<std::atomic<int>, 256> g_keptFiles{};
std::atomic<int>& KeptFiles(std::u16string_view key) {
  return g_keptFiles[std::hash<std::u16string_view>{}(key) % g_keptFiles.size()];
}
// The count of the file a mount path names; null for a path that names no volume file.
std::atomic<uint64_t>* ByteChangesOf(const char* path) {
  std::u16string name;
  return VolumePath(path, &name) ? &ByteChanges(FileKey(name)) : nullptr;
}

// Why the last name of a path cannot be given to a new file, folder or rename on the volume: empty when
// it can. *error: EINVAL for a character the volume's names refuse or a trailing dot or blank (Windows
// programs could not reach such a name), ENAMETOOLONG past kNameMax.
std::string NewNameProblem(const char* path, int* error) {
  std::u16string name;
  *error = EINVAL;
  if (!VolumePath(path, &name)) return "the name is not UTF-8 or holds a '\\'";
  const std::u16string_view last = std::u16string_view(name).substr(name.find_last_of(u'\\') + 1);
  if (last.find_first_of(u":*?\"<>|") != std::u16string_view::npos) {
    return "the name holds one of : * ? \" < > | \\";
  }
  if (!last.empty() && (last.back() == u'.' || last.back() == u' ')) return "the name ends with a dot or a blank";
  if (last.size() > kNameMax) {
    *error = ENAMETOOLONG;
    return "the name is longer than " + std::to_string(kNameMax) + " characters";
  }
  *error = 0;
  return {};
}

// Whether the last name of a path is longer than the volume takes: no file of the volume has such a
// name, and every request on it is ENAMETOOLONG (as f_namemax says), not ENOENT. A name of no more
// bytes than kNameMax cannot be longer in UTF-16 units.
bool LastNameTooLong(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const char* last = slash ? slash + 1 : path;
  if (std::strlen(last) <= kNameMax) return false;
  std::u16string name;
  return VolumePath(last, &name) && name.size() > kNameMax;
}

// The deepest a file or folder lies on the volume, the root counted as 1.
constexpr size_t kDepthMax = 64;
// The driver's words for a new name refused for its depth.
constexpr char kTooDeep[] = "the depth of folder hierarchy exceeds the limit";
// Whether a new name at that path would lie deeper than the volume allows.
bool TooDeep(const char* path) {
  size_t depth = 1;
  for (const char* p = path; *p; ++p) {
    if (*p == '/' && p[1] && p[1] != '/') ++depth;
  }
  return depth > kDepthMax;
}

// Whether this process may mount with allow_other: as root, or where the system's FUSE settings let
// users ask for it.
bool MayAllowOther() {
  if (geteuid() == 0) return true;
  std::ifstream settings("/etc/fuse.conf");
  for (std::string line; std::getline(settings, line);) {
    const size_t start = line.find_first_not_of(" \t");
    if (start != std::string::npos && line.compare(start, 16, "user_allow_other") == 0) return true;
  }
  return false;
}

// Takes a FUSE mount out of the tree without waiting for its files to close; false when it could not.
bool DetachMountPoint(const std::filesystem::path& point) {
  if (geteuid() == 0) return umount2(point.c_str(), MNT_DETACH) == 0;
  std::vector<std::string> words{"fusermount3", "-u", "-q", "-z", point.string()};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t child;
  if (posix_spawnp(&child, "fusermount3", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The mount point goes with its mount, when it is an empty folder, and so does the machine's folder of
// mount points once it is empty: without a host serving it, a program's copy into it fails (ENOENT),
// for root too, instead of filling the machine's disk (a copy would make the mount point again in a
// folder that stays). The next mount makes them again.
void RemoveMountPoint(const std::filesystem::path& point) {
  if (rmdir(point.c_str()) != 0 && errno != ENOENT) {
    std::fprintf(stderr, "jovhost: %s: the mount point stays (%s): without a host it is a folder of the local disk\n",
                 point.c_str(), std::strerror(errno));
    return;
  }
  if (point.parent_path() == MachineRoot() / "mnt") rmdir(point.parent_path().c_str());
}

// The kernel reads ahead of a reading program in windows of 128 KiB by default, each window a request
// through the bridge. A window of 1 MiB makes each request the largest the connection takes (1 MiB;
// two for a program that says it reads in sequence): a quarter of the round trips and page pinnings.
// A larger one gains nothing, since the bridge reads ahead on its own, and costs order: with more
// requests in flight than it keeps going at once the kernel skips parts of its read-ahead and asks
// them later, far behind the others. The setting is the mount's backing device's, which only root may
// change: elsewhere the default stays (requests of 128 or 256 KiB, on the same road). The statfs waits
// for the connection's start, which sets the window from the kernel's default (its answer does not
// matter: a mount without a volume refuses it); the mount's device is then asked without a request,
// so that the kernel keeps no attributes of the root from before a volume is served.
void RaiseReadAhead(const std::filesystem::path& point) {
  struct statvfs volume {};
  statvfs(point.c_str(), &volume);
  struct statx st {};
  if (statx(AT_FDCWD, point.c_str(), AT_STATX_DONT_SYNC, 0, &st) != 0 || st.stx_dev_major != 0) return;
  std::ofstream setting("/sys/class/bdi/0:" + std::to_string(st.stx_dev_minor) + "/read_ahead_kb");
  setting << kReadAheadKiB << std::flush;
}

// The unit.conf value of a key; empty when absent.
std::string UnitSetting(const std::string& unit, const std::string& key) {
  std::ifstream in(UnitsDir() / unit / "unit.conf");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
  }
  return {};
}

}  // namespace

namespace {

// An open of an object of the machine ("\\??\\E:\\dir\\name", "\\??\\E:" for the volume) as the
// current caller, for synchronous requests.
NTSTATUS OpenObject(std::u16string full, ACCESS_MASK access, ULONG options, HANDLE* handle,
                    ULONG disposition = FILE_OPEN) {
  UNICODE_STRING text = MakeUnicodeString(full);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  IO_STATUS_BLOCK io{};
  const ULONG fileAttributes = disposition == FILE_OPEN ? 0 : FILE_ATTRIBUTE_NORMAL;
  return ZwCreateFile(handle, access | SYNCHRONIZE, &attributes, &io, nullptr, fileAttributes, kShareAll, disposition,
                      options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
}

// The host itself as the caller of what follows, while the scope lives.
struct AsHost {
  kernel::ProcessIdentity identity;
  std::optional<kernel::CallerProcess> scope;
  AsHost() {
    kernel::LinuxProcessIdentity(static_cast<ULONG>(getpid()), true, &identity);
    scope.emplace(identity);
  }
};

}  // namespace

struct FuseBridge::Mount {
  FuseBridge* bridge = nullptr;
  std::string unit;
  HostUnit host;  // the unit is asked for by its name (a unit put back may have another number)
  std::atomic<char16_t> letter{0};
  std::filesystem::path point;
  uid_t owner = 0;
  gid_t group = 0;
  struct fuse* fuse = nullptr;
  std::thread loop;
  std::atomic<bool> ended{false};
  // The volume served now, by the number the bridge gave it when it came; 0 while none is (every
  // request fails at once). A file keeps the number of the volume it was opened on.
  std::atomic<uint64_t> volume{0};
  std::atomic<uint32_t> mediaChanges{0};  // the unit's count of medium changes when the volume came
  // What the status says of the mount, changed by the refresh under the bridge's mutex: the volume's
  // label (empty: not known), why no volume is served, why the volume takes no writes.
  std::string label;
  std::string why;
  std::string readOnlyWhy;
  bool session = false;  // the writer handler session as the refresh saw it last
  // The driver keeps the volume from writes (a reason of its mount record: the cartridge's
  // write-protect switch, say), whatever the writer handler's session.
  std::atomic<bool> writeProtected{false};
  std::atomic<int> opens{0};  // files and directories the kernel holds open
  struct OpenFile;
  std::mutex filesMutex;
  std::set<OpenFile*> files;  // what the kernel holds open, closed here when it never releases them
  std::condition_variable released;  // a release lowered opens (under filesMutex)
  std::multiset<std::u16string> closing;  // the names (PathKey) of the opens a release closes now
  // The files whose pages the kernel may keep: each opened since the volume last reported a change of
  // it, by FileKey, with the paths it was opened by (the kernel keeps its pages per name it knows).
  std::mutex keptMutex;
  std::map<std::u16string, std::set<std::string>> kept;

  void Keep(const char* path) {
    std::u16string name;
    if (!VolumePath(path, &name)) return;
    std::u16string key = FileKey(name);
    std::lock_guard lock(keptMutex);
    auto [found, added] = kept.try_emplace(std::move(key));
    if (added) ++KeptFiles(found->first);
    found->second.insert(path);
  }
  // The paths of a changed file, no longer kept.
  std::set<std::string> Changed(const std::u16string& key) {
    std::lock_guard lock(keptMutex);
    auto found = kept.find(key);
    if (found == kept.end()) return {};
    std::set<std::string> paths = std::move(found->second);
    --KeptFiles(found->first);
    kept.erase(found);
    return paths;
  }
  ~Mount() {
    EndHandOver();
    EndBehind();
    EndRun();
    for (const auto& entry : kept) --KeptFiles(entry.first);
  }

  // The writer's turn and the spool of files made while another file is being written (fuse_spool.h).
  Spool spool{PathKey};
  // The key of a mount path: every spelling of a volume name has the same.
  static std::u16string PathKey(const std::string& path) {
    std::u16string name;
    return VolumePath(path.c_str(), &name) ? FileKey(name) : std::u16string();
  }
  std::thread handOver;
  void EndHandOver() {
    spool.Stop();
    if (handOver.joinable()) handOver.join();
  }

  // What the volume's flush owes (flush_debt.h): every change made through the mount marks it. A close
  // of a written file flushes the volume's metadata as the writer's setting says; where the unit's
  // unit.conf asks for runs of closes ("flush_files", "flush_seconds"), the bridge leaves it to the
  // run's one flush, made by the close that ends the run or by the flusher when no close comes.
  FlushDebt debt;
  bool runs = false;
  std::thread runFlusher;
  // The writer's "DfltFsFlshPlcy" as the writer handler's session on the volume took it (the writer
  // reads it once, when the session is made): read when the bridge sees the session begin; -1 while
  // no session is seen.
  std::atomic<int> sessionFlushes{-1};

  // Writes that go on behind the program: the kernel sends a program's writes to a file one at a
  // time, each waiting for its reply, so a write in offset order is copied and answered at once and
  // this thread hands it to the file system while the program makes the next one. One write per open
  // waits at most; the volume takes one at a time anyway. Every other request on the open waits for
  // its writes first (Settle).
  std::mutex behindMutex;
  std::condition_variable behindWork;  // a write was accepted, or the mount goes
  std::condition_variable behindDone;  // an accepted write was taken or is done
  std::deque<OpenFile*> behindQueue;
  bool behindEnd = false;
  std::thread behindThread;

  // Takes the write of open (the caller holds open->use and has checked that it goes on in order);
  // the errno of an accepted write that failed instead, if one did.
  int Accept(OpenFile* open, const char* buffer, size_t size, off_t offset) {
    std::unique_lock lock(behindMutex);
    behindDone.wait(lock, [&] { return !open->queued; });
    if (open->behindError) return open->behindError;
    // The slot is this open's alone until it is queued: the copy needs no lock.
    lock.unlock();
    open->accepted.assign(buffer, buffer + size);
    lock.lock();
    open->acceptedAt = offset;
    open->queued = true;
    behindQueue.push_back(open);
    if (!behindThread.joinable()) behindThread = std::thread([this] { WriteBehind(); });
    lock.unlock();
    behindWork.notify_one();
    return 0;
  }
  void WriteBehind() {
    std::unique_lock lock(behindMutex);
    for (;;) {
      behindWork.wait(lock, [&] { return behindEnd || !behindQueue.empty(); });
      if (behindQueue.empty()) return;
      OpenFile* open = behindQueue.front();
      behindQueue.pop_front();
      std::swap(open->accepted, open->inFlight);
      const LONGLONG at = open->acceptedAt;
      open->queued = false;
      if (open->behindError) {
        // After a failed write the open's later ones would leave a hole: dropped (the failure is
        // reported for them).
        behindDone.notify_all();
        continue;
      }
      open->busy = true;
      lock.unlock();
      behindDone.notify_all();
      NTSTATUS status;
      {
        kernel::CallerProcess caller(open->identity);
        ULONG_PTR written = 0;
        status = WriteAt(open, open->inFlight.data(), open->inFlight.size(), at, &written);
      }
      if (!NT_SUCCESS(status)) Log("write", open->path.c_str(), status);
      lock.lock();
      if (!NT_SUCCESS(status)) open->behindError = status == STATUS_DISK_FULL ? ENOSPC : EIO;
      open->busy = false;
      behindDone.notify_all();
    }
  }
  // Returns once the open's accepted writes are done, with the errno of one that failed (0: none).
  int Settle(OpenFile* open) {
    if (!open->writing) return 0;
    std::unique_lock lock(behindMutex);
    behindDone.wait(lock, [&] { return !open->queued && !open->busy; });
    return open->behindError;
  }
  void EndBehind() {
    {
      std::lock_guard lock(behindMutex);
      behindEnd = true;
    }
    behindWork.notify_all();
    if (behindThread.joinable()) behindThread.join();
  }

  // A change made through the mount: the next flush owes it.
  void Changed() { debt.Note(); }
  // The open of a file on the volume made or cut it (a file made in the spool changes the volume at its
  // hand-over).
  void ChangedBy(const fuse_file_info* fi) {
    if (!reinterpret_cast<const OpenFile*>(fi->fh)->spooled) Changed();
  }
  // The spooled files placed on the volume whose names a flush now covers leave the spool's folder.
  void SettlePlaced() {
    if (!spool.AnyPlaced() || !volume) return;
    bool owed = false;
    OwedMark(&owed);
    spool.Settled(debt.CoveredSoFar());
  }
  // The marks owed, for a flush asked for now: those whose closes flushed the volume themselves are
  // paid when no packed container held their files.
  uint64_t OwedMark(bool* owed) {
    return debt.BeginOwed(owed, [this] { return NoContainer(); });
  }
  // One flush of the volume for the run, as the current caller; a flush already under way is left
  // to cover what it covers. A refusal while another program's file is open at the writer handler or
  // a failure leaves the run owed (a failure is logged); the flusher tries again.
  FlushDebt::Flushed FlushRun() {
    const FlushDebt::Flushed result = debt.FlushRun([this] { return FlushForRun(); });
    SettlePlaced();
    return result;
  }
  // The run's flush itself (FlushRun, the flusher); a failure is logged.
  FlushDebt::Flushed FlushForRun() {
    const NTSTATUS status = FlushVolumeOnce();
    if (NT_SUCCESS(status)) return FlushDebt::Flushed::kDone;
    if (status == STATUS_SHARING_VIOLATION) return FlushDebt::Flushed::kRefused;
    std::fprintf(stderr,
                 "jovhost: %s: the volume's flush failed (status %08X): %llu changes since the last flush "
                 "wait for the next try\n",
                 point.c_str(), static_cast<unsigned>(status), static_cast<unsigned long long>(debt.Owed()));
    return FlushDebt::Flushed::kFailed;
  }
  void RunFlusher() {
    AsHost host;
    debt.RunFlusher([this] { return WriterFlushesAtClose(); }, [this] { return Current() != 0; },
                    [this] { return FlushForRun(); },
                    [this](uint64_t forgiven) {
                      std::fprintf(stderr, "jovhost: %s: the volume went before the flush of %llu changes made since "
                                   "the last one\n", point.c_str(), static_cast<unsigned long long>(forgiven));
                    });
  }
  // The mount goes: the flusher ends, and what is still owed is flushed now; a failure is logged and
  // kept in `endFailure`.
  std::string endFailure;
  void EndRun() {
    if (!debt.End()) return;
    if (runFlusher.joinable()) runFlusher.join();
    if (!volume) return;
    AsHost host;
    bool owed = false;
    const uint64_t mark = OwedMark(&owed);
    const NTSTATUS status = owed ? FlushVolume() : STATUS_SUCCESS;
    if (NT_SUCCESS(status)) {
      debt.Covered(mark);
      SettlePlaced();
      return;
    }
    char text[256];
    std::snprintf(text, sizeof text, "%s: the volume's flush failed (status %08X) as the mount went: %llu changes "
                  "made since the last flush were left to the volume's close", point.c_str(),
                  static_cast<unsigned>(status), static_cast<unsigned long long>(debt.Owed()));
    endFailure = text;
    std::fprintf(stderr, "jovhost: %s\n", text);
  }

  // The caller of an operation: the Linux process that made it (the host itself when it is gone).
  struct Caller {
    kernel::ProcessIdentity identity;
    std::unique_ptr<kernel::CallerProcess> scope;
    explicit Caller(const Mount& mount) {
      const fuse_context* context = fuse_get_context();
      const pid_t pid = context && context->pid > 0 ? context->pid : getpid();
      const bool owner = !context || context->uid == mount.owner;
      if (!NT_SUCCESS(KnownCallers::Get().Identity(pid, owner, &identity))) {
        kernel::LinuxProcessIdentity(static_cast<ULONG>(getpid()), true, &identity);
      }
      scope = std::make_unique<kernel::CallerProcess>(identity);
    }
  };

  static Mount& Self() { return *static_cast<Mount*>(fuse_get_context()->private_data); }

  // The object name of a path of this volume ("\??\E:\dir\name"); false for a name the volume cannot hold.
  bool FullName(const char* path, std::u16string* full) const {
    std::u16string name;
    if (!VolumePath(path, &name)) return false;
    *full = VolumeName() + name;
    return true;
  }

  // The volume's object name ("\\??\\E:").
  std::u16string VolumeName() const { return std::u16string(u"\\??\\") + letter.load() + u":"; }

  // The volume served now; 0 as soon as its medium is gone, before the refresh has seen it.
  uint64_t Current() const {
    const uint64_t served = volume;
    return served && bridge->Present(host, *this) ? served : 0;
  }

  // The errno of a request that failed: EIO when the volume it began on went meanwhile.
  int Failure(NTSTATUS status, uint64_t began) const {
    return began && began != volume ? EIO : MountErrno(status);
  }

  NTSTATUS Open(const char* path, ACCESS_MASK access, ULONG options, HANDLE* handle, ULONG disposition = FILE_OPEN) {
    if (!Current()) return STATUS_NO_SUCH_DEVICE;
    std::u16string full;
    if (!FullName(path, &full)) return STATUS_OBJECT_NAME_NOT_FOUND;
    return OpenObject(full, access, options, handle, disposition);
  }

  // Whether the volume takes writes now: a writer handler has its session open on it and the driver
  // does not keep it from writes.
  bool Writable() const { return Current() && !writeProtected && bridge->machine_.WriterSession(host); }
  // Why a write is refused now: EROFS while the volume takes no writes, ENODEV while there is none;
  // 0 when it takes writes.
  int VolumeWriteRefusal() const {
    if (Writable()) return 0;
    return Current() ? -EROFS : -ENODEV;
  }

  // The symbolic link target the driver read from a file's entry; empty for other files. *served
  // (when asked) tells whether the file is not the driver's own but one the filter serves (a file
  // another program writes).
  static std::u16string LinkTarget(HANDLE handle, bool* served = nullptr) {
    PVOID object = nullptr;
    if (!NT_SUCCESS(ObReferenceObjectByHandle(handle, 0, nullptr, KernelMode, &object, nullptr))) return {};
    auto* file = static_cast<PFILE_OBJECT>(object);
    std::u16string target;
    auto* fcb = static_cast<PFCB>(file->FsContext);
    const USHORT type = fcb ? fcb->Header.NodeTypeCode : 0;
    if (type == YMFS_NTC_FCB && fcb->SymlinkTarget.Buffer) {
      target.assign(fcb->SymlinkTarget.Buffer, fcb->SymlinkTarget.Length / sizeof(WCHAR));
    }
    if (served) *served = fcb && type != YMFS_NTC_FCB && type != YMFS_NTC_DCB && type != YMFS_NTC_ROOT_DCB;
    ObDereferenceObject(object);
    return target;
  }
  // Whether the open is of a file the filter serves: the file a program writes at the writer handler,
  // which an open of the mount's own meets when another program writes the file.
  static bool Served(HANDLE handle) {
    bool served = false;
    LinkTarget(handle, &served);
    return served;
  }
  // Whether a program writes the file of that name at the writer handler now: an open of it meets the
  // filter's file. As the current caller.
  bool BeingWritten(const char* path) {
    HANDLE handle = nullptr;
    if (!NT_SUCCESS(Open(path, FILE_READ_ATTRIBUTES, FILE_NON_DIRECTORY_FILE, &handle))) return false;
    const bool served = Served(handle);
    ZwClose(handle);
    return served;
  }
  static constexpr const char* kAnotherWrites = "another program writes the file";

  // A file's inode number keeps from its create on for as long as the mount serves its volume:
  // programs take a file whose number changes for another one (SQLite refuses to write a database that
  // "moved" so), and two files of one number for links of one file. It is the file's unique ID on the
  // volume, so that every spelling of its name (the volume's names ignore case) shows the one file;
  // the root's ID 0 is FUSE's root inode 1. A file the filter serves (one being written) is shown by
  // the ID its folder's listing gives it (see ListedId). A file handed over from the spool keeps the
  // number it had there, beside which no unique ID stands (spooled files are numbered from 2^62); a
  // file written on through the mount keeps the number it had before, though its unique ID is new (the
  // volume gives a file written on a new ID, see KeepNumber).
  static constexpr uint64_t kSpooledInodes = uint64_t{1} << 62;
  // Where the filter's own IDs of the files it serves would show, were the volume's not to be had: apart
  // from the volume's unique IDs, which the filter's (from 0x10001) reach on a volume of many files.
  static constexpr uint64_t kServedInodes = uint64_t{1} << 61;
  std::mutex handedOverMutex;
  // The files handed over from the spool or written on while this mount serves the volume: unique ID
  // -> number shown.
  std::unordered_map<ULONG64, uint64_t> handedOver;
  std::string handedOverVolume;  // the volume they are on (the spool's name of it)
  uint64_t Inode(ULONG64 uniqueId) {
    if (!uniqueId) return 1;
    std::lock_guard lock(handedOverMutex);
    const auto found = handedOver.find(uniqueId);
    return found == handedOver.end() ? uniqueId : found->second;
  }
  // A file written on through the mount, which showed the number of `before` at its open, goes on
  // showing it under the unique ID the volume gave it since.
  void KeepNumber(ULONG64 before, const char* path) {
    const ULONG64 now = before ? ListedId(path) : 0;
    if (!now || now == before) return;
    const uint64_t shown = Inode(before);
    std::lock_guard lock(handedOverMutex);
    handedOver[now] = shown;
  }
  // The volume (by the spool's name of it) is served now: the numbers of another one's files go.
  void ServeInodes(const std::string& volumeName) {
    std::lock_guard lock(handedOverMutex);
    if (volumeName != handedOverVolume) handedOver.clear();
    handedOverVolume = volumeName;
  }

  // A file's attributes as Linux shows them, its inode number that of the file of that unique ID (Inode).
  void Fill(struct stat* st, const FILE_BASIC_INFORMATION& basic, const FILE_STANDARD_INFORMATION& standard,
            LONGLONG size, bool link, ULONG64 uniqueId) {
    std::memset(st, 0, sizeof *st);
    st->st_ino = Inode(uniqueId);
    const bool directory = standard.Directory || (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    const ULONG links = standard.NumberOfLinks;
    // The owner and the machine's group may write a file not marked read-only (the attribute means
    // nothing on a directory); other users nothing. Whether the volume takes writes now is the mount's
    // answer, not the file's: a write then gets EROFS, as on a file system mounted read-only, and a
    // file's mode stays what it is whatever a writer handler does.
    const mode_t write = directory || !(basic.FileAttributes & FILE_ATTRIBUTE_READONLY) ? 0220 : 0;
    st->st_mode = link ? S_IFLNK | 0777 : directory ? S_IFDIR | 0550 | write : S_IFREG | 0440 | write;
    // A folder's count of links is 1, as on file systems that do not count a folder's subfolders
    // (the volume's count of a folder's entries is not kept as POSIX counts them): programs that
    // trust a count of 2 or more to skip a folder's subfolders then look at each entry.
    st->st_nlink = directory ? 1 : std::max<ULONG>(links, 1);
    st->st_uid = owner;
    st->st_gid = group;
    st->st_size = size;
    st->st_blksize = 65536;
    st->st_blocks = (size + 511) / 512;
    st->st_atim = Time(basic.LastAccessTime.QuadPart);
    st->st_mtim = Time(basic.LastWriteTime.QuadPart);
    st->st_ctim = Time(basic.ChangeTime.QuadPart ? basic.ChangeTime.QuadPart : basic.LastWriteTime.QuadPart);
  }

  // A file's times, attributes and sizes in one request. The request for all of them goes to the file
  // system itself: the quick basic query answers no times for the root directory.
  // *uniqueId (when asked) is the file's unique ID; *name (when asked) its name as the volume spells it.
  static NTSTATUS QueryAttributes(HANDLE handle, FILE_BASIC_INFORMATION* basic, FILE_STANDARD_INFORMATION* standard,
                                  ULONG64* uniqueId = nullptr, std::u16string* name = nullptr) {
    constexpr ULONG kStandardAt = 40, kInternalAt = 64, kNameAt = 96;
    static_assert(sizeof(FILE_BASIC_INFORMATION) <= kStandardAt);
    alignas(8) UCHAR all[kNameAt + 1024];
    IO_STATUS_BLOCK io{};
    NTSTATUS status = ZwQueryInformationFile(handle, &io, all, sizeof all, FileAllInformation);
    // A long name that does not fit leaves the fixed parts filled all the same.
    if (status == STATUS_BUFFER_OVERFLOW) status = STATUS_SUCCESS;
    if (!NT_SUCCESS(status)) return status;
    std::memcpy(basic, all, sizeof *basic);
    std::memcpy(standard, all + kStandardAt, sizeof *standard);
    if (uniqueId) std::memcpy(uniqueId, all + kInternalAt, sizeof *uniqueId);
    if (name) {  // left empty when the whole name did not fit
      ULONG bytes = 0;
      std::memcpy(&bytes, all + kNameAt, sizeof bytes);
      name->clear();
      if (bytes <= sizeof all - kNameAt - sizeof bytes) {
        name->resize(bytes / sizeof(char16_t));
        std::memcpy(name->data(), all + kNameAt + sizeof bytes, name->size() * sizeof(char16_t));
      }
    }
    return status;
  }

  static int GetAttr(const char* path, struct stat* st, fuse_file_info* fi) {
    if (LastNameTooLong(path)) return -ENAMETOOLONG;
    Mount& self = Self();
    // An open file answers for itself (a file being written is known to the writer handler only).
    auto* open = fi ? reinterpret_cast<OpenFile*>(fi->fh) : nullptr;
    // A spooled file answers from the spool.
    if (open ? open->spooled != nullptr : !self.spool.Empty()) {
      if (const auto spooled = self.spool.Change(open ? open->spooled : nullptr, path, false,
                                                 [&](Spool::File& file) { return self.FillSpooled(st, file); })) {
        return -*spooled;
      }
    }
    std::unique_lock<std::mutex> use;
    if (open) {
      use = std::unique_lock(open->use);
      self.Settle(open);
      // A written file whose close committed it answers by its name.
      if (!open->handle) {
        use.unlock();
        open = nullptr;
      }
    }
    if (!open && self.RecallFolder(path, st)) {
      self.ShowFolderTimes(path, st);
      return 0;
    }
    std::optional<Caller> caller;
    std::optional<kernel::CallerProcess> opener;
    const uint64_t began = open ? open->volume : self.volume.load();
    if (open) {
      if (began != self.volume) return -ENODEV;
      opener.emplace(open->identity);
    } else {
      caller.emplace(self);
    }
    HANDLE handle = open ? open->handle : nullptr;
    // A file a program writes through the mount answers through that program's open (the writer
    // handler knows what was written), as a file's own open does: an open of its name would only add
    // an open and a close, and a program setting a file's times or mode asks again after each.
    std::unique_lock held(self.filesMutex, std::defer_lock);
    OpenFile* writer = open;
    if (!open) {
      held.lock();
      writer = self.WritingOpen(path);
      handle = writer ? writer->handle : nullptr;
      if (!handle) held.unlock();
    }
    const bool own = !handle;
    NTSTATUS status = own ? self.Open(path, FILE_READ_ATTRIBUTES, 0, &handle) : STATUS_SUCCESS;
    // Without a volume the mount point is still a folder (nothing can be opened in it).
    if (status == STATUS_NO_SUCH_DEVICE && std::strcmp(path, "/") == 0) {
      self.FillRoot(st);
      return 0;
    }
    if (!NT_SUCCESS(status)) return -self.Failure(status, began);
    FILE_BASIC_INFORMATION basic{};
    FILE_STANDARD_INFORMATION standard{};
    ULONG64 uniqueId = 0;
    status = QueryAttributes(handle, &basic, &standard, &uniqueId);
    bool served = held.owns_lock() || (open && open->writing);
    const std::u16string target = NT_SUCCESS(status) && !served ? LinkTarget(handle, &served) : std::u16string();
    if (own) ZwClose(handle);
    if (!NT_SUCCESS(status)) return -self.Failure(status, began);
    if (served) {
      // A program writing a file asks for its attributes after each write and each change of them: the
      // folder is listed for the ID once per open of the mount's. A file another program of the machine
      // writes (the bridge's own open of it met the filter's file) has no such open: its folder is
      // listed each time.
      ULONG64 listed = writer ? writer->listedId.load() : 0;
      if (!listed) {
        listed = self.ListedId(path);
        if (writer) writer->listedId = listed;
      }
      uniqueId = listed ? listed : kServedInodes | uniqueId;
    }
    const LONGLONG size = target.empty() ? standard.EndOfFile.QuadPart : static_cast<LONGLONG>(self.LinuxTarget(target).size());
    self.Fill(st, basic, standard, size, !target.empty(), uniqueId);
    if (own && S_ISDIR(st->st_mode)) self.KeepFolder(path, *st, began);
    self.ShowFolderTimes(path, st);
    return 0;
  }

  // The attributes of folders as last read from the volume, by FolderKey. The kernel drops a folder's
  // attributes at each create or removal in it and asks for them before the next one, which would cost
  // an open (with its volume check), a query and a close of the folder for every file a program makes.
  // What the mount shows of a folder does not change with its entries (no size, one link, the times the
  // mount keeps over the volume's once it changes an entry), so a reading answers for a moment unless
  // the mount changes, moves or removes the folder, or another volume is served. A change made beside
  // the mount (through the kernel host) shows that moment later than the kernel alone would show it.
  // Only for the mount's owner: another user's request is the host's to answer.
  static constexpr auto kFolderKept = std::chrono::milliseconds(500);
  struct KnownFolder {
    struct stat st;
    uint64_t volume;
    std::chrono::steady_clock::time_point until;
  };
  std::mutex knownFoldersMutex;
  std::unordered_map<std::u16string, KnownFolder> knownFolders;
  bool OwnersRequest() const {
    const fuse_context* context = fuse_get_context();
    return context && context->uid == owner;
  }
  bool RecallFolder(const char* path, struct stat* st) {
    if (!OwnersRequest()) return false;
    const std::u16string key = FolderKey(path);
    const uint64_t served = Current();
    std::lock_guard lock(knownFoldersMutex);
    const auto found = knownFolders.find(key);
    if (found == knownFolders.end()) return false;
    if (found->second.volume != served || std::chrono::steady_clock::now() >= found->second.until) {
      knownFolders.erase(found);
      return false;
    }
    *st = found->second.st;
    return true;
  }
  void KeepFolder(const char* path, const struct stat& st, uint64_t began) {
    if (!began || !OwnersRequest()) return;
    std::u16string key = FolderKey(path);
    std::lock_guard lock(knownFoldersMutex);
    if (knownFolders.size() >= 256) knownFolders.clear();
    knownFolders[std::move(key)] = {st, began, std::chrono::steady_clock::now() + kFolderKept};
  }
  // The folder `path` and those below it are read again when next asked for.
  void ForgetFolder(const char* path) {
    const std::u16string key = FolderKey(path);
    const std::u16string below = key + u"\\";
    std::lock_guard lock(knownFoldersMutex);
    std::erase_if(knownFolders, [&](const auto& entry) { return entry.first == key || entry.first.starts_with(below); });
  }

  // The unique ID of a file as its folder's listing shows it; 0 when it does not (the root has no
  // entry). The filter answers an ID of its own for a file it serves (one being written), new at each
  // open that writes it, while the file system lists the file by its own from its create on.
  ULONG64 ListedId(const char* path) {
    std::u16string full;
    if (!FullName(path, &full)) return 0;
    const size_t cut = full.find_last_of(u'\\');
    std::u16string name = full.substr(cut + 1);
    if (name.empty()) return 0;
    // The root folder's name ends in its '\'.
    const std::u16string folder = full.substr(0, cut == VolumeName().size() ? cut + 1 : cut);
    HANDLE handle = nullptr;
    if (!NT_SUCCESS(OpenObject(folder, FILE_LIST_DIRECTORY, FILE_DIRECTORY_FILE, &handle))) return 0;
    UNICODE_STRING pattern = MakeUnicodeString(name);
    alignas(8) uint8_t record[kEntryNameAt + 2 * (kNameMax + 1)];
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = ZwQueryDirectoryFile(handle, nullptr, nullptr, nullptr, &io, record, sizeof record,
                                                 kListingClass, TRUE, &pattern, TRUE);
    ZwClose(handle);
    const auto* entry = reinterpret_cast<const FILE_DIRECTORY_INFORMATION*>(record);
    return NT_SUCCESS(status) && FileKey(EntryName(entry)) == FileKey(name) ? EntryId(entry) : 0;
  }

  // A spooled file's attributes: its bytes' own size and times, the owner's and the group's rights, an
  // inode number apart from the volume's unique IDs.
  int FillSpooled(struct stat* st, const Spool::File& file) const {
    struct stat own {};
    if (fstat(file.fd, &own) != 0) return errno;
    std::memset(st, 0, sizeof *st);
    st->st_ino = kSpooledInodes | file.id;
    st->st_mode = S_IFREG | 0440 | (file.readOnly ? 0 : 0220);
    st->st_nlink = 1;
    st->st_uid = owner;
    st->st_gid = group;
    st->st_size = own.st_size;
    st->st_blksize = 65536;
    st->st_blocks = (own.st_size + 511) / 512;
    st->st_atim = own.st_atim;
    st->st_mtim = own.st_mtim;
    st->st_ctim = own.st_ctim;
    return 0;
  }

  // The times of folders as the mount shows them, kept for the mount's life and never written on the
  // disc: a create, removal or rename in a folder advances its modification and change times, and
  // the root keeps the times a program gives it (the driver changes none of the root's information).
  // By FileKey; each replaces what the volume holds.
  struct FolderTimes {
    std::optional<timespec> access, modified;
    timespec changed{};
  };
  std::mutex folderTimesMutex;
  std::unordered_map<std::u16string, FolderTimes> folderTimes;
  std::atomic<bool> anyFolderTimes{false};
  static timespec Now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
  }
  static std::u16string FolderKey(const std::string& path) {
    std::u16string name;
    return VolumePath(path.c_str(), &name) ? FileKey(name) : std::u16string();
  }
  static std::string ParentOf(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return !slash || slash == path ? std::string("/") : std::string(path, slash);
  }
  // An entry of the folder of `path` was made, removed or renamed.
  void EntryChanged(const char* path) {
    const std::u16string key = FolderKey(ParentOf(path));
    const timespec now = Now();
    std::lock_guard lock(folderTimesMutex);
    FolderTimes& times = folderTimes[key];
    times.modified = times.changed = now;
    anyFolderTimes = true;
  }
  // The folder `path` went, or took the name `to` (empty: none) with its folders below it.
  void FolderMoved(const char* path, const char* to) {
    ForgetFolder(path);
    if (to) ForgetFolder(to);
    if (!anyFolderTimes) return;
    const std::u16string key = FolderKey(path);
    const std::u16string below = key + u"\\";
    const std::u16string target = to ? FolderKey(to) : std::u16string();
    std::lock_guard lock(folderTimesMutex);
    std::vector<std::pair<std::u16string, FolderTimes>> moved;
    for (auto it = folderTimes.begin(); it != folderTimes.end();) {
      if (it->first == key || it->first.starts_with(below)) {
        if (to) moved.emplace_back(target + it->first.substr(key.size()), it->second);
        it = folderTimes.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& [name, times] : moved) folderTimes[name] = times;
  }
  // The folder's times as the mount keeps them, over what the volume holds.
  void ShowFolderTimes(const std::string& path, struct stat* st) {
    if (!anyFolderTimes || !S_ISDIR(st->st_mode)) return;
    const std::u16string key = FolderKey(path);
    std::lock_guard lock(folderTimesMutex);
    const auto found = folderTimes.find(key);
    if (found == folderTimes.end()) return;
    if (found->second.access) st->st_atim = *found->second.access;
    if (found->second.modified) st->st_mtim = *found->second.modified;
    st->st_ctim = found->second.changed;
  }
  // The root's times as a program sets them (UTIME_OMIT: left as they are).
  void SetRootTimes(const timespec times[2]) {
    const timespec now = Now();
    const auto given = [&](const timespec& time) { return time.tv_nsec == UTIME_NOW ? now : time; };
    std::lock_guard lock(folderTimesMutex);
    FolderTimes& kept = folderTimes[FolderKey("/")];
    if (times[0].tv_nsec != UTIME_OMIT) kept.access = given(times[0]);
    if (times[1].tv_nsec != UTIME_OMIT) kept.modified = given(times[1]);
    kept.changed = now;
    anyFolderTimes = true;
  }

  // The mount point while no volume is served: an empty folder of the machine's owner, read-only.
  void FillRoot(struct stat* st) const {
    std::memset(st, 0, sizeof *st);
    st->st_ino = 1;
    st->st_mode = S_IFDIR | 0550;
    st->st_nlink = 2;
    st->st_uid = owner;
    st->st_gid = group;
  }

  // A link target as a Linux path: absolute ones lead into this mount.
  std::string LinuxTarget(std::u16string_view target) const {
    std::string out;
    const bool absolute = !target.empty() && target.front() == u'\\';
    size_t at = 0;
    while (at < target.size()) {
      size_t end = target.find(u'\\', at);
      if (end == std::u16string_view::npos) end = target.size();
      if (end > at) {
        if (!out.empty() || absolute) out += '/';
        out += LinuxName(target.substr(at, end - at));
      }
      at = end + 1;
    }
    return absolute ? point.string() + (out.empty() ? "/" : out) : out;
  }

  static int ReadLink(const char* path, char* buffer, size_t size) {
    Mount& self = Self();
    if (self.spool.Find(path)) return -EINVAL;
    Caller caller(self);
    HANDLE handle = nullptr;
    NTSTATUS status = self.Open(path, FILE_READ_ATTRIBUTES, FILE_NON_DIRECTORY_FILE, &handle);
    if (!NT_SUCCESS(status)) return -MountErrno(status);
    const std::u16string target = LinkTarget(handle);
    ZwClose(handle);
    if (target.empty()) return -EINVAL;
    const std::string text = self.LinuxTarget(target);
    if (size == 0) return -EINVAL;
    const size_t n = std::min(size - 1, text.size());
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
    return 0;
  }

  struct Listing;
  // The memory of read-ahead windows, kept for the next reader when a file is closed. The unit reads
  // into it unbuffered, pinning its pages for each read: in huge pages where the kernel gives them
  // (aligned to one), that costs a few pins per window instead of one per 4 KiB.
  static constexpr size_t kHugePage = 2 << 20;
  using WindowMemory = KeptBuffers<kLargestWindow, kHugePage, 8>;

  // One window of a file: [start, start + length) as it was at `changes`, up to its end when `atEnd`;
  // `capacity` bytes were asked. While the prefetcher has its read queued or under way (`state`, under
  // the prefetcher's mutex) only its range may be looked at.
  struct Window {
    WindowMemory::Buffer bytes;
    size_t capacity = 0;
    size_t length = 0;
    LONGLONG start = 0;
    uint64_t changes = 0;
    bool atEnd = false;
    NTSTATUS status = STATUS_SUCCESS;
    enum class State { kIdle, kQueued, kReading } state = State::kIdle;

    // The window asked for `offset` of the file as it is now (read or not).
    bool Covers(LONGLONG offset, uint64_t now) const {
      return capacity && changes == now && offset >= start && offset < start + static_cast<LONGLONG>(capacity);
    }
    // Aims the window at `size` bytes (in whole pages, up to the largest window) from `from`.
    void Aim(LONGLONG from, size_t size, uint64_t now) {
      capacity = std::min((size + kPage - 1) / kPage * kPage, kLargestWindow);
      start = from;
      changes = now;
      length = 0;
      atEnd = false;
    }
    // Reads the bytes it is aimed at through the handle, as the process that opened it.
    void Read(HANDLE handle, const kernel::ProcessIdentity& identity) {
      if (!bytes && (bytes = WindowMemory::Take())) madvise(bytes.get(), kLargestWindow, MADV_HUGEPAGE);
      status = bytes ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
      if (!bytes) return;
      kernel::CallerProcess caller(identity);
      LARGE_INTEGER offset;
      offset.QuadPart = start;
      IO_STATUS_BLOCK io{};
      status = ZwReadFile(handle, nullptr, nullptr, nullptr, &io, bytes.get(), static_cast<ULONG>(capacity), &offset,
                          nullptr);
      if (status == STATUS_END_OF_FILE) status = STATUS_SUCCESS;
      length = NT_SUCCESS(status) ? std::min<size_t>(io.Information, capacity) : 0;
      atEnd = length < capacity;
    }
  };

  struct OpenFile {
    // Null after the close of a written file committed it (see Flush); changed under filesMutex.
    HANDLE handle;
    kernel::ProcessIdentity identity;
    bool writing = false;  // opened for writing: served by the filter through the writer handler
    std::string path;
    std::mutex use;       // one request at a time on the handle (a descriptor may be shared)
    bool changed = false;  // written, cut or given attributes through this open since it was opened
    bool cut = false;      // cut shorter through this open (the writer takes one cut per open)
    std::atomic<bool> closedByOpener{false};  // the program that opened it has closed its descriptor
    // The file's size when the handle was opened: the filter takes this open's writes from there on,
    // in order, and holds a write past it (a hole) for bytes that never come.
    LONGLONG startedAt = 0;
    std::atomic<LONGLONG> end{0};  // the least size the volume holds once this open's writes are in
    // The ID the folder's listing gives the file of a writing open, once asked (0 before): the file
    // keeps it while its handle is open, renamed or not. For a file written on, the ID it had at the
    // open (the volume gives it a new one with its first write).
    std::atomic<ULONG64> listedId{0};
    pid_t opener = 0;      // the Linux process that opened it
    uint64_t volume = 0;   // the volume it was opened on
    bool direct = false;   // read past the driver's cache: whole sectors only
    // A reading open of a file being written: the filter's file, read through the writer's (see
    // FileOfItsOwn); under `use`.
    bool served = false;
    std::unique_ptr<Listing> listing;  // a directory's listing under way
    // A file of the spool: its bytes through `fd`, this open's own descriptor of them.
    Spool::FilePtr spooled;
    int fd = -1;
    std::atomic<uint64_t>* byteChanges = nullptr;  // the file's count of changes (ByteChanges)
    // Writes that go on behind the program (see Write), under the mount's behindMutex: the one
    // accepted and waiting, the one being written, and the errno of one that failed after it was
    // accepted (the open's next write, fsync and close report it).
    std::vector<char> accepted;
    std::vector<char> inFlight;
    LONGLONG acceptedAt = 0;
    bool queued = false;
    bool busy = false;
    int behindError = 0;
    std::atomic<LONGLONG> next{-1};  // where a write in offset order goes on; -1: none known
    // Bytes read ahead of a reading open (under `use`): the window the reads take now, the one before
    // it (the kernel's concurrent requests may come out of order) and two after it, read meanwhile by
    // the prefetcher; `next` is where the last read ended.
    struct ReadAhead {
      std::array<Window, 4> windows;
      LONGLONG next = 0;
    } ahead;
  };

  // Reads the windows after the one a sequential reader takes now, so that the unit reads on while
  // the kernel copies the reader's pages. One thread serves every reading open in turn; a reader that
  // needs a window whose read has not begun reads it itself, and a close waits for its windows' reads.
  class Prefetcher {
   public:
    static Prefetcher& Get() {
      static auto* prefetcher = new Prefetcher;  // never destroyed: its thread may outlive static teardown
      return *prefetcher;
    }
    // Queues the read of the open's window, aimed already.
    void Queue(OpenFile* open, Window* window) {
      std::lock_guard lock(mutex_);
      window->state = Window::State::kQueued;
      queue_.push_back({open, window});
      if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
      work_.notify_one();
    }
    // Returns when the window holds its read: a queued read is read here, a running one waited for.
    void Settle(OpenFile* open, Window* window) {
      std::unique_lock lock(mutex_);
      if (window->state == Window::State::kQueued) {
        queue_.erase(std::find_if(queue_.begin(), queue_.end(), [&](const Job& j) { return j.window == window; }));
        Read(lock, {open, window});
        return;
      }
      done_.wait(lock, [&] { return window->state == Window::State::kIdle; });
    }
    // Whether the window's read is queued or under way.
    bool Busy(const Window& window) {
      std::lock_guard lock(mutex_);
      return window.state != Window::State::kIdle;
    }
    // Ends the open's reads (at its close): the queued ones are dropped, the running ones waited for.
    void Drop(OpenFile* open) {
      std::unique_lock lock(mutex_);
      std::erase_if(queue_, [&](const Job& j) {
        if (j.open != open) return false;
        j.window->state = Window::State::kIdle;
        j.window->capacity = 0;
        return true;
      });
      done_.wait(lock, [&] {
        return std::ranges::none_of(open->ahead.windows, [](const Window& w) { return w.state != Window::State::kIdle; });
      });
    }

   private:
    struct Job {
      OpenFile* open;
      Window* window;
    };
    void Run() {
      std::unique_lock lock(mutex_);
      for (;;) {
        work_.wait(lock, [&] { return !queue_.empty(); });
        const Job job = queue_.front();
        queue_.pop_front();
        Read(lock, job);
      }
    }
    // Reads the job's window with the lock let go meanwhile.
    void Read(std::unique_lock<std::mutex>& lock, const Job& job) {
      job.window->state = Window::State::kReading;
      lock.unlock();
      job.window->Read(job.open->handle, job.open->identity);
      lock.lock();
      job.window->state = Window::State::kIdle;
      done_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable done_;
    std::deque<Job> queue_;
    std::thread thread_;
  };

  // The handle of an open whose close committed the file, opened again for writing: a duplicate of
  // the program's descriptor writes on. The caller holds open->use.
  // It needs the writer's turn, which an open keeps from its fsync to the program's close: refused at
  // once (STATUS_SHARING_VIOLATION, logged) while another file has it.
  NTSTATUS Live(OpenFile* open) { return open->handle ? STATUS_SUCCESS : OpenAgain(open, FILE_OPEN); }
  NTSTATUS OpenAgain(OpenFile* open, ULONG disposition) {
    if (!spool.TakeTurn(open)) {
      std::fprintf(stderr, "jovhost: write of %s%s refused: the file was closed, and another file is being written now\n",
                   point.c_str(), open->path.c_str());
      return STATUS_SHARING_VIOLATION;
    }
    kernel::CallerProcess caller(open->identity);
    HANDLE handle = nullptr;
    const NTSTATUS status = Open(open->path.c_str(), kWriteAccess, FILE_NON_DIRECTORY_FILE | FILE_COMPLETE_IF_OPLOCKED,
                                 &handle, disposition);
    if (NT_SUCCESS(status)) {
      open->startedAt = 0;
      open->listedId = disposition == FILE_OPEN ? ListedId(open->path.c_str()) : 0;
      if (disposition == FILE_OPEN) SizeOf(handle, &open->startedAt);
      std::lock_guard lock(filesMutex);
      open->handle = handle;
      return status;
    }
    spool.EndTurn(open);
    // Since the close another program opened the file for writing: refused (logged) as a second writer is.
    if (status == STATUS_ACCESS_DENIED && BeingWritten(open->path.c_str())) {
      std::fprintf(stderr, "jovhost: write of %s%s refused: the file was closed, and %s now\n", point.c_str(),
                   open->path.c_str(), kAnotherWrites);
      return STATUS_SHARING_VIOLATION;
    }
    return status;
  }
  // The file of a writing open written anew from 0: its handle closed (the file unchanged) and the file
  // opened again with truncation, as an open with O_TRUNC does.
  NTSTATUS WriteAnew(OpenFile* open) {
    HANDLE old;
    {
      std::lock_guard lock(filesMutex);
      old = open->handle;
      open->handle = nullptr;
    }
    if (old) ZwClose(old);
    return OpenAgain(open, kWriteAnew);
  }

  // A program's open for writing of that path, if one is open: a second writing open of a file being
  // written is refused, so requests on its name go through the open one, once its writes are done. The
  // caller holds filesMutex while it uses the handle (its release waits).
  HANDLE WriterOf(const char* path) {
    OpenFile* open = WritingOpen(path);
    return open ? open->handle : nullptr;
  }
  OpenFile* WritingOpen(const char* path) {
    for (OpenFile* open : files) {
      if (open->writing && open->handle && open->path == path) {
        Settle(open);
        return open;
      }
    }
    return nullptr;
  }

  // Why the volume refused an open for writing of an existing file (STATUS_ACCESS_DENIED), logged,
  // as the errno that says it: another program writes the file (EBUSY); the file is read-only
  // (EACCES, as for a file without its write bit); the file holds data and is not the one the volume
  // wrote last: a cartridge keeps a file written before as it is, only the last one takes more (EPERM,
  // as for an immutable file); a new name refused: the volume holds as many files and folders as it may
  // (ENOSPC); else another program holds the file (EBUSY, a sharing conflict).
  int FileWriteRefusal(const char* what, const char* path) {
    const auto [error, why] = WriteRefusal(path);
    std::fprintf(stderr, "jovhost: %s of %s%s refused: %s\n", what, point.c_str(), path, why);
    return error;
  }
  static constexpr const char* kKeptAsItIs = "the cartridge keeps the data of a file written before the last one as it is";
  std::pair<int, const char*> WriteRefusal(const char* path) {
    const char* why = "another program holds the file (a sharing conflict)";
    int error = EBUSY;
    bool writer;
    {
      std::lock_guard lock(filesMutex);
      writer = WriterOf(path) != nullptr;
    }
    HANDLE handle = nullptr;
    NTSTATUS found = STATUS_SUCCESS;
    if (writer) {
      why = kAnotherWrites;
    } else if (found = Open(path, FILE_READ_ATTRIBUTES, FILE_NON_DIRECTORY_FILE, &handle);
               found == STATUS_OBJECT_NAME_NOT_FOUND) {
      why = TooDeep(path) ? kTooDeep : "the volume takes no more files or folders (it holds as many as its kind of volume allows)";
      error = TooDeep(path) ? ENAMETOOLONG : ENOSPC;
    } else if (NT_SUCCESS(found) && Served(handle)) {
      ZwClose(handle);
      why = kAnotherWrites;
    } else if (NT_SUCCESS(found)) {
      FILE_BASIC_INFORMATION basic{};
      FILE_STANDARD_INFORMATION standard{};
      FILE_INTERNAL_INFORMATION internal{};
      IO_STATUS_BLOCK io{};
      const auto query = [&](void* record, ULONG length, FILE_INFORMATION_CLASS cls) {
        return NT_SUCCESS(ZwQueryInformationFile(handle, &io, record, length, cls));
      };
      const bool known = query(&basic, sizeof basic, FileBasicInformation) &&
                         query(&standard, sizeof standard, FileStandardInformation) &&
                         query(&internal, sizeof internal, FileInternalInformation);
      ZwClose(handle);
      ULONG64 last = 0;
      if (known && (basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
        why = "the file is read-only (chmod u+w makes it writable)";
        error = EACCES;
      } else if (known && standard.EndOfFile.QuadPart > 0 &&
                 NT_SUCCESS(VolumeControl(RWKFSCTL_GET_LAST_FILE_INDEX, &last, sizeof last)) &&
                 static_cast<ULONG64>(internal.IndexNumber.QuadPart) != last) {
        why = kKeptAsItIs;
        error = EPERM;
      }
    }
    return {error, why};
  }
  // An open that writes a file anew (O_TRUNC) refused because the file was written before the last one
  // (a copy tool's retry of the file a writer handler's death cut, say): the file is replaced by a new
  // version under its name, as its removal and a new file would. The old bytes stay on the disc, no
  // longer reachable. True when it was removed; any other refusal stays the open's answer.
  bool ReplaceOlder(const char* path) {
    if (WriteRefusal(path).first != EPERM || Remove(path, FILE_NON_DIRECTORY_FILE, "replace") != 0) return false;
    std::fprintf(stderr, "jovhost: write of %s%s: %s, so the file written anew replaces it\n", point.c_str(), path,
                 kKeptAsItIs);
    return true;
  }

  static int OpenCommon(const char* path, fuse_file_info* fi, ACCESS_MASK access, ULONG options,
                        ULONG disposition = FILE_OPEN) {
    Mount& self = Self();
    const bool writing = (fi->flags & O_ACCMODE) != O_RDONLY || disposition != FILE_OPEN || (fi->flags & O_TRUNC);
    if (writing) {
      if (options & FILE_DIRECTORY_FILE) return -EISDIR;
      if (const int refused = self.VolumeWriteRefusal()) return refused;
      access = kWriteAccess;
      if (disposition == FILE_OPEN && (fi->flags & O_TRUNC)) disposition = kWriteAnew;
      // A program writing a name the volume holds in another case would change the other file. A
      // create that must make a new file is refused by the file system itself when the name is held in
      // any case (EEXIST), so it is not asked first.
      if (disposition != FILE_CREATE && self.HeldInOtherCase(path)) {
        std::fprintf(stderr, "jovhost: write of %s%s refused: the volume holds the name in another case\n",
                     self.point.c_str(), path);
        return -EEXIST;
      }
    }
    // A file opened for reading is read past the driver's cache: the kernel keeps the pages it reads
    // (a second copy in the driver's cache would cost a copy and a page request per 64 KiB).
    const bool direct = !writing && (options & FILE_NON_DIRECTORY_FILE);
    if (direct) options |= FILE_NO_INTERMEDIATE_BUFFERING;
    Caller caller(self);
    const uint64_t began = self.volume;
    std::unique_ptr<OpenFile> open(new OpenFile{nullptr, caller.identity, writing, path});
    open->opener = fuse_get_context()->pid;
    open->volume = began;
    // A name the spool holds is the spool's file; a writing open while another file is being written
    // (the writer handler takes one at a time) makes its new file there instead of waiting.
    Spool::FilePtr spooled;
    Spool::Turn turn = Spool::Turn::kTaken;
    if (writing) {
      const void* busy = nullptr;
      turn = self.spool.BeginWrite(path, open.get(), &spooled, &busy);
      // The turn of a file its program has closed passes on with the file's release (the kernel sends
      // it a moment after the close, and the writer handler then closes the file): the next file waits
      // for that, 5 s at most, rather than go to the spool; a signal to its program ends the wait.
      if (turn == Spool::Turn::kBusy && self.ClosedByItsProgram(busy)) {
        for (int slice = 0; slice < 50; ++slice) {
          if (fuse_interrupted()) return -EINTR;
          if (self.spool.WaitTurnLeaves(busy, std::chrono::milliseconds(100))) {
            turn = self.spool.BeginWrite(path, open.get(), &spooled, &busy);
            break;
          }
        }
      }
    } else if ((spooled = self.spool.Find(path))) {
      turn = Spool::Turn::kSpooled;
    }
    if (turn == Spool::Turn::kSpooled) {
      if (options & FILE_DIRECTORY_FILE) return -ENOTDIR;
      if (const int error = self.OpenSpooled(open.get(), spooled, disposition)) return -error;
    } else if (turn == Spool::Turn::kBusy) {
      if (const int error = self.SpoolNew(open.get(), disposition)) return -error;
    } else {
      // The bridge's own open never waits in the filter for another program's file: it is refused at
      // once (STATUS_CANT_WAIT) and made in the spool.
      const ULONG ask = writing ? options | FILE_COMPLETE_IF_OPLOCKED : options;
      NTSTATUS status = self.Open(path, access, ask, &open->handle, disposition);
      if (status == STATUS_ACCESS_DENIED && disposition == kWriteAnew && self.Writable() && self.ReplaceOlder(path)) {
        status = self.Open(path, access, ask, &open->handle, FILE_CREATE);
      }
      // The writer handler holds a file until the kernel's release of its last open arrives, a moment
      // after its program closed it: a writing open that follows at once meets that open, and waits for
      // the release when every open of the name is closed by its program.
      if (writing && status == STATUS_SHARING_VIOLATION && self.OnlyClosedOpensOf(path) && self.AwaitRelease(path)) {
        status = self.Open(path, access, ask, &open->handle, disposition);
      }
      // The writer's turn is held a moment after the spool's passed on: the writer handler closes the
      // file before only once its release arrived. An open that writes on a file's data cannot go to the
      // spool, so it asks again meanwhile rather than be refused.
      FILE_STANDARD_INFORMATION held{};
      if (writing && status == STATUS_CANT_WAIT && NT_SUCCESS(self.StandardOf(path, &held)) &&
          WritesOnData(held, disposition)) {
        status = AskAgainWhile(status, STATUS_CANT_WAIT,
                               [&] { return self.Open(path, access, ask, &open->handle, disposition); });
      }
      if (writing && !NT_SUCCESS(status)) self.spool.EndTurn(open.get());
      if (writing && status == STATUS_CANT_WAIT) {
        if (const int error = self.SpoolNew(open.get(), disposition)) return -error;
      } else if (!NT_SUCCESS(status)) {
        if (began && began != self.volume) return -EIO;
        // A writing open that failed as the writer handler's session ended was under way: EIO, not the
        // filter's answer to a session that is going.
        if (writing && !self.Writable()) {
          self.Log("open for writing", path, status);
          return self.Current() ? -EIO : -ENODEV;
        }
        if (writing && status == STATUS_ACCESS_DENIED) return -self.FileWriteRefusal("write", path);
        if (status != STATUS_OBJECT_NAME_NOT_FOUND && status != STATUS_OBJECT_PATH_NOT_FOUND &&
            status != STATUS_OBJECT_NAME_COLLISION && status != STATUS_NO_SUCH_DEVICE) {
          self.Log("open", path, status);
        }
        return -CreationErrno(status, disposition);
      } else if (options & FILE_NON_DIRECTORY_FILE) {
        if (const int error = writing ? 0 : self.OutOfContainer(path, open->handle)) {
          ZwClose(open->handle);
          return -error;
        }
        self.Keep(path);
        if (writing && (disposition == FILE_OPEN || disposition == FILE_OPEN_IF)) {
          SizeOf(open->handle, &open->startedAt);
          open->listedId = self.ListedId(path);
        }
        open->byteChanges = ByteChangesOf(path);
        if (writing && open->byteChanges) ++*open->byteChanges;
        open->direct = direct;
        open->served = !writing && Served(open->handle);
      }
    }
    // A writing open's bytes go from the writer's buffer straight to the bridge: through the kernel's
    // cache each write would first be copied into fresh cache pages, and the kernel would ask the
    // file's security.capability attribute before every write (one more round trip through the mount).
    // The writer handler keeps the file's bytes; the volume's change report drops pages other opens hold.
    // A spooled file's bytes change without a report: the kernel keeps none of them.
    if (writing || open->spooled) fi->direct_io = 1;
    {
      std::lock_guard lock(self.filesMutex);
      self.files.insert(open.get());
    }
    fi->fh = reinterpret_cast<uint64_t>(open.release());
    ++self.opens;
    return 0;
  }

  // A file the writer packed has, until the writer's container closes, only a placeholder of its size:
  // its bytes are in the container ("$$"), and the driver reads the placeholder as zeros. A reading
  // open of such a file first has the container closed, by the volume's flush at the writer, which
  // gives each packed file the blocks that hold its bytes. Its errno when the bytes cannot be read yet:
  // EBUSY while the flush is refused (another program's file is open at the writer handler). A file
  // with a part on another cartridge keeps its placeholder and reads as the driver serves it.
  int OutOfContainer(const char* path, HANDLE handle) {
    if (!HasPlaceholder(handle) || NoContainer()) return 0;
    const NTSTATUS status = FlushVolume();
    if (NT_SUCCESS(status)) return 0;
    if (fuse_interrupted()) return EINTR;
    std::fprintf(stderr, "jovhost: read of %s%s refused: its bytes wait in the writer's packed container, which "
                 "could not be closed now (status %08X)\n", point.c_str(), path, static_cast<unsigned>(status));
    return status == STATUS_SHARING_VIOLATION || status == STATUS_ACCESS_DENIED ? EBUSY : Failure(status, 0);
  }
  // Whether the file's allocation holds a run the cartridge gives no place (zone 0xFFFFFFFF).
  static bool HasPlaceholder(HANDLE handle) {
    IO_STATUS_BLOCK io{};
    ULONG runs = 0;
    if (!NT_SUCCESS(ZwFsControlFile(handle, nullptr, nullptr, nullptr, &io, RWKFSCTL_GET_FILE_ALLOCATION, nullptr, 0,
                                    &runs, sizeof runs)) ||
        runs == 0) {
      return false;
    }
    // The count, then per run its zone, first block and block count.
    std::vector<ULONG> list(1 + 3 * size_t{runs});
    if (!NT_SUCCESS(ZwFsControlFile(handle, nullptr, nullptr, nullptr, &io, RWKFSCTL_GET_FILE_ALLOCATION, nullptr, 0,
                                    list.data(), static_cast<ULONG>(list.size() * sizeof(ULONG))))) {
      return false;
    }
    for (size_t i = 0; i < std::min(runs, list[0]); ++i) {
      if (list[1 + 3 * i] == YMFS_NO_SLOT) return true;
    }
    return false;
  }

  // A new file of the open's name in the spool, made while another file is being written; its errno
  // when it cannot be made. A name the volume holds is replaced as the open asks (the volume's file goes
  // now, as a truncation would empty it); a file with data that the open would write on without
  // truncating it waits for no one: it is refused at once (EBUSY), since its data is the volume's.
  int SpoolNew(OpenFile* open, ULONG disposition) {
    const char* path = open->path.c_str();
    {
      std::lock_guard lock(filesMutex);
      if (WriterOf(path)) {
        std::fprintf(stderr, "jovhost: write of %s%s refused: another program writes the file\n", point.c_str(), path);
        return EBUSY;
      }
    }
    FILE_STANDARD_INFORMATION standard{};
    NTSTATUS status = StandardOf(path, &standard);
    if (NT_SUCCESS(status)) {
      if (standard.Directory) return EISDIR;
      if (disposition == FILE_CREATE) return EEXIST;
      if (WritesOnData(standard, disposition)) {
        std::fprintf(stderr,
                     "jovhost: write of %s%s refused: another file is being written, and a file that holds data is "
                     "written on only when no other is (a new file would wait in the spool)\n",
                     point.c_str(), path);
        return EBUSY;
      }
      if (const int error = RemoveFromVolume(path)) return error;
    } else if (status == STATUS_OBJECT_PATH_NOT_FOUND) {
      return ENOENT;
    } else if (status != STATUS_OBJECT_NAME_NOT_FOUND) {
      return Failure(status, open->volume);
    } else if (disposition == FILE_OPEN || disposition == FILE_OVERWRITE) {
      return ENOENT;
    }
    // The volume would refuse the file at its hand-over.
    if (TooDeep(path)) {
      std::fprintf(stderr, "jovhost: write of %s%s refused: %s\n", point.c_str(), path, kTooDeep);
      return ENAMETOOLONG;
    }
    int error = 0;
    open->spooled = spool.Add(open->path, ProcessOf(open->opener), open->identity, &error);
    if (!open->spooled) return error;
    open->fd = dup(open->spooled->fd);
    if (open->fd < 0) {
      error = errno;
      spool.Released(open->spooled);
      auto hold = spool.Hold();
      spool.RemoveHeld(open->spooled);
      return error;
    }
    return 0;
  }

  // The size and kind of the volume's file of that name.
  NTSTATUS StandardOf(const char* path, FILE_STANDARD_INFORMATION* standard) {
    HANDLE handle = nullptr;
    NTSTATUS status = Open(path, FILE_READ_ATTRIBUTES, 0, &handle);
    if (!NT_SUCCESS(status)) return status;
    FILE_BASIC_INFORMATION basic{};
    status = QueryAttributes(handle, &basic, standard);
    ZwClose(handle);
    return status;
  }

  // Whether an open of that disposition would write on the existing file's data (it neither truncates
  // nor replaces it): such a file is the volume's and cannot be made anew in the spool.
  static bool WritesOnData(const FILE_STANDARD_INFORMATION& standard, ULONG disposition) {
    const bool truncates = disposition == FILE_OVERWRITE || disposition == FILE_OVERWRITE_IF || disposition == FILE_SUPERSEDE;
    return !standard.Directory && standard.EndOfFile.QuadPart > 0 && disposition != FILE_CREATE && !truncates;
  }

  // Asks again while the answer is `busy`, 100 ms apart, 5 s at most; a signal to the program ends it.
  template <typename Ask>
  static NTSTATUS AskAgainWhile(NTSTATUS status, NTSTATUS busy, Ask ask) {
    for (int attempt = 0; status == busy && attempt < 50 && !fuse_interrupted(); ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      status = ask();
    }
    return status;
  }

  // Whether `holder` is an open whose program has closed its descriptor (its release is on its way).
  bool ClosedByItsProgram(const void* holder) {
    std::lock_guard lock(filesMutex);
    const auto found = std::find(files.begin(), files.end(), holder);
    return found != files.end() && (*found)->closedByOpener;
  }

  // The process of a thread (FUSE names the thread that made a request).
  static pid_t ProcessOf(pid_t thread) {
    std::ifstream status("/proc/" + std::to_string(thread) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("Tgid:")) return static_cast<pid_t>(std::atoi(line.c_str() + 5));
    }
    return thread;
  }

  // An open of a spooled file: its errno when refused. As on the volume, one program writes a file at a
  // time: a writing open while another program writes it is refused at once (EBUSY); one while the file
  // is being handed to the writer recalls the hand-over.
  int OpenSpooled(OpenFile* open, const Spool::FilePtr& file, ULONG disposition) {
    if (open->writing) {
      if (disposition == FILE_CREATE) return EEXIST;
      const char* why = "";
      if (const int error = spool.Reopen(file, ProcessOf(open->opener), &why)) {
        if (error == EBUSY) {
          std::fprintf(stderr, "jovhost: write of %s%s refused: %s\n", point.c_str(), open->path.c_str(), why);
        }
        return error;
      }
    }
    open->spooled = file;
    open->fd = dup(file->fd);
    const bool truncates = disposition == FILE_OVERWRITE || disposition == FILE_OVERWRITE_IF || disposition == FILE_SUPERSEDE;
    if (open->fd < 0 || (open->writing && truncates && ftruncate(open->fd, 0) != 0)) {
      const int error = errno;
      if (open->fd >= 0) close(open->fd);
      if (open->writing) spool.Released(file);
      return error;
    }
    return 0;
  }

  static int OpenFileOp(const char* path, fuse_file_info* fi) {
    const int result = OpenCommon(path, fi, FILE_READ_DATA, FILE_NON_DIRECTORY_FILE);
    // A writing open may cut the file at once (O_TRUNC).
    if (result == 0 && (fi->flags & O_TRUNC)) Self().ChangedBy(fi);
    return result;
  }
  static int OpenDir(const char* path, fuse_file_info* fi) {
    return OpenCommon(path, fi, FILE_LIST_DIRECTORY, FILE_DIRECTORY_FILE);
  }
  void Close(OpenFile* open) {
    if (open->spooled) {
      close(open->fd);
      if (open->writing) spool.Released(open->spooled);
      delete open;
      return;
    }
    Prefetcher::Get().Drop(open);
    Settle(open);
    if (open->handle) {
      kernel::CallerProcess caller(open->identity);
      ZwClose(open->handle);
      // A file opened for writing and closed here (never written, or its program gone before its
      // close) may have been made or cut by its open.
      if (open->writing) Changed();
    }
    // The writer handler's file is closed: the writer's turn passes on.
    if (open->writing) spool.EndTurn(open);
    delete open;
  }

  // Removes a volume file as the current caller (its name goes at once, or at its last close); 0 or the
  // errno of the refusal.
  int RemoveFromVolume(const char* path) {
    HANDLE handle = nullptr;
    NTSTATUS status = Open(path, DELETE | FILE_READ_ATTRIBUTES, FILE_NON_DIRECTORY_FILE, &handle);
    if (NT_SUCCESS(status) && Served(handle)) {
      ZwClose(handle);
      std::fprintf(stderr, "jovhost: unlink of %s%s refused: %s\n", point.c_str(), path, kAnotherWrites);
      return EBUSY;
    }
    if (NT_SUCCESS(status)) {
      FILE_DISPOSITION_INFORMATION disposition{};
      disposition.DeleteFile = TRUE;
      status = SetInformation(handle, &disposition, sizeof disposition, FileDispositionInformation);
      ZwClose(handle);
      if (NT_SUCCESS(status)) Changed();
    }
    if (status == STATUS_CANNOT_DELETE) {
      std::fprintf(stderr, "jovhost: unlink of %s%s refused: the file is read-only (chmod u+w first)\n", point.c_str(), path);
      return EPERM;
    }
    if (!NT_SUCCESS(status)) {
      Log("unlink", path, status);
      return MountErrno(status);
    }
    return 0;
  }
  static int Release(const char*, fuse_file_info* fi) {
    auto* open = reinterpret_cast<OpenFile*>(fi->fh);
    Mount& self = Self();
    {
      std::unique_lock lock(self.bridge->releasesMutex_);
      self.bridge->releasesChanged_.wait(lock, [&] { return !self.bridge->releasesHeld_; });
    }
    const std::u16string key = PathKey(open->path);
    {
      std::lock_guard lock(self.filesMutex);
      self.files.erase(open);
      self.closing.insert(key);
    }
    self.Close(open);
    {
      std::lock_guard lock(self.filesMutex);
      --self.opens;
      self.closing.erase(self.closing.find(key));
    }
    self.released.notify_all();
    return 0;
  }

  // Whether the path names a file the volume spells otherwise (in another case) in its last name.
  bool HeldInOtherCase(const char* path) {
    std::u16string wanted;
    if (!VolumePath(path, &wanted)) return false;
    Caller caller(*this);
    HANDLE handle = nullptr;
    if (!NT_SUCCESS(Open(path, FILE_READ_ATTRIBUTES, 0, &handle))) return false;
    FILE_BASIC_INFORMATION basic{};
    FILE_STANDARD_INFORMATION standard{};
    std::u16string held;
    const NTSTATUS status = QueryAttributes(handle, &basic, &standard, nullptr, &held);
    ZwClose(handle);
    const auto last = [](std::u16string_view name) { return name.substr(name.find_last_of(u'\\') + 1); };
    return NT_SUCCESS(status) && !held.empty() && last(held) != last(wanted);
  }

  // The errno of a failed open: a name the file system refuses to create (a reserved one, say) is
  // invalid, not missing.
  static int CreationErrno(NTSTATUS status, ULONG disposition) {
    return status == STATUS_OBJECT_NAME_INVALID && disposition != FILE_OPEN ? EINVAL : MountErrno(status);
  }

  // Refuses a name the volume cannot be given (logged); 0 when it can.
  int RefuseNewName(const char* what, const char* path) const {
    int error = 0;
    const std::string problem = NewNameProblem(path, &error);
    if (!error) return 0;
    std::fprintf(stderr, "jovhost: %s of %s%s refused: %s\n", what, point.c_str(), path, problem.c_str());
    return -error;
  }

  void Log(const char* what, const char* path, NTSTATUS status) const {
    std::fprintf(stderr, "jovhost: %s of %s%s failed: status %08X\n", what, point.c_str(), path ? path : "",
                 static_cast<unsigned>(status));
  }

  // Creating a file: an open with the disposition a program's create asks.
  static int Create(const char* path, mode_t, fuse_file_info* fi) {
    if (const int refused = Self().RefuseNewName("create", path)) return refused;
    const ULONG disposition = (fi->flags & O_EXCL) ? FILE_CREATE : (fi->flags & O_TRUNC) ? FILE_OVERWRITE_IF : FILE_OPEN_IF;
    const int result = OpenCommon(path, fi, kWriteAccess, FILE_NON_DIRECTORY_FILE, disposition);
    if (result == 0) {
      Self().ChangedBy(fi);
      Self().EntryChanged(path);
    }
    return result;
  }

  // A read or a write of an open file at an offset, as the process that opened it.
  template <typename Call>
  static NTSTATUS AtOffset(fuse_file_info* fi, off_t offset, Call call) {
    auto* open = reinterpret_cast<OpenFile*>(fi->fh);
    std::lock_guard use(open->use);
    if (const NTSTATUS status = Self().Live(open); !NT_SUCCESS(status)) return status;
    kernel::CallerProcess caller(open->identity);
    LARGE_INTEGER at;
    at.QuadPart = offset;
    return call(open, &at);
  }

  // Writes bytes of the open at offset, as the opener; the caller holds open->use or is the writer
  // behind it. The file's count of changes moves once the bytes are there: a read-ahead window read
  // while they were on their way is not used after it.
  static NTSTATUS WriteAt(OpenFile* open, const char* buffer, size_t size, LONGLONG offset, ULONG_PTR* written) {
    IO_STATUS_BLOCK io{};
    LARGE_INTEGER at;
    at.QuadPart = offset;
    const NTSTATUS status =
        ZwWriteFile(open->handle, nullptr, nullptr, nullptr, &io, const_cast<char*>(buffer), static_cast<ULONG>(size), &at, nullptr);
    if (open->byteChanges) ++*open->byteChanges;
    *written = io.Information;
    const LONGLONG reached = offset + static_cast<LONGLONG>(io.Information);
    for (LONGLONG end = open->end; NT_SUCCESS(status) && end < reached && !open->end.compare_exchange_weak(end, reached);) {
    }
    return status;
  }

  // A write where the open's last one ended goes on behind the program (Accept); any other is written
  // before the answer, after those.
  static int Write(const char* path, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    Mount& self = Self();
    auto* open = reinterpret_cast<OpenFile*>(fi->fh);
    if (open->volume != self.volume) return -ENODEV;
    if (open->spooled) {
      // The machine's disk full is the program's ENOSPC.
      const ssize_t n = pwrite(open->fd, buffer, size, offset);
      if (n < 0) return -errno;
      open->changed = true;
      return static_cast<int>(n);
    }
    {
      std::lock_guard use(open->use);
      if (open->handle && offset == open->next && size > 0) {
        open->changed = true;
        if (const int error = self.Accept(open, buffer, size, offset)) return -error;
        open->next = offset + static_cast<LONGLONG>(size);
        return static_cast<int>(size);
      }
    }
    ULONG_PTR written = 0;
    int deferred = 0;
    const NTSTATUS status = AtOffset(fi, offset, [&](OpenFile* open, PLARGE_INTEGER at) {
      if ((deferred = self.Settle(open))) return STATUS_UNSUCCESSFUL;
      // A write past the file's end would leave a hole: refused at once (the filter would wait for
      // bytes before it that never come).
      if (at->QuadPart > std::max<LONGLONG>(open->startedAt, open->end)) return kOutOfOrder;
      open->changed = true;
      const NTSTATUS result = WriteAt(open, buffer, size, at->QuadPart, &written);
      open->next = NT_SUCCESS(result) ? at->QuadPart + static_cast<LONGLONG>(written) : -1;
      return result;
    });
    if (deferred) return -deferred;
    if (!NT_SUCCESS(status)) {
      // The volume's files are written in order: the writer takes a write only where the file ends
      // and refuses any other (a change in place, a hole) without changing the file.
      if (status == kOutOfOrder) {
        std::fprintf(stderr,
                     "jovhost: write of %s%s at byte %lld refused: a file on the volume takes bytes only at its "
                     "end (files on the volume are written in order, without holes or changes in place)\n",
                     self.point.c_str(), path, static_cast<long long>(offset));
        return -EOPNOTSUPP;
      }
      // A file closed by its fsync whose turn another file took meanwhile: refused (logged) at once.
      if (status == STATUS_SHARING_VIOLATION) return -EBUSY;
      self.Log("write", path, status);
      return status == STATUS_DISK_FULL ? -ENOSPC : -EIO;
    }
    return static_cast<int>(written);
  }

  // The writer handler closes the file: its close is the confirmation that the file's data and
  // metadata are on the disc (a failed close fails the handle's cleanup), and the
  // volume then shows the file at least at the size written. The caller holds open->use and runs as
  // the opener.
  NTSTATUS Commit(OpenFile* open, const char* path) {
    IO_STATUS_BLOCK io{};
    NTSTATUS status = ZwFlushBuffersFile(open->handle, &io);
    HANDLE handle;
    {
      std::lock_guard lock(filesMutex);
      handle = open->handle;
      open->handle = nullptr;
    }
    const NTSTATUS closed = ObCloseHandleReportingCleanup(handle);
    if (NT_SUCCESS(status)) status = closed;
    if (NT_SUCCESS(status)) status = Confirm(path, open->end);
    if (NT_SUCCESS(status)) KeepNumber(open->listedId, path);
    return status;
  }

  // fsync: the file closed at the writer handler and confirmed (the writer library flushes no volume
  // while a file is open; a descriptor that writes on opens it again, see Live), then the volume's
  // flush, which writes out the packed container small files wait in. EIO unless each confirms.
  // The volume's flush is left out when this fsync's own close already put the file's data and
  // metadata on the disc (FlushesAtClose): the flush would only close the volume's integrity
  // descriptor, and reopening it for the next file spends the write-once disc's overwrite budget.
  // Either flush covers every change made before it (flush_debt.h). An fsync of a file or folder
  // opened for reading (`sync <path>`) flushes the run when one is owed: the file may be one of it.
  static int Fsync(const char* path, int, fuse_file_info* fi) {
    Mount& self = Self();
    auto* open = reinterpret_cast<OpenFile*>(fi->fh);
    if (open->spooled) return open->volume != self.volume ? -EIO : self.KeepDurable(open, path);
    if (!open->writing) return self.FlushOwedRun(open, path);
    if (open->volume != self.volume) return -EIO;
    NTSTATUS status = STATUS_SUCCESS;
    int deferred;
    {
      std::lock_guard use(open->use);
      deferred = self.Settle(open);
      kernel::CallerProcess caller(open->identity);
      if (open->handle) self.Changed();
      const uint64_t mark = self.debt.Begin();
      bool flushed = false;
      if (open->handle) {
        const bool flushes = self.FlushesAtClose(open);
        status = self.Commit(open, path);
        flushed = NT_SUCCESS(status) && flushes && self.NoContainer();
      }
      if (NT_SUCCESS(status) && !flushed) status = self.FlushVolume();
      if (NT_SUCCESS(status)) self.debt.Covered(mark);
      self.SettlePlaced();
    }
    if (deferred) return -deferred;
    return NT_SUCCESS(status) ? 0 : -self.FlushRefusal(path, status);
  }

  // The entries of a folder (or a file opened for reading) are durable once the run of closes is
  // flushed: the spool's files are on the machine's disk since their close. The flush takes the
  // writer's turn first, ahead of the spool's hand-over, so that no file is open at the writer
  // handler meanwhile (neither the writer nor the driver flushes a volume with a file open for
  // writing); a program's file that keeps the turn 10 s refuses it (EBUSY).
  int FlushOwedRun(OpenFile* open, const char* path) {
    bool owed = false;
    const uint64_t mark = OwedMark(&owed);
    if (!owed) return 0;
    bool turn = false;
    for (int slice = 0; slice < 100 && !(turn = spool.AwaitTurn(open, std::chrono::milliseconds(100))); ++slice) {
      if (fuse_interrupted()) return -EINTR;
    }
    if (!turn) return -FlushRefusal(path, STATUS_SHARING_VIOLATION);
    kernel::CallerProcess caller(open->identity);
    const NTSTATUS status = FlushVolume();
    spool.EndTurn(open);
    if (!NT_SUCCESS(status)) return -FlushRefusal(path, status);
    debt.Covered(mark);
    SettlePlaced();
    return 0;
  }

  // The errno of a volume flush that failed, logged: EINTR for a program that got a signal, EBUSY when
  // another program's file stayed open at the writer handler (the writer flushes no volume meanwhile)
  // or the driver refused the flush of a volume that takes writes, EROFS for one that takes none.
  int FlushRefusal(const char* path, NTSTATUS status) {
    if (fuse_interrupted()) return EINTR;
    if (status == STATUS_SHARING_VIOLATION) {
      std::fprintf(stderr, "jovhost: fsync of %s%s refused: another program's file is being written, and the writer "
                   "flushes the volume only between files\n", point.c_str(), path);
      return EBUSY;
    }
    Log("fsync", path, status);
    if (status == STATUS_ACCESS_DENIED) return Writable() ? EBUSY : Current() ? EROFS : ENODEV;
    return EIO;
  }

  // A close of a written file's descriptor (the release comes later, without the program waiting).
  // When the program that opened the file closes it after writing, the file is committed (Commit)
  // before close() returns, so its result is the close's and the file is there for the next open.
  // As a close confirms on POSIX, its data is on the disc then (the writer handler's close writes,
  // synchronises and verifies it) while its entry in the volume's metadata waits for the run's flush
  // (CloseWritten): the writer is told to refrain from the volume's flush at this close.
  // An fsync confirms the file and every close before it.
  // Every close of a copy of the descriptor comes here: a shell's juggling before anything is
  // written and the exit (or exec) of a child that inherited it leave the file open; a copy still
  // shared after the commit writes on through a new open (Live).
  static int Flush(const char* path, fuse_file_info* fi) {
    Mount& self = Self();
    auto* open = reinterpret_cast<OpenFile*>(fi->fh);
    if (!open->writing) return 0;
    const bool opener = fuse_get_context()->pid == open->opener;
    if (open->spooled) {
      // The close makes a spooled file durable on the machine's disk, as it confirms a file on the volume.
      if (!open->changed || !opener) return 0;
      return self.KeepDurable(open, path);
    }
    std::lock_guard use(open->use);
    const int deferred = self.Settle(open);
    if (opener) open->closedByOpener = true;
    if (!open->handle || !open->changed || !opener) {
      // A file its fsync closed at the writer handler: the program's close lets the writer's turn go.
      if (!open->handle && opener) self.spool.EndTurn(open);
      return -deferred;
    }
    if (open->volume != self.volume) return -EIO;
    kernel::CallerProcess caller(open->identity);
    const NTSTATUS status = self.CloseWritten(open, path);
    self.spool.EndTurn(open);
    if (!NT_SUCCESS(status)) {
      self.Log("close", path, status);
      return deferred ? -deferred : -EIO;
    }
    return -deferred;
  }

  // Commits a written file (Commit) as the current caller. The close flushes the volume's metadata as
  // the writer's setting says, as for any program; where the unit asks for runs of closes and the
  // writer flushes at a close, the file's entry is left to the run's flush unless this close ends the
  // run. A close the writer did not say it flushes is owed to the next flush.
  NTSTATUS CloseWritten(OpenFile* open, const char* path) {
    // The close changes the file's entry; its own flush, when the writer makes one, covers it and
    // every change before it.
    const bool ends = !runs || debt.RunEndsAtNextMark();
    bool owed = false;
    debt.Begin(&owed);
    Changed();
    const uint64_t mark = debt.Begin();
    if (!ends && WriterFlushesAtClose()) SetCloseFlush(open, kRefrainFlushAtClose);
    const bool flushes = ends && FlushesAtClose(open);
    const NTSTATUS status = Commit(open, path);
    if (!NT_SUCCESS(status)) return status;
    if (flushes) {
      // Unless a packed container holds the file (looked for at the next flush asked for).
      debt.CoveredUnlessHeld(mark);
      SettlePlaced();
      return status;
    }
    // The run's flush, when this close ends the run and did not flush the volume's metadata itself.
    if (runs && ends && owed && WriterFlushesAtClose()) FlushRun();
    return status;
  }

  // A spooled file's bytes and record on the machine's disk; 0 or the errno why not (logged).
  int KeepDurable(OpenFile* open, const char* path) {
    if (spool.Keep(open->spooled, true)) return 0;
    const int error = errno ? errno : EIO;
    std::fprintf(stderr, "jovhost: sync of %s%s in the spool failed: %s\n", point.c_str(), path, std::strerror(error));
    return -error;
  }

  // Tells the writer whether to flush the volume's metadata at the close of this open (the file's own
  // control, kRefrainFlushAtClose or kForceFlushAtClose); true when it took it. A refusal leaves the
  // close to flush as the writer's setting says.
  bool SetCloseFlush(OpenFile* open, ULONG option) {
    IO_STATUS_BLOCK io{};
    return NT_SUCCESS(ZwFsControlFile(open->handle, nullptr, nullptr, nullptr, &io, RWKFSCTL_SET_FILE_CONTROL_OPTION,
                                      &option, sizeof option, nullptr, 0));
  }

  // After the writer handler closed a file: the volume shows it at least at the size written, else
  // the close did not put the bytes there.
  NTSTATUS Confirm(const char* path, LONGLONG end) {
    HANDLE handle = nullptr;
    NTSTATUS status = Open(path, FILE_READ_ATTRIBUTES, FILE_NON_DIRECTORY_FILE, &handle);
    if (!NT_SUCCESS(status)) return status;
    LONGLONG held = 0;
    status = SizeOf(handle, &held);
    ZwClose(handle);
    if (NT_SUCCESS(status) && held < end) {
      std::fprintf(stderr, "jovhost: close of %s%s: the volume holds %lld of the %lld bytes written\n", point.c_str(),
                   path, static_cast<long long>(held), static_cast<long long>(end));
      status = STATUS_FILE_CORRUPT_ERROR;
    }
    return status;
  }
  // The size of an open file as the volume (or the writer handler, for a file being written) holds it.
  static NTSTATUS SizeOf(HANDLE handle, LONGLONG* size) {
    FILE_STANDARD_INFORMATION standard{};
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = ZwQueryInformationFile(handle, &io, &standard, sizeof standard, FileStandardInformation);
    *size = standard.EndOfFile.QuadPart;
    return status;
  }

  // Whether the writer handler's close of this open will flush the volume's metadata with it, unless a
  // packed container is open on the volume ("$$" at its root: a file written while one is open waits in
  // it for the volume's flush, see NoContainer): the file has bytes (the writer postpones the flush of
  // an empty file), the writer's setting asks for the flush at a close, and the writer took the file's
  // control that makes it. The writer reads its setting once, as its session begins, and the bridge a
  // moment later: the control makes the writer's close do what the bridge counts on.
  bool FlushesAtClose(OpenFile* open) {
    return open->end > 0 && WriterFlushesAtClose() && SetCloseFlush(open, kForceFlushAtClose);
  }
  // True when the volume's root holds no "$$"; false when it does or the root cannot be opened. The
  // driver lists "$$" to the writer alone, and the filter refuses it as a whole path: it is opened by
  // its name relative to the root.
  bool NoContainer() {
    HANDLE root = nullptr;
    NTSTATUS status = OpenObject(VolumeName() + u"\\", FILE_LIST_DIRECTORY, FILE_DIRECTORY_FILE, &root);
    if (!NT_SUCCESS(status)) return false;
    std::u16string name = u"$$";
    UNICODE_STRING text = MakeUnicodeString(name);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, root, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE container = nullptr;
    status = ZwCreateFile(&container, FILE_READ_ATTRIBUTES | SYNCHRONIZE, &attributes, &io, nullptr, 0, kShareAll, FILE_OPEN,
                          FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (NT_SUCCESS(status)) ZwClose(container);
    ZwClose(root);
    return status == STATUS_OBJECT_NAME_NOT_FOUND;
  }
  // Whether the writer handler's session on the volume flushes its metadata at a file's close.
  bool WriterFlushesAtClose() {
    int flushes = sessionFlushes;
    if (flushes < 0) sessionFlushes = flushes = FlushAtCloseSetting();
    return flushes != 0;
  }
  // The setting as a session made now takes it (1 when absent or not a number, as the writer's default).
  static int FlushAtCloseSetting() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zarv Corporation\\Velarion Software\\Settings", 0,
                      KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS) {
      return 1;  // the writer's default
    }
    DWORD value = 1, type = 0, size = sizeof value;
    const bool read = RegQueryValueExW(key, u"DfltFsFlshPlcy", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) ==
                      ERROR_SUCCESS;
    RegCloseKey(key);
    return !read || type != REG_DWORD || value != 0 ? 1 : 0;
  }

  // The volume's flush at the writer handler. It waits while another program's file is open there
  // (the writer library refuses the flush meanwhile), a few seconds at most.
  // A program that got a signal meanwhile is answered at once (the flush is left to the run).
  NTSTATUS FlushVolume() {
    NTSTATUS status = FlushVolumeOnce();
    // The driver refuses its flush while a file is open for writing on the volume (the writer
    // handler closes a file a moment after the writer's turn passed on).
    const auto busy = [&] { return status == STATUS_SHARING_VIOLATION || (status == STATUS_ACCESS_DENIED && Writable()); };
    for (int wait = 0; busy() && wait < 100 && volume && !fuse_interrupted(); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      status = FlushVolumeOnce();
    }
    return status;
  }
  NTSTATUS FlushVolumeOnce() { return VolumeControl(RWKFSCTL_FLUSH_VOLUME_BUFFERS, nullptr, 0); }
  // A control request on the volume, its answer in output.
  NTSTATUS VolumeControl(ULONG code, void* output, ULONG length) {
    IO_STATUS_BLOCK io{};
    HANDLE volume = nullptr;
    NTSTATUS status = OpenObject(VolumeName(), FILE_READ_DATA, 0, &volume);
    if (!NT_SUCCESS(status)) return status;
    status = ZwFsControlFile(volume, nullptr, nullptr, nullptr, &io, code, nullptr, 0, output, length);
    ZwClose(volume);
    return status;
  }

  // A request on a path: the open file's handle, or an open of the path with that access for the
  // request alone. Runs `request` as the caller and returns its errno (0 on success).
  template <typename Request>
  static int OnFile(const char* path, fuse_file_info* fi, ACCESS_MASK access, ULONG options, const char* what,
                    Request request) {
    Mount& self = Self();
    const uint64_t began = self.volume;
    auto* open = fi ? reinterpret_cast<OpenFile*>(fi->fh) : nullptr;
    if (open && open->volume != began) return -ENODEV;
    if (const int refused = self.VolumeWriteRefusal()) return refused;
    std::unique_lock<std::mutex> use;
    if (open) {
      use = std::unique_lock(open->use);
      self.Settle(open);
      if (const NTSTATUS status = self.Live(open); !NT_SUCCESS(status)) return -MountErrno(status);
      open->changed = true;
    }
    std::optional<Caller> caller;
    std::optional<kernel::CallerProcess> opener;
    std::unique_lock held(self.filesMutex, std::defer_lock);
    if (!open) held.lock();
    HANDLE handle = open ? open->handle : self.WriterOf(path);
    const bool own = !handle;
    if (own && held.owns_lock()) held.unlock();
    NTSTATUS status = STATUS_SUCCESS;
    if (open) {
      opener.emplace(open->identity);
    } else {
      caller.emplace(self);
      // Attributes and times are set by the file system through an open for them alone (as a Windows
      // program sets them): an open for writing would go to the writer handler, which takes only the
      // file written last, and could not clear the read-only attribute that refuses it.
      const bool attributes =
          own && (options & kFileOrDirectory) &&
          NT_SUCCESS(self.Open(path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0, &handle));
      if (own && !attributes) {
        handle = nullptr;
        status = self.Open(path, access, options & ~kFileOrDirectory, &handle);
        if (status == STATUS_ACCESS_DENIED && (access & FILE_WRITE_DATA)) return -self.FileWriteRefusal(what, path);
      }
    }
    // A file another program writes is the writer handler's, through that program's open: an open of
    // it that is not a writing one of the mount's meets the filter's file, which takes no change. Refused
    // at once, as a second writer is.
    const bool elsewhere = NT_SUCCESS(status) && !(open ? open->writing : !own) && Served(handle);
    if (NT_SUCCESS(status) && !elsewhere) status = request(handle);
    if (own && handle) ZwClose(handle);
    if (elsewhere) {
      std::fprintf(stderr, "jovhost: %s of %s%s refused: %s\n", what, self.point.c_str(), path, kAnotherWrites);
      return -EBUSY;
    }
    if (NT_SUCCESS(status)) self.Changed();
    if (status == STATUS_CANNOT_DELETE) {
      // As Windows keeps it, a read-only file is not removed.
      std::fprintf(stderr, "jovhost: %s of %s%s refused: the file is read-only (chmod u+w first)\n", what,
                   self.point.c_str(), path);
      return -EPERM;
    }
    if (!NT_SUCCESS(status)) {
      if (status != STATUS_OBJECT_NAME_NOT_FOUND && status != STATUS_OBJECT_PATH_NOT_FOUND) self.Log(what, path, status);
      return -self.Failure(status, began);
    }
    return 0;
  }

  static NTSTATUS SetInformation(HANDLE handle, const void* record, ULONG length, FILE_INFORMATION_CLASS cls) {
    IO_STATUS_BLOCK io{};
    return ZwSetInformationFile(handle, &io, const_cast<void*>(record), length, cls);
  }

  // A change of a spooled file (`fi` its open, else the one of that name) made in the spool; no value
  // for a file of the volume.
  static std::optional<int> SpooledChange(const char* path, fuse_file_info* fi, bool bytes,
                                          const std::function<int(Spool::File&, int fd)>& change) {
    Mount& self = Self();
    auto* open = fi ? reinterpret_cast<OpenFile*>(fi->fh) : nullptr;
    if (open ? !open->spooled : self.spool.Empty()) return std::nullopt;
    if (const int refused = self.VolumeWriteRefusal()) return refused;
    const auto result = self.spool.Change(open ? open->spooled : nullptr, path, bytes, [&](Spool::File& file) {
      return change(file, open ? open->fd : file.fd);
    });
    if (result) return -*result;
    return std::nullopt;
  }

  // A cut of a file to `size`. The writer keeps the bytes a file held when it was opened as they are
  // and takes one cut per open, within what the open wrote; a cut it refuses would fail the file's
  // close, so such a cut is refused here (EOPNOTSUPP) before the writer sees it. A file that held data
  // and is cut to 0 is written anew (opened again with truncation); a cut to the file's size changes
  // nothing. A spooled file is cut in the spool, as a local file is.
  static int Truncate(const char* path, off_t size, fuse_file_info* fi) {
    if (const auto spooled = SpooledChange(path, fi, true, [&](Spool::File&, int fd) {
          return ftruncate(fd, size) == 0 ? 0 : errno;
        })) {
      return *spooled;
    }
    Mount& self = Self();
    if (std::atomic<uint64_t>* changes = ByteChangesOf(path)) ++*changes;
    auto* open = fi ? reinterpret_cast<OpenFile*>(fi->fh) : nullptr;
    if (open && !open->writing) open = nullptr;
    // What the file's writing open did, its writes behind the program done: this descriptor's, or
    // another one's on the path. An open whose close committed the file writes on through a new open
    // of it (Live), which has written nothing.
    bool wrote = false, cut = false, other = false;
    {
      std::lock_guard lock(self.filesMutex);
      for (OpenFile* each : self.files) {
        if (each == open || (!open && each->writing && each->handle && each->path == path)) {
          self.Settle(each);
          wrote = each->handle && each->end > 0;
          cut = each->cut;
          other = each != open;
        }
      }
    }
    LONGLONG held = 0;
    const char* why = nullptr;
    bool anew = false;
    int result = OnFile(path, fi, kWriteAccess, FILE_NON_DIRECTORY_FILE, "truncate", [&](HANDLE handle) {
      NTSTATUS status = SizeOf(handle, &held);
      if (!NT_SUCCESS(status) || size == held) return status;
      if (!wrote && held > 0 && (size != 0 || other)) {
        why = "the cartridge keeps the bytes a file held when it was opened (a file is cut only within what its "
              "open wrote, or written anew from 0)";
      } else if (cut && size < held) {
        why = "the file was cut once through this open (the cartridge takes one cut per open)";
      } else if (!wrote && held > 0) {
        anew = true;
        return open ? self.WriteAnew(open) : STATUS_SUCCESS;  // a path's own open: after its close
      } else {
        FILE_END_OF_FILE_INFORMATION end{};
        end.EndOfFile.QuadPart = size;
        return SetInformation(handle, &end, sizeof end, FileEndOfFileInformation);
      }
      return STATUS_SUCCESS;
    });
    if (result == 0 && why) {
      std::fprintf(stderr, "jovhost: truncate of %s%s to %lld bytes refused: %s\n", self.point.c_str(), path,
                   static_cast<long long>(size), why);
      return -EOPNOTSUPP;
    }
    if (result == 0 && anew && !open) {
      Caller caller(self);
      HANDLE handle = nullptr;
      const NTSTATUS status = self.Open(path, kWriteAccess, FILE_NON_DIRECTORY_FILE, &handle, kWriteAnew);
      if (status == STATUS_ACCESS_DENIED) return -self.FileWriteRefusal("truncate", path);
      if (!NT_SUCCESS(status)) {
        self.Log("truncate", path, status);
        return -MountErrno(status);
      }
      ZwClose(handle);
    }
    if (result == 0) {
      // The file's writing opens expect no more than the cut left.
      std::lock_guard lock(self.filesMutex);
      for (OpenFile* each : self.files) {
        if (each->writing && each->path == path) {
          each->end = std::min<LONGLONG>(each->end, size);
          each->startedAt = std::min<LONGLONG>(each->startedAt, size);
          each->next = -1;
          each->cut = each->cut || (size < held && !anew);
        }
      }
    }
    return result;
  }

  static int Utimens(const char* path, const timespec times[2], fuse_file_info* fi) {
    Mount& self = Self();
    // The driver changes none of the root's information: the mount keeps the root's times itself.
    if (std::strcmp(path, "/") == 0) {
      if (const int refused = self.VolumeWriteRefusal()) return refused;
      self.SetRootTimes(times);
      return 0;
    }
    if (const auto spooled = SpooledChange(path, fi, false, [&](Spool::File&, int fd) {
          return futimens(fd, times) == 0 ? 0 : errno;
        })) {
      return *spooled;
    }
    const int result = OnFile(path, fi, kWriteAccess, FILE_NON_DIRECTORY_FILE | kFileOrDirectory, "utimens", [&](HANDLE handle) {
      FILE_BASIC_INFORMATION basic{};
      basic.LastAccessTime.QuadPart = FileTime(times[0]);
      basic.LastWriteTime.QuadPart = FileTime(times[1]);
      return SetInformation(handle, &basic, sizeof basic, FileBasicInformation);
    });
    if (result == 0) self.ForgetFolder(path);
    // A folder given its times shows them from now on, not those its entries' changes left.
    if (result == 0 && self.anyFolderTimes) {
      std::lock_guard lock(self.folderTimesMutex);
      self.folderTimes.erase(FolderKey(path));
    }
    return result;
  }

  // The owner's write bit is the file's read-only attribute; the other bits have no place on the disc.
  static int Chmod(const char* path, mode_t mode, fuse_file_info* fi) {
    if (const auto spooled = SpooledChange(path, fi, false, [&](Spool::File& file, int) {
          file.readOnly = !(mode & 0200);
          return 0;
        })) {
      return *spooled;
    }
    const int result = OnFile(path, fi, kWriteAccess, FILE_NON_DIRECTORY_FILE | kFileOrDirectory, "chmod", [&](HANDLE handle) {
      FILE_BASIC_INFORMATION basic{};
      IO_STATUS_BLOCK io{};
      NTSTATUS status = ZwQueryInformationFile(handle, &io, &basic, sizeof basic, FileBasicInformation);
      if (!NT_SUCCESS(status)) return status;
      const ULONG before = basic.FileAttributes;
      ULONG attributes = (mode & 0200) ? before & ~FILE_ATTRIBUTE_READONLY : before | FILE_ATTRIBUTE_READONLY;
      if (attributes == before) return STATUS_SUCCESS;
      if (!attributes) attributes = FILE_ATTRIBUTE_NORMAL;
      FILE_BASIC_INFORMATION change{};
      change.FileAttributes = attributes;
      return SetInformation(handle, &change, sizeof change, FileBasicInformation);
    });
    Self().ForgetFolder(path);
    return result;
  }

  // Files belong to the machine's owner and group: only they may be asked for.
  static int Chown(const char*, uid_t uid, gid_t gid, fuse_file_info*) {
    Mount& self = Self();
    if (const int refused = self.VolumeWriteRefusal()) return refused;
    const bool same = (uid == static_cast<uid_t>(-1) || uid == self.owner) && (gid == static_cast<gid_t>(-1) || gid == self.group);
    return same ? 0 : -EPERM;
  }

  static int Mkdir(const char* path, mode_t) {
    Mount& self = Self();
    if (const int refused = self.VolumeWriteRefusal()) return refused;
    if (const int refused = self.RefuseNewName("mkdir", path)) return refused;
    if (self.spool.Find(path)) return -EEXIST;
    Caller caller(self);
    HANDLE handle = nullptr;
    const NTSTATUS status = self.Open(path, FILE_LIST_DIRECTORY, FILE_DIRECTORY_FILE, &handle, FILE_CREATE);
    if (status == STATUS_ACCESS_DENIED && TooDeep(path)) {
      // The driver refuses a folder deeper than the volume allows as it refuses access; for Linux
      // programs the path is too long.
      std::fprintf(stderr, "jovhost: mkdir of %s%s refused: %s (status %08X)\n", self.point.c_str(), path, kTooDeep,
                   static_cast<unsigned>(status));
      return -ENAMETOOLONG;
    }
    if (!NT_SUCCESS(status)) {
      if (status != STATUS_OBJECT_NAME_COLLISION) self.Log("mkdir", path, status);
      return -CreationErrno(status, FILE_CREATE);
    }
    ZwClose(handle);
    self.Changed();
    self.EntryChanged(path);
    return 0;
  }

  // Removing a name: an open for deletion alone (the file system removes it, as for a Windows
  // program's delete) and the delete disposition, closed at once.
  static int Remove(const char* path, ULONG options, const char* what) {
    const ACCESS_MASK access = DELETE | FILE_READ_ATTRIBUTES;
    return OnFile(path, nullptr, access, options, what, [](HANDLE handle) {
      FILE_DISPOSITION_INFORMATION disposition{};
      disposition.DeleteFile = TRUE;
      return SetInformation(handle, &disposition, sizeof disposition, FileDispositionInformation);
    });
  }
  static int Unlink(const char* path) {
    Mount& self = Self();
    if (!self.spool.Empty()) {
      if (const int refused = self.VolumeWriteRefusal()) return refused;
      auto hold = self.spool.Hold();
      if (Spool::FilePtr file = self.spool.FindHeld(path)) {
        self.spool.RemoveHeld(file);
        hold.unlock();
        self.EntryChanged(path);
        return 0;
      }
    }
    self.LetGo(path);
    const int result = self.AgainWhileHeld(path, [path] { return Remove(path, FILE_NON_DIRECTORY_FILE, "unlink"); });
    if (result == 0) self.EntryChanged(path);
    return result;
  }

  // Runs `request` on the file `path` names, and while the volume refuses it (EACCES) on a file no
  // program writes any more, asks again, 100 ms apart, for 5 s (a signal to the program ends it): the
  // writer handler closes a file only once it has written it.
  template <typename Request>
  int AgainWhileHeld(const char* path, Request request) {
    int result = request();
    if (result != -EACCES) return result;
    {
      std::lock_guard lock(filesMutex);
      for (const OpenFile* open : files) {
        if (open->writing && open->path == path && !open->closedByOpener) return result;
      }
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (result == -EACCES && std::chrono::steady_clock::now() < until && !fuse_interrupted()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      result = request();
    }
    return result;
  }
  static int Rmdir(const char* path) {
    Mount& self = Self();
    if (self.spool.AnyBelow(path)) return -ENOTEMPTY;
    const int result = Remove(path, FILE_DIRECTORY_FILE, "rmdir");
    if (result == 0) {
      self.FolderMoved(path, nullptr);
      self.EntryChanged(path);
    }
    return result;
  }

  static int Rename(const char* from, const char* to, unsigned int flags) {
    if (flags & RENAME_EXCHANGE) return -EINVAL;
    Mount& self = Self();
    if (const int refused = self.VolumeWriteRefusal()) return refused;
    if (const int refused = self.RefuseNewName("rename", to)) return refused;
    std::u16string target;
    if (!self.FullName(to, &target)) return -EINVAL;
    if (!self.spool.Empty()) {
      // A spooled file is renamed in the spool, replacing the volume's file of the new name; a spooled
      // file of the new name is replaced by the volume's file.
      auto hold = self.spool.Hold();
      if (Spool::FilePtr file = self.spool.FindHeld(from)) {
        if (self.spool.FindHeld(to) == file) return 0;
        if (self.spool.FindHeld(to) && (flags & RENAME_NOREPLACE)) return -EEXIST;
        if (!self.spool.FindHeld(to)) {
          Caller caller(self);
          HANDLE handle = nullptr;
          const NTSTATUS found = self.Open(to, FILE_READ_ATTRIBUTES, 0, &handle);
          if (NT_SUCCESS(found)) {
            FILE_BASIC_INFORMATION basic{};
            FILE_STANDARD_INFORMATION standard{};
            const NTSTATUS queried = QueryAttributes(handle, &basic, &standard);
            ZwClose(handle);
            if (!NT_SUCCESS(queried)) return -self.Failure(queried, 0);
            if (standard.Directory) return -EISDIR;
            if (flags & RENAME_NOREPLACE) return -EEXIST;
            if (const int error = self.RemoveFromVolume(to)) return -error;
          } else if (found == STATUS_OBJECT_PATH_NOT_FOUND) {
            return -ENOENT;
          } else if (found != STATUS_OBJECT_NAME_NOT_FOUND) {
            return -self.Failure(found, 0);
          }
        }
        self.spool.RenameHeld(file, to);
        hold.unlock();
        self.EntryChanged(from);
        self.EntryChanged(to);
        return 0;
      }
      if (Spool::FilePtr replaced = self.spool.FindHeld(to)) {
        if (flags & RENAME_NOREPLACE) return -EEXIST;
        self.spool.RemoveHeld(replaced);
      }
    }
    self.LetGo(from);
    self.LetGo(to);
    bool written;
    {
      std::lock_guard lock(self.filesMutex);
      written = self.WriterOf(from) != nullptr;
    }
    const bool replace = !(flags & RENAME_NOREPLACE);
    const auto rename = [&] { return OnFile(from, nullptr, DELETE | FILE_READ_ATTRIBUTES, 0, "rename", [&](HANDLE handle) {
      NTSTATUS status = SetName(handle, target, replace);
      // The file the name leaves is refused while it is open: the writer handler closes a file only once
      // it has written it. The name is asked for again meanwhile, 5 s at most; a signal to the program
      // ends it.
      if (status == STATUS_ACCESS_DENIED && replace && !written) {
        // A file another program writes does not let go of its name until that program is done.
        if (!self.OpenedHere(PathKey(to)) && self.BeingWritten(to)) {
          std::fprintf(stderr, "jovhost: rename of %s%s to %s refused: another program writes the file of the new name\n",
                       self.point.c_str(), from, to);
          return STATUS_SHARING_VIOLATION;
        }
        const auto ask = [&] { return SetName(handle, target, replace); };
        status = AskAgainWhile(ask(), STATUS_ACCESS_DENIED, ask);
      }
      return status;
    }); };
    const int renamed = written ? rename() : self.AgainWhileHeld(from, rename);
    if (renamed == 0) {
      // The spooled files of a folder go with it, and the times the mount keeps of its folders.
      if (!self.spool.Empty()) self.spool.RenameBelow(from, to);
      self.FolderMoved(from, to);
      self.EntryChanged(from);
      self.EntryChanged(to);
    }
    return renamed;
  }

  // Whether the name is open through the mount and every open of it was closed by its program (their
  // releases are on their way).
  bool OnlyClosedOpensOf(const std::string& path) {
    const std::u16string key = PathKey(path);
    std::lock_guard lock(filesMutex);
    bool any = closing.count(key) != 0;
    for (const OpenFile* open : files) {
      if (PathKey(open->path) != key) continue;
      if (!open->closedByOpener) return false;
      any = true;
    }
    return any;
  }

  // Lets a rename or removal of a name reach a file its program has just closed. The request holds the
  // name (libfuse locks it), so the kernel's release of the name's opens waits behind it: an open its
  // program closed without writing through it, which still holds the writer handler's file (a close
  // after writes committed it already), is closed here as its release would close it; a copy of the
  // descriptor that writes later opens the file again (Live). A release already under way is waited
  // for, 2 s at most. Only opens of this very name are taken: the lock keeps their releases away.
  void LetGo(const std::string& path) {
    std::vector<OpenFile*> unwritten;
    {
      std::lock_guard lock(filesMutex);
      for (OpenFile* open : files) {
        if (open->writing && open->closedByOpener && !open->changed && open->handle && open->path == path) {
          unwritten.push_back(open);
        }
      }
    }
    for (OpenFile* open : unwritten) {
      std::lock_guard use(open->use);
      HANDLE handle;
      {
        std::lock_guard lock(filesMutex);
        handle = std::exchange(open->handle, nullptr);
      }
      if (!handle) continue;
      kernel::CallerProcess caller(open->identity);
      ZwClose(handle);
      spool.EndTurn(open);
    }
    const std::u16string key = PathKey(path);
    std::unique_lock lock(filesMutex);
    released.wait_for(lock, std::chrono::seconds(2), [&] { return !closing.count(key); });
  }

  // Waits until the kernel has released every open of that name through the mount (2 s at most; a
  // release ends it); false when none was open or one still is.
  bool AwaitRelease(const std::string& path) {
    const std::u16string key = PathKey(path);
    std::unique_lock lock(filesMutex);
    return OpenedHereHeld(key) && released.wait_for(lock, std::chrono::seconds(2), [&] { return !OpenedHereHeld(key); });
  }
  // Whether the mount holds an open of the name of that key, or closes one now; OpenedHereHeld with
  // filesMutex held.
  bool OpenedHere(const std::u16string& key) {
    std::lock_guard lock(filesMutex);
    return OpenedHereHeld(key);
  }
  bool OpenedHereHeld(const std::u16string& key) const {
    return closing.count(key) ||
           std::any_of(files.begin(), files.end(), [&](const OpenFile* open) { return PathKey(open->path) == key; });
  }

  // Gives the open file the volume's object name `target`, replacing a file of that name when asked.
  static NTSTATUS SetName(HANDLE handle, const std::u16string& target, bool replace) {
    std::vector<uint8_t> record(sizeof(FILE_RENAME_INFORMATION) + target.size() * sizeof(WCHAR));
    auto* rename = reinterpret_cast<FILE_RENAME_INFORMATION*>(record.data());
    rename->ReplaceIfExists = replace ? TRUE : FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<ULONG>(target.size() * sizeof(WCHAR));
    std::memcpy(rename->FileName, target.data(), rename->FileNameLength);
    return SetInformation(handle, record.data(), static_cast<ULONG>(record.size()), FileRenameInformation);
  }

  // The hand-over of spooled files to the writer (fuse_spool.h): one at a time, whenever the writer's
  // turn is free and no program writes the file any more, until the mount goes.
  void HandOver() {
    for (Spool::FilePtr file; (file = spool.NextToHand());) {
      if (!HandOverFile(file)) spool.Later(file);
    }
  }

  // Writes a spooled file onto the volume under its hand-over name, as the program that made it, and
  // gives it its name and attributes; false when the writer handler cannot take it now (no session,
  // another program's file). A failure is logged, and the file waits in the spool for the volume to be
  // served again.
  bool HandOverFile(const Spool::FilePtr& file) {
    if (!Writable()) {
      spool.Pause(std::chrono::seconds(1));
      return false;
    }
    kernel::ProcessIdentity identity;
    if (file->identity) {
      identity = *file->identity;
    } else {
      kernel::LinuxProcessIdentity(static_cast<ULONG>(getpid()), true, &identity);
    }
    kernel::CallerProcess caller(identity);
    std::string temp;
    {
      auto hold = spool.Hold();
      temp = file->handOverPath;
    }
    const auto fail = [&](const char* what, NTSTATUS status) {
      std::fprintf(stderr, "jovhost: %s: the spooled file %s could not be written onto the volume (%s: status %08X); "
                   "it stays in the spool (its bytes in %s)\n", point.c_str(), file->path.c_str(), what,
                   static_cast<unsigned>(status), (MachineRoot() / "spool" / unit / (std::to_string(file->id) + ".data")).c_str());
      spool.Place(file, [](const Spool::File&) { return false; });
      return true;
    };
    // What a hand-over cut short by a stop or the host's end left goes first.
    HANDLE left = nullptr;
    const bool leftOver = NT_SUCCESS(Open(temp.c_str(), FILE_READ_ATTRIBUTES, 0, &left));
    if (leftOver) {
      ZwClose(left);
      RemoveFromVolume(temp.c_str());
    }
    if (file->placed && !leftOver) {
      // The file took its name before the host ended, and no hand-over name is left: the volume holds it
      // under its name (a later file of that name, maybe), or the flush that would have kept it never
      // came: it is written again only when the name is free.
      HANDLE named = nullptr;
      if (NT_SUCCESS(Open(file->path.c_str(), FILE_READ_ATTRIBUTES, 0, &named))) {
        ZwClose(named);
        spool.Place(file, [](const Spool::File&) { return true; });
        return true;
      }
    }
    OpenFile written{nullptr, identity, true, temp};
    NTSTATUS status = Open(temp.c_str(), kWriteAccess, FILE_NON_DIRECTORY_FILE | FILE_COMPLETE_IF_OPLOCKED,
                           &written.handle, FILE_CREATE);
    if (status == STATUS_CANT_WAIT) {
      spool.Pause(std::chrono::seconds(1));
      return false;
    }
    if (!NT_SUCCESS(status)) return fail("create", status);
    std::vector<char> bytes(1 << 20);
    for (off_t at = 0; NT_SUCCESS(status) && !file->recalled;) {
      const ssize_t n = pread(file->fd, bytes.data(), bytes.size(), at);
      if (n <= 0) {
        if (n < 0) status = STATUS_UNEXPECTED_IO_ERROR;
        break;
      }
      ULONG_PTR done = 0;
      status = WriteAt(&written, bytes.data(), static_cast<size_t>(n), at, &done);
      at += n;
    }
    if (file->recalled) {
      // A program writes on the file: this hand-over is dropped, the next one writes it whole.
      ObCloseHandleReportingCleanup(written.handle);
      RemoveFromVolume(temp.c_str());
      spool.Later(file);
      return true;
    }
    if (NT_SUCCESS(status)) {
      status = CloseWritten(&written, temp.c_str());
    } else {
      ObCloseHandleReportingCleanup(written.handle);
    }
    if (!NT_SUCCESS(status)) {
      RemoveFromVolume(temp.c_str());
      return fail("write", status);
    }
    // The file keeps the inode number it had in the spool.
    if (const ULONG64 id = ListedId(temp.c_str())) {
      std::lock_guard lock(handedOverMutex);
      handedOver[id] = kSpooledInodes | file->id;
    }
    std::string path;
    // The file keeps its bytes in the spool's folder until a flush covers its name.
    uint64_t settleAt = 0;
    spool.Place(file, [&](const Spool::File& f) {
      path = f.path;
      if (f.removed || f.recalled) {
        RemoveFromVolume(f.handOverPath.c_str());
        return f.removed;
      }
      status = PlaceHandedOver(f);
      // The name given, or the attributes of a file named already: either is a change.
      Changed();
      settleAt = debt.Begin();
      if (!NT_SUCCESS(status)) {
        std::fprintf(stderr, "jovhost: %s: the spooled file %s was written onto the volume, but could not take its "
                     "name (status %08X): it is there as %s\n", point.c_str(), f.path.c_str(),
                     static_cast<unsigned>(status), f.handOverPath.c_str());
      }
      return true;
    }, &settleAt);
    SettlePlaced();
    // The kernel's attributes of the name were the spool's.
    fuse_invalidate_path(fuse, path.c_str());
    return true;
  }

  // Gives a file handed over from the spool its name and its times and attributes, as the current caller.
  NTSTATUS PlaceHandedOver(const Spool::File& file) {
    std::u16string target;
    if (!FullName(file.path.c_str(), &target)) return STATUS_OBJECT_NAME_INVALID;
    HANDLE handle = nullptr;
    NTSTATUS status = Open(file.handOverPath.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                           FILE_NON_DIRECTORY_FILE, &handle);
    if (!NT_SUCCESS(status)) return status;
    status = SetName(handle, target, true);
    if (status == STATUS_ACCESS_DENIED && AwaitRelease(file.path)) status = SetName(handle, target, true);
    struct stat own {};
    if (NT_SUCCESS(status) && fstat(file.fd, &own) == 0) {
      FILE_BASIC_INFORMATION basic{};
      basic.LastAccessTime.QuadPart = FileTime(own.st_atim);
      basic.LastWriteTime.QuadPart = FileTime(own.st_mtim);
      if (file.readOnly) basic.FileAttributes = FILE_ATTRIBUTE_READONLY;
      status = SetInformation(handle, &basic, sizeof basic, FileBasicInformation);
    }
    ZwClose(handle);
    return status;
  }

  // The volumes hold no symbolic links written from here.
  static int Symlink(const char*, const char*) {
    const int refused = Self().VolumeWriteRefusal();
    return refused ? refused : -EPERM;
  }

  static int Read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    Mount& self = Self();
    const uint64_t began = reinterpret_cast<OpenFile*>(fi->fh)->volume;
    if (began != self.volume) return -ENODEV;
    if (const auto* file = reinterpret_cast<OpenFile*>(fi->fh); file->spooled) {
      const ssize_t n = pread(file->fd, buffer, size, offset);
      return n < 0 ? -errno : static_cast<int>(n);
    } else if (!file->writing) {
      // Another open reads what a program's writes put there, those behind it included.
      std::lock_guard lock(self.filesMutex);
      self.WriterOf(path);
    }
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = AtOffset(fi, offset, [&](OpenFile* open, PLARGE_INTEGER at) {
      self.Settle(open);  // a writing open reads what its writes behind the program put there
      // What the read-ahead windows hold of the read; the rest (all of it when they hold nothing) from
      // the driver.
      size_t got = 0;
      if (open->served) self.FileOfItsOwn(open);
      // A file being written is read as it grows, without windows read ahead.
      if (!open->writing && !open->served && open->byteChanges) {
        bool ended = false;
        got = FromReadAhead(open, buffer, size, offset, &ended);
        if (ended || got == size) {
          io.Information = got;
          return got ? STATUS_SUCCESS : STATUS_END_OF_FILE;
        }
      }
      char* const into = buffer + got;
      const size_t wanted = size - got;
      const LONGLONG from = offset + static_cast<LONGLONG>(got);
      // A read past the driver's cache that is not in whole sectors goes through a buffer that is; a
      // writing open's reads (past the kernel's cache) come at any offset the program asks, and a
      // large one in pieces cut at the program's pages.
      const LONGLONG start = from / kSector * kSector;
      const LONGLONG end = (from + static_cast<LONGLONG>(wanted) + kSector - 1) / kSector * kSector;
      NTSTATUS read;
      if (!open->direct || (start == from && end == from + static_cast<LONGLONG>(wanted))) {
        at->QuadPart = from;
        read = ZwReadFile(open->handle, nullptr, nullptr, nullptr, &io, into, static_cast<ULONG>(wanted), at, nullptr);
      } else {
        at->QuadPart = start;
        std::vector<char> whole(static_cast<size_t>(end - start));
        read = ZwReadFile(open->handle, nullptr, nullptr, nullptr, &io, whole.data(), static_cast<ULONG>(whole.size()),
                          at, nullptr);
        const auto skip = static_cast<ULONG_PTR>(from - start);
        io.Information = io.Information > skip ? std::min<ULONG_PTR>(io.Information - skip, wanted) : 0;
        std::memcpy(into, whole.data() + skip, io.Information);
      }
      io.Information += got;
      return read;
    });
    // A read that reaches the end of the file may still carry the bytes before it.
    if (status == STATUS_END_OF_FILE) return static_cast<int>(std::min<ULONG_PTR>(io.Information, size));
    if (!NT_SUCCESS(status)) {
      const auto* open = reinterpret_cast<OpenFile*>(fi->fh);
      self.Log("read", open->path.c_str(), status);
      return -self.Failure(status, began);
    }
    return static_cast<int>(std::min<ULONG_PTR>(io.Information, size));
  }

  // A reading open of a file being written reads through the writer's file at the writer handler. Once
  // the writer has closed it, each read there opens the file at the writer handler for itself, and the
  // writer handler, which takes one file at a time, refuses the writer's next file meanwhile: the open
  // takes the volume's file instead (a packed file's once its bytes left the container). The caller
  // holds open->use and runs as the opener.
  void FileOfItsOwn(OpenFile* open) {
    HANDLE handle = nullptr;
    const ULONG options = FILE_NON_DIRECTORY_FILE | (open->direct ? FILE_NO_INTERMEDIATE_BUFFERING : 0);
    if (!NT_SUCCESS(Open(open->path.c_str(), FILE_READ_DATA, options, &handle))) return;
    if (Served(handle) || HasPlaceholder(handle)) {
      ZwClose(handle);
      return;
    }
    HANDLE served;
    {
      std::lock_guard lock(filesMutex);
      served = std::exchange(open->handle, handle);
    }
    open->served = false;
    ZwClose(served);
  }

  // What a reading open's read-ahead windows hold of a read, copied to `buffer`: the bytes of the
  // windows aimed at them, in any order (a read under way is waited for), or of a new window read here
  // when the read goes on where the last one ended; the count of bytes copied, *ended when the file
  // ends within the read. Each window a read takes keeps the reads of the two windows after it with
  // the prefetcher.
  static size_t FromReadAhead(OpenFile* open, char* buffer, size_t size, off_t offset, bool* ended) {
    OpenFile::ReadAhead& ahead = open->ahead;
    const uint64_t changes = open->byteChanges->load();
    const bool sequential = offset == ahead.next && offset % kSector == 0;
    ahead.next = offset + static_cast<LONGLONG>(size);
    size_t got = 0;
    while (got < size) {
      const LONGLONG at = offset + static_cast<LONGLONG>(got);
      Window* window = Covering(ahead, at, changes);
      if (window) {
        Prefetcher::Get().Settle(open, window);
      } else {
        if (got || !sequential) break;
        window = Spare(ahead, at, changes);
        if (!window) break;
        window->Aim(at, std::max(size, kFirstWindow), changes);
        window->Read(open->handle, open->identity);
      }
      if (!NT_SUCCESS(window->status)) break;  // the driver's own read says why
      // The window ends short of the bytes asked only at the file's end.
      const LONGLONG end = window->start + static_cast<LONGLONG>(window->length);
      const size_t n = at < end ? std::min(size - got, static_cast<size_t>(end - at)) : 0;
      std::memcpy(buffer + got, window->bytes.get() + (at - window->start), n);
      got += n;
      if (window->atEnd && at + static_cast<LONGLONG>(n) >= end) {
        *ended = true;
        break;
      }
      ReadOn(open, *window, changes);
    }
    return got;
  }

  // The window aimed at `offset` of the file as it is now, read or not; null when none is.
  static Window* Covering(OpenFile::ReadAhead& ahead, LONGLONG offset, uint64_t changes) {
    for (Window& w : ahead.windows) {
      if (w.Covers(offset, changes)) return &w;
    }
    return nullptr;
  }

  // A window no read is under way in, for a read: an unused one or one of an older state of the file,
  // else the one furthest behind `behind` (the one just before stays for requests that come late),
  // else (a reader gone back) any. Null when every window is being read.
  static Window* Spare(OpenFile::ReadAhead& ahead, LONGLONG behind, uint64_t changes, bool any = true) {
    Prefetcher& prefetcher = Prefetcher::Get();
    Window* spare = nullptr;
    Window* other = nullptr;
    for (Window& w : ahead.windows) {
      if (prefetcher.Busy(w)) continue;
      if (!w.capacity || w.changes != changes) return &w;
      if (w.start < behind && (!spare || w.start < spare->start)) spare = &w;
      if (any) other = &w;
    }
    return spare ? spare : other;
  }

  // Keeps the reads of the two windows after `window` (read) queued or done: each begins where the one
  // before ends and is twice as large, up to the largest.
  static void ReadOn(OpenFile* open, const Window& window, uint64_t changes) {
    Prefetcher& prefetcher = Prefetcher::Get();
    LONGLONG from = window.start + static_cast<LONGLONG>(window.capacity);
    size_t size = window.capacity;
    for (int k = 0; k < 2; ++k) {
      Window* next = Covering(open->ahead, from, changes);
      if (!next) {
        next = Spare(open->ahead, window.start, changes, false);
        if (!next) return;
        next->Aim(from, std::min(size * 2, kLargestWindow), changes);
        prefetcher.Queue(open, next);
      } else if (!prefetcher.Busy(*next) && (next->atEnd || !NT_SUCCESS(next->status))) {
        return;
      }
      from = next->start + static_cast<LONGLONG>(next->capacity);
      size = next->capacity;
    }
  }

  // A directory's listing as the kernel takes it, request by request: each entry's place is its index
  // (".", "..", then the volume's entries), and a request that goes on where the last one stopped
  // goes on from the batch the driver gave last.
  struct Listing {
    std::vector<uint64_t> words = std::vector<uint64_t>(8192);  // 64 KiB, aligned for the records
    size_t at = 0;            // the next record in the batch
    bool batch = false;       // records are waiting at `at`
    bool ended = false;       // the driver has no more
    bool started = false;     // the driver's listing has begun
    off_t next = 0;           // the place of the next entry
    // The spooled files of the folder, listed after the volume's entries (taken when those end).
    std::optional<std::vector<std::pair<std::string, Spool::FilePtr>>> spooled;
    size_t spooledAt = 0;
  };

  // A listing's records are the directory records with each file's unique ID (the file-ID class): the
  // fixed fields of FILE_DIRECTORY_INFORMATION, the ID at 72 and the name at 80.
  static constexpr FILE_INFORMATION_CLASS kListingClass = FileIdFullDirectoryInformation;
  static constexpr size_t kEntryIdAt = 72, kEntryNameAt = 80;
  static std::u16string_view EntryName(const FILE_DIRECTORY_INFORMATION* entry) {
    return {reinterpret_cast<const char16_t*>(reinterpret_cast<const uint8_t*>(entry) + kEntryNameAt),
            entry->FileNameLength / sizeof(char16_t)};
  }
  static ULONG64 EntryId(const FILE_DIRECTORY_INFORMATION* entry) {
    ULONG64 id = 0;
    std::memcpy(&id, reinterpret_cast<const uint8_t*>(entry) + kEntryIdAt, sizeof id);
    return id;
  }

  // The next volume entry of a listing (not "." or ".."); null at the end. Sets *status on a failure.
  static const FILE_DIRECTORY_INFORMATION* NextEntry(HANDLE handle, Listing& listing, NTSTATUS* status) {
    for (;;) {
      if (!listing.batch) {
        if (listing.ended) return nullptr;
        IO_STATUS_BLOCK io{};
        *status = ZwQueryDirectoryFile(handle, nullptr, nullptr, nullptr, &io, listing.words.data(),
                                       static_cast<ULONG>(listing.words.size() * 8), kListingClass, FALSE,
                                       nullptr, !listing.started);
        listing.started = true;
        if (*status == STATUS_NO_MORE_FILES) {
          *status = STATUS_SUCCESS;
          listing.ended = true;
          return nullptr;
        }
        if (!NT_SUCCESS(*status)) return nullptr;
        listing.at = 0;
        listing.batch = true;
      }
      auto* entry = reinterpret_cast<const FILE_DIRECTORY_INFORMATION*>(
          reinterpret_cast<const uint8_t*>(listing.words.data()) + listing.at);
      const std::u16string_view name = EntryName(entry);
      if (name != u"." && name != u"..") return entry;
      Advance(listing, entry);
    }
  }
  static void Advance(Listing& listing, const FILE_DIRECTORY_INFORMATION* entry) {
    if (entry->NextEntryOffset) {
      listing.at += entry->NextEntryOffset;
    } else {
      listing.batch = false;
    }
  }

  static int ReadDir(const char* path, void* out, fuse_fill_dir_t fill, off_t offset, fuse_file_info* fi,
                     fuse_readdir_flags flags) {
    Mount& self = Self();
    auto* open = reinterpret_cast<OpenFile*>(fi->fh);
    const uint64_t began = open->volume;
    if (began != self.volume) return -ENODEV;
    // Where the kernel takes attributes with the names, an entry whose kind the listing tells carries
    // them, and needs no lookup of its own.
    const bool plus = flags & FUSE_READDIR_PLUS;
    std::lock_guard use(open->use);
    kernel::CallerProcess caller(open->identity);
    if (!open->listing || offset != open->listing->next) {
      // A listing from its start, or from a place asked again (a seek): the entries before it are
      // passed over.
      open->listing = std::make_unique<Listing>();
    }
    Listing& listing = *open->listing;
    NTSTATUS status = STATUS_SUCCESS;
    for (;;) {
      // The place the kernel asks the next request from is the entry's own place plus one.
      const off_t place = listing.next;
      if (place < 2) {
        if (place >= offset && fill(out, place == 0 ? "." : "..", nullptr, place + 1, static_cast<fuse_fill_dir_flags>(0))) {
          return 0;
        }
        listing.next = place + 1;
        continue;
      }
      const FILE_DIRECTORY_INFORMATION* entry = NextEntry(open->handle, listing, &status);
      if (!entry) {
        if (!NT_SUCCESS(status)) return -self.Failure(status, began);
        return self.ListSpooled(path, out, fill, offset, plus, listing);
      }
      // A file being handed over from the spool shows by its own name (the spool's), and a name the
      // spool holds shows the spool's file.
      if (!self.spool.Empty() && self.SpoolShadows(path, EntryName(entry))) {
        Advance(listing, entry);
        continue;
      }
      if (place >= offset) {
        const std::u16string_view name = EntryName(entry);
        // A directory's type goes with its name; an empty file's waits for its lookup (it may be a
        // link: a link's entry shows an empty file). A file with bytes is a file. Each carries its
        // inode number.
        const bool directory = entry->FileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        struct stat st {};
        st.st_mode = directory ? S_IFDIR : 0;
        st.st_ino = self.Inode(EntryId(entry));
        bool full;
        if (plus && (directory || entry->EndOfFile.QuadPart > 0)) {
          FILE_BASIC_INFORMATION basic{};
          basic.CreationTime = entry->CreationTime;
          basic.LastAccessTime = entry->LastAccessTime;
          basic.LastWriteTime = entry->LastWriteTime;
          basic.ChangeTime = entry->ChangeTime;
          basic.FileAttributes = entry->FileAttributes;
          FILE_STANDARD_INFORMATION standard{};
          standard.NumberOfLinks = 1;
          standard.Directory = directory;
          self.Fill(&st, basic, standard, directory ? 0 : entry->EndOfFile.QuadPart, false, EntryId(entry));
          if (directory && self.anyFolderTimes) {
            self.ShowFolderTimes(std::string(path) + (path[1] ? "/" : "") + LinuxName(name), &st);
          }
          full = fill(out, LinuxName(name).c_str(), &st, place + 1, FUSE_FILL_DIR_PLUS);
        } else {
          full = fill(out, LinuxName(name).c_str(), &st, place + 1, static_cast<fuse_fill_dir_flags>(0));
        }
        // A full reply leaves the entry for the next request.
        if (full) return 0;
      }
      Advance(listing, entry);
      listing.next = place + 1;
    }
  }

  // Whether a volume entry of the folder gives way to the spool: a file being handed over, or a name
  // the spool holds.
  bool SpoolShadows(const char* folder, std::u16string_view name) {
    const std::string shown = LinuxName(name);
    if (IsHandOverName(shown)) return true;
    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    return spool.Find(path + shown) != nullptr;
  }

  // The spooled files of the folder, after the volume's entries: each carries its attributes.
  int ListSpooled(const char* folder, void* out, fuse_fill_dir_t fill, off_t offset, bool plus, Listing& listing) {
    if (!listing.spooled) listing.spooled = spool.Children(folder);
    for (; listing.spooledAt < listing.spooled->size(); ++listing.spooledAt) {
      const off_t place = listing.next;
      if (place >= offset) {
        const auto& [name, file] = (*listing.spooled)[listing.spooledAt];
        struct stat st {};
        const bool known = plus && !spool.Change(file, {}, false, [&](Spool::File& f) { return FillSpooled(&st, f); })
                                        .value_or(ENOENT);
        if (!known) {
          st = {};
          st.st_mode = S_IFREG;
          st.st_ino = kSpooledInodes | file->id;
        }
        if (fill(out, name.c_str(), &st, place + 1, known ? FUSE_FILL_DIR_PLUS : static_cast<fuse_fill_dir_flags>(0))) {
          return 0;
        }
      }
      listing.next = place + 1;
    }
    return 0;
  }

  // The hashes the volume records for a file, one "<type>:<hex digits>" line each; empty for none.
  static std::string HashText(HANDLE handle) {
    PVOID object = nullptr;
    if (!NT_SUCCESS(ObReferenceObjectByHandle(handle, 0, nullptr, KernelMode, &object, nullptr))) return {};
    auto* fcb = static_cast<PFCB>(static_cast<PFILE_OBJECT>(object)->FsContext);
    std::string text;
    if (fcb && fcb->Header.NodeTypeCode == YMFS_NTC_FCB && fcb->HashEaList.Flink) {
      ExAcquireResourceSharedLite(fcb->Header.Resource, TRUE);
      for (PLIST_ENTRY l = fcb->HashEaList.Flink; l != &fcb->HashEaList; l = l->Flink) {
        const auto* hash = CONTAINING_RECORD(l, FILE_HASH_ENTRY, Links);
        char digits[3];
        text += std::to_string(hash->HashType) + ":";
        for (USHORT i = 0; i < hash->HashLength; ++i) {
          std::snprintf(digits, sizeof digits, "%02x", hash->Hash[i]);
          text += digits;
        }
        text += "\n";
      }
      ExReleaseResourceLite(fcb->Header.Resource);
    }
    ObDereferenceObject(object);
    return text;
  }

  // The names of a file's named streams, one a line, as Linux shows names; empty for none. The
  // streams are those the file's control block holds, as stream files or as kept records.
  static std::string StreamText(HANDLE handle) {
    PVOID object = nullptr;
    if (!NT_SUCCESS(ObReferenceObjectByHandle(handle, 0, nullptr, KernelMode, &object, nullptr))) return {};
    auto* fcb = static_cast<PFCB>(static_cast<PFILE_OBJECT>(object)->FsContext);
    std::set<std::u16string> names;
    if (fcb && fcb->Header.NodeTypeCode == YMFS_NTC_FCB && !fcb->MainFcb && fcb->StreamEntryList.Flink) {
      auto name = [](const UNICODE_STRING& text) { return std::u16string(text.Buffer, text.Length / sizeof(WCHAR)); };
      ExAcquireResourceSharedLite(fcb->Header.Resource, TRUE);
      for (PLIST_ENTRY l = fcb->StreamEntryList.Flink; l != &fcb->StreamEntryList; l = l->Flink) {
        const auto* entry = CONTAINING_RECORD(l, STREAM_ENTRY, Links);
        if (entry->Name.Buffer && entry->Name.Length) names.insert(name(entry->Name));
      }
      if (PDCB streams = fcb->StreamDcb) {
        ExAcquireResourceSharedLite(streams->Header.Resource, TRUE);
        const PLIST_ENTRY head = &streams->Specific.Dcb.ChildList;
        for (PLIST_ENTRY l = head->Flink; l && l != head; l = l->Flink) {
          const auto* child = CONTAINING_RECORD(l, FCB, ParentDcbLinks);
          if (child->ExactCaseLongName.Buffer && child->ExactCaseLongName.Length) names.insert(name(child->ExactCaseLongName));
        }
        ExReleaseResourceLite(streams->Header.Resource);
      }
      ExReleaseResourceLite(fcb->Header.Resource);
    }
    ObDereferenceObject(object);
    std::string text;
    for (const auto& each : names) text += LinuxName(each) + "\n";
    return text;
  }

  // Extended attributes, read-only: the file's recorded hash ("user.jov.hash") and the names of its
  // named streams ("user.jov.streams").
  static constexpr char kHashAttribute[] = "user.jov.hash";
  static constexpr char kStreamsAttribute[] = "user.jov.streams";
  // The text an attribute reader makes of the open file.
  using AttributeText = std::string (*)(HANDLE);
  static int TextOf(const char* path, std::string* text, std::initializer_list<AttributeText> readers) {
    Mount& self = Self();
    if (self.spool.Find(path)) return 0;  // a spooled file has no hash or stream yet
    Caller caller(self);
    HANDLE handle = nullptr;
    const NTSTATUS status = self.Open(path, FILE_READ_ATTRIBUTES, 0, &handle);
    if (!NT_SUCCESS(status)) return -MountErrno(status);
    for (const AttributeText reader : readers) *text++ = reader(handle);
    ZwClose(handle);
    return 0;
  }
  static int Answer(const std::string& value, char* out, size_t size) {
    if (size == 0) return static_cast<int>(value.size());
    if (size < value.size()) return -ERANGE;
    std::memcpy(out, value.data(), value.size());
    return static_cast<int>(value.size());
  }
  static int GetXattr(const char* path, const char* name, char* value, size_t size) {
    // Other names are answered without an open. The volume keeps attributes of the user namespace
    // only: a name of another (the SELinux label and the ACL that ls -l and cp ask of every file)
    // is not supported, which tells ls to stop asking for the rest of the mount's files.
    if (std::strncmp(name, "user.", 5) != 0) return -ENOTSUP;
    const bool hash = std::strcmp(name, kHashAttribute) == 0;
    if (!hash && std::strcmp(name, kStreamsAttribute) != 0) return -ENODATA;
    std::string text;
    if (const int error = TextOf(path, &text, {hash ? HashText : StreamText})) return error;
    if (text.empty()) return -ENODATA;
    return Answer(text, value, size);
  }
  static int ListXattr(const char* path, char* list, size_t size) {
    std::string texts[2];
    if (const int error = TextOf(path, texts, {HashText, StreamText})) return error;
    std::string names;
    if (!texts[0].empty()) names.append(kHashAttribute, sizeof kHashAttribute);
    if (!texts[1].empty()) names.append(kStreamsAttribute, sizeof kStreamsAttribute);
    return Answer(names, list, size);
  }
  // The volume keeps no attributes written from here.
  static int SetXattr(const char*, const char*, const char*, size_t, int) { return KeptNoAttributes(); }
  static int RemoveXattr(const char*, const char*) { return KeptNoAttributes(); }
  static int KeptNoAttributes() {
    const int refused = Self().VolumeWriteRefusal();
    return refused ? refused : -ENOTSUP;
  }

  static int StatFs(const char*, struct statvfs* st) {
    Mount& self = Self();
    Caller caller(self);
    HANDLE handle = nullptr;
    NTSTATUS status = self.Open("/", FILE_READ_ATTRIBUTES, FILE_DIRECTORY_FILE, &handle);
    if (!NT_SUCCESS(status)) return -MountErrno(status);
    FILE_FS_FULL_SIZE_INFORMATION sizes{};
    IO_STATUS_BLOCK io{};
    status = ZwQueryVolumeInformationFile(handle, &io, &sizes, sizeof sizes, FileFsFullSizeInformation);
    ZwClose(handle);
    if (!NT_SUCCESS(status)) return -MountErrno(status);
    std::memset(st, 0, sizeof *st);
    st->f_bsize = st->f_frsize = static_cast<unsigned long>(sizes.SectorsPerAllocationUnit) * sizes.BytesPerSector;
    st->f_blocks = static_cast<fsblkcnt_t>(sizes.TotalAllocationUnits.QuadPart);
    st->f_bfree = static_cast<fsblkcnt_t>(sizes.ActualAvailableAllocationUnits.QuadPart);
    st->f_bavail = static_cast<fsblkcnt_t>(sizes.CallerAvailableAllocationUnits.QuadPart);
    st->f_namemax = kNameMax;
    return 0;
  }

  // What the volume says of itself, as the host asks it: its label (as `jovfile vol` reads it) and its
  // mount record (why the driver refused it or keeps it from writes). False when the volume cannot be
  // opened; *label stays empty when the root cannot.
  bool VolumeFacts(std::string* label, RWKFS_MOUNT_INFORMATION* info, ULONG* serial = nullptr) const {
    AsHost host;
    label->clear();
    HANDLE handle = nullptr;
    IO_STATUS_BLOCK io{};
    if (NT_SUCCESS(OpenObject(VolumeName() + u"\\", FILE_READ_ATTRIBUTES, FILE_DIRECTORY_FILE, &handle))) {
      alignas(8) UCHAR record[sizeof(FILE_FS_VOLUME_INFORMATION) + 256] = {};
      const NTSTATUS status = ZwQueryVolumeInformationFile(handle, &io, record, sizeof record, FileFsVolumeInformation);
      ZwClose(handle);
      if (NT_SUCCESS(status)) {
        const auto* volume = reinterpret_cast<const FILE_FS_VOLUME_INFORMATION*>(record);
        if (serial) *serial = volume->VolumeSerialNumber;
        const size_t length = std::min<size_t>(volume->VolumeLabelLength, sizeof record - 18) / sizeof(char16_t);
        *label = Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(record + 18), length));
      }
    }
    *info = {};
    if (!NT_SUCCESS(OpenObject(VolumeName(), FILE_READ_DATA, 0, &handle))) return false;
    const NTSTATUS status = ZwFsControlFile(handle, nullptr, nullptr, nullptr, &io, RWKFSCTL_GET_VOLUME_MOUNT_INFORMATION,
                                            nullptr, 0, info, sizeof *info);
    ZwClose(handle);
    return NT_SUCCESS(status);
  }

  static void* Init(fuse_conn_info* connection, fuse_config* config) {
    // Every listing request carries the entries' attributes (not only a directory's first one): a
    // program that lists and then looks at each entry finds them all known, without a lookup each.
    connection->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
    config->use_ino = 1;  // a file's unique ID (see Fill)
    config->entry_timeout = config->attr_timeout = 1.0;
    config->negative_timeout = 0;
    // A file's pages stay in the kernel's cache between opens while its size and last write time stay
    // as they were (checked at each open): a file changed by another road (a reload mounts afresh) is
    // read again. A change the volume reports drops them at once (ApplyChanges).
    config->auto_cache = 1;
    return fuse_get_context()->private_data;
  }
};

namespace {

// The driver's text for a mount record, on one line; empty for none.
std::string DriverText(const char16_t* text) {
  std::string out = Utf16ToUtf8(text ? std::u16string_view(text) : std::u16string_view());
  for (char& c : out) {
    if (c == '\n') c = ' ';
  }
  return out;
}

// Why the driver did not mount a volume it was asked to open: its mount record's words when it has
// one, with the medium's own reason beside the driver's restriction of every raw volume (a volume
// another system formatted: the medium is not supported for writing), else the words of the open's
// status.
std::string RefusalText(NTSTATUS status, const RWKFS_MOUNT_INFORMATION* info) {
  std::string words = info ? DriverText(YmfsMountStatusText(info->MountStatus)) : std::string();
  if (!words.empty()) {
    const std::string medium = DriverText(YmfsWriteOperationsText(info->WriteProtectReasonFlags & ~kRestrictedByDriver));
    if (!medium.empty()) words += " " + medium;
  } else {
    switch (status) {
      case STATUS_UNRECOGNIZED_VOLUME: words = "the disc holds no volume this system recognises"; break;
      case STATUS_FILE_CORRUPT_ERROR:
      case STATUS_DISK_CORRUPT_ERROR: words = "the volume is damaged"; break;
      case STATUS_NO_MEDIA_IN_DEVICE:
      case STATUS_NO_MEDIA:
      case STATUS_VERIFY_REQUIRED: words = "the medium is not ready"; break;
      default: words = "the volume could not be mounted"; break;
    }
  }
  char code[16];
  std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(status));
  return "refused: " + words + " (status " + code + ")";
}

// Why a mounted volume takes no writes, in the driver's words; empty when nothing keeps it from them.
// The reasons the driver has no words for are named here.
std::string ReadOnlyText(const RWKFS_MOUNT_INFORMATION& info) {
  std::string words = DriverText(YmfsWriteOperationsText(info.WriteProtectReasonFlags));
  if (words.empty() && info.MountStatus) words = DriverText(YmfsMountStatusText(info.MountStatus));
  static constexpr struct {
    ULONG mask;
    const char* words;
  } kUnworded[] = {
      {0x00001000, "the write-once disc is finalized"},
      {0x00100000, "a program protects the volume from change"},
      {0x00020000, "the volume was mounted from a rollback point"},
  };
  for (const auto& reason : kUnworded) {
    if (words.empty() && (info.WriteProtectReasonFlags & reason.mask)) words = reason.words;
  }
  if (words.empty() && info.WriteProtectReasonFlags) {
    char flags[16];
    std::snprintf(flags, sizeof flags, "%08X", static_cast<unsigned>(info.WriteProtectReasonFlags));
    words = std::string("the driver keeps it from writes (reasons ") + flags + ")";
  }
  return words;
}

}  // namespace

FuseBridge::FuseBridge(Machine& machine, bool serveInBackground) : machine_(machine) {
  machine_.SetObserver(this);
  applier_ = std::thread([this] { ApplyChanges(); });
  reports_ = kernel::RegisterChangeReportObserver(ChangeReported, this);
  if (serveInBackground) {
    pending_ = true;
  } else {
    Refresh();
  }
  watcher_ = std::thread([this] { Watch(); });
}

FuseBridge::~FuseBridge() { Stop(); }

void FuseBridge::Stop(const std::function<void(const std::string&)>& tell) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  changed_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  machine_.SetObserver(nullptr);
  kernel::UnregisterChangeReportObserver(reports_);
  {
    std::lock_guard lock(changesMutex_);
    changesEnd_ = true;
  }
  changesCame_.notify_all();
  if (applier_.joinable()) applier_.join();
  std::vector<std::unique_ptr<Mount>> mounts;
  {
    std::lock_guard lock(mutex_);
    mounts.swap(mounts_);
  }
  for (auto& mount : mounts) Unmount(std::move(mount), tell);
  std::unique_lock lock(mutex_);
  for (auto& mount : draining_) {
    // A reader of a volume gone gets a moment to let go of its files; one that holds on keeps its
    // (failing) files, and the loop that serves them, until the process ends.
    ended_.wait_for(lock, std::chrono::seconds(2), [&] { return mount->ended.load(); });
    if (mount->ended) {
      Finish(*mount);
    } else {
      mount->loop.detach();
      mount.release();
    }
  }
  draining_.clear();
}

void FuseBridge::ChangeReported(std::u16string_view name, ULONG filter, ULONG, PVOID context) {
  // What changes a file's bytes or its name; a time of creation or access alone (the volume's flush
  // reports every file's) leaves the kernel's pages as they are.
  if (!(filter & (FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE))) return;
  auto* bridge = static_cast<FuseBridge*>(context);
  std::u16string key = FileKey(name);
  ++ByteChanges(key);
  if (KeptFiles(key) == 0) return;
  {
    std::lock_guard lock(bridge->changesMutex_);
    bridge->changes_.insert(std::move(key));
  }
  bridge->changesCame_.notify_one();
}

void FuseBridge::ApplyChanges() {
  std::unique_lock lock(changesMutex_);
  for (;;) {
    changesCame_.wait(lock, [&] { return changesEnd_ || !changes_.empty(); });
    if (changesEnd_) break;
    std::set<std::u16string> changes;
    changes.swap(changes_);
    applying_ = true;
    lock.unlock();
    // Every mount drops the file (a report names no volume; dropping pages costs only a read).
    std::vector<Mount*> mounts;
    {
      std::lock_guard all(mutex_);
      for (const auto& mount : mounts_) mounts.push_back(mount.get());
    }
    for (Mount* mount : mounts) {
      for (const auto& key : changes) {
        for (const auto& path : mount->Changed(key)) fuse_invalidate_path(mount->fuse, path.c_str());
      }
    }
    lock.lock();
    applying_ = false;
    changesApplied_.notify_all();
  }
  applying_ = false;
  changesApplied_.notify_all();
}

void FuseBridge::WaitForChangesApplied() {
  std::unique_lock lock(changesMutex_);
  changesApplied_.wait(lock, [&] { return changesEnd_ || (changes_.empty() && !applying_); });
}

void FuseBridge::HoldReleases(bool hold) {
  {
    std::lock_guard lock(releasesMutex_);
    releasesHeld_ = hold;
  }
  releasesChanged_.notify_all();
}

void FuseBridge::MediumChanged() {
  {
    std::lock_guard lock(mutex_);
    pending_ = true;
    refused_.clear();
  }
  changed_.notify_all();
}

void FuseBridge::Watch() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // A cartridge change at once; a writer handler session that began or ended within a second.
    changed_.wait_for(lock, std::chrono::seconds(1), [&] { return stopping_ || pending_; });
    if (stopping_) break;
    pending_ = false;
    lock.unlock();
    Refresh();
    lock.lock();
  }
}

bool FuseBridge::Present(const HostUnit& unit, const Mount& mount) {
  // The volume stays while its medium does; the driver's own state may change under a long request.
  return machine_.HasMedium(unit) && machine_.MediaChanges(unit) == mount.mediaChanges;
}

void FuseBridge::Refresh() {
  static std::mutex refreshing;
  std::lock_guard serial(refreshing);
  const std::vector<HostUnit> units = machine_.units();
  std::vector<Mount*> mounts;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    for (const auto& each : mounts_) mounts.push_back(each.get());
  }
  // A unit taken off the machine keeps its mount, which serves nothing until the unit comes back.
  for (Mount* mount : mounts) {
    const bool listed = std::any_of(units.begin(), units.end(), [&](const HostUnit& unit) { return unit.name == mount->unit; });
    if (!listed && mount->volume) LetGo(*mount, "the unit was taken off the machine");
  }
  for (const auto& unit : units) {
    if (!unit.letter) continue;
    Mount* mount = nullptr;
    for (Mount* each : mounts) {
      if (each->unit == unit.name) mount = each;
    }
    if (!mount) {
      std::unique_ptr<Mount> made = MakeMount(unit);
      if (!made) continue;
      mount = made.get();
      std::lock_guard lock(mutex_);
      mounts_.push_back(std::move(made));
    }
    mount->letter = unit.letter;
    if (mount->volume && !Present(unit, *mount)) {
      LetGo(*mount, machine_.HasMedium(unit) ? "the cartridge was changed" : "no cartridge");
      // A cartridge put in since the old volume's (the watcher not yet told) is served right away.
      std::lock_guard lock(mutex_);
      refused_.erase(unit.name);
    }
    if (mount->volume) {
      // The volume is asked on every pass: a session that began or ended may have formatted or
      // labelled it, and its driver protects it, or lifts the protection, with no session change (a
      // finalize, a protection from change, a rollback applied writably).
      const bool session = machine_.WriterSession(unit);
      std::string label;
      RWKFS_MOUNT_INFORMATION info{};
      if (!mount->VolumeFacts(&label, &info)) continue;
      const bool nowProtected = info.WriteProtectReasonFlags != 0;
      bool poke;
      {
        std::lock_guard lock(mutex_);
        // The spool's files wait for a session, or for the volume to take writes.
        poke = session != mount->session || (mount->writeProtected && !nowProtected);
        if (session != mount->session) mount->sessionFlushes = session ? Mount::FlushAtCloseSetting() : -1;
        mount->session = session;
        if (!label.empty()) mount->label = label;
        mount->readOnlyWhy = ReadOnlyText(info);
        mount->writeProtected = nowProtected;
      }
      if (poke) mount->spool.Poke();
      continue;
    }
    if (!machine_.HasMedium(unit)) {
      // A refusal of the volume was the cartridge's: it leaves with it.
      if (mount->why != "no cartridge") LetGo(*mount, "no cartridge");
      continue;
    }
    {
      std::lock_guard lock(mutex_);
      // A volume that would not mount is tried again a few times (the filter may still be letting go
      // of the cartridge before), then not until the next cartridge change.
      if (refused_[unit.name]++ >= kMountAttempts) continue;
    }
    if (ServeVolume(unit, *mount)) {
      std::lock_guard lock(mutex_);
      refused_.erase(unit.name);
    }
  }
}

std::unique_ptr<FuseBridge::Mount> FuseBridge::MakeMount(const HostUnit& unit) {
  auto mount = std::make_unique<Mount>();
  mount->bridge = this;
  mount->unit = unit.name;
  mount->host = unit;
  mount->letter = unit.letter;
  struct stat root {};
  if (stat(MachineRoot().c_str(), &root) == 0) {
    mount->owner = root.st_uid;
    mount->group = root.st_gid;
  }
  const std::string configured = UnitSetting(unit.name, "mount");
  mount->point = configured.empty() ? MachineRoot() / "mnt" / std::string(1, static_cast<char>(unit.letter))
                 : std::filesystem::path(configured).is_absolute() ? std::filesystem::path(configured)
                                                                   : MachineRoot() / configured;
  // A mount left by a host that died answers nothing: it goes before the new one. The kernel answers
  // a stat of its root from attributes it kept, so ask for the file-system sizes, which always reach
  // the mount's (dead) connection; a host killed more than once left one mount over another.
  for (struct statvfs left {}; statvfs(mount->point.c_str(), &left) != 0 && errno == ENOTCONN;) {
    if (!DetachMountPoint(mount->point)) break;
  }
  std::error_code ignored;
  std::filesystem::create_directories(mount->point, ignored);

  static const fuse_operations operations = [] {
    fuse_operations ops{};
    ops.getattr = Mount::GetAttr;
    ops.readlink = Mount::ReadLink;
    ops.open = Mount::OpenFileOp;
    ops.read = Mount::Read;
    ops.release = Mount::Release;
    ops.opendir = Mount::OpenDir;
    ops.readdir = Mount::ReadDir;
    ops.releasedir = Mount::Release;
    ops.statfs = Mount::StatFs;
    ops.create = Mount::Create;
    ops.write = Mount::Write;
    ops.flush = Mount::Flush;
    ops.fsync = Mount::Fsync;
    ops.fsyncdir = Mount::Fsync;
    ops.truncate = Mount::Truncate;
    ops.utimens = Mount::Utimens;
    ops.chmod = Mount::Chmod;
    ops.chown = Mount::Chown;
    ops.mkdir = Mount::Mkdir;
    ops.unlink = Mount::Unlink;
    ops.rmdir = Mount::Rmdir;
    ops.rename = Mount::Rename;
    ops.symlink = Mount::Symlink;
    ops.getxattr = Mount::GetXattr;
    ops.listxattr = Mount::ListXattr;
    ops.setxattr = Mount::SetXattr;
    ops.removexattr = Mount::RemoveXattr;
    ops.init = Mount::Init;
    return ops;
  }();
  // Mounted for writing once and for all: each request asks whether the volume takes writes now, and
  // one that does not is refused with EROFS.
  std::string options = "rw,default_permissions,fsname=jov-" + unit.name + ",subtype=jovudfsr";
  // The machine's group reaches the mount too: other users are let into it, and the kernel then checks
  // each of them against the owner and group bits (other users have none). A host that may not let
  // them in (not root, and no "user_allow_other" in /etc/fuse.conf) serves its owner only.
  if (UnitSetting(unit.name, "allow_other") != "no" && MayAllowOther()) options += ",allow_other";
  std::vector<std::string> words{"jovhost", "-o", options};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
  mount->fuse = fuse_new(&args, &operations, sizeof operations, mount.get());
  fuse_opt_free_args(&args);
  if (!mount->fuse || fuse_mount(mount->fuse, mount->point.c_str()) != 0) {
    std::fprintf(stderr, "jovhost: %s: the mount of unit %s could not be made\n", mount->point.c_str(), unit.name.c_str());
    if (mount->fuse) fuse_destroy(mount->fuse);
    return nullptr;
  }
  Mount* raw = mount.get();
  // Where the unit asks for it, a run of closes is flushed once it holds "flush_files" files or is
  // "flush_seconds" old.
  uint64_t runFiles = 1000;
  std::chrono::milliseconds runTime{10'000};
  if (const std::string files = UnitSetting(unit.name, "flush_files"); !files.empty()) {
    runFiles = std::max<uint64_t>(1, std::strtoull(files.c_str(), nullptr, 10));
    mount->runs = true;
  }
  if (const std::string seconds = UnitSetting(unit.name, "flush_seconds"); !seconds.empty()) {
    runTime = std::chrono::milliseconds(static_cast<long long>(std::strtod(seconds.c_str(), nullptr) * 1000));
    mount->runs = true;
  }
  mount->debt.SetRun(runFiles, runTime);
  if (mount->runs) mount->runFlusher = std::thread([raw] { raw->RunFlusher(); });
  mount->handOver = std::thread([raw] { raw->HandOver(); });
  mount->loop = std::thread([raw] {
    fuse_loop_config* config = fuse_loop_cfg_create();
    fuse_loop_cfg_set_max_threads(config, 8);
    fuse_loop_mt(raw->fuse, config);
    fuse_loop_cfg_destroy(config);
    std::lock_guard lock(raw->bridge->mutex_);
    raw->ended = true;
    raw->bridge->ended_.notify_all();
  });
  RaiseReadAhead(mount->point);
  return mount;
}

bool FuseBridge::ServeVolume(const HostUnit& unit, Mount& mount) {
  mount.mediaChanges = machine_.MediaChanges(unit);
  // The volume mounts on its first open.
  NTSTATUS status;
  {
    AsHost host;
    HANDLE handle = nullptr;
    status = OpenObject(mount.VolumeName() + u"\\", FILE_READ_ATTRIBUTES, FILE_DIRECTORY_FILE, &handle);
    if (NT_SUCCESS(status)) ZwClose(handle);
  }
  std::string label;
  RWKFS_MOUNT_INFORMATION info{};
  ULONG serial = 0;
  const bool facts = mount.VolumeFacts(&label, &info, &serial);
  if (!NT_SUCCESS(status)) {
    const std::string why = RefusalText(status, facts ? &info : nullptr);
    bool told;
    {
      std::lock_guard lock(mutex_);
      told = mount.why == why;
      mount.why = why;
      mount.label.clear();
    }
    if (!told) std::fprintf(stderr, "jovhost: %s: the volume of unit %s was %s\n", mount.point.c_str(), unit.name.c_str(), why.c_str());
    return false;
  }
  const bool session = machine_.WriterSession(unit);
  {
    std::lock_guard lock(mutex_);
    mount.label = label;
    mount.why.clear();
    mount.readOnlyWhy = ReadOnlyText(info);
    mount.writeProtected = info.WriteProtectReasonFlags != 0;
    mount.session = session;
    mount.sessionFlushes = session ? Mount::FlushAtCloseSetting() : -1;
    mount.volume = ++volumes_;
  }
  // The files spooled for this volume before wait for their hand-over again.
  char key[16];
  std::snprintf(key, sizeof key, "%08X", static_cast<unsigned>(serial));
  mount.spool.Serve(MachineRoot() / "spool" / unit.name, std::string(key) + " " + label);
  mount.ServeInodes(std::string(key) + " " + label);
  std::fprintf(stderr, "jovhost: %s: serving the volume \"%s\" of unit %s%s%s\n", mount.point.c_str(), label.c_str(),
               unit.name.c_str(), mount.readOnlyWhy.empty() ? "" : "; it takes no writes: ", mount.readOnlyWhy.c_str());
  return true;
}

void FuseBridge::LetGo(Mount& mount, const std::string& why) {
  const bool served = mount.volume.exchange(0) != 0;
  {
    std::lock_guard lock(mutex_);
    mount.why = why;
    mount.label.clear();
    mount.readOnlyWhy.clear();
    mount.writeProtected = false;
    mount.session = false;
    mount.sessionFlushes = -1;
  }
  {
    // The next volume's files are checked at their opens (size and time), as after any change.
    std::lock_guard kept(mount.keptMutex);
    mount.kept.clear();
  }
  mount.spool.Leave();
  if (!served) return;
  std::fprintf(stderr, "jovhost: %s: the volume of unit %s went (%s); the mount answers ENODEV until the next one\n",
               mount.point.c_str(), mount.unit.c_str(), why.c_str());
  // The pages the kernel keeps of the files still open go: their next read fails. (Not under the
  // files' lock: a request that holds pages the kernel waits for may want it.)
  std::vector<std::string> paths{"/"};
  {
    std::lock_guard files(mount.filesMutex);
    for (const auto* open : mount.files) paths.push_back(open->path);
  }
  for (const auto& path : paths) fuse_invalidate_path(mount.fuse, path.c_str());
}

void FuseBridge::Unmount(std::unique_ptr<Mount> mount, const std::function<void(const std::string&)>& tell) {
  const auto say = [&](const std::string& line) {
    std::fprintf(stderr, "jovhost: %s\n", line.c_str());
    if (tell) tell("jovhost: " + line);
  };
  // A program's close reaches the bridge as a release a moment later; one still on its way when the
  // mount leaves the tree is dropped by the kernel, and libfuse never frees what it holds for that open.
  {
    std::unique_lock lock(mount->filesMutex);
    mount->released.wait_for(lock, std::chrono::milliseconds(200), [&] { return mount->opens == 0; });
  }
  // What the spool can hand to the writer now goes before the mount (half a minute at most); the rest
  // waits there for the next time the volume is served.
  if (mount->Writable()) {
    if (const std::string held = mount->spool.StatusText(); !held.empty()) {
      say(mount->point.string() + ": the mount waits until the writer has taken what the spool holds" + held);
    }
    mount->spool.Drain(std::chrono::seconds(30));
  }
  if (const std::string left = mount->spool.StatusText(); !left.empty()) {
    say(mount->point.string() + ": the mount goes" + left + " (they are kept in the machine's spool folder " +
        (MachineRoot() / "spool" / mount->unit).string() + " for the next time the volume is served)");
  }
  mount->EndHandOver();
  // Every change made through the mount is flushed before it goes.
  mount->EndRun();
  if (!mount->endFailure.empty() && tell) tell("jovhost: " + mount->endFailure);
  mount->volume = 0;
  if (mount->opens == 0) {
    fuse_exit(mount->fuse);
    // The unmount ends the connection, and with it the loop.
    fuse_unmount(mount->fuse);
    mount->loop.join();
    fuse_destroy(mount->fuse);
    RemoveMountPoint(mount->point);
    return;
  }
  // A reader holds a file: the mount leaves the tree at once, but the connection lives until the
  // reader lets go, each of its requests failing with ENODEV; the loop ends then. (libfuse's own
  // unmount would cut the connection, and the reader would see ENOTCONN.)
  if (DetachMountPoint(mount->point)) RemoveMountPoint(mount->point);
  std::vector<std::string> paths;
  {
    std::lock_guard files(mount->filesMutex);
    for (const auto* open : mount->files) paths.push_back(open->path);
  }
  for (const auto& path : paths) fuse_invalidate_path(mount->fuse, path.c_str());
  std::lock_guard lock(mutex_);
  draining_.push_back(std::move(mount));
}

void FuseBridge::Finish(Mount& mount) {
  mount.loop.join();
  // The kernel drops the release of a file closed after its mount left the tree.
  for (auto* open : mount.files) mount.Close(open);
  mount.files.clear();
  // The connection has ended: libfuse's unmount sees so and leaves the mount point alone, only
  // letting go of what it holds.
  fuse_unmount(mount.fuse);
  fuse_destroy(mount.fuse);
}

std::filesystem::path FuseBridge::MountPoint(const std::string& unit) {
  std::lock_guard lock(mutex_);
  for (const auto& mount : mounts_) {
    if (mount->unit == unit) return mount->point;
  }
  return {};
}

bool FuseBridge::Serving(const std::string& unit) {
  std::lock_guard lock(mutex_);
  for (const auto& mount : mounts_) {
    if (mount->unit == unit) return mount->volume != 0;
  }
  return false;
}

bool FuseBridge::RunOwed(const std::string& unit) {
  std::lock_guard lock(mutex_);
  bool owed = false;
  for (const auto& mount : mounts_) {
    if (mount->unit == unit) mount->debt.Begin(&owed);
  }
  return owed;
}

std::string FuseBridge::LabelText(const HostUnit& unit) {
  std::lock_guard lock(mutex_);
  for (const auto& mount : mounts_) {
    if (mount->unit == unit.name && mount->volume) return " label \"" + mount->label + "\"";
  }
  return {};
}

bool FuseBridge::Refused(const HostUnit& unit) {
  std::lock_guard lock(mutex_);
  for (const auto& mount : mounts_) {
    if (mount->unit == unit.name) return !mount->volume && mount->why.starts_with("refused");
  }
  return false;
}

std::string FuseBridge::MountText(const HostUnit& unit, bool mounted, bool session) {
  std::lock_guard lock(mutex_);
  for (const auto& mount : mounts_) {
    if (mount->unit != unit.name) continue;
    const std::string point = mount->point.string();
    const std::string spooled = mount->spool.StatusText();
    if (mount->volume && mounted) {
      if (session && !mount->writeProtected) return ", mounted at " + point + " (read-write)" + spooled;
      return ", mounted at " + point +
             (mount->readOnlyWhy.empty() ? " (read-only)" : " (read-only: " + mount->readOnlyWhy + ")") + spooled;
    }
    // No volume is served: the mount point stays, and says why it answers ENODEV.
    const std::string why = mount->volume ? "the volume is going" : mount->why.empty() ? "no volume yet" : mount->why;
    return ", mount point " + point + " answers ENODEV (" + why + ")" + spooled;
  }
  return {};
}

}  // namespace jov::host
