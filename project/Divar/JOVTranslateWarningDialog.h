// "Job Group Registration" after a transfer list with a warning: some files cannot be copied (illegal
// characters, over-long names, naming rules, no free space). Shows the space figures and the numbered
// list of those files; Yes registers the rest, No logs the declined registration.
#pragma once

#include "RegistrationDialogBase.h"

class QTextBrowser;

class JOVTranslateWarningDialog : public RegistrationDialogBase {
  Q_OBJECT
 public:
  explicit JOVTranslateWarningDialog(QWidget* parent = nullptr);

  void setCartridgeSpanningChecked(bool checked) { setSpanningChecked(checked); }
  void setupWarningDialog(const TransferInfo& info, const TransferStatus& status);
  void setupWarningInformation(const TransferInfo& info, const TransferStatus& status, bool cartridgeSpanning);

  // " [1] name [2] name [3] name": the first three failed entries, for the log of a declined registration.
  static QString makeFailedEntriesText(const TransferStatus& status);

 protected:
  void onAnswer(bool yes) override;

 private:
  TransferStatus status;
  QLabel* question = nullptr;
  QLabel* subMessage = nullptr;
  QLabel* warningIcon = nullptr;
  QTextBrowser* list = nullptr;
};
