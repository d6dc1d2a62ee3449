// The local read cache of the writer handler: the first 64 KiB of files of a medium, in one folder
// per medium under the cache root, shared by the writer handlers of all drives.
//
// The folder of a medium is named by an encoding of its volume id that keeps letters, digits, '-'
// and '_' and writes every other character as "~" and four hexadecimal digits, so an id from the
// medium ("..", separators, NUL) never names another folder. The root must be an absolute path; the
// session folder is made 0700, and files inside it are opened relative to it without following
// links. A folder is in use while its "referenced" marker holds a lock (flock); collection removes
// only folders whose marker it can lock itself. Folders, markers and collection are serialised
// across processes by the named mutex "Global\RWKWriterHandler_CacheProc", waited for at most
// kMutexWaitMs; a session whose cache cannot start is served with the cache off.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace jov::writerhandler {

struct CacheSettings {
  std::filesystem::path root;  // empty: no usable root, the cache stays off
  bool disabled = true;
};

// "DisableLocalCache" and "LocalCacheFilePath" of the jovsvc key, opened for reading only. Without
// a path the root is the program's folder followed by "LocalCache".
CacheSettings ReadCacheSettings();

// The folder name of a volume id; empty for an empty id.
std::string EncodeVolumeId(const std::u16string& volumeId);

class LocalCache {
 public:
  static constexpr uint32_t kMutexWaitMs = 5000;

  LocalCache() = default;
  ~LocalCache() { Stop(); }
  LocalCache(const LocalCache&) = delete;
  LocalCache& operator=(const LocalCache&) = delete;

  // Starts the session's folder and marker and collects old folders, keeping `drives` + 1 of them.
  // False (logged) leaves the cache off for the session.
  bool Start(const CacheSettings& settings, const std::u16string& volumeId, int drives);
  // Closes the marker: the folder may be collected by a later session.
  void Stop();
  bool on() const { return folder_ >= 0; }
  const std::filesystem::path& folder() const { return path_; }

  // The cached bytes at `offset`; nullopt when the file is not cached, or with `failed` set when it
  // cannot be read.
  std::optional<std::vector<uint8_t>> Read(uint64_t fileId, uint64_t offset, uint32_t length, bool* failed);
  // Writes the bytes; false (the file removed again) when that fails. A session folder removed
  // meanwhile is made again with its marker first; `folderLost` says that this failed.
  bool Write(uint64_t fileId, uint64_t offset, const uint8_t* data, uint32_t length, bool* folderLost);
  // Removes one cache file, or every one for a FileId of all bits set; false when one stays.
  // `missing`: the one file was not there.
  bool Delete(uint64_t fileId, bool* missing = nullptr);

  // Removes the oldest folders beyond `keep` whose markers are not locked; the number removed.
  static int Collect(const std::filesystem::path& root, size_t keep);

 private:
  int OpenFolder();
  // Makes (or finds) the session folder and opens it and its marker, under the cache mutex.
  bool MakeFolder();
  int folder_ = -1;  // the session folder, opened without following links
  int marker_ = -1;
  CacheSettings settings_;
  std::u16string volumeId_;
  std::filesystem::path path_;
};

// Whether the drive of a root ("E:\\") is a cartridge drive, by its product identification.
bool IsTargetDrive(const std::u16string& root);
// The number of cartridge drives of this machine, this handler's own drive included.
int CountCartridgeDrives(char16_t ownLetter);

}  // namespace jov::writerhandler
