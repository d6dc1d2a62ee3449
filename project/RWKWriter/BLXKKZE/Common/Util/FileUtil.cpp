#include "BLXKKZE/Common/Util/FileUtil.h"

#include "BLXKKZE/Common/WriterLog.h"
#include "win32/file.h"

namespace Util {

bool deleteFile(const std::u16string& path) {
  static constexpr const WCHAR* kFunction = u"Util::deleteFile";
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"::DeleteFileW(%ls) begin... \n", path.c_str());
  if (!DeleteFileW(path.c_str())) {
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"::DeleteFileW(%ls) error GetLastError()=0x%08X\n", path.c_str(),
            GetLastError());
    return false;
  }
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"::DeleteFileW(%ls) success\n", path.c_str());
  return true;
}

bool fileExists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool getFileSizeAndKind(const std::u16string& path, uint64_t* size, bool* isDirectory) {
  if (path.empty()) return false;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
  *size = (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  *isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return true;
}

}  // namespace Util
