// Where the service's programs are: the folder of the service's installed image ("ImagePath" of its
// service key), else the folder of the running executable. The writer handler, the Utility, the
// helper and the Divar are looked for, and recognised, in that one folder.
#pragma once

#include <filesystem>
#include <string>

namespace YQEServiceGlobal {

// The service's name (and display name), the name of its service key.
inline constexpr char16_t kServiceName[] = u"Zarv Velarion Service";
inline constexpr char16_t kServiceKey[] = u"SYSTEM\\CurrentControlSet\\Services\\";

// The folder of an "ImagePath" text: quotes removed, the file part dropped, a drive path mapped to
// the Linux tree. Empty when the text names no folder.
std::filesystem::path FolderOfImagePath(std::u16string_view imagePath);
// The service's folder (see above); `fromImagePath` tells where it came from.
std::filesystem::path ServiceFolder(bool* fromImagePath = nullptr);
// The running executable's path.
std::filesystem::path OwnExecutable();

}  // namespace YQEServiceGlobal
