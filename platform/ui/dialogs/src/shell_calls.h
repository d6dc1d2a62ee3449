// The shell calls of platform/win32 the dialogs use, behind a header free of the window manager's
// types (the two sets of headers each declare a few of the same Windows names).
#pragma once

#include <string>

namespace jov::dialogs {

// Natural order (StrCmpLogicalW): digit runs as numbers, letters without case.
bool NaturalLess(const std::u16string& a, const std::u16string& b);
// The shell's display name of a folder ("Local Disk (C:)" for a drive root), else its last component.
std::u16string DisplayName(const std::u16string& path);
// An environment variable with the machine's defaults; empty when it has none.
std::u16string Environment(const std::u16string& name);

}  // namespace jov::dialogs
