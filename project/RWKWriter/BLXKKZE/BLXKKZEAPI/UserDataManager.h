// The volume-level operations behind the writer library's exported functions: taking over the
// caller's volume settings, the directory and file operations on the volume's private user-data
// namespace (root + "\$\" + relative path) in privileged mode, the flush of the packed
// container, and the volume's size and write policy.
#pragma once

#include <cstdint>
#include <string>

#include "BLXKKZE/Common/KZEResult.h"
#include "RWKWriter/DRULWriterTypes.h"
#include "win32/file.h"

namespace BLXKKZE {

KZE_RESULT CreateVolume(const std::u16string& root, const _Volume_Param& parameters);
KZE_RESULT CreateUserDataDirectory(const std::u16string& root, const std::u16string& path,
                                   LPSECURITY_ATTRIBUTES security);
KZE_RESULT DeleteUserDataFile(const std::u16string& root, const std::u16string& path);
KZE_RESULT MoveUserDataFile(const std::u16string& root, const std::u16string& existing, const std::u16string& moved);
KZE_RESULT MoveUserDataFileEx(const std::u16string& root, const std::u16string& existing, const std::u16string& moved,
                              uint32_t flags);
KZE_RESULT RemoveUserDataDirectory(const std::u16string& root, const std::u16string& path);
KZE_RESULT SetUserDataFileAttributes(const std::u16string& root, const std::u16string& path, uint32_t attributes);
KZE_RESULT FlushVolumeBuffers(const std::u16string& root);
KZE_RESULT GetVolumeSizeInformation(const std::u16string& root, JOV_GetVolumeSizeInformation* information);
KZE_RESULT GetWritePolicyInformation(const std::u16string& root, JOV_GetWritePolicyInformation* information);

}  // namespace BLXKKZE
