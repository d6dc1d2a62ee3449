#include "RWKWriter/UserDataManagerWrapper.h"

#include "BLXKKZE/BLXKKZEAPI/UserDataFileIO.h"
#include "BLXKKZE/BLXKKZEAPI/UserDataManager.h"
#include "BLXKKZE/Common/WriterLog.h"
#include "logger/logger.h"

namespace DRULWriter {
namespace {

const WCHAR kSource[] = u"" __FILE__;

// Logs the result under the front function and throws a failure named after the operation.
void Finish(KZE_RESULT result, const char* operation, const WCHAR* function, const WCHAR* resultFormat, int line) {
  KZE_LOG(DRULLogger::LogDebug, function, resultFormat, result);
  if (result != KZE_RESULT_SUCCESS)
    throw DRULWriterException(FrontFailureMessage(operation, result), result, kSource, function, line);
}

constexpr const WCHAR* kResult = u"result=0x%08X\n";
constexpr const WCHAR* kKzeResult = u"KZE_RESULT=0x%08X\n";

}  // namespace

void CreateVolume(const std::u16string& root, const _Volume_Param& parameters) {
  static constexpr const WCHAR* kFunction = u"DRULWriter::CreateVolume";
  if (!root.empty()) DRULLogger::setProcessPrefix(root[0]);
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"BLXKKZE::CreateVolume(tarvoRootPath=%ls)\n", root.c_str());
  Finish(BLXKKZE::CreateVolume(root, parameters), "BLXKKZE::CreateVolume", kFunction, kResult, __LINE__);
}

void CreateUserDataDirectory(const std::u16string& root, const std::u16string& path, LPSECURITY_ATTRIBUTES security) {
  static constexpr const WCHAR* kFunction = u"DRULWriter::CreateUserDataDirectory";
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"BLXKKZE::CreateUserDataDirectory(\"%ls\",\"%ls\",%p)\n", root.c_str(),
          path.c_str(), static_cast<void*>(security));
  Finish(BLXKKZE::CreateUserDataDirectory(root, path, security), "BLXKKZE::CreateUserDataDirectory", kFunction,
         kKzeResult, __LINE__);
}

void DeleteUserDataFile(const std::u16string& root, const std::u16string& path) {
  static constexpr const WCHAR* kFunction = u"DRULWriter::DeleteUserDataFile";
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"BLXKKZE::DeleteUserDataFile(\"%ls\",\"%ls\")\n", root.c_str(), path.c_str());
  Finish(BLXKKZE::DeleteUserDataFile(root, path), "BLXKKZE::DeleteUserDataFile", kFunction, kKzeResult, __LINE__);
}

void FlushVolumeBuffers(const std::u16string& root) {
  static constexpr const WCHAR* kFunction = u"DRULWriter::FlushVolumeBuffers";
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"BLXKKZE::FlushVolumeBuffers(tarvoRootPath=%ls)\n", root.c_str());
  Finish(BLXKKZE::FlushVolumeBuffers(root), "BLXKKZE::FlushVolumeBuffers", kFunction, kResult, __LINE__);
}

void GetVolumeSizeInformation(const std::u16string& root, JOV_GetVolumeSizeInformation& information) {
  static constexpr const WCHAR* kFunction = u"DRULWriter::GetVolumeSizeInformation";
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"BLXKKZE::GetVolumeSizeInformation(tarvoRootPath=%ls)\n", root.c_str());
  Finish(BLXKKZE::GetVolumeSizeInformation(root, &information), "BLXKKZE::GetVolumeSizeInformation", kFunction, kResult,
         __LINE__);
}

void GetWritePolicyInformation(const std::u16string& root, JOV_GetWritePolicyInformation& information) {
  static constexpr const WCHAR* kFunction = u"DRULWriter::GetWritePolicyInformation";
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"BLXKKZE::GetWritePolicyInformation(tarvoRootPath=%ls)\n", root.c_str());
  Finish(BLXKKZE::GetWritePolicyInformation(root, &information), "BLXKKZE::GetWritePolicyInformation", kFunction,
         kResult, __LINE__);
}

void MoveUserDataFile(const std::u16string& root, const std::u16string& existing, const std::u16string& moved) {
  static constexpr const WCHAR* kFunction = u"DRULWriter::MoveUserDataFile";
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"BLXKKZE::MoveUserDataFile(\"%ls\",\"%ls\",\"%ls\")\n", root.c_str(),
          existing.c_str(), moved.c_str());
  Finish(BLXKKZE::MoveUserDataFile(root, existing, moved), "BLXKKZE::MoveUserDataFile", kFunction, kKzeResult, __LINE__);
}

void MoveUserDataFileEx(const std::u16string& root, const std::u16string& existing, const std::u16string& moved,
                        uint32_t flags) {
  static constexpr const WCHAR* kFunction = u"DRULWriter::MoveUserDataFileEx";
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"BLXKKZE::MoveUserDataFileEx(\"%ls\",\"%ls\",\"%ls\",%u)\n", root.c_str(),
          existing.c_str(), moved.c_str(), flags);
  Finish(BLXKKZE::MoveUserDataFileEx(root, existing, moved, flags), "BLXKKZE::MoveUserDataFileEx", kFunction,
         kKzeResult, __LINE__);
}

void RemoveUserDataDirectory(const std::u16string& root, const std::u16string& path) {
  static constexpr const WCHAR* kFunction = u"DRULWriter::RemoveUserDataDirectory";
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"BLXKKZE::RemoveUserDataDirectory(\"%ls\",\"%ls\")\n", root.c_str(),
          path.c_str());
  Finish(BLXKKZE::RemoveUserDataDirectory(root, path), "BLXKKZE::RemoveUserDataDirectory", kFunction, kKzeResult,
         __LINE__);
}

void SetUserDataFileAttributes(const std::u16string& root, const std::u16string& path, uint32_t attributes) {
  static constexpr const WCHAR* kFunction = u"DRULWriter::SetUserDataFileAttributes";
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"BLXKKZE::SetUserDataFileAttributes(\"%ls\",\"%ls\",%u)\n", root.c_str(),
          path.c_str(), attributes);
  Finish(BLXKKZE::SetUserDataFileAttributes(root, path, attributes), "BLXKKZE::SetUserDataFileAttributes", kFunction,
         kKzeResult, __LINE__);
}

void closeProxy() { BLXKKZE::UserDataFileIO::closeProxy(); }

}  // namespace DRULWriter
