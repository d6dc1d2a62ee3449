// Windows drive paths on the Linux file tree, one mapping for the kernel and user mode.
//
// "C:\dir\file", "\??\C:\dir\file", "\DosDevices\C:\dir\file", "\GLOBAL??\C:\dir\file" and
// "\\?\C:\dir\file" all name <drive root>/dir/file. Drive C: is the Linux root "/" unless configured
// otherwise; a drive letter is configured with JOV_DRIVE_<LETTER> (e.g. JOV_DRIVE_C=/srv/c) or with
// SetDriveRoot, which also sets the variable so that child processes see the same drives.
// Components "." and "..", empty components and components holding '/' or NUL are refused, so a
// mapped path never leaves its drive root.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/types.h"

namespace jov {

enum class DosPathResult {
  Ok,
  NotADrivePath,   // no drive letter after the prefix (a device or object name)
  DriveNotMapped,  // a drive letter with no folder behind it
  InvalidName,     // a component that cannot be mapped
};

DosPathResult DosPathToHost(std::u16string_view path, std::filesystem::path* host);

// The folder of a drive letter ('A'-'Z', either case), or an empty path when it has none.
std::filesystem::path DriveRoot(WCHAR letter);
// The Windows form ("C:\\dir\\file") of a host path, on the drive whose folder holds it (the deepest
// folder when drives nest); empty when no drive holds it.
std::u16string HostToDosPath(const std::filesystem::path& host);
// Points a drive letter at a folder for this process and its children; an empty path unmaps it.
void SetDriveRoot(WCHAR letter, const std::filesystem::path& root);

}  // namespace jov
