// The Divar keeps local paths in the drive-letter form ("C:/home/u/file"); this is the one place that
// turns such a path into the path of the Linux file tree, for the calls that touch the file through Qt
// (QFile, QDir, QFileInfo, QFileSystemWatcher). Calls through the Win32 layer take the drive-letter form
// unchanged.
#pragma once

#include <QString>

namespace JOVUtil {

// The Linux path of a drive-letter path (either separator); the text unchanged when it is not one or
// its drive has no folder behind it.
QString toHostPath(const QString& path);
// The drive-letter form ("/"-separated) of a Linux path; the text unchanged when no drive holds it.
QString fromHostPath(const QString& hostPath);

}  // namespace JOVUtil
