// What the registration confirmation and warning dialogs share: the source and destination with the
// destination's space figures and a three-part bar (used, reserved, new), the destination field that
// only takes an appended sub-folder, the cartridge spanning request, and Yes registering the job
// group through the exec check (the dialog stays open when the registration is refused).
#pragma once

#include <QDialog>
#include <QRect>
#include <QString>

#include <array>
#include <optional>
#include <string>

#include "JOVFilerTransferExecCheck.h"
#include "TransferInfo.h"

class QAbstractButton;
class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class JOVThreeValueProgressWidget;

class RegistrationDialogBase : public QDialog {
  Q_OBJECT
 public:
  // The bar's three percentages: used, reserved, new; never more than 100 together. A capacity below
  // 100 bytes counts as none: the bar is then full in the used colour.
  static std::array<int, 3> spaceShares(const TransferInfo& info);
  // The new folder an edit of the destination field names; empty for none; nothing when the edit
  // touched the destination itself (the field then goes back to it).
  static std::optional<QString> appendedFolder(const QString& destination, const QString& text);

  void setDriveName(const QString& name) { driveName = name; }
  void setSpanningChecked(bool checked);
  std::u16string getNewFolderPath() const { return newFolderPath; }
  const TransferInfo& getTransferInfo() const { return transferInfo; }
  JOVFilerTransferExecCheck& execCheck() { return check; }

  // Where the shared widgets stand in a dialog's form.
  struct Layout {
    QRect spanningBox, spanning1, spanning2, spanning3, sourceCaption, source, etc, destinationCaption, destination;
    QRect picture, volumeLabel, bar;
    std::array<QRect, 3> keys, keyCaptions, values;  // used, reserved, new
    QRect jobsCaption, jobs, freeCaption, free, totalCaption, total, buttons;
  };

 public slots:
  void on_buttonBox_clicked(QAbstractButton* button);
  void on_lineEdit_destpath_textEdited(const QString& text);

 protected:
  RegistrationDialogBase(const QString& objectName, QSize size, const Layout& layout, QWidget* parent);
  QLabel* addLabel(const char* name, const QString& text, const QRect& geometry);
  // Fills the figures from the transfer list and keeps a copy of it.
  void fillTransfer(const TransferInfo& info);
  // Called with the answer (Yes or No) before the dialog acts on it.
  virtual void onAnswer(bool yes) { (void)yes; }

  QLabel* picture = nullptr;
  QCheckBox* spanningBox = nullptr;
  QDialogButtonBox* buttonBox = nullptr;
  QLineEdit* destinationField = nullptr;
  JOVThreeValueProgressWidget* bar = nullptr;

 private:
  void answerYes();

  TransferInfo transferInfo;
  JOVFilerTransferExecCheck check;
  std::u16string newFolderPath;
  QString destinationText;
  QString driveName;
  std::array<QLabel*, 3> spanningLabels{};
  QLabel *sourceLabel = nullptr, *etcLabel = nullptr, *volumeLabel = nullptr;
  QLabel *usedLabel = nullptr, *reservedLabel = nullptr, *newLabel = nullptr;
  QLabel *jobsLabel = nullptr, *freeLabel = nullptr, *totalLabel = nullptr;
};
