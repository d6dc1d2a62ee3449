// The explorer tab pane's menu operations offscreen over a temporary drive L: and a played cartridge
// drive E:: copy, delete with its confirmation, rename in a tree and in the list, new folder, the
// multi-disc open question, every operation refused while a job group is processing, and FTP connect
// and disconnect against a real server (pyftpdlib on 127.0.0.1).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <functional>

#include "ConfirmDialogs.h"
#include "ExplorerTabPane.h"
#include "ExplorerTreeView.h"
#include "JOVFilerFileListView.h"
#include "JOVTreeView.h"
#include "MyLineEdit.h"
#include "OpenWithDialog.h"
#include "desktop_opener.h"
#include "divar_qt.h"
#include "ftp_test_servers.h"
#include "job_manager_fixture.h"
#include "view_fixture.h"
#include "watchdog.h"

namespace divar_testing {
namespace {

namespace fs = std::filesystem;

// Answers the next message box with `button`; its text lands in `text`.
void AnswerBox(QMessageBox::StandardButton button, QString* text = nullptr) {
  WhenModalOf<QMessageBox>([=](QMessageBox* box) {
    if (text) *text = box->text();
    box->button(button)->click();
  });
}

// The played drive of the file list's tests, admitted by the cartridge tree.
class TreeDrive : public FakeDrive {
 public:
  bool isFibreChannelDrive() override { return false; }
  bool isRestoreCapacityRequired() override { return restoreRequired; }
  bool restoreRequired = false;
};

class ExplorerOperationsTest : public FileListViewTest {
 protected:
  void SetUp() override {
    FileListViewTest::SetUp();
    MakeFolder("Desktop");
    auto drive = std::make_shared<TreeDrive>();
    drive->folders = drive_->folders;
    drive_ = drive;
    PlayedDrive() = drive_;
    JOVFilerShell::setDriveList({drive_});
    pane_ = std::make_unique<ExplorerTabPane>(nullptr, QString::fromStdString(Host("Desktop").string()));
    pane_->show();
  }
  void TearDown() override {
    pane_.reset();
    JOVFilerShell::setFtpManager(nullptr);
    FileListViewTest::TearDown();
  }

  JOVFilerFileListView& List() { return *pane_->fileList(); }

  // The pane's window active again (a closed box took it) and the view focused.
  void Focus(QWidget* view) {
    pane_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(pane_.get()));
    view->setFocus();
    ASSERT_TRUE(view->hasFocus());
  }

  // Shows the folder in the file list, focuses it and selects the rows of `names` (none: nothing).
  void ShowInList(const QString& folder, const QStringList& names = {}) {
    Show(List(), folder, true);
    ASSERT_TRUE(WaitFor([&] { return List().model()->rowCount() >= names.size(); }));
    ASSERT_NO_FATAL_FAILURE(Focus(&List()));
    List().clearSelection();
    for (const QString& name : names) {
      bool found = false;
      for (int row = 0; row < List().model()->rowCount(); ++row) {
        const QModelIndex index = List().model()->index(row, 0);
        if (index.data().toString() != name) continue;
        List().selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        List().selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        found = true;
      }
      ASSERT_TRUE(found) << name.toStdString();
    }
  }

  // Focuses the local tree on the desktop folder's row of `name`.
  QModelIndex SelectOnDesktop(const QString& name) {
    ExplorerTreeView* tree = pane_->localTree();
    LocalTreeModel& model = tree->localModel();
    tree->expand(tree->mapToProxy(model.index(LocalTreeModel::DesktopRow, 0)));
    const QString path = model.desktopPath() + "/" + name;
    EXPECT_TRUE(WaitFor([&] { return model.index_desktop(path).isValid(); }));
    const QModelIndex index = tree->mapToProxy(model.index_desktop(path));
    EXPECT_NO_FATAL_FAILURE(Focus(tree));
    tree->setCurrentIndex(index);
    return index;
  }

  std::unique_ptr<ExplorerTabPane> pane_;
  Watchdog watchdog_{"explorer operation hangs"};
};

TEST_F(ExplorerOperationsTest, CopyPutsTheSelectionOnTheClipboardForPaste) {
  MakeFile("src/a.txt");
  MakeFile("src/b.txt");
  ASSERT_NO_FATAL_FAILURE(ShowInList("L:/src", {"a.txt", "b.txt"}));
  pane_->on_contextMenu_copy();
  const QMimeData* data = QApplication::clipboard()->mimeData();
  ASSERT_TRUE(data);
  EXPECT_EQ(data->data(JOVFilerGUICommon::MIMEMODE_KEY), "CnP");
  EXPECT_EQ(data->data(JOVFilerGUICommon::NAME_KEY), JOVFilerGUICommon::NAME_VALUE);
  const QStringList urls = QString::fromLocal8Bit(data->data(JOVFilerGUICommon::FILELIST_KEY)).split(u' ');
  ASSERT_EQ(urls.size(), 2);
  EXPECT_TRUE(urls.contains("file:///L:/src/a.txt")) << urls.join(' ').toStdString();
  // Pasted into a folder of the same local drive it is no registration: nothing happens.
  MakeFolder("dst");
  ASSERT_NO_FATAL_FAILURE(ShowInList("L:/dst"));
  pane_->on_contextMenu_paste();
  EXPECT_FALSE(fs::exists(Host("dst/a.txt")));
}

TEST_F(ExplorerOperationsTest, DeleteAsksFirstAndRemovesOnYes) {
  MakeFile("d/keep.txt");
  MakeFile("d/gone.txt");
  MakeFile("d/locked.txt");
  fs::permissions(Host("d/locked.txt"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  ASSERT_NO_FATAL_FAILURE(ShowInList("L:/d", {"gone.txt"}));
  QString question;
  AnswerBox(QMessageBox::No, &question);
  pane_->on_contextMenu_del();
  EXPECT_EQ(question, "Are you sure you want to delete the selected item?");
  EXPECT_TRUE(fs::exists(Host("d/gone.txt")));
  AnswerBox(QMessageBox::Yes);
  ASSERT_NO_FATAL_FAILURE(Focus(&List()));
  pane_->on_contextMenu_del();
  EXPECT_FALSE(fs::exists(Host("d/gone.txt")));
  EXPECT_TRUE(fs::exists(Host("d/keep.txt")));
  // A read-only file: after the confirmation, the question whether to release the attribute; Yes
  // removes it.
  ASSERT_NO_FATAL_FAILURE(ShowInList("L:/d", {"locked.txt"}));
  bool askedReadOnly = false;
  WhenModalOf<QMessageBox>([&](QMessageBox* box) {
    WhenModalOf<ForceDeleteConfirmDialog>([&](ForceDeleteConfirmDialog* readOnly) {
      askedReadOnly = true;
      readOnly->accept();
    });
    box->button(QMessageBox::Yes)->click();
  });
  ASSERT_NO_FATAL_FAILURE(Focus(&List()));
  pane_->on_contextMenu_del();
  EXPECT_TRUE(askedReadOnly);
  EXPECT_FALSE(fs::exists(Host("d/locked.txt")));

  // Nothing selected: the question still comes first, then nothing happens.
  List().clearSelection();
  question.clear();
  AnswerBox(QMessageBox::Yes, &question);
  ASSERT_NO_FATAL_FAILURE(Focus(&List()));
  pane_->on_contextMenu_del();
  EXPECT_FALSE(question.isEmpty());
  EXPECT_TRUE(fs::exists(Host("d/keep.txt")));
}

TEST_F(ExplorerOperationsTest, RenameInTheLocalTreeThroughItsEditor) {
  MakeFolder("Desktop/old");
  const QModelIndex row = SelectOnDesktop("old");
  ASSERT_TRUE(row.isValid());
  ExplorerTreeView* tree = pane_->localTree();
  // Escape leaves the name.
  pane_->on_contextMenu_rename();
  auto* editor = qobject_cast<MyLineEdit*>(tree->indexWidget(tree->currentIndex()));
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->text(), "old");
  QTest::keyClick(editor, Qt::Key_Escape);
  ASSERT_TRUE(WaitFor([&] { return tree->indexWidget(tree->currentIndex()) == nullptr; }));
  EXPECT_TRUE(fs::exists(Host("Desktop/old")));
  // A new text renames the folder.
  ASSERT_NO_FATAL_FAILURE(Focus(tree));
  pane_->on_contextMenu_rename();
  editor = qobject_cast<MyLineEdit*>(tree->indexWidget(tree->currentIndex()));
  ASSERT_TRUE(editor);
  editor->setText("new");
  emit editor->editingFinished();
  EXPECT_TRUE(fs::exists(Host("Desktop/new")));
  EXPECT_FALSE(fs::exists(Host("Desktop/old")));
}

TEST_F(ExplorerOperationsTest, RenameAndNewFolderInTheList) {
  MakeFile("r/name.txt");
  ASSERT_NO_FATAL_FAILURE(ShowInList("L:/r", {"name.txt"}));
  pane_->on_contextMenu_rename();
  auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  ASSERT_TRUE(editor);
  editor->setText("renamed.txt");
  QTest::keyClick(editor, Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(Host("r/renamed.txt")); }));
  EXPECT_FALSE(fs::exists(Host("r/name.txt")));

  List().clearSelection();
  ASSERT_NO_FATAL_FAILURE(Focus(&List()));
  pane_->on_contextMenu_newFolder();
  editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  ASSERT_TRUE(editor);
  editor->setText("made");
  QTest::keyClick(editor, Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] { return fs::is_directory(Host("r/made")); }));
}

TEST_F(ExplorerOperationsTest, OpenAndOpenWithOfAFolderShowIt) {
  MakeFolder("o/sub/inner");
  ASSERT_NO_FATAL_FAILURE(ShowInList("L:/o", {"sub"}));
  pane_->on_contextMenu_open();
  ASSERT_TRUE(WaitFor([&] { return List().getRootPath() == "L:/o/sub" && !List().isListingActive(); }));
  ASSERT_NO_FATAL_FAILURE(ShowInList("L:/o/sub", {"inner"}));
  pane_->on_contextMenu_open_with();
  ASSERT_TRUE(WaitFor([&] { return List().getRootPath() == "L:/o/sub/inner"; }));
  // Open file location shows the folder that holds the item.
  ASSERT_NO_FATAL_FAILURE(ShowInList("L:/o/sub", {"inner"}));
  QSignalSpy shown(pane_.get(), &ExplorerTabPane::setPathToList);
  pane_->on_contextMenu_open_file_location();
  ASSERT_EQ(shown.size(), 1);
  EXPECT_EQ(shown.at(0).at(0).toString(), "L:/o/sub");
}

// Open of a local file starts the desktop's opener on it and does not wait for it; an opener that
// cannot be started shows the internal-error box.
TEST_F(ExplorerOperationsTest, OpenOfALocalFileStartsTheDesktopsOpener) {
  MakeFile("o/read me #1.txt");
  RecordingOpener opener;
  ASSERT_NO_FATAL_FAILURE(ShowInList("L:/o", {"read me #1.txt"}));
  pane_->on_contextMenu_open();
  EXPECT_EQ(opener.waitForFirstArgument(), Host("o/read me #1.txt").string());

  opener.makeMissing();
  QString error;
  AnswerBox(QMessageBox::Close, &error);
  pane_->on_contextMenu_open();
  EXPECT_EQ(error, "Unable to perform \"Open\" because an internal error occurred.");
}

// Open with of a local file offers the desktop's programs, those of the file's type first; the one
// chosen is started on the file.
TEST_F(ExplorerOperationsTest, OpenWithOfALocalFileOffersTheDesktopsPrograms) {
  MakeFile("o/notes.dvt");
  jov::testing::TempDir desktop;
  const fs::path applications = desktop.path() / "share" / "applications", record = desktop.path() / "record";
  fs::create_directories(applications);
  fs::create_directories(desktop.path() / "share" / "mime");
  fs::create_directories(desktop.path() / "config");
  std::ofstream(desktop.path() / "share" / "mime" / "globs2") << "50:text/x-divar-notes:*.dvt\n";
  const fs::path program = desktop.path() / "program";
  std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" << record.string() << ".part' && mv '"
                         << record.string() << ".part' '" << record.string() << "'\n";
  fs::permissions(program, fs::perms::owner_all);
  for (const char* name : {"Alpha Editor", "Notes Viewer"}) {
    std::ofstream(applications / (std::string(name).substr(0, 5) + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << program.string() << " --from " << name[0]
        << " %f\n";
  }
  std::ofstream(desktop.path() / "config" / "mimeapps.list") << "[Default Applications]\ntext/x-divar-notes=Notes.desktop\n";
  const std::pair<const char*, fs::path> variables[] = {{"XDG_DATA_HOME", desktop.path() / "share"},
                                                        {"XDG_DATA_DIRS", desktop.path() / "none"},
                                                        {"XDG_CONFIG_HOME", desktop.path() / "config"},
                                                        {"XDG_CONFIG_DIRS", desktop.path() / "none"}};
  for (const auto& [name, value] : variables) setenv(name, value.c_str(), 1);

  ASSERT_NO_FATAL_FAILURE(ShowInList("L:/o", {"notes.dvt"}));
  QStringList offered;
  WhenModalOf<OpenWithDialog>([&](OpenWithDialog* dialog) {
    for (int row = 0; row < dialog->programList()->count(); ++row) offered << dialog->programList()->item(row)->text();
    dialog->programList()->setCurrentRow(1);
    EXPECT_TRUE(dialog->openWithSelected());
  });
  pane_->on_contextMenu_open_with();
  for (const auto& [name, value] : variables) unsetenv(name);
  EXPECT_EQ(offered, QStringList({"Notes Viewer", "Alpha Editor"})) << "the type's program first";
  ASSERT_TRUE(WaitFor([&] { return fs::exists(record); }));
  std::ifstream in(record);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{program.string(), "--from", "A", Host("o/notes.dvt").string()}));
}

TEST_F(ExplorerOperationsTest, AMultiDiscFileAsksBeforeItOpens) {
  ASSERT_NO_FATAL_FAILURE(ShowInList("E:/docs", {"b.bin"}));
  QString question;
  AnswerBox(QMessageBox::No, &question);
  pane_->on_contextMenu_open();
  EXPECT_EQ(question,
            "This is the file recorded across the multiple disks.\nIt may take longer to open the file.\nAre you "
            "sure you want to open it?");
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  // Yes goes on to the job manager, which is not running here: the internal-error box.
  QString error;
  WhenModalOf<QMessageBox>([&](QMessageBox* box) {
    AnswerBox(QMessageBox::Close, &error);
    box->button(QMessageBox::Yes)->click();
  });
  ASSERT_NO_FATAL_FAILURE(Focus(&List()));
  pane_->on_contextMenu_open();
  EXPECT_EQ(error, "Unable to perform \"Open\" because an internal error occurred.");
}

TEST_F(ExplorerOperationsTest, OperationsAreRefusedWhileAJobGroupIsProcessing) {
  JobManagerFixture jobs;
  ASSERT_TRUE(jobs.ok());
  jobs.manager->queueingJobGroup(storedGroup(9, GroupCode::Waiting, u"D", QDate(2024, 3, 5), 1));
  ASSERT_TRUE(WaitFor([&] { return jobs.manager->getStatus() == JobManager::Processing; }));
  MakeFile("p/file.txt");
  struct Case {
    void (ExplorerTabPane::*slot)();
    const char* name;
    bool confirmFirst;
  };
  const Case cases[] = {{&ExplorerTabPane::on_contextMenu_open, "Open", false},
                        {&ExplorerTabPane::on_contextMenu_open_with, "Open with", false},
                        {&ExplorerTabPane::on_contextMenu_open_file_location, "Open file location", false},
                        {&ExplorerTabPane::on_contextMenu_rename, "Rename", false},
                        {&ExplorerTabPane::on_contextMenu_newFolder, "New Folder", false},
                        {&ExplorerTabPane::on_contextMenu_del, "Delete", true}};
  for (const Case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(ShowInList("L:/p", {"file.txt"}));
    QString text;
    if (c.confirmFirst) {
      WhenModalOf<QMessageBox>([&](QMessageBox* box) {
        AnswerBox(QMessageBox::Close, &text);
        box->button(QMessageBox::Yes)->click();
      });
    } else {
      AnswerBox(QMessageBox::Close, &text);
    }
    (pane_.get()->*c.slot)();
    EXPECT_EQ(text, QString("Unable to perform \"%1\" during job processing.").arg(c.name)) << c.name;
    EXPECT_TRUE(fs::exists(Host("p/file.txt")));
    EXPECT_EQ(List().indexWidget(List().currentIndex()), nullptr);
  }
  // The drive operations on the cartridge drive's row.
  JOVTreeView* tree = pane_->cartridgeTree();
  tree->expand(tree->model()->index(0, 0));
  tree->setCurrentIndex(tree->model()->index(0, 0, tree->model()->index(0, 0)));
  for (const auto& [slot, name] : {std::pair{&ExplorerTabPane::on_contextMenu_eject, "Eject"},
                                   {&ExplorerTabPane::on_contextMenu_format, "Format"},
                                   {&ExplorerTabPane::on_contextMenu_finalize, "Finalize"},
                                   {&ExplorerTabPane::on_contextMenu_create_file_list, "Create File List"}}) {
    ASSERT_NO_FATAL_FAILURE(Focus(tree));
    QString text;
    AnswerBox(QMessageBox::Close, &text);
    (pane_.get()->*slot)();
    EXPECT_EQ(text, QString("Unable to perform \"%1\" during job processing.").arg(name)) << name;
  }
}

TEST_F(ExplorerOperationsTest, FormatAndFinalizeAskFirst) {
  auto* drive = static_cast<TreeDrive*>(drive_.get());
  JOVTreeView* tree = pane_->cartridgeTree();
  tree->expand(tree->model()->index(0, 0));
  tree->setCurrentIndex(tree->model()->index(0, 0, tree->model()->index(0, 0)));
  // A rewritable cartridge whose capacity must be restored: the option is set and cannot be changed.
  drive->mediaType = 4;
  drive->restoreRequired = true;
  bool forced = false;
  WhenModalOf<FormatConfirmDialogREMedia>([&](FormatConfirmDialogREMedia* dialog) {
    auto* restore = dialog->findChild<QCheckBox*>("checkBox");
    forced = restore->isChecked() && !restore->isEnabled();
    dialog->reject();
  });
  ASSERT_NO_FATAL_FAILURE(Focus(tree));
  pane_->on_contextMenu_format();
  EXPECT_TRUE(forced);
  // A write-once cartridge: the question, No by default.
  drive->mediaType = 1;
  for (const auto& [slot, question] :
       {std::pair{&ExplorerTabPane::on_contextMenu_format,
                  "Are you sure you want to format the media?\nIf you format it, all files saved on it are deleted. "},
        {&ExplorerTabPane::on_contextMenu_finalize,
         "Are you sure you want to finalize the media?\nIf you finalize it, it is altered to be read-only. Once "
         "started finalizing, it is irreversible. "}}) {
    QString text;
    bool noByDefault = false;
    WhenModalOf<QMessageBox>([&](QMessageBox* box) {
      text = box->text();
      noByDefault = box->defaultButton() == box->button(QMessageBox::No);
      box->button(QMessageBox::No)->click();
    });
    ASSERT_NO_FATAL_FAILURE(Focus(tree));
    (pane_.get()->*slot)();
    EXPECT_EQ(text, question);
    EXPECT_TRUE(noByDefault);
  }
}

TEST_F(ExplorerOperationsTest, FtpHostConnectsAndDisconnectsBehindTheWaitDialog) {
  ftptest::FixtureTree files;
  const auto server = ftptest::startPyftpd(files.root());
  ASSERT_TRUE(server->running());
  auto manager = std::make_shared<FtpManager>();
  manager->setHosts({ftptest::anonymousHost(server->port())});
  JOVFilerShell::setFtpManager(manager);
  const std::shared_ptr<FtpProxy> proxy = manager->findProxyByHost("127.0.0.1");
  ASSERT_TRUE(proxy);

  ASSERT_NO_FATAL_FAILURE(ShowInList(":FTPRoot:"));
  List().selectRow(0);
  const QString path = List().getFilerFileInfo(List().currentIndex()).path;
  ASSERT_TRUE(path.startsWith("ftp://127.0.0.1")) << path.toStdString();

  pane_->on_contextMenu_connect();
  EXPECT_TRUE(proxy->isLoggedIn());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  ASSERT_NO_FATAL_FAILURE(Focus(&List()));
  pane_->on_contextMenu_disconnect();
  EXPECT_FALSE(proxy->isLoggedIn());

  // A host that is not registered: the failure box without detail.
  manager->setHosts({});
  QString text;
  AnswerBox(QMessageBox::Close, &text);
  ASSERT_NO_FATAL_FAILURE(Focus(&List()));
  pane_->on_contextMenu_connect();
  EXPECT_EQ(text, "Failed to connect to host.\nPlease confirm the host settings registered or host-side settings.");
}

}  // namespace
}  // namespace divar_testing
