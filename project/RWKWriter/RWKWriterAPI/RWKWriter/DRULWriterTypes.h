// The records that cross the writer library's exported boundary, and its two exception classes.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "base/types.h"

struct _Volume_Param {
  uint32_t recInhibit = 0;       // 0 or 0x40000; kept for the caller, not read here
  uint32_t maxWriteRetryR = 9;   // write retries on write-once media
  bool verifyOnWrite = true;
  uint32_t discSpanThld = 0;     // blocks; 0: no threshold
  std::u16string cacheFolderPath;
  bool discSpanInhibit = false;
  uint32_t dfltFsFlshPlcy = 1;   // 0 postpone, 1 partial flush
  uint32_t pckdWrtMaxFNum = 8192;
  uint32_t pckdWrtEndSects = 0x200000;
  bool disableLocalCache = false;
};

struct JOV_GetVolumeSizeInformation {
  uint64_t MediaCapacity = 0;
  uint64_t FreeSpace = 0;
  uint64_t Reserved = 0;
};

struct JOV_GetWritePolicyInformation {
  uint32_t ModeFlags = 0;
  uint32_t WriteClusterBlocks = 0;
  uint32_t ParityInClusterBlocks = 0;
  uint32_t DiscFullMarginBlocks = 0;
};

struct _DRUL_FILE_INFORMATION {
  uint32_t FileAttributes = 0;
  int64_t CreationTime = 0;
  int64_t LastAccessTime = 0;
  int64_t LastWriteTime = 0;
  int64_t FileSize = 0;
  uint64_t FileIndex = 0;
  std::u16string FileName;
};

// Also the body of the minifilter's set-information command: 32 bytes, this layout.
struct _DRUL_FILE_INFORMATION_FOR_SET {
  uint32_t ValidFields;
  uint32_t FileAttributes;
  int64_t CreationTime;
  int64_t LastAccessTime;
  int64_t LastWriteTime;
};
static_assert(sizeof(_DRUL_FILE_INFORMATION_FOR_SET) == 32);

constexpr uint32_t DRUL_VALID_FILE_ATTRIBUTES = 0x01;
constexpr uint32_t DRUL_VALID_CREATION_TIME = 0x10;
constexpr uint32_t DRUL_VALID_LAST_ACCESS_TIME = 0x20;
constexpr uint32_t DRUL_VALID_LAST_WRITE_TIME = 0x40;

// FileAttributes above this value is a control word of the bits below.
constexpr uint32_t DRUL_MAX_FILE_ATTRIBUTES = 0x1FFFFFFF;
constexpr uint32_t RWKFS_FILE_INHIBIT_SPANNING_DISC_WRITE = 0x20000000;
constexpr uint32_t RWKFS_FILE_REFRAIN_FS_FLUSH_AT_CLOSE = 0x40000000;
constexpr uint32_t RWK_FILE_ATTRIBUTE_FORCE_FS_FLUSH_AT_CLOSE = 0x80000000;
constexpr uint32_t DRUL_CONTROL_VERIFY_ON_WRITE_ON = 0x00100000;
constexpr uint32_t DRUL_CONTROL_VERIFY_ON_WRITE_OFF = 0x00200000;
constexpr uint32_t DRUL_CONTROL_PACKED_WRITE_START = 0x01000000;

enum _DRUL_FILE_TYPE : int {
  DRUL_FILE_TYPE_UNKNOWN_VALUE = -1,
  DRUL_FILE_TYPE_UNKNOWN = 0,
  DRUL_FILE_TYPE_DISK = 1,
  DRUL_FILE_TYPE_CHAR = 2,
  DRUL_FILE_TYPE_PIPE = 3,
};

// The Windows file-type query's value as the front reports it: unknown values become -1.
_DRUL_FILE_TYPE DrulFileTypeOf(uint32_t windowsFileType);

enum _DRUL_WHENCE : int {
  DRUL_SEEK_SET = 0,
  DRUL_SEEK_CUR = 1,
  DRUL_SEEK_END = 2,
};

enum DRULREPAIR_STATUS : int {
  DRULREPAIR_NONE = 0,
};

// The failure the exported front reports: its message, the writer's result and where it was thrown.
class DRULWriterException : public std::exception {
 public:
  DRULWriterException(std::string message, uint32_t status, const WCHAR* sourceFile,
                      const WCHAR* functionName, int line, DRULREPAIR_STATUS repairStatus = DRULREPAIR_NONE);
  const char* what() const noexcept override { return message_.c_str(); }

  uint32_t writerStatus;
  DRULREPAIR_STATUS repairStatus;
  const WCHAR* sourceFile;
  const WCHAR* functionName;
  int line;

 private:
  std::string message_;
};

namespace DRULWriter {

// The failure of the generic reader-writer's base operations: "<text> (<code>)".
class SDKException : public std::runtime_error {
 public:
  SDKException(const std::string& text, int code);
  int get() const { return code_; }

 private:
  int code_;
};

}  // namespace DRULWriter

// "<operation> : KZE_RESULT=0x<hex>", the message of a failed front operation.
std::string FrontFailureMessage(const std::string& operation, uint32_t result);
// "<operation> error : KZE_RESULT=0x<hex>", the message of a failed file-interface operation.
std::string FileFailureMessage(const std::string& operation, uint32_t result);
