// What stands between a computed transfer list and a registered job group: the statuses that end a
// registration at once with their message, and the registration call with its failure report.
// Every message is a modal warning box titled "Job Group Registration".
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <string>

#include "TransferInfo.h"

class JOVFilerTransferExecCheck : public QObject {
  Q_OBJECT
 public:
  // The registration call: the engine's job manager unless one was handed in (here or as the default).
  using Register = std::function<bool(const TransferInfo&, TransferStatus&, const std::u16string&)>;

  explicit JOVFilerTransferExecCheck(QObject* parent = nullptr);

  // True when the status is a hard error (2, 6, 7, 8, 10, 11, 12, 13); its message has been shown.
  bool errorstatus_as_soon_return(const TransferStatus& status);
  // Registers the job group. Without folder mode the result is the registration's and every failure
  // is shown with its code's message. In folder mode (the Yes of the registration dialogs) the result
  // tells the dialog to close: a registered group or an internal error close it; any other failure
  // says why the new folder cannot be made and leaves the dialog open.
  bool executeDestCheckAndJobGroupRegist(const TransferInfo* info, const std::u16string& newFolder, bool folderMode);

  void setRegister(Register call) { register_ = std::move(call); }
  // The registration call of the checks made from now on (empty: the engine's job manager again).
  static void setDefaultRegister(Register call);
  // "Error:0x" and the code as eight lower-case hexadecimal digits.
  static QString makeErrorCodeText(int32_t status);
  // The name of a status code in the log ("T_NO_SPACE"); empty for 0 and unknown codes.
  static const char* statusName(int32_t status);
  // The message of a hard error; empty for any other code.
  static QString hardErrorText(const TransferStatus& status);
  // Why a new folder cannot be made, by code; empty for codes without a reason.
  static QString folderReasonText(const TransferStatus& status);

 private:
  void showMessage(const QString& text);

  Register register_;
};
