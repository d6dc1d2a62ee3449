#include "UserModeLogExportSession.h"

#include "JOVUserModeDialog.h"

bool UserModeLogExportSession::saveDialog(HWND owner, const std::u16string& folder,
                                          std::vector<std::u16string>& results) {
  JOVUserModeDialog::Request request;
  request.owner = owner;
  if (!request.waitForDialogProcess(JOVUserModeDialog::optionName(JOVUserModeDialog::OptionShowFileDialog), folder)) {
    return false;
  }
  results = request.results;
  return true;
}

bool UserModeLogExportSession::systemInformation(const std::u16string& path, DWORD& exitCode) {
  return JOVUserModeDialog::doSystemInformationLog(path, exitCode);
}

bool UserModeLogExportSession::systemSettings(const std::u16string& update, const std::u16string& power,
                                              const std::u16string& usb, const std::u16string& autoPlay,
                                              DWORD& exitCode) {
  return JOVUserModeDialog::doSystemSettingLog(update, power, usb, autoPlay, exitCode);
}

bool UserModeLogExportSession::moveFile(const std::u16string& source, const std::u16string& destination,
                                        DWORD& exitCode) {
  return JOVUserModeDialog::doMoveFile(source, destination, exitCode);
}
