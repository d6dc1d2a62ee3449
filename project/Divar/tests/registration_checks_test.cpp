// The checks between a transfer list and a registered job group: the hard errors with their message
// and log lines, the registration call with and without folder mode, and the cartridge spanning
// dialog's buttons and drive events. Message boxes answer themselves (unattended program) and leave
// their text in the log.
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "JOVCartridgeSpanningDialog.h"
#include "JOVFilerTransferExecCheck.h"
#include "divar_qt.h"
#include "divar_test_log.h"

namespace divar_testing {
namespace {

class Unattended : public ::testing::Test {
 protected:
  void SetUp() override { qputenv("JOV_FILER_UNATTENDED", "1"); }
  void TearDown() override { qunsetenv("JOV_FILER_UNATTENDED"); }
  // The log writes line breaks as blanks.
  static size_t Shown(const QString& text) {
    QString line = QString(text).replace(u'\n', u' ');
    while (line.endsWith(u' ')) line.chop(1);
    return LogCount("unattended message: " + line.toStdString());
  }
};

TransferStatus Status(TransferStatus::STATUS code) {
  TransferStatus status;
  status.status_ = code;
  return status;
}

using ExecCheck = Unattended;

TEST_F(ExecCheck, HardErrorsEndARegistrationWithTheirMessage) {
  JOVFilerTransferExecCheck check;
  struct Case {
    TransferStatus::STATUS code;
    QString text;  // empty: not a hard error
  };
  TransferStatus files = Status(TransferStatus::T_ERROR_FILE_NUMBER);
  files.fileCountOnMedium_ = 1000;
  files.maxFileCount_ = 900;
  EXPECT_TRUE(JOVFilerTransferExecCheck::hardErrorText(files).endsWith("limit.\n\nCurrent: 1000 files\nMax: 900 files"));
  const Case cases[] = {
      {TransferStatus::T_ERROR_FILE_NUMBER, "number of files in the transfer destination exceeds the limit."},
      {TransferStatus::T_ACCESS_DENIED, "the transfer destination is write-protected."},
      {TransferStatus::T_JOB_GROUP_NUMBER, "Max: 0 job groups"},
      {TransferStatus::T_JOB_NUMBER, "Current: 0 jobs\nMax: 0 jobs"},
      {TransferStatus::T_CORRUPTED, "the volume of the transfer destination is corrupted."},
      {TransferStatus::T_ERROR_HIERARCHY, "up to 64 including root."},
      {TransferStatus::T_ERROR_INNER, "an internal error occurred."},
      {TransferStatus::T_ERROR_CARTRIDGE_SPANNING, "[Transfer files to another cartridge.] is enabled."},
      {TransferStatus::T_OK, ""},
      {TransferStatus::T_ERROR_ILLEGAL_CHAR, ""},
      {TransferStatus::T_ERROR_FILENAME_LENGTH, ""},
      {TransferStatus::T_ERROR_FILENAME, ""},
      {TransferStatus::T_ERROR_FOLDERNAME, ""},
      {TransferStatus::T_NO_SPACE, ""},
      {TransferStatus::T_UNCHECKED, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.code));
    const TransferStatus status = Status(c.code);
    const QString text = JOVFilerTransferExecCheck::hardErrorText(status);
    const std::string logged = "Job group registration failed. " +
                               JOVFilerTransferExecCheck::makeErrorCodeText(c.code).toStdString();
    const size_t before = LogCount(logged);
    const size_t shownBefore = Shown(text);
    EXPECT_EQ(check.errorstatus_as_soon_return(status), !c.text.isEmpty());
    EXPECT_TRUE(text.contains(c.text));
    EXPECT_EQ(c.text.isEmpty(), text.isEmpty());
    if (c.text.isEmpty()) continue;
    EXPECT_EQ(LogCount(logged), before + 1);
    EXPECT_EQ(Shown(text), shownBefore + 1);
    EXPECT_GE(LogCount(std::string("TransferStatus::") + JOVFilerTransferExecCheck::statusName(c.code)), 1u);
  }
  EXPECT_EQ(JOVFilerTransferExecCheck::makeErrorCodeText(13), "Error:0x0000000d");
}

TEST_F(ExecCheck, RegistrationWithAndWithoutFolderMode) {
  JOVFilerTransferExecCheck check;
  TransferStatus answer;
  bool registered = false;
  std::u16string folderAsked;
  check.setRegister([&](const TransferInfo&, TransferStatus& status, const std::u16string& folder) {
    folderAsked = folder;
    status = answer;
    return registered;
  });
  TransferInfo info;
  registered = true;
  EXPECT_TRUE(check.executeDestCheckAndJobGroupRegist(&info, u"new", true));
  EXPECT_EQ(folderAsked, u"new");
  EXPECT_TRUE(check.executeDestCheckAndJobGroupRegist(&info, u"", false));
  registered = false;

  // Without folder mode every failure is told, not only the spanning restriction.
  answer = Status(TransferStatus::T_NO_SPACE);
  const size_t generic = Shown("Unable to register the new job group.\nError:0x00000009");
  EXPECT_FALSE(check.executeDestCheckAndJobGroupRegist(&info, u"", false));
  EXPECT_EQ(Shown("Unable to register the new job group.\nError:0x00000009"), generic + 1);
  answer = Status(TransferStatus::T_ERROR_CARTRIDGE_SPANNING);
  const QString spanning = JOVFilerTransferExecCheck::hardErrorText(answer);
  const size_t spanningShown = Shown(spanning);
  EXPECT_FALSE(check.executeDestCheckAndJobGroupRegist(&info, u"", false));
  EXPECT_FALSE(check.executeDestCheckAndJobGroupRegist(&info, u"x", true)) << "the dialog stays";
  EXPECT_EQ(Shown(spanning), spanningShown + 2);

  // Folder mode: an internal error closes the dialog, other failures say why the folder cannot be made.
  answer = Status(TransferStatus::T_ERROR_INNER);
  EXPECT_TRUE(check.executeDestCheckAndJobGroupRegist(&info, u"x", true));
  const QString head = "For the following reasons, unable to create new folder.\n\n";
  struct Case {
    TransferStatus status;
    QString reason;
  };
  TransferStatus dot = Status(TransferStatus::T_ERROR_FOLDERNAME);
  dot.dotNames_ << ".";
  TransferStatus dollar = Status(TransferStatus::T_ERROR_FILENAME);
  dollar.doubleDollarNames_ << "$$x";
  TransferStatus illegal = Status(TransferStatus::T_ERROR_ILLEGAL_CHAR);
  illegal.illegalChars_ << IllegalCharEntry{"D:/a?:", {u'?', u':'}};
  const Case cases[] = {
      {dot, "Naming rules violation:\nFolder name uses \".\" only."},
      {dollar, "Naming rules violation:\nUnder the root directory, \"$$\""},
      {Status(TransferStatus::T_ERROR_FOLDERNAME), "Naming rules violation:\n"},
      {illegal, "Illegal characters are used in the folder name. \n\"?\", \":\""},
      {Status(TransferStatus::T_ERROR_ILLEGAL_CHAR), "Illegal characters are used in the folder name. "},
      {Status(TransferStatus::T_ERROR_FILENAME_LENGTH), "The folder name length exceeds the limit."},
      {Status(TransferStatus::T_ACCESS_DENIED), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason.toStdString());
    answer = c.status;
    const size_t before = Shown(head + c.reason);
    EXPECT_FALSE(check.executeDestCheckAndJobGroupRegist(&info, u"x", true));
    EXPECT_EQ(Shown(head + c.reason), before + 1);
  }
}

TEST(SpanningDialog, OkFollowsACartridgeInItsDriveAndButtonsSendOneRequest) {
  JOVCartridgeSpanningDialog dialog;
  QSignalSpy continued(&dialog, &JOVCartridgeSpanningDialog::continueJobGroup);
  QSignalSpy canceled(&dialog, &JOVCartridgeSpanningDialog::cancelJobGroup);
  auto* buttons = dialog.findChild<QDialogButtonBox*>("buttonBox");
  auto open = [&](jg_id_type id) {
    dialog.setJobGroupID(id);
    dialog.setDriveRoot(u"E:/");
    dialog.setMessage(0);
    dialog.show();
    EXPECT_FALSE(dialog.isOkEnabled());
  };
  open(3);
  EXPECT_EQ(dialog.messageText(), "Unable to transfer files to this cartridge.\nInject another cartridge.");
  dialog.on_mediaInject(u"F:/");
  EXPECT_FALSE(dialog.isOkEnabled()) << "another drive";
  dialog.on_mediaInject(u"E:/");
  EXPECT_TRUE(dialog.isOkEnabled());
  dialog.on_mediaEject(u"E:/");
  EXPECT_FALSE(dialog.isOkEnabled());
  dialog.on_driveOK(u"E:/");
  EXPECT_TRUE(dialog.isOkEnabled());
  dialog.on_driveError(u"E:/");
  EXPECT_FALSE(dialog.isOkEnabled());
  dialog.on_mediaInject(u"E:/");
  buttons->button(QDialogButtonBox::Ok)->click();
  ASSERT_EQ(continued.count(), 1);
  EXPECT_EQ(continued.first().first().value<jg_id_type>(), 3u);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.getJobGroupID(), 0u);
  EXPECT_TRUE(dialog.getDriveRoot().empty());

  // The job manager objects to the cartridge: the dialog comes back with the reason.
  open(3);
  dialog.setMessage(1);
  EXPECT_TRUE(dialog.messageText().startsWith("The cartridge once used in this job group has been injected."));
  dialog.setMessage(6);
  EXPECT_TRUE(dialog.messageText().startsWith("The cartridge once used")) << "an unknown status keeps the text";
  buttons->button(QDialogButtonBox::Cancel)->click();
  EXPECT_EQ(canceled.count(), 1);

  open(4);
  dialog.close();
  EXPECT_EQ(continued.count(), 1);
  EXPECT_EQ(canceled.count(), 1);
}

}  // namespace
}  // namespace divar_testing
