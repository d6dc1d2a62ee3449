// The process's one volume: the writer volume, the table of files opened through it and the
// driver requests the core API makes itself (privileged registration, unique IDs by path).
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "RWKWriter/DRULWriterTypes.h"
#include "RWKWriter/UserDataWriter.h"
#include "core_status.h"

namespace jovcoreapi {

// A caller's path as the table sees it: "/" turned into "\", the path without its first character,
// and kind 1 for a path that begins with a separator, else 0.
struct FileNameManage {
  explicit FileNameManage(const WCHAR* path);
  std::u16string fullPath;
  std::u16string relativePath;
  uint32_t pathKind = 0;
};

// One open user-data file of the writer.
struct WriterUserDataFile {
  std::shared_ptr<DRULWriter::UserDataWriter> writer;
  int64_t sizeAtClose = 0;
  bool fsSync = false;
};

struct OpenFileStruct;

struct OpenFileEntry {
  std::unique_ptr<WriterUserDataFile> file;
  OpenFileStruct* record = nullptr;
  bool discFull = false;
  bool deleteAccess = false;
};

// One name with at least one open handle.
struct OpenFileStruct {
  uint32_t openKind = 0;
  bool deletePending = false;
  std::shared_ptr<FileNameManage> name;
  std::list<OpenFileEntry*> handles;
  // The file's unique ID once the driver gave it: it stays while the name has an open handle.
  uint64_t uniqueId = 0;
};

// The volume device of a root path ("\\.\<letter>:"), opened for one driver request.
class CtrlVolume {
 public:
  explicit CtrlVolume(const std::u16string& root);
  ~CtrlVolume();
  CtrlVolume(const CtrlVolume&) = delete;
  CtrlVolume& operator=(const CtrlVolume&) = delete;
  bool open();
  bool registerPrivilegedProcess();
  // The file's unique ID, 0 when the driver does not answer one.
  uint64_t getUniqueId(const std::u16string& path);

 private:
  std::u16string root_;
  void* handle_ = nullptr;
};

struct VolumeHandle {
  bool open = false;
  int32_t volumeStatus = -9999;
  uint32_t recordingFlags = 0;
  std::u16string rootPath;
  _Volume_Param parameters;
  int32_t nextHandle = 1;
  std::map<int32_t, std::unique_ptr<OpenFileEntry>> handles;
  std::map<std::u16string, std::unique_ptr<OpenFileStruct>> names;

  // The entry of an open handle, or none.
  OpenFileEntry* find(int32_t handle);
  uint64_t uniqueId(const std::u16string& path);
  // The unique ID of an open name, asked of the driver once (`path` as the caller named it).
  uint64_t uniqueIdOf(OpenFileStruct& record, const std::u16string& path);
  // "E:" from the root path.
  std::u16string drive() const;
  std::u16string pathOf(int32_t handle);
};

VolumeHandle& volume();

// The per-file bodies, as the exports call them. Each returns -1 for success and 0 for failure (the
// open returns the handle or -1), with the thread's last error set on failure.
int32_t createVolume(const WCHAR* rootPath, _Volume_Param& param);
int32_t closeVolume(int32_t handle);

struct OpenResult {
  uint64_t uniqueId = 0;
  uint32_t writerResult = 0;
};
int32_t openFile(int32_t volumeHandle, const WCHAR* path, uint32_t desiredAccess, uint32_t shareMode,
                 void* security, uint32_t disposition, uint32_t flags, void* templateFile, uint32_t openKind,
                 OpenResult& result);

struct CloseResult {
  uint32_t openKind = 0;
  int64_t sizeAtClose = 0;
  bool fsSync = false;
  uint32_t writerResult = 0;
  bool writeError = false;
};
int32_t closeFile(int32_t handle, CloseResult& result);
int32_t readFile(int32_t handle, void* buffer, uint32_t length, uint32_t* count, std::u16string& fullPath,
                 uint64_t& uniqueId);
struct WriteResult {
  uint64_t uniqueId = 0;
  uint32_t writerResult = 0;
  bool writeError = false;
};
int32_t writeFile(int32_t handle, const void* buffer, uint32_t length, uint32_t* count, WriteResult& result);
int32_t seekFile(int32_t handle, int64_t distance, int64_t* newPosition, _DRUL_WHENCE whence);
int32_t setEndOfFile(int32_t handle);
int32_t setFileTime(int32_t handle, int64_t creation, int64_t lastAccess, int64_t lastWrite);
int32_t getFileInformation(int32_t handle, _DRUL_FILE_INFORMATION* info);
int32_t setFileInformation(int32_t handle, const _DRUL_FILE_INFORMATION_FOR_SET* info, std::u16string& fullPath,
                           uint64_t& uniqueId);
int32_t setFileAttributes(int32_t volumeHandle, const WCHAR* path, uint32_t attributes);
int32_t deleteFile(int32_t handle, std::u16string& fullPath, uint64_t& uniqueId);

}  // namespace jovcoreapi
