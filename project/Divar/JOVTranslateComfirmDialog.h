// "Job Group Registration": asks whether to register the job group of a copy that raised no warning,
// with the destination's space figures, an optional new sub-folder and the cartridge spanning
// request; "Do not show this message again." switches the question off for later copies.
#pragma once

#include "RegistrationDialogBase.h"

class JOVTranslateComfirmDialog : public RegistrationDialogBase {
  Q_OBJECT
 public:
  explicit JOVTranslateComfirmDialog(QWidget* parent = nullptr);

  void setDontShowAgainChecked(bool checked);
  void setupConfirmDialog(const TransferInfo& info);

 protected:
  void onAnswer(bool yes) override;

 private:
  QCheckBox* dontShowAgain = nullptr;
};
