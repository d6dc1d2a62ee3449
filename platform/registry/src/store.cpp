// The registry store on the file system.
//
// Layout: <machine root>/registry is the key "\Registry"; each subkey is a folder inside its parent's
// folder, named by EncodeName; a key's values are the file ".values" in its folder. Names starting with
// "." belong to the store: ".lock" (the machine-wide write lock), ".values.new" (a values file being
// written), ".newkey" (a key being created) and ".deleted" (a key being removed).
//
// Changes: a writer takes the exclusive flock on ".lock", writes the new values file or the new key
// folder completely under a scratch name, syncs it, and renames it into place. A rename is atomic, so
// readers (who take no lock) see the whole old or the whole new state, and a writer that dies leaves
// only a scratch name, which the next writer of that folder overwrites. Deletion renames the key's
// folder to ".deleted" first, so a key disappears at once with its whole subtree.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>

#include "base/machine.h"
#include "base/time.h"
#include "names.h"
#include "registry/store.h"
#include "values_file.h"

namespace jov::registry {
namespace {

namespace fs = std::filesystem;
using detail::SameName;

constexpr char kValuesFile[] = ".values";
constexpr char kValuesScratch[] = ".values.new";
constexpr char kNewKeyScratch[] = ".newkey";
constexpr char kDeletedScratch[] = ".deleted";
constexpr char kLockFile[] = ".lock";

std::atomic<void (*)()> g_beforeCommit{nullptr};

NTSTATUS LastErrnoStatus() { return NtStatusFromErrno(errno); }

bool IsDirectory(const fs::path& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The exclusive write lock of a store, held for the object's lifetime.
class WriteLock {
 public:
  explicit WriteLock(const fs::path& store) {
    if (store.empty()) {  // a Key that was never opened
      status_ = STATUS_INVALID_HANDLE;
      return;
    }
    fd_ = open((store / kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    if (fd_ < 0) {
      status_ = LastErrnoStatus();
      return;
    }
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        status_ = LastErrnoStatus();
        return;
      }
    }
  }
  ~WriteLock() {
    if (fd_ >= 0) close(fd_);
  }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;
  NTSTATUS status() const { return status_; }
  // The lock's status, then whether the key folder is still there under it.
  NTSTATUS KeyStatus(const fs::path& dir) const {
    if (!NT_SUCCESS(status_)) return status_;
    return IsDirectory(dir) ? STATUS_SUCCESS : STATUS_KEY_DELETED;
  }

 private:
  int fd_ = -1;
  NTSTATUS status_ = STATUS_SUCCESS;
};

NTSTATUS SyncDirectory(const fs::path& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return LastErrnoStatus();
  NTSTATUS status = fsync(fd) == 0 ? STATUS_SUCCESS : LastErrnoStatus();
  close(fd);
  return status;
}

NTSTATUS WriteSyncedFile(const fs::path& path, std::string_view bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
  if (fd < 0) return LastErrnoStatus();
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      NTSTATUS status = LastErrnoStatus();
      close(fd);
      return status;
    }
    done += static_cast<size_t>(n);
  }
  NTSTATUS status = fsync(fd) == 0 ? STATUS_SUCCESS : LastErrnoStatus();
  close(fd);
  return status;
}

// Renames a fully written scratch file or folder over its final name and makes that durable.
NTSTATUS Commit(const fs::path& scratch, const fs::path& target) {
  if (auto hook = g_beforeCommit.load()) hook();
  if (rename(scratch.c_str(), target.c_str()) != 0) return LastErrnoStatus();
  return SyncDirectory(target.parent_path());
}

NTSTATUS RemoveScratch(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  return ec ? NtStatusFromErrno(ec.value()) : STATUS_SUCCESS;
}

int64_t ModificationTime(const fs::path& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return FromUnixTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

// The subkeys of a key folder: (stored name, folder name), in enumeration order.
NTSTATUS ListSubKeys(const fs::path& dir, std::vector<std::pair<std::u16string, std::string>>* out) {
  out->clear();
  if (dir.empty()) return STATUS_INVALID_HANDLE;
  DIR* d = opendir(dir.c_str());
  if (!d) return errno == ENOENT ? STATUS_KEY_DELETED : LastErrnoStatus();
  while (dirent* entry = readdir(d)) {
    std::u16string name;
    if (!detail::DecodeName(entry->d_name, &name)) continue;
    if (entry->d_type != DT_DIR && !(entry->d_type == DT_UNKNOWN && IsDirectory(dir / entry->d_name))) continue;
    out->emplace_back(std::move(name), entry->d_name);
  }
  closedir(d);
  std::sort(out->begin(), out->end(),
            [](const auto& a, const auto& b) { return detail::FoldName(a.first) < detail::FoldName(b.first); });
  return STATUS_SUCCESS;
}

// Finds a subkey folder by case-insensitive name.
NTSTATUS FindSubKey(const fs::path& dir, std::u16string_view name, std::u16string* stored, fs::path* subDir) {
  std::string encoded = detail::EncodeName(name);
  if (IsDirectory(dir / encoded)) {  // the common case: the caller spells it as stored
    *stored = name;
    *subDir = dir / encoded;
    return STATUS_SUCCESS;
  }
  std::vector<std::pair<std::u16string, std::string>> subKeys;
  NTSTATUS status = ListSubKeys(dir, &subKeys);
  if (status == STATUS_KEY_DELETED) return STATUS_OBJECT_NAME_NOT_FOUND;
  if (!NT_SUCCESS(status)) return status;
  for (auto& [subName, folder] : subKeys) {
    if (SameName(subName, name)) {
      *stored = subName;
      *subDir = dir / folder;
      return STATUS_SUCCESS;
    }
  }
  return STATUS_OBJECT_NAME_NOT_FOUND;
}

// Makes a new, empty subkey. The caller holds the write lock.
NTSTATUS MakeSubKey(const fs::path& dir, std::u16string_view name, fs::path* subDir) {
  fs::path scratch = dir / kNewKeyScratch;
  NTSTATUS status = RemoveScratch(scratch);
  if (!NT_SUCCESS(status)) return status;
  if (mkdir(scratch.c_str(), 0770) != 0) return LastErrnoStatus();
  status = WriteSyncedFile(scratch / kValuesFile, detail::SerializeValues({}));
  if (!NT_SUCCESS(status)) return status;
  *subDir = dir / detail::EncodeName(name);
  return Commit(scratch, *subDir);
}

using SharedValues = std::shared_ptr<const std::vector<Value>>;

// The values files read last, each kept open with the values it held, so that reading a key's values
// again costs one stat while its file is the same and unchanged: a change never rewrites a values file
// but renames a new one over it, and the open descriptor keeps the old file's inode number from going
// to another file meanwhile; a file changed where it lies shows another size or time.
class ValuesCache {
 public:
  SharedValues Find(const std::string& path, const struct stat& st) {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->path != path) continue;
      if (!SameFile(it->stamp, st)) return nullptr;
      entries_.splice(entries_.begin(), entries_, it);
      return it->values;
    }
    return nullptr;
  }
  // Keeps the values read from the file open as fd (closed when the entry goes), with the file's stat.
  void Keep(const std::string& path, int fd, const struct stat& st, SharedValues values) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& e) { return e.path == path && (close(e.fd), true); });
    entries_.push_front(Entry{path, fd, st, std::move(values)});
    if (entries_.size() > kEntries) {
      close(entries_.back().fd);
      entries_.pop_back();
    }
  }
  ~ValuesCache() {
    for (const Entry& e : entries_) close(e.fd);
    gone_ = true;
  }
  // The process's cache (or the library's, which an unload closes); none while statics are destroyed,
  // when the store reads its files uncached.
  static ValuesCache* Get() {
    static ValuesCache cache;
    return gone_ ? nullptr : &cache;
  }

 private:
  static constexpr size_t kEntries = 8;
  struct Entry {
    std::string path;
    int fd;
    struct stat stamp;
    SharedValues values;
  };
  static bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }
  static bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && SameTime(a.st_mtim, b.st_mtim) &&
           SameTime(a.st_ctim, b.st_ctim);
  }
  std::mutex mutex_;
  std::list<Entry> entries_;
  static inline constinit std::atomic<bool> gone_{false};
};

// A key's values, as its values file holds them now.
NTSTATUS LoadValues(const fs::path& dir, SharedValues* values) {
  if (dir.empty()) return STATUS_INVALID_HANDLE;
  const std::string path = dir / kValuesFile;
  struct stat st;
  ValuesCache* cache = ValuesCache::Get();
  if (cache && stat(path.c_str(), &st) == 0) {
    if ((*values = cache->Find(path, st))) return STATUS_SUCCESS;
  }
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) return LastErrnoStatus();
    static const SharedValues kNone = std::make_shared<const std::vector<Value>>();
    *values = kNone;
    return IsDirectory(dir) ? STATUS_SUCCESS : STATUS_KEY_DELETED;  // "\Registry" itself has no file
  }
  // The file's stat before it is read: a change while it is read shows at the next read.
  const bool stamped = fstat(fd, &st) == 0;
  std::string bytes;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      NTSTATUS status = LastErrnoStatus();
      close(fd);
      return status;
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
  auto parsed = std::make_shared<std::vector<Value>>();
  if (!detail::ParseValues(bytes, parsed.get())) {
    close(fd);
    return STATUS_REGISTRY_CORRUPT;
  }
  *values = parsed;
  if (stamped && cache) {
    cache->Keep(path, fd, st, parsed);
  } else {
    close(fd);
  }
  return STATUS_SUCCESS;
}

NTSTATUS ReadValuesIn(const fs::path& dir, std::vector<Value>* values) {
  values->clear();
  SharedValues read;
  NTSTATUS status = LoadValues(dir, &read);
  if (NT_SUCCESS(status)) *values = *read;
  return status;
}

NTSTATUS WriteValuesIn(const fs::path& dir, const std::vector<Value>& values) {
  NTSTATUS status = WriteSyncedFile(dir / kValuesScratch, detail::SerializeValues(values));
  return NT_SUCCESS(status) ? Commit(dir / kValuesScratch, dir / kValuesFile) : status;
}

template <typename Values>
auto FindValue(Values& values, std::u16string_view name) {
  return std::find_if(values.begin(), values.end(), [&](const Value& v) { return SameName(v.name, name); });
}

// Reads a key's values under the write lock, lets `change` edit them, and commits the result.
template <typename Change>
NTSTATUS ChangeValues(const fs::path& store, const fs::path& dir, Change change) {
  WriteLock lock(store);
  NTSTATUS status = lock.KeyStatus(dir);
  std::vector<Value> values;
  if (NT_SUCCESS(status)) status = ReadValuesIn(dir, &values);
  if (NT_SUCCESS(status)) status = change(values);
  return NT_SUCCESS(status) ? WriteValuesIn(dir, values) : status;
}

// The keys every machine has, which are made with the store and cannot be deleted.
const std::vector<std::vector<std::u16string>>& BuiltInKeys() {
  static const std::vector<std::vector<std::u16string>> keys = {
      {}, {u"Machine"}, {u"Machine", u"SOFTWARE"}, {u"Machine", u"SYSTEM"}, {u"User"}};
  return keys;
}

bool IsBuiltIn(const std::vector<std::u16string>& names) {
  for (const auto& builtIn : BuiltInKeys()) {
    if (builtIn.size() == names.size() && std::equal(names.begin(), names.end(), builtIn.begin(), SameName)) {
      return true;
    }
  }
  return false;
}

// Walks from "\Registry" to the key, creating missing keys when asked (under the write lock).
NTSTATUS Walk(const fs::path& store, const std::vector<std::u16string>& names, bool create, fs::path* dir,
              std::vector<std::u16string>* stored, bool* created) {
  // The common case: every name spelled as stored, the key's folder found with one look.
  if (!names.empty()) {
    fs::path direct = store;
    for (const auto& name : names) direct /= detail::EncodeName(name);
    if (IsDirectory(direct)) {
      *dir = std::move(direct);
      *stored = names;
      if (created) *created = false;
      return STATUS_SUCCESS;
    }
  }
  *dir = store;
  stored->clear();
  bool made = false;
  for (const auto& name : names) {
    std::u16string storedName;
    fs::path subDir;
    NTSTATUS status = FindSubKey(*dir, name, &storedName, &subDir);
    made = false;
    if (status == STATUS_OBJECT_NAME_NOT_FOUND && create) {
      status = MakeSubKey(*dir, name, &subDir);
      storedName = name;
      made = true;
    }
    if (!NT_SUCCESS(status)) return status;
    *dir = subDir;
    stored->push_back(std::move(storedName));
  }
  if (created) *created = made;
  return STATUS_SUCCESS;
}

// Creates the store with its built-in keys on first use.
NTSTATUS EnsureStore(const fs::path& store) {
  if (IsDirectory(store / "User")) return STATUS_SUCCESS;  // the last built-in key made
  std::error_code ec;
  fs::create_directories(store, ec);
  if (ec) return NtStatusFromErrno(ec.value());
  WriteLock lock(store);
  if (!NT_SUCCESS(lock.status())) return lock.status();
  for (const auto& names : BuiltInKeys()) {
    fs::path dir;
    std::vector<std::u16string> stored;
    NTSTATUS status = Walk(store, names, true, &dir, &stored, nullptr);
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_SUCCESS;
}

// Removes a key with its subtree; with onlyIfLeaf, refuses a key that has subkeys.
NTSTATUS RemoveKey(const fs::path& store, const fs::path& dir, const std::vector<std::u16string>& names,
                   bool onlyIfLeaf) {
  WriteLock lock(store);
  NTSTATUS status = lock.KeyStatus(dir);
  if (!NT_SUCCESS(status)) return status;
  if (IsBuiltIn(names)) return STATUS_ACCESS_DENIED;
  if (onlyIfLeaf) {
    std::vector<std::pair<std::u16string, std::string>> subKeys;
    status = ListSubKeys(dir, &subKeys);
    if (!NT_SUCCESS(status)) return status;
    if (!subKeys.empty()) return STATUS_CANNOT_DELETE;
  }
  fs::path scratch = dir.parent_path() / kDeletedScratch;
  status = RemoveScratch(scratch);
  if (NT_SUCCESS(status)) status = Commit(dir, scratch);
  if (!NT_SUCCESS(status)) return status;
  return RemoveScratch(scratch);
}

}  // namespace

std::filesystem::path StoreDirectory() { return MachineRoot() / "registry"; }

std::u16string Key::Path() const {
  std::u16string path = u"\\Registry";
  for (const auto& name : names_) path += u"\\" + name;
  return path;
}

NTSTATUS Key::ReadValues(std::vector<Value>* values) const { return ReadValuesIn(dir_, values); }

NTSTATUS Key::ReadSubKeys(std::vector<SubKey>* subKeys) const {
  std::vector<std::pair<std::u16string, std::string>> list;
  NTSTATUS status = ListSubKeys(dir_, &list);
  subKeys->clear();
  for (auto& [name, folder] : list) subKeys->push_back({std::move(name), ModificationTime(dir_ / folder)});
  return status;
}

NTSTATUS Key::QueryValue(std::u16string_view name, Value* value) const {
  if (name.size() > kMaxValueNameLength) return STATUS_INVALID_PARAMETER;
  SharedValues values;
  NTSTATUS status = LoadValues(dir_, &values);
  if (!NT_SUCCESS(status)) return status;
  auto it = FindValue(*values, name);
  if (it == values->end()) return STATUS_OBJECT_NAME_NOT_FOUND;
  *value = *it;
  return STATUS_SUCCESS;
}

NTSTATUS Key::EnumerateValue(ULONG index, Value* value) const {
  SharedValues values;
  NTSTATUS status = LoadValues(dir_, &values);
  if (!NT_SUCCESS(status)) return status;
  if (index >= values->size()) return STATUS_NO_MORE_ENTRIES;
  *value = (*values)[index];
  return STATUS_SUCCESS;
}

NTSTATUS Key::EnumerateSubKey(ULONG index, SubKey* subKey) const {
  std::vector<std::pair<std::u16string, std::string>> subKeys;
  NTSTATUS status = ListSubKeys(dir_, &subKeys);
  if (!NT_SUCCESS(status)) return status;
  if (index >= subKeys.size()) return STATUS_NO_MORE_ENTRIES;
  auto& [name, folder] = subKeys[index];
  *subKey = SubKey{std::move(name), ModificationTime(dir_ / folder)};
  return STATUS_SUCCESS;
}

NTSTATUS Key::QueryInfo(KeyInfo* info) const {
  std::vector<std::pair<std::u16string, std::string>> subKeys;
  SharedValues values;
  NTSTATUS status = ListSubKeys(dir_, &subKeys);
  if (NT_SUCCESS(status)) status = LoadValues(dir_, &values);
  if (!NT_SUCCESS(status)) return status;
  *info = KeyInfo{};
  info->name = names_.empty() ? u"Registry" : names_.back();
  info->subKeys = static_cast<ULONG>(subKeys.size());
  for (const auto& s : subKeys) info->maxSubKeyNameLength = std::max<ULONG>(info->maxSubKeyNameLength, s.first.size());
  info->values = static_cast<ULONG>(values->size());
  for (const auto& v : *values) {
    info->maxValueNameLength = std::max<ULONG>(info->maxValueNameLength, v.name.size());
    info->maxValueDataLength = std::max<ULONG>(info->maxValueDataLength, v.data.size());
  }
  info->lastWriteTime = ModificationTime(dir_);
  return STATUS_SUCCESS;
}

NTSTATUS Key::SetValue(std::u16string_view name, ULONG type, const void* data, size_t size) const {
  if (name.size() > kMaxValueNameLength || size > UINT32_MAX || (!data && size)) return STATUS_INVALID_PARAMETER;
  return ChangeValues(store_, dir_, [&](std::vector<Value>& values) {
    auto it = FindValue(values, name);
    if (it == values.end()) it = values.insert(values.end(), Value{std::u16string(name), 0, {}});
    it->type = type;
    it->data.assign(static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + size);
    return STATUS_SUCCESS;
  });
}

NTSTATUS Key::DeleteValue(std::u16string_view name) const {
  if (name.size() > kMaxValueNameLength) return STATUS_INVALID_PARAMETER;
  return ChangeValues(store_, dir_, [&](std::vector<Value>& values) {
    auto it = FindValue(values, name);
    if (it == values.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
    values.erase(it);
    return STATUS_SUCCESS;
  });
}

NTSTATUS Key::Delete() const { return RemoveKey(store_, dir_, names_, true); }

NTSTATUS Key::DeleteTree() const { return RemoveKey(store_, dir_, names_, false); }

NTSTATUS OpenKey(std::u16string_view path, Key* key) {
  std::vector<std::u16string> names;
  NTSTATUS status = detail::ParsePath(path, &names);
  fs::path store = StoreDirectory();
  if (NT_SUCCESS(status)) status = EnsureStore(store);
  Key opened;
  if (NT_SUCCESS(status)) status = Walk(store, names, false, &opened.dir_, &opened.names_, nullptr);
  if (!NT_SUCCESS(status)) return status;
  opened.store_ = store;
  *key = std::move(opened);
  return STATUS_SUCCESS;
}

NTSTATUS CreateKey(std::u16string_view path, Key* key, bool* created) {
  std::vector<std::u16string> names;
  NTSTATUS status = detail::ParsePath(path, &names);
  fs::path store = StoreDirectory();
  if (NT_SUCCESS(status)) status = EnsureStore(store);
  if (!NT_SUCCESS(status)) return status;
  WriteLock lock(store);
  if (!NT_SUCCESS(lock.status())) return lock.status();
  Key opened;
  status = Walk(store, names, true, &opened.dir_, &opened.names_, created);
  if (!NT_SUCCESS(status)) return status;
  opened.store_ = store;
  *key = std::move(opened);
  return STATUS_SUCCESS;
}

namespace testing {
void SetBeforeCommitHook(void (*hook)()) { g_beforeCommit = hook; }
}  // namespace testing

}  // namespace jov::registry
