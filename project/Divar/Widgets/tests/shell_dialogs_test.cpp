// The shell's shared dialogs on the offscreen platform: title bars without buttons, the wait dialog's
// start and close rules, the progress cell painted into an image, the two confirmations and the
// damaged-store message shown for a worker thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <memory>
#include <thread>

#include "AboutBox.h"
#include "ConfirmDialogs.h"
#include "JOVEngineTerminatorDialog.h"
#include "JOVExplorerEnginePort.h"
#include "JOVMessageBox.h"
#include "ProgressbarItemDelegate.h"
#include "ThreadMessageBox.h"
#include "divar_test_log.h"

namespace {

// Runs events until `done` holds (a generous bound, never a measured time).
bool waitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 2000 && !done(); ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(5);
  }
  return done();
}

TEST(ShellDialogs, EveryDialogHasATitleBarOnly) {
  std::vector<std::unique_ptr<QWidget>> dialogs;
  dialogs.emplace_back(new JOVMessageBox);
  dialogs.emplace_back(new AboutBox);
  dialogs.emplace_back(new JOVEngineTerminatorDialog(false));
  dialogs.emplace_back(new FormatConfirmDialogREMedia);
  dialogs.emplace_back(new ForceDeleteConfirmDialog);
  for (const auto& dialog : dialogs) {
    SCOPED_TRACE(dialog->metaObject()->className());
    dialog->show();
    const Qt::WindowFlags flags = dialog->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
    for (Qt::WindowType button : {Qt::WindowSystemMenuHint, Qt::WindowCloseButtonHint, Qt::WindowMinimizeButtonHint,
                                  Qt::WindowMaximizeButtonHint}) {
      EXPECT_FALSE(flags & button) << button;
    }
  }
  EXPECT_EQ(dialogs[0]->windowTitle(), QStringLiteral("Velarion Divar"));
  EXPECT_EQ(dialogs[1]->windowTitle(), QStringLiteral("About Velarion Divar"));
  EXPECT_EQ(dialogs[1]->size(), QSize(720, 134));
  EXPECT_FALSE(dialogs[1]->findChild<QLabel*>(QStringLiteral("label_appIcon"))->pixmap().isNull());
}

TEST(ShellDialogs, WaitDialogStartsOncePerShowAndOnlyTheProgramClosesIt) {
  JOVEngineTerminatorDialog dialog(false);
  int starts = 0, parameterStarts = 0;
  void* seen = nullptr;
  QObject::connect(&dialog, qOverload<>(&JOVEngineTerminatorDialog::start), [&] { ++starts; });
  QObject::connect(&dialog, qOverload<void*>(&JOVEngineTerminatorDialog::start), [&](void* p) {
    ++parameterStarts;
    seen = p;
  });
  dialog.show();
  dialog.hide();
  EXPECT_EQ(starts, 0) << "nothing without emitStartOnShow";

  dialog.emitStartOnShow = true;
  dialog.show();
  EXPECT_EQ(starts, 1);
  dialog.hide();
  int marker = 0;
  dialog.startParameter = &marker;
  dialog.show();
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(parameterStarts, 1);
  EXPECT_EQ(seen, &marker);

  // The title bar's close, Alt+F4 (a close event) and Escape leave it open.
  dialog.close();
  QTest::keyClick(&dialog, Qt::Key_F4, Qt::AltModifier);
  QTest::keyClick(&dialog, Qt::Key_Escape);
  EXPECT_TRUE(dialog.isVisible());
  dialog.closeDialog();
  EXPECT_FALSE(dialog.isVisible());

  // The operation's end signal ends a modal run.
  JOVEngineTerminatorDialog modal(false);
  modal.emitStartOnShow = true;
  QObject::connect(&modal, qOverload<>(&JOVEngineTerminatorDialog::start), &modal, &QDialog::reject, Qt::QueuedConnection);
  EXPECT_EQ(modal.exec(), QDialog::Rejected);
}

TEST(ShellDialogs, WaitDialogMessageAdditionsReplaceEachOther) {
  JOVEngineTerminatorDialog dialog(false);
  auto* label = dialog.findChild<QLabel*>(QStringLiteral("label"));
  dialog.setMessage(QStringLiteral("Please Wait ..."));
  dialog.on_addMessage(QStringLiteral("\n\n"));
  EXPECT_EQ(label->text(), QStringLiteral("Please Wait ...\n\n"));
  dialog.on_addMessage(QStringLiteral("\n\n    Drive log (E)"));
  EXPECT_EQ(label->text(), QStringLiteral("Please Wait ...\n\n    Drive log (E)"));
  EXPECT_EQ(dialog.message, QStringLiteral("Please Wait ..."));
}

TEST(ShellDialogs, TerminatingModeEndsTheEngineOnItsOwnThread) {
  std::atomic<int> ends{0};
  std::atomic<bool> onUiThread{false};
  engineCalls().threadEnd = [&] {
    onUiThread = QThread::currentThread() == qApp->thread();
    ++ends;
  };
  JOVEngineTerminatorDialog dialog(true);
  QObject::connect(JOVExplorerEngineSignals::instance(), &JOVExplorerEngineSignals::terminateDone, &dialog,
                   &QDialog::reject, Qt::QueuedConnection);
  EXPECT_EQ(dialog.exec(), QDialog::Rejected);
  ASSERT_TRUE(dialog.thread);
  dialog.thread->join();
  EXPECT_EQ(ends, 1);
  EXPECT_FALSE(onUiThread);
  engineCalls().threadEnd = nullptr;
  EXPECT_GE(divar_testing::LogCount("Engine Terminating..."), 1u);
}

QImage paintCell(int width, const QVariantMap& values) {
  QStandardItemModel model(1, 1);
  model.setData(model.index(0, 0), values);
  ProgressbarItemDelegate delegate;
  QImage image(width, 24, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  QStyleOptionViewItem option;
  option.rect = QRect(0, 0, width, 24);
  option.palette = QApplication::palette();
  option.fontMetrics = QFontMetrics(QApplication::font());
  delegate.paint(&painter, option, model.index(0, 0));
  return image;
}

int countColour(const QImage& image, const QRect& area, QRgb colour) {
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) count += image.pixel(x, y) == colour;
  }
  return count;
}

TEST(ShellDialogs, ProgressCellPaintsBarAndText) {
  EXPECT_EQ(ProgressbarItemDelegate::cellText(5, QStringLiteral("00:01:02")), QStringLiteral("  5% 00:01:02"));
  EXPECT_EQ(ProgressbarItemDelegate::cellText(100, QString()), QStringLiteral("100% "));
  const QRgb grey = qRgb(204, 204, 204);
  const QVariantMap suspended{{"Percent", 50}, {"RemaindTime", "00:01:02"}, {"Suspended", true}};
  // A wide cell: the bar (300 - 6 - 105 = 189 pixels from x 3) is grey up to half, white after it.
  const QImage wide = paintCell(300, suspended);
  EXPECT_GT(countColour(wide, QRect(5, 6, 90, 12), grey), 90 * 12 * 9 / 10);
  EXPECT_EQ(countColour(wide, QRect(100, 6, 88, 12), grey), 0);
  EXPECT_EQ(wide.pixel(3, 12), QColor(Qt::darkGray).rgb()) << "outline";
  EXPECT_LT(countColour(wide, QRect(195, 0, 105, 24), qRgb(255, 255, 255)), 105 * 24) << "text drawn";
  // A narrow cell: no bar, only the text.
  const QImage narrow = paintCell(100, suspended);
  EXPECT_EQ(countColour(narrow, narrow.rect(), grey), 0);
  EXPECT_LT(countColour(narrow, narrow.rect(), qRgb(255, 255, 255)), 100 * 24);
  // The style's bar for a running group: no grey fill of the suspended form.
  const QImage running = paintCell(300, {{"Percent", 50}, {"RemaindTime", "00:01:02"}, {"Suspended", false}});
  EXPECT_NE(running, wide);
  // Nothing at all without values.
  EXPECT_EQ(countColour(paintCell(300, {}), QRect(0, 0, 300, 24), qRgb(255, 255, 255)), 300 * 24);
}

TEST(ShellDialogs, FormatConfirmationFollowsTheDefaultVolumeType) {
  for (uint32_t volumeType : {0u, 1u}) {
    SCOPED_TRACE(volumeType);
    engineCalls().defaultVolumeType = [volumeType] { return volumeType; };
    FormatConfirmDialogREMedia dialog;
    auto* combo = dialog.findChild<QComboBox*>(QStringLiteral("comboBox"));
    auto* restore = dialog.findChild<QCheckBox*>(QStringLiteral("checkBox"));
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(0), QStringLiteral("PARITY ON (Max: 60000 files)"));
    EXPECT_EQ(combo->itemText(1), QStringLiteral("PARITY OFF (Max: 240000 files)"));
    EXPECT_EQ(dialog.getVolumeType(), static_cast<int>(volumeType));
    EXPECT_FALSE(combo->isEnabled());
    EXPECT_TRUE(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::No)->isDefault());
    restore->setChecked(true);
    EXPECT_TRUE(combo->isEnabled());
    EXPECT_TRUE(dialog.isRestoreCapacity());
    restore->setChecked(false);
    EXPECT_FALSE(combo->isEnabled());
    dialog.forceRestoreCapacity();
    EXPECT_TRUE(dialog.isRestoreCapacity());
    EXPECT_TRUE(combo->isEnabled());
    EXPECT_FALSE(restore->isEnabled());
  }
  engineCalls().defaultVolumeType = nullptr;
}

TEST(ShellDialogs, ReadOnlyDeleteConfirmationElidesThePathInTheMiddle) {
  ForceDeleteConfirmDialog dialog;
  auto* label = dialog.findChild<QLabel*>(QStringLiteral("label_fullPath"));
  const QString path = QStringLiteral("C:/first/") + QString(300, QChar(u'x')) + QStringLiteral("/last.txt");
  dialog.setFullPath(path);
  EXPECT_TRUE(label->text().startsWith(QStringLiteral("C:/first/")));
  EXPECT_TRUE(label->text().endsWith(QStringLiteral("/last.txt")));
  EXPECT_TRUE(label->text().contains(QChar(0x2026)));
  EXPECT_EQ(label->toolTip(), path);
  dialog.setFullPath(QStringLiteral("C:/short.txt"));
  EXPECT_EQ(label->text(), QStringLiteral("C:/short.txt"));
  EXPECT_FALSE(dialog.isSameAll());
  dialog.findChild<QCheckBox*>(QStringLiteral("checkBox_sameAll"))->setChecked(true);
  EXPECT_TRUE(dialog.isSameAll());
}

// Closes the damaged-store message once it is on screen (from a timer, as the message runs its own
// event loop); g_closedMessages counts them.
int g_closedMessages = 0;
void closeMessagesWhenShown(QObject* owner) {
  auto* timer = new QTimer(owner);
  QObject::connect(timer, &QTimer::timeout, [] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    EXPECT_EQ(box->objectName(), QStringLiteral("DatabasePanicMessage"));
    EXPECT_TRUE(box->text().startsWith(QStringLiteral("An error has occurred when reading the database.")));
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    ++g_closedMessages;
    box->button(QMessageBox::Close)->click();
  });
  timer->start(10);
}

TEST(ShellDialogs, DatabaseMessageRunsOnTheInterfaceThreadAndTheCallerWaits) {
  QObject owner;
  closeMessagesWhenShown(&owner);
  const int before = g_closedMessages;
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    ThreadMessageBox::showDatabasePanicMessage();
    returned = true;
  });
  EXPECT_TRUE(waitFor([&] { return returned.load(); }));
  worker.join();
  // On the interface thread itself the message runs at once.
  ThreadMessageBox::showDatabasePanicMessage();
  EXPECT_EQ(g_closedMessages, before + 2);
  EXPECT_GE(divar_testing::LogCount("wait to exit"), 2u);
}

}  // namespace
