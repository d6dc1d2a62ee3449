// The FTP host dialogs driven as a user would, on the offscreen platform; message boxes and nested
// dialogs are answered from a timer once they are shown.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

#include "FTPHostDialogs.h"
#include "PasswordLineEdit.h"
#include "divar_qt.h"

namespace divar_testing {
namespace {

FtpHostInfo Host(const QString& name, const QString& host, const QString& password = "stored") {
  FtpHostInfo info;
  info.registrationName = name;
  info.hostName = host;
  info.userName = "u";
  info.password = password;
  info.portNumber = 2121;
  info.pasvMode = 0;
  return info;
}

QPushButton* Button(QWidget* dialog, const char* name) { return dialog->findChild<QPushButton*>(name); }
QLineEdit* Field(QWidget* dialog, const char* name) { return dialog->findChild<QLineEdit*>(name); }
QPushButton* Register(QWidget* dialog) {
  return dialog->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok);
}

// Fills a setup dialog and registers it.
void FillAndRegister(QWidget* setup, const QString& name, const QString& host) {
  QTest::keyClicks(Field(setup, "lineEdit_RegistrationName"), name);
  QTest::keyClicks(Field(setup, "lineEdit_HostName"), host);
  Register(setup)->click();
}

void ClickItem(QListWidget* list, int row) {
  list->setCurrentRow(row);
  emit list->itemClicked(list->item(row));
}

TEST(FtpHostDialogs, SetupFieldsAndRegisterRule) {
  FTPHostInfoSetupDialog dialog;
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), "Host settings");
  EXPECT_EQ(Register(&dialog)->text(), "Register");
  EXPECT_FALSE(Register(&dialog)->isEnabled());
  EXPECT_EQ(Field(&dialog, "lineEdit_PortNumber")->text(), "21");
  EXPECT_TRUE(dialog.findChild<QCheckBox*>("checkBox_PASVMode")->isChecked());
  EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);

  QTest::keyClicks(Field(&dialog, "lineEdit_RegistrationName"), "my/site");
  EXPECT_EQ(Field(&dialog, "lineEdit_RegistrationName")->text(), "mysite");
  EXPECT_FALSE(Register(&dialog)->isEnabled());
  QTest::keyClicks(Field(&dialog, "lineEdit_HostName"), "ftp.example.org/x");
  EXPECT_EQ(Field(&dialog, "lineEdit_HostName")->text(), "ftp.example.orgx");
  EXPECT_TRUE(Register(&dialog)->isEnabled());
  Field(&dialog, "lineEdit_PortNumber")->clear();
  EXPECT_FALSE(Register(&dialog)->isEnabled());
  QTest::keyClicks(Field(&dialog, "lineEdit_PortNumber"), "65536");
  EXPECT_EQ(Field(&dialog, "lineEdit_PortNumber")->text(), "6553");
  EXPECT_TRUE(Register(&dialog)->isEnabled());
  QTest::keyClicks(Field(&dialog, "lineEdit_UserName"), "an/u");
  EXPECT_EQ(Field(&dialog, "lineEdit_UserName")->text(), "anu");
  for (const char* name : {"lineEdit_RegistrationName", "lineEdit_HostName", "lineEdit_UserName", "lineEdit_Password"}) {
    QString text = QString::fromUtf8("an\xc3\xa9");
    int position = 3;
    EXPECT_EQ(Field(&dialog, name)->validator()->validate(text, position), QValidator::Invalid) << name;
    text = " ~!";
    EXPECT_EQ(Field(&dialog, name)->validator()->validate(text, position), QValidator::Acceptable) << name;
  }
  const FtpHostInfo info = dialog.getHostInfo();
  EXPECT_EQ(info.registrationName, "mysite");
  EXPECT_EQ(info.portNumber, 6553);
  EXPECT_EQ(info.pasvMode, 1);
  EXPECT_EQ(info.password, "");
}

TEST(FtpHostDialogs, StoredPasswordSurvivesUnlessTheFieldGotTheFocus) {
  FTPHostInfoSetupDialog dialog;
  dialog.setHostInfo(Host("site", "h", "secret"));
  dialog.show();
  auto* password = dialog.findChild<PasswordLineEdit*>("lineEdit_Password");
  EXPECT_EQ(password->text(), FTPHostInfoSetupDialog::kPasswordPlaceholder);
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  EXPECT_EQ(dialog.getHostInfo().password, "secret");
  EXPECT_EQ(dialog.getHostInfo().portNumber, 2121);
  EXPECT_EQ(dialog.getHostInfo().pasvMode, 0);

  FTPHostInfoSetupDialog focused;
  focused.setHostInfo(Host("site", "h", "secret"));
  focused.show();
  QApplication::setActiveWindow(&focused);
  auto* field = focused.findChild<PasswordLineEdit*>("lineEdit_Password");
  QFocusEvent focus(QEvent::FocusIn, Qt::MouseFocusReason);
  QApplication::sendEvent(field, &focus);
  EXPECT_TRUE(field->text().isEmpty());
  EXPECT_EQ(focused.getHostInfo().password, "");
  QTest::keyClicks(field, "n/ew");
  EXPECT_EQ(focused.getHostInfo().password, "new");
}

TEST(FtpHostDialogs, AddEditAndDeleteHosts) {
  FTPHostRegistrationDialog dialog({Host("one", "a.example"), Host("two", "b.example")});
  dialog.show();
  auto* list = dialog.findChild<QListWidget*>("listWidget_RegistrationName");
  ASSERT_EQ(list->count(), 2);
  EXPECT_FALSE(Button(&dialog, "pushButton_Edit")->isEnabled());
  EXPECT_FALSE(Button(&dialog, "pushButton_Delete")->isEnabled());

  // The same host is refused; one differing in letter case is taken.
  QString refusal;
  WhenModal(&dialog, [&](QWidget* setup) {
    WhenModal(setup, [&](QWidget* box) {
      refusal = static_cast<QMessageBox*>(box)->text();
      static_cast<QMessageBox*>(box)->button(QMessageBox::Close)->click();
    });
    FillAndRegister(setup, "three", "a.example");
  });
  Button(&dialog, "pushButton_NewHost")->click();
  EXPECT_EQ(refusal, "The same host exists.\nPlease confirm the connection settings.");
  EXPECT_EQ(dialog.getHostList().size(), 2);
  WhenModal(&dialog, [&](QWidget* setup) { FillAndRegister(setup, "three", "A.example"); });
  Button(&dialog, "pushButton_NewHost")->click();
  ASSERT_EQ(dialog.getHostList().size(), 3);
  EXPECT_EQ(list->item(2)->text(), "three");

  // Edited without touching the host name or the password: both stay; another row's host is refused.
  ClickItem(list, 0);
  EXPECT_TRUE(Button(&dialog, "pushButton_Edit")->isEnabled());
  WhenModal(&dialog, [&](QWidget* setup) {
    Field(setup, "lineEdit_RegistrationName")->setText("first");
    Register(setup)->click();
  });
  Button(&dialog, "pushButton_Edit")->click();
  EXPECT_EQ(list->item(0)->text(), "first");
  EXPECT_EQ(dialog.getHostList()[0].password, "stored");
  EXPECT_EQ(dialog.getHostList()[0].hostName, "a.example");
  WhenModal(&dialog, [&](QWidget* setup) {
    WhenModal(setup, [](QWidget* box) { static_cast<QMessageBox*>(box)->button(QMessageBox::Close)->click(); });
    Field(setup, "lineEdit_HostName")->setText("b.example");
    Register(setup)->click();
  });
  Button(&dialog, "pushButton_Edit")->click();
  EXPECT_EQ(dialog.getHostList()[0].hostName, "a.example");

  // No keeps the host; Yes deletes it.
  ClickItem(list, 1);
  WhenModal(&dialog, [](QWidget* box) { static_cast<QMessageBox*>(box)->button(QMessageBox::No)->click(); });
  Button(&dialog, "pushButton_Delete")->click();
  EXPECT_EQ(dialog.getHostList().size(), 3);
  WhenModal(&dialog, [](QWidget* box) { static_cast<QMessageBox*>(box)->button(QMessageBox::Yes)->click(); });
  Button(&dialog, "pushButton_Delete")->click();
  ASSERT_EQ(dialog.getHostList().size(), 2);
  EXPECT_EQ(dialog.getHostList()[1].registrationName, "three");
  EXPECT_FALSE(Button(&dialog, "pushButton_Delete")->isEnabled());
  Button(&dialog, "pushButton_Close")->click();
  EXPECT_EQ(dialog.result(), 1);
}

TEST(FtpHostDialogs, SixteenHostsAtMost) {
  QList<FtpHostInfo> hosts;
  for (int i = 0; i < 16; ++i) hosts.append(Host(QString("site %1").arg(i), QString("h%1").arg(i)));
  FTPHostRegistrationDialog dialog(hosts);
  dialog.show();
  EXPECT_FALSE(Button(&dialog, "pushButton_NewHost")->isEnabled());
  ClickItem(dialog.findChild<QListWidget*>("listWidget_RegistrationName"), 3);
  WhenModal(&dialog, [](QWidget* box) { static_cast<QMessageBox*>(box)->button(QMessageBox::Yes)->click(); });
  Button(&dialog, "pushButton_Delete")->click();
  EXPECT_TRUE(Button(&dialog, "pushButton_NewHost")->isEnabled());
  WhenModal(&dialog, [&](QWidget* setup) { FillAndRegister(setup, "again", "h-new"); });
  Button(&dialog, "pushButton_NewHost")->click();
  EXPECT_EQ(dialog.getHostList().size(), 16);
  EXPECT_FALSE(Button(&dialog, "pushButton_NewHost")->isEnabled());
}

}  // namespace
}  // namespace divar_testing
