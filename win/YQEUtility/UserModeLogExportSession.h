// The log export's work as the session's user, done by the program's helper instance in the user's
// session (JOVUserModeDialog).
#pragma once

#include "LogExportSession.h"

class UserModeLogExportSession : public LogExportSession {
 public:
  bool saveDialog(HWND owner, const std::u16string& folder, std::vector<std::u16string>& results) override;
  bool systemInformation(const std::u16string& path, DWORD& exitCode) override;
  bool systemSettings(const std::u16string& update, const std::u16string& power, const std::u16string& usb,
                      const std::u16string& autoPlay, DWORD& exitCode) override;
  bool moveFile(const std::u16string& source, const std::u16string& destination, DWORD& exitCode) override;
};
