// The exported volume-level functions of the writer library. Each logs its call and result and
// throws DRULWriterException when the internal operation fails; closeProxy never throws.
#pragma once

#include <cstdint>
#include <string>

#include "RWKWriter/DRULWriterTypes.h"
#include "win32/file.h"

namespace DRULWriter {

void CreateVolume(const std::u16string& root, const _Volume_Param& parameters);
void CreateUserDataDirectory(const std::u16string& root, const std::u16string& path, LPSECURITY_ATTRIBUTES security);
void DeleteUserDataFile(const std::u16string& root, const std::u16string& path);
void FlushVolumeBuffers(const std::u16string& root);
void GetVolumeSizeInformation(const std::u16string& root, JOV_GetVolumeSizeInformation& information);
void GetWritePolicyInformation(const std::u16string& root, JOV_GetWritePolicyInformation& information);
void MoveUserDataFile(const std::u16string& root, const std::u16string& existing, const std::u16string& moved);
void MoveUserDataFileEx(const std::u16string& root, const std::u16string& existing, const std::u16string& moved,
                        uint32_t flags);
void RemoveUserDataDirectory(const std::u16string& root, const std::u16string& path);
void SetUserDataFileAttributes(const std::u16string& root, const std::u16string& path, uint32_t attributes);
void closeProxy();

}  // namespace DRULWriter
