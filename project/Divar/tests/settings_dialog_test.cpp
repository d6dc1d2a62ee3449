// The Settings dialog on the offscreen platform: what setData shows, what the controls change, the
// factory defaults (with the registered hosts kept), Cancel and OK against the user settings file, and
// the References dialog's filter.
#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>

#include <cstdlib>
#include <filesystem>

#include "Dialog_Setting.h"
#include "JOVExplorerEngine.h"
#include "divar_qt.h"
#include "testsupport/temp_machine.h"

namespace {

namespace fs = std::filesystem;

class SettingsDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"home", "local", "data"}) fs::create_directories(machine_.root() / folder);
    setenv("HOME", (machine_.root() / "home").c_str(), 1);
    setenv("LOCALAPPDATA", ("C:" + (machine_.root() / "local").string()).c_str(), 1);
    setenv("ProgramData", ("C:" + (machine_.root() / "data").string()).c_str(), 1);
    engine_->getEngineImpl()->loadSetting();
    FtpHostInfo host;
    host.registrationName = "archive host";
    host.hostName = "ftp.example.org";
    host.userName = "archivist";
    engine_->setFtpHostList({host});
    JOVExplorerUserSetting stored = engine_->getUserSetting();
    stored.EnableMD5 = true;
    stored.WhenFileSameName = 2;
    engine_->setUserSetting(stored);
  }
  void TearDown() override {
    unsetenv("LOCALAPPDATA");
    unsetenv("ProgramData");
  }
  QString userFile() { return engine_->getEngineImpl()->getUserSettingsFilePath(); }

  jov::testing::TempMachine machine_;
  std::shared_ptr<JOVExplorerEngine> engine_ = JOVExplorerEngine::getJOVExplorerEngine();
};

TEST_F(SettingsDialog, SetDataShowsTheRecord) {
  struct Case {
    int sameName;
    const char* checked;
  };
  const Case cases[] = {{0, "radioButton_whenSameName_notOverwrite"},
                        {1, "radioButton_whenSameName_Overwrite"},
                        {2, "radioButton_whenSameName_saveAs"},
                        {7, "radioButton_whenSameName_Overwrite"}};
  for (const Case& c : cases) {
    Dialog_Setting dialog;
    JOVExplorerUserSetting s;
    s.WhenFileSameName = c.sameName;
    s.WhenFailTransferFiles = 0;
    s.AutoReport = false;
    s.AutoReportFileType = 1;
    s.AutoReportDestination = "C:\\reports";
    s.CartridgeSpanning = true;
    dialog.setData(s);
    EXPECT_TRUE(dialog.findChild<QRadioButton*>(c.checked)->isChecked()) << c.sameName;
    EXPECT_TRUE(dialog.radioButton_whenFailed_discontinue->isChecked());
    EXPECT_TRUE(dialog.radioButton_autoReport_CSV->isChecked());
    EXPECT_TRUE(dialog.checkBox_cartridgeSpanning->isChecked());
    EXPECT_FALSE(dialog.lineEdit_autoReport_destination->isEnabled());
    EXPECT_FALSE(dialog.pushButton_autoReport_Reference->isEnabled());
    EXPECT_EQ(dialog.lineEdit_autoReport_destination->text(), "C:\\reports");
    EXPECT_EQ(dialog.data(), s);
  }
  Dialog_Setting dialog;
  JOVExplorerUserSetting unknownType;
  unknownType.AutoReportFileType = 5;
  dialog.setData(unknownType);
  EXPECT_FALSE(dialog.radioButton_autoReport_Text->isChecked());
  EXPECT_FALSE(dialog.radioButton_autoReport_CSV->isChecked());
}

TEST_F(SettingsDialog, ControlsChangeTheWorkingCopy) {
  Dialog_Setting dialog;
  dialog.setData(JOVExplorerUserSetting{});
  dialog.checkBox_autoReport->click();
  EXPECT_TRUE(dialog.radioButton_autoReport_CSV->isEnabled());
  dialog.radioButton_autoReport_CSV->click();
  dialog.lineEdit_autoReport_destination->setText("C:\\out");
  dialog.radioButton_whenSameName_saveAs->click();
  dialog.radioButton_whenFailed_discontinue->click();
  dialog.checkBox_enableChecksumMD5_retrieve->click();
  dialog.checkBox_autoReport->click();  // greys out the report controls, keeps their values
  EXPECT_FALSE(dialog.radioButton_autoReport_CSV->isEnabled());
  const JOVExplorerUserSetting& s = dialog.data();
  EXPECT_FALSE(s.AutoReport);
  EXPECT_EQ(s.AutoReportFileType, 1);
  EXPECT_EQ(s.AutoReportDestination, "C:\\out");
  EXPECT_EQ(s.WhenFileSameName, 2);
  EXPECT_EQ(s.WhenFailTransferFiles, 0);
  EXPECT_TRUE(s.EnableMD5ForRetrieving);
  EXPECT_TRUE(dialog.buttonBox->button(QDialogButtonBox::Cancel)->isDefault());
}

TEST_F(SettingsDialog, FactoryDefaultsThenCancelStoresNothing) {
  const JOVExplorerUserSetting before = engine_->getUserSetting();
  Dialog_Setting dialog;
  dialog.setData(before);
  dialog.show();
  dialog.pushButton_factoryDefault->click();
  EXPECT_FALSE(dialog.checkBox_enableChecksumMD5->isChecked());
  dialog.buttonBox->button(QDialogButtonBox::Cancel)->click();
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_EQ(engine_->getUserSetting(), before);
  EXPECT_EQ(QSettings(userFile(), QSettings::IniFormat).value("EnableMD5").toInt(), 1);
}

TEST_F(SettingsDialog, FactoryDefaultsThenOkKeepTheHosts) {
  Dialog_Setting dialog;
  dialog.setData(engine_->getUserSetting());
  dialog.show();
  dialog.pushButton_factoryDefault->click();
  dialog.buttonBox->button(QDialogButtonBox::Ok)->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  const JOVExplorerUserSetting stored = engine_->getUserSetting();
  EXPECT_FALSE(stored.EnableMD5);
  EXPECT_EQ(stored.WhenFileSameName, 0);
  ASSERT_EQ(stored.ftpHosts.size(), 1);
  EXPECT_EQ(stored.ftpHosts[0].hostName, "ftp.example.org");
  EXPECT_EQ(QSettings(userFile(), QSettings::IniFormat).value("EnableMD5").toInt(), 0);
  QFile file(userFile());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.readAll().contains("ftp.example.org"));
}

TEST_F(SettingsDialog, ReferencesWithTheCsvFilterSwitchesTheType) {
  const fs::path reports = machine_.root() / "home" / "reports";
  fs::create_directories(reports);
  Dialog_Setting dialog;
  JOVExplorerUserSetting s;
  s.AutoReport = true;
  s.AutoReportFileType = 0;
  dialog.setData(s);
  divar_testing::WhenShown<QFileDialog>([reports](QFileDialog* files) {
    files->selectNameFilter(files->nameFilters().value(1));
    files->setDirectory(QString::fromStdString(reports.string()));
    QMetaObject::invokeMethod(files, "accept");
  });
  dialog.pushButton_autoReport_Reference->click();
  EXPECT_TRUE(dialog.radioButton_autoReport_CSV->isChecked());
  EXPECT_EQ(dialog.data().AutoReportFileType, 1);
  EXPECT_TRUE(dialog.data().AutoReportDestination.endsWith("\\home\\reports")) << dialog.data().AutoReportDestination.toStdString();
  EXPECT_FALSE(dialog.data().AutoReportDestination.contains(u'/'));
}

}  // namespace
