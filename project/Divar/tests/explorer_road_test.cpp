// The explorer tab pane on the machine booted in the test process, with the emulated cartridge as E:
// and a temporary local tree as L:: a local folder copied and pasted onto the cartridge, registered and
// run by the job manager to its end; the cartridge's file list written behind the wait dialog, and its
// failure told; an eject behind the program's wait dialog refused while a file of the cartridge is
// open, then done; the main window's removable disks are
// the volumes that are no cartridge drive.
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

#include "ExplorerTabPane.h"
#include "JOVDriveObject.h"
#include "JOVDriveObjectProxy.h"
#include "JOVEngineTerminatorDialog.h"
#include "JOVExplorerEngine.h"
#include "JOVFilerFileListView.h"
#include "JOVTreeView.h"
#include "JobManager.h"
#include "LibDriveImpl.h"
#include "MainWindow.h"
#include "device_change.h"
#include "divar_qt.h"
#include "divar_test_log.h"
#include "drive_events.h"
#include "proxy_road_fixture.h"
#include "watchdog.h"

namespace divar_testing {
namespace {

namespace fs = std::filesystem;


// The wait dialogs shown meanwhile, as "title: message".
class ShownWaits : public QObject {
 public:
  ShownWaits() { qApp->installEventFilter(this); }
  ~ShownWaits() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject* object, QEvent* event) override {
    auto* wait = qobject_cast<JOVEngineTerminatorDialog*>(object);
    if (wait && event->type() == QEvent::Show) shown << wait->windowTitle() + ": " + wait->message;
    return false;
  }
  QStringList shown;
};

class ExplorerRoadTest : public ProxyRoadFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(JobStoreRoadFixture::SetUp());
    drives_.drive = std::make_shared<JOVDriveObject>(u"E:", engine_, std::make_unique<LibDriveImpl>());
    // The medium as the engine reports it at start.
    ASSERT_TRUE(drives_.drive->setMediaIn(true));
    proxy_ = JOVDriveObjectProxy::findOrCreateProxy(drives_.drive);
    JOVFilerShell::setDriveList({proxy_});
    ASSERT_NO_FATAL_FAILURE(StartManager());
    // No confirmation of the registration.
    SetConfirmationSetting(true);
    pane_ = std::make_unique<ExplorerTabPane>(nullptr, QString::fromStdString((local_.path() / "Desktop").string()));
    pane_->show();
    pane_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(pane_.get()));
  }
  void TearDown() override {
    pane_.reset();
    StopManager();
    JOVFilerShell::setDriveList({});
    proxy_.reset();
    drives_.drive.reset();
    JobStoreRoadFixture::TearDown();
  }

  // Shows the folder in the focused file list and selects the row of `name` (empty: none).
  void ShowInList(const QString& folder, const QString& name = {}) {
    JOVFilerFileListView& list = *pane_->fileList();
    list.setRootPath(folder, true, true);
    ASSERT_EQ(list.getRootPath(), folder);
    list.setFocus();
    list.clearSelection();
    if (name.isEmpty()) return;
    ASSERT_TRUE(WaitFor([&] { return !list.isListingActive() && list.model()->rowCount() > 0; }));
    for (int row = 0; row < list.model()->rowCount(); ++row) {
      if (list.model()->index(row, 0).data().toString() == name) list.selectRow(row);
    }
    ASSERT_EQ(list.selectionModel()->selectedRows().size(), 1);
  }

  // Focuses the cartridge tree on the drive's row.
  void SelectDrive() {
    JOVTreeView* tree = pane_->cartridgeTree();
    tree->setFocus();
    const QModelIndex drives = tree->model()->index(0, 0);
    tree->expand(drives);
    ASSERT_TRUE(WaitFor([&] { return tree->model()->index(0, 0, drives).isValid(); }));
    tree->setCurrentIndex(tree->model()->index(0, 0, drives));
  }

  std::shared_ptr<FakeEngine> engine_ = std::make_shared<FakeEngine>();
  std::shared_ptr<JOVDriveObjectProxy> proxy_;
  std::unique_ptr<ExplorerTabPane> pane_;
};

TEST_F(ExplorerRoadTest, ACopiedLocalFolderPastedOntoTheCartridgeRunsToItsEnd) {
  Watchdog watchdog("copy and paste onto the cartridge hangs");
  fs::create_directories(local_.path() / "src" / "folder");
  for (const char* name : {"one.txt", "two.txt"}) std::ofstream(local_.path() / "src" / "folder" / name) << name;
  DWORD error = 0;
  ASSERT_EQ(LibDriveImpl::makeDirImpl(u"E:\\dst", error), LibDriveIf::MakeDirSuccess);

  ASSERT_NO_FATAL_FAILURE(ShowInList("L:/src", "folder"));
  pane_->on_contextMenu_copy();
  ASSERT_NO_FATAL_FAILURE(ShowInList("E:/dst"));
  const size_t registered = LogCount("Job group is registered.");
  const size_t finished = LogCount("Processing of job group finished.");
  pane_->on_contextMenu_paste();
  EXPECT_EQ(LogCount("Job group is registered."), registered + 1);
  ASSERT_EQ(LogCount("Job group is registered."), registered + 1);
  ASSERT_TRUE(WaitFor([&] { return LogCount("Processing of job group finished.") > finished; }, 120000));
  EXPECT_NE(GetFileAttributesW(u"E:\\dst\\folder\\two.txt"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(ExplorerRoadTest, FileListIsWrittenAndTheEjectWaitsForAnOpenFile) {
  Watchdog watchdog("file list or eject hangs");
  DWORD error = 0;
  ASSERT_EQ(LibDriveImpl::makeDirImpl(u"E:\\kept", error), LibDriveIf::MakeDirSuccess);
  ASSERT_NO_FATAL_FAILURE(SelectDrive());

  // Create File List: confirmed, saved as L:/lists/items.csv, the wait closed by the export's end.
  fs::create_directories(local_.path() / "lists");
  const fs::path csv = local_.path() / "lists" / "items.csv";
  bool waited = false;
  WhenModalOf<QMessageBox>([&](QMessageBox* box) {
    WhenModalOf<QFileDialog>([&](QFileDialog* dialog) {
      WhenModalOf<QDialog>([&](QDialog* wait) { waited = wait->windowTitle() == "Create File List"; });
      dialog->selectFile(QString::fromStdString(csv.string()));
      static_cast<QDialog*>(dialog)->accept();  // the file dialog's own accept, public in QDialog
    });
    box->button(QMessageBox::Yes)->click();
  });
  pane_->on_contextMenu_create_file_list();
  EXPECT_TRUE(waited);
  ASSERT_TRUE(fs::exists(csv));
  EXPECT_GT(fs::file_size(csv), 0u);

  // The program's ejects wait behind its modal dialog.
  JOVEngineTerminatorDialog::installAsEjectWait();
  ShownWaits waits;

  // A file of the cartridge held open: the eject fails with its box.
  HANDLE held = CreateFileW(u"E:\\held.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  QString text;
  WhenModalOf<QMessageBox>([&](QMessageBox* box) {
    text = box->text();
    box->button(QMessageBox::Close)->click();
  });
  pane_->on_contextMenu_eject();
  EXPECT_EQ(text, "<h3>Eject Failed</h3>Make sure that all applications and files are closed on the disc.");
  EXPECT_TRUE(proxy_->isMediaInjected());
  CloseHandle(held);

  // Let go: the eject goes through without a box.
  text.clear();
  QPointer<QTimer> watch = WhenModalOf<QMessageBox>([&](QMessageBox* box) {
    text = box->text();
    box->button(QMessageBox::Close)->click();
  });
  pane_->on_contextMenu_eject();
  delete watch.data();
  EXPECT_TRUE(text.isEmpty()) << text.toStdString();
  EXPECT_EQ(GetFileAttributesW(u"E:\\"), INVALID_FILE_ATTRIBUTES) << "no medium in the drive";
  JOVDriveObjectProxy::setModalWait(nullptr);
  EXPECT_EQ(waits.shown, QStringList({"Velarion Divar: Please Wait ...", "Velarion Divar: Please Wait ..."}));

  // A file list of the drive without its cartridge: the user is told that none was written.
  fs::remove(csv);
  text.clear();
  WhenModalOf<QMessageBox>([&](QMessageBox* box) {
    WhenModalOf<QFileDialog>([&](QFileDialog* dialog) {
      WhenModalOf<QMessageBox>([&](QMessageBox* failed) {
        text = failed->text();
        failed->button(QMessageBox::Close)->click();
      });
      dialog->selectFile(QString::fromStdString(csv.string()));
      static_cast<QDialog*>(dialog)->accept();
    });
    box->button(QMessageBox::Yes)->click();
  });
  pane_->on_contextMenu_create_file_list();
  EXPECT_TRUE(text.startsWith("<h3>Create File List Failed</h3>")) << text.toStdString();
  EXPECT_FALSE(fs::exists(csv));
}

// A volume arriving on the cartridge drive is the engine's; a volume of any other drive is a
// removable disk of the local tree.
TEST_F(ExplorerRoadTest, OnlyAVolumeThatIsNoCartridgeDriveIsARemovableDisk) {
  QApplication::setQuitOnLastWindowClosed(false);
  auto* window = new MainWindow;
  QStringList connected;
  QObject::connect(window, &MainWindow::on_connect_removable_disk, [&](const QString& d) { connected << d; });
  jov::testing::TempDir stick;
  jov::SetDriveRoot(u'Q', stick.path());
  SendVolumeChange(jov::win32::DBT_DEVICEARRIVAL, UnitMaskOf('E'));
  SendVolumeChange(jov::win32::DBT_DEVICEARRIVAL, UnitMaskOf('E') | UnitMaskOf('Q'));
  jov::SetDriveRoot(u'Q', {});
  delete window;
  EXPECT_EQ(connected, QStringList{"Q:"});
}

}  // namespace
}  // namespace divar_testing
