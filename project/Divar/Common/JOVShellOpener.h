// The shell's opener: "explorer.exe", which on this platform is the desktop's opener (platform/win32).
#pragma once

#include <QString>

namespace JOVUtil {

// Starts the opener on a path in Windows form without waiting for it, so that a viewer left open holds
// no window or thread. Logs the command under the caller's name; false (logged as exit code -2) when it
// cannot be started.
bool startShellOpener(const QString& path, const char16_t* caller);

}  // namespace JOVUtil
