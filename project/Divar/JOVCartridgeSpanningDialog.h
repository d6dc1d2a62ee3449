// Asks for another cartridge when a job group has filled its own: says why the last cartridge cannot
// be used, enables OK once a cartridge is in the expected drive, and then continues the group on it
// (OK) or cancels the group (Cancel). One dialog serves every spanning request.
#pragma once

#include <QDialog>
#include <QString>

#include <array>
#include <string>

#include "JobGroup.h"

class QAbstractButton;
class QDialogButtonBox;
class QLabel;

class JOVCartridgeSpanningDialog : public QDialog {
  Q_OBJECT
 public:
  explicit JOVCartridgeSpanningDialog(QWidget* parent = nullptr);

  void setJobGroupID(jg_id_type id) { jobGroupId = id; }
  jg_id_type getJobGroupID() const { return jobGroupId; }
  void setDriveRoot(const std::u16string& root) { driveRoot = root; }
  const std::u16string& getDriveRoot() const { return driveRoot; }
  // Shows the text of a status of the job manager's check of the injected cartridge (0 to 5).
  void setMessage(int status);
  QString messageText() const;
  bool isOkEnabled() const;

 signals:
  // The user's choice for the waiting group; the transfer-dialog manager passes it to the job manager.
  void continueJobGroup(jg_id_type id);
  void cancelJobGroup(jg_id_type id);

 public slots:
  void on_buttonBox_clicked(QAbstractButton* button);
  void on_mediaInject(std::u16string driveRoot);
  void on_mediaEject(std::u16string driveRoot);
  void on_driveDisconnected(std::u16string driveRoot);
  void on_driveError(std::u16string driveRoot);
  void on_driveOK(std::u16string driveRoot);

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void setOkEnabled(bool enabled);

  jg_id_type jobGroupId = 0;
  std::u16string driveRoot;
  std::array<QString, 6> messages;
  QLabel* message = nullptr;
  QDialogButtonBox* buttonBox = nullptr;
};
