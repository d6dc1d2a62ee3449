// The spool of a mount (fuse_spool.h). A spooled file is two files of the spool's folder: "<id>.data",
// its bytes (and times), and "<id>.rec", its record: the volume it belongs to, its name on the mount and
// whether it is read-only, one "key value" line each. A record is replaced whole (written beside and
// renamed), so that a stop at any moment leaves the old record or the new one.
#define FUSE_USE_VERSION 312

#include "fuse_spool.h"

#include <fcntl.h>
#include <fuse3/fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "host/spool_tally.h"

namespace jov::host {

namespace {

constexpr char kHandOverPrefix[] = ".jovspool-";

std::atomic<uint64_t> g_taken{0};   // files the spools of this process took in
std::atomic<uint64_t> g_handed{0};  // and handed over to the writer

bool SyncPath(const std::filesystem::path& path, int flags) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  close(fd);
  return synced;
}

std::string Size(off_t bytes) {
  char text[32];
  if (bytes < 10 * 1024) {
    std::snprintf(text, sizeof text, "%lld bytes", static_cast<long long>(bytes));
  } else if (bytes < 10ll * 1024 * 1024) {
    std::snprintf(text, sizeof text, "%lld KiB", static_cast<long long>(bytes >> 10));
  } else {
    std::snprintf(text, sizeof text, "%lld MiB", static_cast<long long>(bytes >> 20));
  }
  return text;
}

}  // namespace

std::string HandOverName(const std::string& path, uint64_t id) {
  const size_t slash = path.rfind('/');
  return path.substr(0, slash + 1) + kHandOverPrefix + std::to_string(id) + "~";
}

bool IsHandOverName(std::string_view name) {
  return name.starts_with(kHandOverPrefix) && name.ends_with("~");
}

Spool::File::~File() {
  if (fd >= 0) close(fd);
}

Spool::~Spool() { Stop(); }

void Spool::Serve(const std::filesystem::path& folder, const std::string& volume) {
  std::lock_guard lock(mutex_);
  Load(folder, volume);
  changed_.notify_all();
}

void Spool::Load(const std::filesystem::path& folder, const std::string& volume) {
  files_.clear();
  // What a volume served before placed waits in the folder for its next hand-over.
  placed_.clear();
  placedCount_ = 0;
  folder_ = folder;
  volume_ = volume;
  elsewhere_ = 0;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::filesystem::path name = entry.path();
    if (name.extension() != ".rec") continue;
    const uint64_t id = std::strtoull(name.stem().c_str(), nullptr, 10);
    if (id == 0) continue;
    nextId_ = std::max(nextId_, id + 1);
    std::ifstream in(name);
    std::string line, recorded, path;
    bool readOnly = false, placed = false;
    while (std::getline(in, line)) {
      if (line.starts_with("volume ")) recorded = line.substr(7);
      if (line.starts_with("path ")) path = line.substr(5);
      if (line == "readonly 1") readOnly = true;
      if (line == "placed 1") placed = true;
    }
    if (recorded != volume) {
      ++elsewhere_;
      continue;
    }
    const int fd = open((folder / (std::to_string(id) + ".data")).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 || path.empty() || path[0] != '/') {
      std::fprintf(stderr, "jovhost: %s: the spooled file %s (%s) cannot be read: it is left out\n", folder.c_str(),
                   path.c_str(), name.filename().c_str());
      if (fd >= 0) close(fd);
      continue;
    }
    auto file = std::make_shared<File>();
    file->id = id;
    file->path = path;
    file->fd = fd;
    file->readOnly = readOnly;
    file->placed = placed;
    files_[key_(path)] = file;
  }
  shown_ = files_.size();
}

void Spool::Leave() {
  std::lock_guard lock(mutex_);
  files_.clear();
  placed_.clear();
  placedCount_ = 0;
  shown_ = 0;
  folder_.clear();
  volume_.clear();
  changed_.notify_all();
}

// A file being handed over was closed by its program already: a new file waits for that hand-over
// rather than go to the spool, and the hand-over takes no further file while a program waits so. A
// program that writes one file after another would otherwise meet the hand-over at every next file and
// feed the spool all its files, which then reach the volume only at the hand-over's pace.
Spool::Turn Spool::BeginWrite(const std::string& path, const void* holder, FilePtr* file, const void** busy) {
  std::unique_lock lock(mutex_);
  const auto until = std::chrono::steady_clock::now() + kHandOverWait;
  for (;;) {
    if (auto found = files_.find(key_(path)); found != files_.end()) {
      *file = found->second;
      return Turn::kSpooled;
    }
    if (!turn_ || turn_ == holder) {
      turn_ = holder;
      return Turn::kTaken;
    }
    if (turn_ != handOver_ || stop_ || std::chrono::steady_clock::now() >= until || fuse_interrupted()) {
      *busy = turn_;
      return Turn::kBusy;
    }
    // In slices, so that a signal to the program ends the wait.
    ++waiting_;
    changed_.wait_for(lock, std::chrono::milliseconds(100));
    --waiting_;
  }
}

bool Spool::WaitTurnLeaves(const void* holder, std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, bound, [&] { return turn_ != holder || stop_; });
}

bool Spool::TakeTurn(const void* holder) {
  std::lock_guard lock(mutex_);
  if (turn_ && turn_ != holder) return false;
  turn_ = holder;
  return true;
}

bool Spool::AwaitTurn(const void* holder, std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  ++waiting_;
  const bool free = changed_.wait_for(lock, bound, [&] { return !turn_ || turn_ == holder || stop_; }) && !stop_;
  --waiting_;
  if (free) turn_ = holder;
  changed_.notify_all();
  return free;
}

void Spool::EndTurn(const void* holder) {
  std::lock_guard lock(mutex_);
  if (turn_ != holder) return;
  turn_ = nullptr;
  changed_.notify_all();
}

Spool::FilePtr Spool::Add(const std::string& path, pid_t process, const kernel::ProcessIdentity& identity, int* error) {
  std::lock_guard lock(mutex_);
  if (folder_.empty()) {
    *error = ENODEV;
    return nullptr;
  }
  auto file = std::make_shared<File>();
  file->id = nextId_++;
  file->path = path;
  file->identity = identity;
  file->writers = 1;
  file->writer = process;
  file->fd = open((folder_ / (std::to_string(file->id) + ".data")).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (file->fd < 0 || !WriteRecord(*file, false)) {
    *error = errno ? errno : EIO;
    std::fprintf(stderr, "jovhost: %s: the spool cannot take %s: %s\n", folder_.c_str(), path.c_str(), std::strerror(*error));
    Drop(*file);
    return nullptr;
  }
  files_[key_(path)] = file;
  shown_ = files_.size();
  ++g_taken;
  return file;
}

Spool::FilePtr Spool::Find(const std::string& path) {
  if (Empty()) return nullptr;
  std::lock_guard lock(mutex_);
  auto found = files_.find(key_(path));
  return found == files_.end() ? nullptr : found->second;
}

std::string Spool::ParentOf(const std::string& path) const {
  const size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

std::vector<std::pair<std::string, Spool::FilePtr>> Spool::Children(const std::string& folder) {
  std::vector<std::pair<std::string, FilePtr>> out;
  if (Empty()) return out;
  std::lock_guard lock(mutex_);
  const std::u16string wanted = key_(folder);
  for (const auto& [key, file] : files_) {
    if (key_(ParentOf(file->path)) == wanted) out.emplace_back(file->path.substr(file->path.rfind('/') + 1), file);
  }
  return out;
}

bool Spool::AnyBelow(const std::string& folder) {
  if (Empty()) return false;
  std::lock_guard lock(mutex_);
  std::u16string prefix = key_(folder);
  if (prefix.empty() || prefix.back() != u'\\') prefix += u'\\';
  for (const auto& [key, file] : files_) {
    if (key.starts_with(prefix)) return true;
  }
  return false;
}

void Spool::Released(const FilePtr& file) {
  std::lock_guard lock(mutex_);
  if (file->writers > 0) --file->writers;
  if (file->writers == 0) changed_.notify_all();
}

Spool::FilePtr Spool::FindHeld(const std::string& path) {
  auto found = files_.find(key_(path));
  return found == files_.end() ? nullptr : found->second;
}

void Spool::RemoveHeld(const FilePtr& file) {
  auto found = files_.find(key_(file->path));
  if (found != files_.end() && found->second == file) files_.erase(found);
  shown_ = files_.size();
  file->removed = true;
  // A file being handed over leaves the spool at the hand-over's end, which takes it off the volume.
  if (!file->handing) Drop(*file);
  changed_.notify_all();
}

void Spool::RenameHeld(const FilePtr& file, const std::string& to) {
  auto found = files_.find(key_(file->path));
  if (found != files_.end() && found->second == file) files_.erase(found);
  if (auto replaced = files_.find(key_(to)); replaced != files_.end() && replaced->second != file) {
    const FilePtr victim = replaced->second;  // RemoveHeld takes it out of the map
    RemoveHeld(victim);
  }
  file->path = to;
  files_[key_(to)] = file;
  shown_ = files_.size();
  WriteRecord(*file, false);
}

std::optional<int> Spool::Change(const FilePtr& known, const std::string& path, bool bytes,
                                 const std::function<int(File&)>& change) {
  if (!known && Empty()) return std::nullopt;
  std::lock_guard lock(mutex_);
  FilePtr file = known ? known : FindHeld(path);
  if (!file || file->removed) return std::nullopt;
  if (bytes && file->handing) file->recalled = true;
  const int error = change(*file);
  if (!error) WriteRecord(*file, false);
  return error;
}

void Spool::RenameBelow(const std::string& from, const std::string& to) {
  std::lock_guard lock(mutex_);
  std::u16string prefix = key_(from);
  if (prefix.empty() || prefix.back() != u'\\') prefix += u'\\';
  std::vector<FilePtr> moved;
  for (auto it = files_.begin(); it != files_.end();) {
    if (it->first.starts_with(prefix)) {
      moved.push_back(it->second);
      it = files_.erase(it);
    } else {
      ++it;
    }
  }
  for (const FilePtr& file : moved) {
    file->path = to + file->path.substr(from.size());
    if (file->handing && file->handOverPath.size() > from.size()) {
      file->handOverPath = to + file->handOverPath.substr(from.size());
    }
    files_[key_(file->path)] = file;
    WriteRecord(*file, false);
  }
}

bool Spool::Keep(const FilePtr& file, bool durable) {
  std::lock_guard lock(mutex_);
  if (file->removed) return true;
  return WriteRecord(*file, durable);
}

void Spool::Later(const FilePtr& file) {
  std::lock_guard lock(mutex_);
  file->handing = false;
  file->recalled = false;
  if (turn_ == file.get()) turn_ = nullptr;
  if (handOver_ == file.get()) handOver_ = nullptr;
  changed_.notify_all();
}

// The record beside the data, replaced whole; with `durable` the data, the record and the folder's
// entries are on the disk when it returns.
bool Spool::WriteRecord(const File& file, bool durable) {
  if (folder_.empty()) return true;
  if (durable && file.fd >= 0 && fdatasync(file.fd) != 0) return false;
  const std::filesystem::path record = folder_ / (std::to_string(file.id) + ".rec");
  const std::filesystem::path next = folder_ / (std::to_string(file.id) + ".rec~");
  {
    std::ofstream out(next, std::ios::trunc);
    out << "volume " << volume_ << "\npath " << file.path << "\nreadonly " << (file.readOnly ? 1 : 0) << "\n";
    if (file.placed) out << "placed 1\n";
    out.flush();
    if (!out) {
      errno = errno ? errno : EIO;
      return false;
    }
  }
  if (durable && !SyncPath(next, O_RDONLY)) return false;
  std::error_code ec;
  std::filesystem::rename(next, record, ec);
  if (ec) {
    errno = ec.value();
    return false;
  }
  return !durable || SyncPath(folder_, O_RDONLY | O_DIRECTORY);
}

void Spool::Drop(const File& file) {
  if (folder_.empty()) return;
  std::error_code ec;
  std::filesystem::remove(folder_ / (std::to_string(file.id) + ".rec"), ec);
  std::filesystem::remove(folder_ / (std::to_string(file.id) + ".data"), ec);
}

Spool::FilePtr Spool::NextToHand() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stop_) return nullptr;
    if (!turn_ && waiting_ == 0) {
      FilePtr next;
      for (const auto& [key, file] : files_) {
        if (Ready(*file) && (!next || file->id < next->id)) next = file;
      }
      if (next) {
        turn_ = handOver_ = next.get();
        next->handing = true;
        next->handOverPath = HandOverName(next->path, next->id);
        return next;
      }
    }
    changed_.wait(lock);
  }
}

bool Spool::Place(const FilePtr& file, const std::function<bool(const File& file)>& place, const uint64_t* settleAt) {
  std::lock_guard lock(mutex_);
  const bool done = place(*file);
  file->handing = false;
  if (turn_ == file.get()) turn_ = nullptr;
  if (handOver_ == file.get()) handOver_ = nullptr;
  if (done) ++g_handed;
  if (done || file->removed) {
    auto found = files_.find(key_(file->path));
    if (found != files_.end() && found->second == file) files_.erase(found);
    shown_ = files_.size();
    if (done && !file->removed && settleAt) {
      file->placed = true;
      WriteRecord(*file, false);
      placed_.emplace_back(*settleAt, file);
      placedCount_ = placed_.size();
    } else {
      Drop(*file);
    }
  } else if (!file->recalled) {
    file->failed = true;
  }
  file->recalled = false;
  changed_.notify_all();
  return done;
}

void Spool::Settled(uint64_t covered) {
  std::lock_guard lock(mutex_);
  std::erase_if(placed_, [&](const auto& entry) {
    if (entry.first > covered) return false;
    Drop(*entry.second);
    return true;
  });
  placedCount_ = placed_.size();
}

int Spool::Reopen(const FilePtr& file, pid_t process, const char** why) {
  std::lock_guard lock(mutex_);
  if (file->removed) return ENOENT;
  if (file->writers > 0 && file->writer != process) {
    *why = "another program writes the file";
    return EBUSY;
  }
  if (file->handing) file->recalled = true;
  ++file->writers;
  file->writer = process;
  return 0;
}

bool Spool::Drain(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, bound, [&] {
    if (stop_) return true;
    bool handing = false, ready = false;
    for (const auto& [key, file] : files_) {
      handing = handing || file->handing;
      ready = ready || Ready(*file);
    }
    return !handing && (!ready || turn_ != nullptr);
  });
}

void Spool::Stop() {
  std::lock_guard lock(mutex_);
  stop_ = true;
  changed_.notify_all();
}

void Spool::Poke() {
  std::lock_guard lock(mutex_);
  changed_.notify_all();
}

void Spool::Pause(std::chrono::milliseconds time) {
  std::unique_lock lock(mutex_);
  if (!stop_) changed_.wait_for(lock, time);
}

std::string Spool::StatusText() {
  std::lock_guard lock(mutex_);
  if (files_.empty() && elsewhere_ == 0) return {};
  off_t bytes = 0;
  size_t failed = 0;
  for (const auto& [key, file] : files_) {
    struct stat st {};
    if (file->fd >= 0 && fstat(file->fd, &st) == 0) bytes += st.st_size;
    if (file->failed) ++failed;
  }
  std::string text;
  if (!files_.empty()) {
    text += ", " + std::to_string(files_.size()) + (files_.size() == 1 ? " file" : " files") + " (" + Size(bytes) +
            ") in the spool " + (files_.size() == 1 ? "waits" : "wait") + " for the writer";
  }
  if (failed) text += " (" + std::to_string(failed) + " could not be written onto the volume: see the log)";
  if (elsewhere_) {
    text += ", " + std::to_string(elsewhere_) + (elsewhere_ == 1 ? " spooled file waits" : " spooled files wait") +
            " for another cartridge";
  }
  return text;
}

std::string SpoolTallyText() {
  const uint64_t taken = g_taken.load();
  if (taken == 0) return {};
  return "spool " + std::to_string(taken) + (taken == 1 ? " file" : " files") + " taken in, " +
         std::to_string(g_handed.load()) + " handed over to the writer\n";
}

}  // namespace jov::host
