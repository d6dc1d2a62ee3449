// What the log export has done as the session's user, by the program's copy in the user's session: the
// save dialog that names the cabinet, the system information and settings files (written into the
// user's product folder) and the move of the finished cabinet to the path the user chose. Each call
// waits for the copy to end and gives its exit code; false when the copy could not be started or
// waited for.
#pragma once

#include <string>
#include <vector>

#include "base/types.h"
#include "ui/user.h"

class LogExportSession {
 public:
  virtual ~LogExportSession() = default;
  // The save dialog over `owner` (kept disabled meanwhile), starting in `folder`: the records it sent
  // (the chosen path, then "<temporary folder>*<product folder>"); false when it could not be run.
  virtual bool saveDialog(HWND owner, const std::u16string& folder, std::vector<std::u16string>& results) = 0;
  // Exit code other than 0: the file was written.
  virtual bool systemInformation(const std::u16string& path, DWORD& exitCode) = 0;
  // Exit code bit n: the n-th file (update, power, USB selective suspend, AutoPlay) was written.
  virtual bool systemSettings(const std::u16string& update, const std::u16string& power, const std::u16string& usb,
                              const std::u16string& autoPlay, DWORD& exitCode) = 0;
  // Exit code 0: moved.
  virtual bool moveFile(const std::u16string& source, const std::u16string& destination, DWORD& exitCode) = 0;
};
