// The drive-operation manager offscreen with played drives: the operating list, two progress windows
// each retired by its own drive's end message, a finalize start without wait object, the progress
// window's labels, the job manager's and the FTP client's boxes, and the cartridge confirmation
// answered by the button the user clicked.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <thread>

#include "JOVExplorerEngine.h"
#include "JOVUtilityFunctionManager.h"
#include "JOVUtilityProgressDialog.h"
#include "JobExecPeers.h"
#include "divar_qt.h"
#include "list_fixture.h"

namespace divar_testing {
namespace {

// What a modal box showed, and how it was answered.
struct Shown {
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Answers the next modal message box with the button of `role` (or the key), recording it.
void Answer(Shown& shown, std::function<void(QMessageBox*)> press) {
  WhenModal(nullptr, [&shown, press](QWidget* widget) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    ASSERT_TRUE(box);
    shown = {box->windowTitle(), box->text(), box->icon()};
    press(box);
  });
}
std::function<void(QMessageBox*)> Press(QMessageBox::StandardButton button) {
  return [button](QMessageBox* box) { box->button(button)->click(); };
}

std::shared_ptr<FakeDrive> Drive(const std::u16string& root) {
  auto drive = std::make_shared<FakeDrive>();
  drive->root = root;
  return drive;
}

class UtilityManagerTest : public ::testing::Test {
 protected:
  JOVUtilityFunctionManager manager_{JOVExplorerEngine::getJOVExplorerEngine()};
};

TEST_F(UtilityManagerTest, TwoDrivesEachEndClosesItsOwnWindow) {
  const auto e = Drive(u"E:/");
  const auto f = Drive(u"F:/");
  manager_.on_formatStart(e, false, 0);
  manager_.on_formatStart(f, true, 12);
  manager_.addOperatingDrive(e);
  EXPECT_TRUE(manager_.isOperatingDrive("E:/") && manager_.isOperatingDrive("F:/"));
  EXPECT_FALSE(manager_.isOperatingDrive("E:"));
  ASSERT_EQ(manager_.getProgressDialogs().size(), 2);
  const auto first = manager_.getProgressDialogs()[0];
  const auto second = manager_.getProgressDialogs()[1];
  EXPECT_TRUE(dynamic_cast<JOVUtilityProgressDialog_Format_noElapse*>(first.get()));
  EXPECT_TRUE(first->isVisible() && second->isVisible());
  EXPECT_FALSE(first->isModal());
  EXPECT_EQ(second->label_message->text(),
            "Formatting the media. \nDo not eject the cartridge; Do not turn off the drive; do not disconnect the "
            "cables during formatting.\nIt takes about 12 minutes. Please wait for a while.");
  EXPECT_FALSE(second->label_elapse->isHidden());
  EXPECT_TRUE(second->label_percent->isHidden());
  second->on_elapse_operation(6125);
  EXPECT_EQ(second->label_elapse->text(), "Elapsed time 102:05");
  manager_.raiseProgressDialogs();

  Shown shown;
  Answer(shown, Press(QMessageBox::Close));
  manager_.on_formatEnd(f, 0x21000A);
  EXPECT_EQ(shown.title, "Format");
  EXPECT_TRUE(shown.text.endsWith("(Error Code : 0x0021000A)"));
  ASSERT_EQ(manager_.getProgressDialogs().size(), 1);
  EXPECT_EQ(manager_.getProgressDialogs()[0], first);
  EXPECT_FALSE(second->isVisible());
  EXPECT_FALSE(manager_.isOperatingDrive("F:/"));
  EXPECT_TRUE(manager_.isOperatingDrive("E:/"));

  // An end for a drive without window or record only shows the message.
  Answer(shown, Press(QMessageBox::Close));
  manager_.on_finalizeEnd(Drive(u"G:/"), 0);
  EXPECT_EQ(shown.text, "Finalization completed. ");
  EXPECT_EQ(manager_.getProgressDialogs().size(), 1);
  Answer(shown, Press(QMessageBox::Close));
  manager_.on_formatEnd(e, 0);
  EXPECT_FALSE(manager_.hasProgressDialog());
  EXPECT_FALSE(manager_.isOperatingDrive("E:/"));
}

TEST_F(UtilityManagerTest, FinalizeWindowFollowsItsDrive) {
  const auto e = Drive(u"E:/");
  manager_.on_finalizeStart(e, nullptr);
  JOVUtil::Lock lock;
  manager_.on_finalizeStart(Drive(u"F:/"), &lock);
  EXPECT_FALSE(lock.isLocked());
  ASSERT_EQ(manager_.getProgressDialogs().size(), 2);
  const auto window = manager_.getProgressDialogs()[0];
  EXPECT_EQ(window->windowTitle(), "Finalize");
  EXPECT_TRUE(window->label_elapse->isHidden());
  EXPECT_EQ(window->windowFlags() & (Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint), Qt::WindowFlags());
  emit e->on_finalizeProgress(42);
  EXPECT_EQ(window->progressBar->value(), 42);
  EXPECT_EQ(window->label_percent->text(), "42%");
  // Its own end signal hides the window; the manager keeps it until the end message is closed.
  emit e->on_finalizeEnd(0);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(manager_.getProgressDialogs().size(), 2);
  manager_.closeProgressDialog(e);
  manager_.closeProgressDialog(manager_.getProgressDialogs()[0]->getDriveProxy());
  EXPECT_FALSE(manager_.hasProgressDialog());
}

TEST_F(UtilityManagerTest, JobAndFtpBoxes) {
  struct Case {
    std::function<void()> request;
    Shown expected;
  };
  const Case cases[] = {
      {[this] { emit manager_.emit_lockErrorDialogRequest(); },
       {"File Operation",
        "Failed to complete the operation. Another program is using Velarion Drive.\nTerminate that program, and try "
        "again.",
        QMessageBox::NoIcon}},
      {[this] { manager_.on_firstActiveListTimeout(); },
       {"FTP Connection",
        "Failed to connect to host.\nPlease confirm the host settings registered or host-side settings.",
        QMessageBox::Warning}},
      {[this] { manager_.on_reloginError("Login refused."); }, {"FTP Connection", "Login refused.", QMessageBox::Warning}},
  };
  for (const Case& c : cases) {
    Shown shown;
    Answer(shown, Press(QMessageBox::Close));
    c.request();
    EXPECT_EQ(shown.title, c.expected.title);
    EXPECT_EQ(shown.text, c.expected.text);
    EXPECT_EQ(shown.icon, c.expected.icon);
  }
}

TEST_F(UtilityManagerTest, CartridgeConfirmationAnsweredByTheClickedButton) {
  struct Case {
    const char* what;
    std::function<void(QMessageBox*)> press;
    bool cancelled;
  };
  const Case cases[] = {
      {"Restart", [](QMessageBox* box) { box->buttons().first()->click(); }, false},
      {"Cancel", Press(QMessageBox::Cancel), true},
      {"Escape", [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); }, true},
  };
  for (const Case& c : cases) {
    CartridgeConfirm request;
    request.volumeLabel = "ARCHIVE-A";
    request.modelName = "VMT-K12U";
    request.serialNumber = "ZV000042";
    // The job thread waits on the request until the answer.
    bool cancelled = false;
    std::thread job([&request, &cancelled] {
      request.wait.wait();
      cancelled = request.cancelled;
    });
    Shown shown;
    QString restartText;
    Answer(shown, [&c, &restartText](QMessageBox* box) {
      restartText = box->defaultButton()->text();
      c.press(box);
    });
    manager_.on_cartridgeConfirm(&request);
    job.join();
    EXPECT_EQ(cancelled, c.cancelled) << c.what;
    EXPECT_EQ(restartText, "Restart");
    EXPECT_EQ(shown.title, "Cartridge Confirmation");
    EXPECT_EQ(shown.icon, QMessageBox::Warning);
    EXPECT_TRUE(shown.text.contains("ARCHIVE-A<br>to ")) << shown.text.toStdString();
    EXPECT_TRUE(shown.text.contains("/>VMT-K12U:ZV000042</p>"));
  }
}

}  // namespace
}  // namespace divar_testing
