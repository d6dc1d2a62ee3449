// The progress dialog's deletion form on local fixtures: read-only entries asked about (yes, no, no
// for all), batches of removed paths for the focused file list and none for the tree, a link removed
// as a link with its target untouched, cancel while a question is open, and closing the dialog while
// the worker waits for the user-interface thread or while the file list's model has gone.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/stat.h>

#include "ConfirmDialogs.h"
#include "JOVLock.h"
#include "JOVProgressMessageDialog.h"
#include "base/dos_path.h"
#include "divar_qt.h"
#include "watchdog.h"

namespace {

using divar_testing::WhenModalOf;
class DeletionDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { jov::SetDriveRoot(u'T', dir_.path().toStdString()); }
  void TearDown() override { jov::SetDriveRoot(u'T', {}); }

  // A file under the test folder ("T:" form), read-only when asked.
  void file(const QString& relative, bool readOnly = false) {
    const QString host = dir_.path() + u'/' + relative;
    QDir().mkpath(QFileInfo(host).path());
    QFile(host).open(QIODevice::WriteOnly);
    if (readOnly) chmod(QFile::encodeName(host).constData(), 0444);
  }
  bool exists(const QString& relative) const { return QFileInfo::exists(dir_.path() + u'/' + relative); }
  static DeleteItem item(const QString& relative, bool isDir) { return {QStringLiteral("T:/") + relative, isDir, {}}; }

  // Runs the dialog; read-only questions are answered in turn from `answers` (accept, same for all).
  // Returns whether the error box showed.
  bool run(JOVProgressMessageDialog& dialog, std::vector<std::pair<bool, bool>> answers = {}) {
    auto pending = std::make_shared<std::vector<std::pair<bool, bool>>>(std::move(answers));
    std::function<void()> next = [this, pending, &next] {
      if (pending->empty()) return;
      WhenModalOf<ForceDeleteConfirmDialog>([this, pending, &next](ForceDeleteConfirmDialog* question) {
        ++questions_;
        const auto [accept, sameAll] = pending->front();
        pending->erase(pending->begin());
        question->findChild<QCheckBox*>()->setChecked(sameAll);
        next();
        if (accept) {
          question->accept();
        } else {
          question->reject();
        }
      });
    };
    next();
    bool errorBox = false;
    QPointer<QTimer> watch = WhenModalOf<QMessageBox>([&](QMessageBox* box) {
      errorBox = true;
      box->button(QMessageBox::Close)->click();
    });
    // The error box runs before the dialog closes.
    dialog.exec();
    delete watch.data();
    return errorBox;
  }

  divar_testing::Watchdog watchdog_{"deletion dialog hangs"};
  QTemporaryDir dir_;
  int questions_ = 0;
};

TEST_F(DeletionDialogTest, ReadOnlyEntriesAskedAbout) {
  // Yes: the file is made writable and removed, then its folder; no error.
  file("yes/a");
  file("yes/b", true);
  {
    JOVProgressMessageDialog dialog({item("yes", true)}, false);
    EXPECT_FALSE(run(dialog, {{true, false}}));
  }
  EXPECT_FALSE(exists("yes"));
  EXPECT_EQ(questions_, 1);

  // No without "same for all": each read-only file asked about and kept with its folder; the error box.
  file("no/a", true);
  file("no/b", true);
  file("no/c");
  {
    JOVProgressMessageDialog dialog({item("no", true)}, false);
    EXPECT_TRUE(run(dialog, {{false, false}, {false, false}}));
  }
  EXPECT_EQ(questions_, 3);
  EXPECT_TRUE(exists("no/a") && exists("no/b"));
  EXPECT_FALSE(exists("no/c"));

  // No for all: asked once.
  {
    JOVProgressMessageDialog dialog({item("no", true)}, false);
    EXPECT_TRUE(run(dialog, {{false, true}}));
  }
  EXPECT_EQ(questions_, 4);
  EXPECT_TRUE(exists("no/a") && exists("no/b"));
}

TEST_F(DeletionDialogTest, RemovedPathsInBatchesForTheFileListOnly) {
  QList<DeleteItem> items;
  for (int i = 0; i < 70; ++i) {
    file(QStringLiteral("list/f%1").arg(i));
    items.append(item(QStringLiteral("list/f%1").arg(i), false));
  }
  QObject list;
  std::vector<int> batches;
  QSet<QString> reported;
  {
    JOVProgressMessageDialog dialog(items, true);
    QObject::connect(&dialog, &JOVProgressMessageDialog::deleteListSignal, &list,
                     [&](QSet<QString> paths, std::shared_ptr<JOVUtil::Lock> lock) {
                       batches.push_back(int(paths.size()));
                       reported.unite(paths);
                       lock->unlock();
                     });
    EXPECT_FALSE(run(dialog));
  }
  EXPECT_EQ(batches, (std::vector<int>{32, 32, 6}));
  EXPECT_TRUE(reported.contains(QStringLiteral("T:/list/f69")));
  EXPECT_TRUE(QDir(dir_.path() + QStringLiteral("/list")).isEmpty());

  // From the tree: nothing reported.
  file("tree/a");
  batches.clear();
  {
    JOVProgressMessageDialog dialog({item("tree", true)}, false);
    QObject::connect(&dialog, &JOVProgressMessageDialog::deleteListSignal, &list,
                     [&](QSet<QString> paths, std::shared_ptr<JOVUtil::Lock>) { batches.push_back(int(paths.size())); });
    EXPECT_FALSE(run(dialog));
  }
  EXPECT_TRUE(batches.empty());
  EXPECT_FALSE(exists("tree"));
}

TEST_F(DeletionDialogTest, TheListsModelGoneBeforeItsBatchArrives) {
  // The receiver goes with the first batch (the view moved to the drive list): the later batches are
  // dropped, and the dialog still ends.
  QList<DeleteItem> items;
  for (int i = 0; i < 40; ++i) {
    file(QStringLiteral("gone/f%1").arg(i));
    items.append(item(QStringLiteral("gone/f%1").arg(i), false));
  }
  auto* model = new QObject;
  int delivered = 0;
  JOVProgressMessageDialog dialog(items, true);
  QObject::connect(&dialog, &JOVProgressMessageDialog::deleteListSignal, model,
                   [&](QSet<QString>, std::shared_ptr<JOVUtil::Lock>) {
                     ++delivered;
                     model->deleteLater();
                   });
  EXPECT_FALSE(run(dialog));
  EXPECT_LE(delivered, 2);
}

TEST_F(DeletionDialogTest, LinkRemovedAsALink) {
  file("outside/keep");
  file("sel/own");
  ASSERT_EQ(symlink(QFile::encodeName(dir_.path() + QStringLiteral("/outside")).constData(),
                    QFile::encodeName(dir_.path() + QStringLiteral("/sel/link")).constData()), 0);
  ASSERT_EQ(symlink(QFile::encodeName(dir_.path() + QStringLiteral("/outside")).constData(),
                    QFile::encodeName(dir_.path() + QStringLiteral("/top")).constData()), 0);
  JOVProgressMessageDialog dialog({item("sel", true), item("top", true)}, false);
  EXPECT_FALSE(run(dialog));
  EXPECT_FALSE(exists("sel"));
  EXPECT_FALSE(QFileInfo(dir_.path() + QStringLiteral("/top")).isSymLink());
  EXPECT_TRUE(exists("outside/keep"));
}

TEST_F(DeletionDialogTest, CancelOrCloseWhileAQuestionIsOpen) {
  file("c/a", true);
  file("c/b");
  {
    // Cancel pressed while the question is open, then "Yes": nothing more is removed, no error box.
    JOVProgressMessageDialog dialog({item("c", true)}, false);
    WhenModalOf<ForceDeleteConfirmDialog>([&](ForceDeleteConfirmDialog* question) {
      dialog.findChild<QPushButton*>()->click();
      question->accept();
    });
    EXPECT_FALSE(run(dialog));
  }
  EXPECT_TRUE(exists("c/a"));
  {
    // The dialog closed while the question is open: the worker is released and ends.
    JOVProgressMessageDialog dialog({item("c", true)}, false);
    WhenModalOf<ForceDeleteConfirmDialog>([&](ForceDeleteConfirmDialog* question) {
      dialog.close();
      question->reject();
    });
    EXPECT_FALSE(run(dialog));
  }
  EXPECT_TRUE(exists("c/a"));
}

TEST_F(DeletionDialogTest, CountText) {
  JOVProgressMessageDialog dialog(QList<DeleteItem>{}, false);
  dialog.setFileCheckProgress(3, 10);
  EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("label_count"))->text(), QStringLiteral("3 / 10"));
}

}  // namespace
