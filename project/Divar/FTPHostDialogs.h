// The two dialogs in which the user keeps the registered FTP hosts: the host list (New Host, Edit,
// Delete, Close; at most 16 hosts, host names unique, compared exactly) and the settings of one host.
// Text fields take printable ASCII without "/", the port 0 to 65535. A stored password is never shown:
// the field holds eight blanks, and the password changes only when the field got the focus.
#pragma once

#include <QDialog>
#include <QList>

#include "ftpinfo.h"

class QCheckBox;
class QDialogButtonBox;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class PasswordLineEdit;

class FTPHostInfoSetupDialog : public QDialog {
  Q_OBJECT
 public:
  static constexpr const char* kPasswordPlaceholder = "        ";

  explicit FTPHostInfoSetupDialog(QWidget* parent = nullptr);

  void setHostInfo(const FtpHostInfo& info);
  FtpHostInfo getHostInfo();

 private slots:
  void on_buttonBox_accepted();
  void on_buttonBox_rejected();
  void on_lineEdit_RegistrationName_textChanged(const QString& text);
  void on_lineEdit_HostName_textChanged(const QString& text);
  void on_lineEdit_PortNumber_textChanged(const QString& text);

 private:
  void takeFields();
  void updateRegister();

  QLineEdit* registrationName;
  QLineEdit* hostName;
  QLineEdit* userName;
  PasswordLineEdit* password;
  QLineEdit* portNumber;
  QCheckBox* pasvMode;
  QDialogButtonBox* buttonBox;
  FtpHostInfo hostInfo;
};

class FTPHostRegistrationDialog : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kMaxHosts = 16;

  explicit FTPHostRegistrationDialog(const QList<FtpHostInfo>& hosts, QWidget* parent = nullptr);

  QList<FtpHostInfo> getHostList() const { return hostList; }

 private slots:
  void on_pushButton_NewHost_clicked();
  void on_pushButton_Edit_clicked();
  void on_pushButton_Close_clicked();
  void on_pushButton_Delete_clicked();
  void on_listWidget_RegistrationName_itemClicked(QListWidgetItem* item);

 private:
  // True when another row than `skipRow` has this host name; then the user is told.
  bool refuseSameHost(const QString& host, int skipRow);

  QListWidget* listWidget;
  QPushButton* newHost;
  QPushButton* edit;
  QPushButton* remove;
  QList<FtpHostInfo> hostList;
};
