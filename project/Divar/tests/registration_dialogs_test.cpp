// The registration confirmation and warning dialogs as real widgets: the space figures and the bar,
// the destination field that only takes an appended sub-folder, the spanning request that counts on a
// cartridge only, the warning lists numbered across lists, and the answers.
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include "JOVExplorerEngine.h"
#include "JOVTabPane.h"
#include "JOVTranslateComfirmDialog.h"
#include "JOVTranslateWarningDialog.h"
#include "SizeText.h"
#include "divar_qt.h"
#include "divar_test_log.h"
#include "list_fixture.h"

namespace divar_testing {
namespace {

TransferInfo Transfer(uint64_t capacity, uint64_t free, uint64_t reserved, uint64_t added) {
  TransferInfo info;
  info.destDriveCapacityBytes_ = capacity;
  info.destDriveRemainingBytes_ = free;
  info.waitingBytes_ = reserved;
  info.totalBytesOnDest_ = added;
  info.srcBasePath_ = u"L:\\data\\a.txt";
  info.bMultipleItems_ = true;
  info.destRoot_ = u"E:";
  info.destDir_ = u"\\archive";
  info.files_.resize(3);
  return info;
}

TEST(RegistrationDialogs, BarSharesStayWithinAHundred) {
  struct Case {
    uint64_t capacity, free, reserved, added;
    std::array<int, 3> shares;
  };
  const Case cases[] = {
      {1000, 600, 100, 100, {40, 10, 10}},
      {0, 0, 0, 10, {100, 0, 0}},
      {50, 10, 10, 10, {100, 0, 0}},  // a capacity below 100 bytes counts as none
      {1000, 200, 500, 500, {80, 20, 0}},
      {1000, 2000, 0, 5000, {0, 0, 100}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RegistrationDialogBase::spaceShares(Transfer(c.capacity, c.free, c.reserved, c.added)), c.shares)
        << c.capacity << " " << c.free;
  }
}

TEST(RegistrationDialogs, TheDestinationTakesOnlyAnAppendedFolder) {
  struct Case {
    QString destination, text;
    std::optional<QString> folder;
  };
  const Case cases[] = {
      {"D:/archive", "D:/archive/new", "new"},     {"D:/archive", "D:/archivex", std::nullopt},
      {"D:/archive", "D:/archiv", std::nullopt},   {"D:/archive", "xD:/archive", std::nullopt},
      {"D:/archive", "D:/archive", ""},            {"D:/", "D:/new", "new"},
      {"D:/", "D://new", std::nullopt},            {"D:\\archive", "D:\\archive\\a b", "a b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RegistrationDialogBase::appendedFolder(c.destination, c.text), c.folder) << c.text.toStdString();
  }
}

class RegistrationDialogTest : public LocalDriveTest {
 protected:
  void SetUp() override {
    LocalDriveTest::SetUp();
    drive_ = std::make_shared<FakeDrive>();
    JOVFilerShell::setDriveList({drive_});
  }
  void TearDown() override {
    JOVFilerShell::setDriveList({});
    LocalDriveTest::TearDown();
  }
  template <typename Dialog>
  static QString Text(Dialog& dialog, const char* name) {
    return dialog.template findChild<QLabel*>(name)->text();
  }
  static QPushButton* Button(QDialog& dialog, QDialogButtonBox::StandardButton which) {
    return dialog.findChild<QDialogButtonBox*>("buttonBox")->button(which);
  }
  std::shared_ptr<FakeDrive> drive_;
};

TEST_F(RegistrationDialogTest, ConfirmationShowsTheFiguresAndRegistersOnYes) {
  JOVTranslateComfirmDialog dialog;
  dialog.setDriveName("ARCHIVE (E:)");
  dialog.setSpanningChecked(true);
  dialog.setupConfirmDialog(Transfer(1000, 600, 100, 300));
  dialog.show();
  EXPECT_EQ(Text(dialog, "label_numJobs"), "3");
  EXPECT_EQ(Text(dialog, "label_useArea"), makeSizeText(400, false));
  EXPECT_EQ(Text(dialog, "label_spaceFree"), makeSizeText(200, false));
  EXPECT_EQ(Text(dialog, "label_etc"), "etc.");
  auto* bar = dialog.findChild<JOVThreeValueProgressWidget*>();
  EXPECT_EQ(bar->getFirstValue() + bar->getSecondValue() + bar->getThirdValue(), 80);
  EXPECT_TRUE(dialog.findChild<QCheckBox*>("checkBox_cartridgeSpanning")->isVisible());
  EXPECT_TRUE(Button(dialog, QDialogButtonBox::No)->isDefault());

  auto* field = dialog.findChild<QLineEdit*>("lineEdit_destpath");
  EXPECT_EQ(field->text(), "E:\\archive");
  field->setFocus();
  field->end(false);
  QTest::keyClicks(field, "x");
  EXPECT_EQ(field->text(), "E:\\archive") << "a name must follow a separator";
  QTest::keyClicks(field, "\\new");
  EXPECT_EQ(dialog.getNewFolderPath(), u"new");

  std::vector<std::pair<bool, std::u16string>> asked;
  int answer = 0;
  dialog.execCheck().setRegister([&](const TransferInfo& info, TransferStatus& status, const std::u16string& folder) {
    asked.emplace_back(info.bCheckedCartridgeSpanning_, folder);
    status.status_ = answer == 0 ? TransferStatus::T_ERROR_FOLDERNAME : TransferStatus::T_OK;
    return answer++ > 0;
  });
  qputenv("JOV_FILER_UNATTENDED", "1");
  Button(dialog, QDialogButtonBox::Yes)->click();
  EXPECT_TRUE(dialog.isVisible()) << "a refused folder leaves the dialog open";
  Button(dialog, QDialogButtonBox::Yes)->click();
  qunsetenv("JOV_FILER_UNATTENDED");
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(asked, (std::vector<std::pair<bool, std::u16string>>{{true, u"new"}, {true, u"new"}}));
}

TEST_F(RegistrationDialogTest, LocalDestinationsOfferNoSpanningAndDoNotShowIsWrittenOnNo) {
  auto& engine = *JOVExplorerEngine::getJOVExplorerEngine();
  JOVExplorerUserSetting setting = engine.getUserSetting();
  setting.CallConfirmationDialog = false;
  engine.setUserSetting(setting);
  JOVTranslateComfirmDialog dialog;
  TransferInfo info = Transfer(0, 0, 0, 10);
  info.destRoot_ = u"L:";
  dialog.setSpanningChecked(true);
  dialog.setupConfirmDialog(info);
  dialog.show();
  EXPECT_FALSE(dialog.findChild<QCheckBox*>("checkBox_cartridgeSpanning")->isVisible());
  EXPECT_FALSE(dialog.findChild<QLabel*>("label_cartridgeSpanning_3")->isVisible());
  EXPECT_EQ(dialog.findChild<JOVThreeValueProgressWidget*>()->getFirstValue(), 100);
  dialog.setDontShowAgainChecked(true);
  Button(dialog, QDialogButtonBox::No)->click();
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_TRUE(engine.getUserSetting().CallConfirmationDialog);
  setting.CallConfirmationDialog = false;
  engine.setUserSetting(setting);
}

TEST_F(RegistrationDialogTest, WarningsAreNumberedAcrossListsAndNoLogsThreeEntries) {
  TransferStatus naming;
  naming.status_ = TransferStatus::T_ERROR_FILENAME;
  naming.dotNames_ << "." << ".";
  naming.dotDotNames_ << "..";
  naming.fileNamesEndingWithSpace_ << "a ";
  JOVTranslateWarningDialog dialog;
  dialog.setupWarningDialog(Transfer(1000, 500, 0, 10), naming);
  dialog.setupWarningInformation(Transfer(1000, 500, 0, 10), naming, false);
  EXPECT_EQ(Text(dialog, "label_subMessage"), "The jobs about following files will be failed.\nTotal number: 4 files");
  EXPECT_EQ(dialog.findChild<QTextBrowser*>("textBrowser")->toPlainText(),
            "For naming rules, please refer to the Help of Velarion Utility.\n\n"
            "1 File name uses \".\" only.\n2 File name uses \".\" only.\n3 File name uses \"..\" only.\n"
            "4 a  At the end of the file name \"space\"\n\n");

  TransferStatus noSpace;
  noSpace.status_ = TransferStatus::T_NO_SPACE;
  noSpace.overCapacityNames_ << "big.bin";
  dialog.setupWarningInformation({}, noSpace, true);
  EXPECT_TRUE(dialog.findChild<QLabel*>("label_WarningIcon")->isHidden());
  EXPECT_EQ(dialog.findChild<QTextBrowser*>("textBrowser")->toPlainText(), "1 big.bin\n\n");

  TransferStatus other;
  other.status_ = TransferStatus::T_ERROR_FOLDERNAME;
  dialog.setupWarningInformation({}, other, false);
  EXPECT_TRUE(Text(dialog, "label_regmessage").isEmpty());
  EXPECT_TRUE(Text(dialog, "label_subMessage").endsWith("Total number: 0 files"));

  TransferStatus longNames;
  longNames.status_ = TransferStatus::T_ERROR_FILENAME_LENGTH;
  longNames.tooLongNames_ << "L:/d/one" << "L:/d/two" << "L:/d/three" << "L:/d/four";
  dialog.setupWarningInformation({}, longNames, false);
  EXPECT_TRUE(dialog.findChild<QTextBrowser*>("textBrowser")->toPlainText().contains(
      "4 The file name length of \"four\" at L:/d is over the limitation.\n"));
  const std::string declined = "Job group registration failed. Error:0x00000003 [1] L:/d/one [2] L:/d/two [3] L:/d/three";
  const size_t before = LogCount(declined);
  dialog.show();
  Button(dialog, QDialogButtonBox::No)->click();
  EXPECT_EQ(LogCount(declined), before + 1);
  EXPECT_EQ(LogCount(declined + " [4]"), 0u);
}

}  // namespace
}  // namespace divar_testing
