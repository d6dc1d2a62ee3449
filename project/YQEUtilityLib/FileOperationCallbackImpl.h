// The file work of the maintenance engines done directly with the file calls in the calling thread.
// It keeps no state: handles belong to the caller from open to close. No operation throws; a failure
// is logged once with the call, its argument and the last error, and reported by the result.
#pragma once

#include <string>

#include "YQEUtilityLib.h"

namespace YqeUtilityLib {

class FileOperationCallbackImpl : public YQEUtility::FileOperationCallback {
 public:
  uint32_t open(const std::u16string& path, uint32_t openType, HANDLE& handle) override;
  bool seek(HANDLE handle, uint64_t position) override;
  bool write(HANDLE handle, uint32_t size, const void* buffer) override;
  bool read(HANDLE handle, uint32_t size, uint32_t& bytesRead, void* buffer) override;
  bool setEOF(HANDLE handle, uint64_t position) override;
  void close(HANDLE handle) override;
  bool getFileSize(HANDLE handle, uint64_t& size) override;
  bool getFileTime(HANDLE handle, FileTimes& times) override;
  bool setFileTime(HANDLE handle, const FileTimes& times) override;
  bool deleteFile(const std::u16string& path) override;
  bool getFileAttribute(const std::u16string& path, uint32_t& attributes) override;
  bool setFileAttribute(const std::u16string& path, uint32_t attributes) override;
  uint32_t createDirectory(const std::u16string& path) override;
  bool deleteDirectory(const std::u16string& path) override;
  bool getDiskFreeSpace(const std::u16string& rootPath, DiskSpace& space) override;
  bool getVolumeAttribute(const std::u16string& rootPath, bool& readOnly) override;

  // A symbolic link at `linkPath` to `targetPath` (as given; flags as CreateSymbolicLinkW takes them).
  uint32_t createSymLink(const std::u16string& linkPath, const std::u16string& targetPath, uint8_t flags);
  // Opens the file a link names for reading and writing.
  uint32_t openSymLink(const std::u16string& path, HANDLE& handle);
  // The target of the link opened on `handle` (its reparse point): an absolute target as a plain path.
  bool getSymLinkTarget(HANDLE handle, std::u16string& target);

  // The long form of an absolute path: "\\server\share\x" becomes "\\?\UNC\server\share\x", "C:\x"
  // becomes "\\?\C:\x", a path already in "\\?\" form stays. Empty for a relative path.
  static std::u16string toLongPath(const std::u16string& path);
};

}  // namespace YqeUtilityLib
