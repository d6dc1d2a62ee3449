// Format and finalize from the Divar on the machine booted in the test process: the manager answers
// the drive's requests with its confirmations, progress windows and end messages, offscreen.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>

#include "ConfirmDialogs.h"
#include "JOVExplorerEngine.h"
#include "JOVUtilityFunctionManager.h"
#include "JOVUtilityProgressDialog.h"
#include "divar_qt.h"
#include "drive_road_fixture.h"

namespace divar_testing {
namespace {

class UtilityManagerRoadTest : public DriveRoadFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(DriveRoadFixture::SetUp());
    // The library locks the volume, which the file system refuses while the minifilter counts a handle.
    UnloadFilter();
  }
  void TearDown() override {
    manager_.reset();
    proxy_.reset();
    object_.reset();
    DriveRoadFixture::TearDown();
  }
  void Open() {
    object_ = std::make_shared<JOVDriveObject>(u"E:", nullptr);
    // The medium as the engine reads it when the cartridge comes.
    ASSERT_TRUE(object_->setMediaIn(true));
    object_->refreshMountInformation();
    proxy_ = JOVDriveObjectProxy::findOrCreateProxy(object_);
    root_ = QString::fromStdU16String(proxy_->getDriveRoot());
    manager_ = std::make_unique<JOVUtilityFunctionManager>(JOVExplorerEngine::getJOVExplorerEngine());
  }
  void Jovcart(const std::vector<std::string>& args) {
    const Run run = Program(Bin("jovcart"), args);
    ASSERT_EQ(run.status, 0) << args[0] << ": " << run.out;
  }
  // Answers the next modal message box with `button`; its text lands in `text`.
  static void AnswerBox(QString& text, QMessageBox::StandardButton button) {
    WhenModal(nullptr, [&text, button](QWidget* widget) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      ASSERT_TRUE(box);
      text = box->text();
      box->button(button)->click();
    });
  }
  // Waits for the end message of the running operation, keeping the progress window it retires.
  std::shared_ptr<JOVUtilityProgressDialog> WaitForEnd(QString& text) {
    std::shared_ptr<JOVUtilityProgressDialog> window;
    WhenModal(nullptr, [this, &text, &window](QWidget* widget) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      if (!box) return;
      text = box->text();
      if (manager_->hasProgressDialog()) window = manager_->getProgressDialogs().first();
      box->button(QMessageBox::Close)->click();
    });
    EXPECT_TRUE(WaitFor([this, &text] { return !text.isEmpty() && !manager_->hasProgressDialog(); }, 120000));
    return window;
  }

  std::shared_ptr<JOVDriveObject> object_;
  std::shared_ptr<JOVDriveObjectProxy> proxy_;
  std::unique_ptr<JOVUtilityFunctionManager> manager_;
  QString root_;
};

TEST_F(UtilityManagerRoadTest, WriteOnceCartridgeFormattedAfterYesThenFinalized) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_EQ(proxy_->getMediaType().code, 1);
  QString question;
  AnswerBox(question, QMessageBox::No);
  manager_->on_executeToAskFormatAndExec(proxy_);
  EXPECT_EQ(question, "Are you sure you want to format the media?\nIf you format it, all files saved on it are deleted. ");
  EXPECT_FALSE(manager_->isOperatingDrive(root_));
  EXPECT_FALSE(proxy_->isFormatting());

  AnswerBox(question, QMessageBox::Yes);
  manager_->on_executeToAskFormatAndExec(proxy_);
  EXPECT_TRUE(manager_->isOperatingDrive(root_));
  ASSERT_TRUE(WaitFor([this] { return manager_->hasProgressDialog(); }, 60000));
  auto window = manager_->getProgressDialogs().first();
  EXPECT_TRUE(dynamic_cast<JOVUtilityProgressDialog_Format_noElapse*>(window.get()));
  window.reset();
  QString end;
  WaitForEnd(end);
  EXPECT_EQ(end, "Format completed.");
  EXPECT_FALSE(manager_->isOperatingDrive(root_));

  // The finalize thread goes on only once its window exists: the window sees every progress step.
  while (!proxy_->startFinalize()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  end.clear();
  window = WaitForEnd(end);
  EXPECT_EQ(end, "Finalization completed. ");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->windowTitle(), "Finalize");
  EXPECT_NE(window->label_percent->text(), "0%");
  EXPECT_FALSE(window->isVisible());
}

TEST_F(UtilityManagerRoadTest, RewritableCartridgeFormattedRestoringItsCapacity) {
  ASSERT_NO_FATAL_FAILURE(Jovcart({"create", "re", "KWC300RE", "SN-RE", "ZARV", "--capacity",
                                   std::to_string(kDiscSectors)}));
  ASSERT_NO_FATAL_FAILURE(Jovcart({"eject", "unit0"}));
  ASSERT_NO_FATAL_FAILURE(Jovcart({"load", "re", "unit0"}));
  ASSERT_NE(GetFileAttributesW(u"E:\\"), INVALID_FILE_ATTRIBUTES);
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_EQ(proxy_->getMediaType().code, 4);
  WhenModal(nullptr, [](QWidget* widget) {
    auto* confirm = qobject_cast<FormatConfirmDialogREMedia*>(widget);
    ASSERT_TRUE(confirm);
    confirm->findChild<QCheckBox*>()->setChecked(true);
    ASSERT_TRUE(confirm->isRestoreCapacity());
    confirm->accept();
  });
  manager_->on_executeToAskFormatAndExec(proxy_);
  // Not operating until the restore is confirmed.
  EXPECT_FALSE(manager_->isOperatingDrive(root_));
  QString question;
  AnswerBox(question, QMessageBox::Yes);
  const bool asked = WaitFor([&question] { return !question.isEmpty(); }, 60000);
  // Whatever happened, the format thread must not wait for an answer for ever.
  if (!asked) proxy_->answerReconfirmFormat(false);
  ASSERT_TRUE(asked);
  EXPECT_EQ(question, "Do you want to format the media, and restore the capacity of the media?\nOnce deleted, "
                      "roll-back points cannot be restored.\nIt takes about 1 minutes.");
  EXPECT_TRUE(manager_->isOperatingDrive(root_));
  ASSERT_TRUE(WaitFor([this] { return manager_->hasProgressDialog(); }, 60000));
  EXPECT_TRUE(dynamic_cast<JOVUtilityProgressDialog_Format_withElapse*>(manager_->getProgressDialogs().first().get()));
  QString end;
  WaitForEnd(end);
  EXPECT_EQ(end, "Format completed.");
  EXPECT_FALSE(manager_->isOperatingDrive(root_));
}

}  // namespace
}  // namespace divar_testing
