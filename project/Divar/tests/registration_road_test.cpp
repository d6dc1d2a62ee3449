// A drop registered end to end on the machine booted in the test process: three local files dropped
// on a folder of the emulated cartridge, expanded by the job manager while "Checking files ..." is up,
// confirmed, registered, and run by the job manager onto the cartridge. On the same machine: new
// folders, renames and moves in a cartridge folder, and the spanning dialog's OK, all answered by the
// job manager.
#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "JOVCartridgeSpanningDialog.h"
#include "JOVDriveObject.h"
#include "JOVExplorerEngine.h"
#include "JOVFilerFileListModel.h"
#include "JOVFilerGUICommon.h"
#include "JOVTransferDialogManager.h"
#include "JOVTranslateComfirmDialog.h"
#include "JobGroupDataBase.h"
#include "JobManager.h"
#include "LibDriveImpl.h"
#include "divar_qt.h"
#include "divar_test_log.h"
#include "drive_events.h"
#include "proxy_road_fixture.h"
#include "list_fixture.h"

namespace divar_testing {
namespace {

namespace fs = std::filesystem;

class RegistrationRoadTest : public ProxyRoadFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(JobStoreRoadFixture::SetUp());
    drives_.drive = std::make_shared<JOVDriveObject>(u"E:", engine_, std::make_unique<LibDriveImpl>());
    ASSERT_NO_FATAL_FAILURE(StartManager());
    SetConfirmationSetting(false);
  }
  void TearDown() override {
    StopManager();
    drives_.drive.reset();
    JobStoreRoadFixture::TearDown();
  }

  // Local files in L:/src and the drag data that names them; E:\dst made for them.
  QMimeData* Sources(std::initializer_list<const char*> names, const char* mode) {
    QStringList parts;
    fs::create_directories(local_.path() / "src");
    for (const char* name : names) {
      std::ofstream(local_.path() / "src" / name) << "contents of " << name;
      parts << JOVFilerFileListModel::localFileUrl(QStringLiteral("L:/src/") + name).toEncoded();
    }
    DWORD error = 0;
    EXPECT_EQ(LibDriveImpl::makeDirImpl(u"E:\\dst", error), LibDriveIf::MakeDirSuccess);
    auto* data = new QMimeData;
    data->setData(JOVFilerGUICommon::NAME_KEY, JOVFilerGUICommon::NAME_VALUE);
    data->setData(JOVFilerGUICommon::FILELIST_KEY, parts.join(u' ').toLocal8Bit());
    data->setData(JOVFilerGUICommon::MIMEMODE_KEY, mode);
    return data;
  }

  std::shared_ptr<FakeEngine> engine_ = std::make_shared<FakeEngine>();
};

TEST_F(RegistrationRoadTest, ThreeDroppedFilesBecomeAConfirmedJobGroupOnTheCartridge) {
  std::unique_ptr<QMimeData> drop(Sources({"one.txt", "two.txt", "three.txt"}, "DnDOnMime"));
  const size_t registered = LogCount("Job group is registered.");
  const size_t finished = LogCount("Processing of job group finished.");
  bool confirmed = false;
  WhenModal(nullptr, [&](QWidget* checking) {
    WhenModal(checking, [&](QWidget* confirm) {
      ASSERT_NE(qobject_cast<JOVTranslateComfirmDialog*>(confirm), nullptr);
      EXPECT_EQ(confirm->findChild<QLabel*>("label_numJobs")->text(), "3");
      confirmed = true;
      confirm->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Yes)->click();
    });
  });
  JOVTransferDialogManager::getInstance()->executeToRegist(drop.get(), "E:/dst");
  EXPECT_TRUE(confirmed);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the wait ended with the group added";
  EXPECT_EQ(LogCount("Job group is registered."), registered + 1);
  EXPECT_EQ(manager_->getJobGroupList().size(), 1u);
  // The group runs onto the cartridge.
  EXPECT_TRUE(WaitFor([&] { return LogCount("Processing of job group finished.") > finished; }, 120000));
  EXPECT_NE(GetFileAttributesW(u"E:\\dst\\three.txt"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(RegistrationRoadTest, APasteWithTheConfirmationOffRegistersWithoutADialog) {
  SetConfirmationSetting(true);
  // The explorer's Copy put the files on the clipboard.
  std::unique_ptr<QMimeData> paste(Sources({"one.txt", "two.txt"}, "CnP"));
  const size_t registered = LogCount("Job group is registered.");
  const size_t finished = LogCount("Processing of job group finished.");
  // A confirmation that shows up anyway is counted and declined.
  struct Confirmations : QObject {
    bool eventFilter(QObject* object, QEvent* event) override {
      if (auto* dialog = qobject_cast<JOVTranslateComfirmDialog*>(object); dialog && event->type() == QEvent::Show) {
        ++shown;
        QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
      }
      return false;
    }
    int shown = 0;
  } confirmations;
  qApp->installEventFilter(&confirmations);
  JOVTransferDialogManager::getInstance()->executeToRegist(paste.get(), "E:/dst");
  qApp->removeEventFilter(&confirmations);
  EXPECT_EQ(LogCount("Job group is registered."), registered + 1);
  EXPECT_EQ(confirmations.shown, 0);
  EXPECT_TRUE(WaitFor([&] { return LogCount("Processing of job group finished.") > finished; }, 120000));
  SetConfirmationSetting(false);
}

bool OnCartridge(const char16_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

TEST_F(RegistrationRoadTest, CartridgeEntriesAreMadeRenamedAndMovedByTheJobManager) {
  for (const char16_t* folder : {u"E:\\dir", u"E:\\dir\\Old", u"E:\\dir\\to"}) {
    DWORD error = 0;
    ASSERT_EQ(LibDriveImpl::makeDirImpl(folder, error), LibDriveIf::MakeDirSuccess);
  }
  FileListJOVTableModel model("E:/dir", nullptr, nullptr);
  model.on_append_filesJOV(QList<JOVEntry>{{Entry(u"Old", true), Attribute(0)}, {Entry(u"to", true), Attribute(0)}});
  bool wasNewFolder = false;
  // Names that would leave the folder never reach the cartridge; the cartridge's naming rule is the
  // job manager's.
  for (const char* refused : {"", "..", "x/y", "a*b"}) {
    EXPECT_NE(model.executeRename(model.indexOfPath("E:/dir/Old"), refused, wasNewFolder).status, 0) << refused;
  }
  EXPECT_FALSE(OnCartridge(u"E:\\dir\\a*b"));
  // A rename onto a name already taken fails and keeps both.
  EXPECT_NE(model.executeRename(model.indexOfPath("E:/dir/Old"), "to", wasNewFolder).status, 0);
  EXPECT_TRUE(OnCartridge(u"E:\\dir\\Old"));
  EXPECT_TRUE(OnCartridge(u"E:\\dir\\to"));

  const QModelIndex placeholder = model.createNewFolder();
  ASSERT_TRUE(placeholder.isValid());
  EXPECT_EQ(model.executeRename(placeholder, "Made", wasNewFolder).status, 0);
  EXPECT_TRUE(wasNewFolder);
  EXPECT_TRUE(OnCartridge(u"E:\\dir\\Made"));
  EXPECT_EQ(model.executeRename(model.indexOfPath("E:/dir/Old"), "New", wasNewFolder).status, 0);
  EXPECT_TRUE(OnCartridge(u"E:\\dir\\New"));
  EXPECT_FALSE(OnCartridge(u"E:\\dir\\Old"));

  // A file found by a search is renamed where it lies.
  HANDLE file = CreateFileW(u"E:\\dir\\found.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  SearchResultJOVListTableModel hits("E:/", nullptr);
  hits.on_append_filesJOV({JOVSearchHit{Entry(u"found.txt"), Attribute(0), "E:/dir/found.txt"}});
  EXPECT_EQ(hits.executeRename(hits.index(0, 0), "kept.txt", wasNewFolder).status, 0);
  EXPECT_TRUE(OnCartridge(u"E:\\dir\\kept.txt"));
  EXPECT_FALSE(OnCartridge(u"E:\\dir\\found.txt"));

  // Moves inside the cartridge: a folder into another, never a folder into itself.
  qputenv("JOV_FILER_UNATTENDED", "1");
  auto drag = [](const QString& path) {
    auto* data = new QMimeData;
    data->setData(JOVFilerGUICommon::FILELIST_KEY, JOVFilerFileListModel::localFileUrl(path).toEncoded());
    data->setData(JOVFilerGUICommon::MIMEMODE_KEY, "DnDOnMime");
    return std::unique_ptr<QMimeData>(data);
  };
  JOVTransferDialogManager& transfers = *JOVTransferDialogManager::getInstance();
  EXPECT_EQ(transfers.executeJOVDriveOperation(drag("E:/dir/New").get(), "E:/dir/to"), QStringList());
  EXPECT_TRUE(OnCartridge(u"E:\\dir\\to\\New"));
  EXPECT_FALSE(OnCartridge(u"E:\\dir\\New"));
  EXPECT_EQ(transfers.executeJOVDriveOperation(drag("E:/dir/to").get(), "E:/dir/to/New"), QStringList({"E:/dir/to"}));
  EXPECT_TRUE(OnCartridge(u"E:\\dir\\to\\New"));
  qunsetenv("JOV_FILER_UNATTENDED");
}

TEST_F(RegistrationRoadTest, SpanningDialogOkAsksTheJobManagerToContinueTheGroup) {
  JOVCartridgeSpanningDialog& dialog = *JOVTransferDialogManager::getInstance()->spanningDialog();
  const std::string asked = "getJobGroupByID(jgid_=4242) returns 0";
  const size_t before = LogCount(asked);
  dialog.setJobGroupID(4242);
  dialog.setDriveRoot(u"E:");
  dialog.show();
  dialog.on_mediaInject(u"E:");
  ASSERT_TRUE(dialog.isOkEnabled());
  dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)->click();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_TRUE(WaitFor([&] { return LogCount(asked) > before; }));

  // For a group that wrote to the cartridge in the drive, the job manager checks that cartridge and
  // objects to it.
  SetConfirmationSetting(true);
  std::unique_ptr<QMimeData> paste(Sources({"one.txt", "two.txt"}, "CnP"));
  const size_t finished = LogCount("Processing of job group finished.");
  JOVTransferDialogManager::getInstance()->executeToRegist(paste.get(), "E:/dst");
  SetConfirmationSetting(false);
  ASSERT_TRUE(WaitFor([&] { return LogCount("Processing of job group finished.") > finished; }, 120000));
  ASSERT_EQ(manager_->getJobGroupList().size(), 1u);
  const jg_id_type id = manager_->getJobGroupList().front()->getJobGroupID();
  QSignalSpy checked(jobs_.get(), &JobManagerProxy::on_beginCartridgeSpanning_checkResult);
  dialog.setJobGroupID(id);
  dialog.setDriveRoot(u"E:");
  dialog.show();
  dialog.on_mediaInject(u"E:");
  dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)->click();
  ASSERT_TRUE(WaitFor([&] { return !checked.isEmpty(); }));
  EXPECT_EQ(checked.front().at(0).value<jg_id_type>(), id);
  EXPECT_NE(checked.front().at(1).value<CartridgeSpanningStatus::STATUS>(), CartridgeSpanningStatus::Usable);
}

}  // namespace
}  // namespace divar_testing
