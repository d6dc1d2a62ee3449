// The file list's lists of places: the cartridge drives (a Fibre Channel unit left out while the
// setting is on, rebuilt on every drive event), the local drives that hold a medium, and the
// registered FTP hosts numbered in list order.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

#include "JOVExplorerEngine.h"
#include "JOVFilerFileListModel.h"
#include "JOVFilerShell.h"
#include "ftpimpl.h"
#include "list_fixture.h"

namespace divar_testing {
namespace {

class PlaceDrive : public FakeDrive {
 public:
  PlaceDrive(std::u16string driveRoot, std::u16string volume, bool fibreChannel) : fibre(fibreChannel) {
    root = std::move(driveRoot);
    label = std::move(volume);
  }
  bool isFibreChannelDrive() override { return fibre; }
  bool fibre;
};

QStringList Names(const JOVFilerFileListModel& model) {
  QStringList names;
  for (int row = 0; row < model.rowCount(); ++row) names << model.data(model.index(row, 0)).toString();
  return names;
}

TEST(PlaceLists, CartridgeDrivesFollowTheEngine) {
  auto usb = std::make_shared<PlaceDrive>(u"E:/", u"ARCHIVE", false);
  auto fibre = std::make_shared<PlaceDrive>(u"F:/", u"FIBRE", true);
  JOVFilerShell::setDriveList({usb, fibre});
  JOVExplorerMasterSetting setting;
  DriveListTableModel drives(":JOVDriveRoot:", setting, nullptr);
  QAbstractItemModelTester tester(&drives, QAbstractItemModelTester::FailureReportingMode::Fatal);
  EXPECT_EQ(Names(drives), QStringList{"ARCHIVE (E:/)"});
  EXPECT_EQ(drives.getRootPath(), ":JOVDriveRoot:");

  // Each event rebuilds the list: a relabel, an injection, an ejection.
  JOVExplorerEngine* engine = JOVExplorerEngine::getJOVExplorerEngine().get();
  usb->label = u"RENAMED";
  emit engine->on_volumenameChange(u"ARCHIVE", u"RENAMED");
  EXPECT_EQ(Names(drives), QStringList{"RENAMED (E:/)"});
  auto second = std::make_shared<PlaceDrive>(u"G:/", u"SECOND", false);
  JOVFilerShell::setDriveList({usb, fibre, second});
  emit engine->on_mediaInject(u"G:/");
  EXPECT_EQ(Names(drives), (QStringList{"RENAMED (E:/)", "SECOND (G:/)"}));
  JOVFilerShell::setDriveList({second});
  emit engine->on_mediaEject(u"E:/");
  EXPECT_EQ(Names(drives), QStringList{"SECOND (G:/)"});

  setting.IgnoreFiberDrive = false;
  JOVFilerShell::setDriveList({usb, fibre});
  DriveListTableModel all(":JOVDriveRoot:", setting, nullptr);
  EXPECT_EQ(Names(all), (QStringList{"RENAMED (E:/)", "FIBRE (F:/)"}));
  JOVFilerShell::setDriveList({});
}

class LocalPlaceTest : public LocalDriveTest {};

TEST_F(LocalPlaceTest, LocalDrivesWithAMediumAndFtpHostsInOrder) {
  MakeFile("inside.txt");
  DriveListTableModel_Local local("ignored", nullptr);
  EXPECT_TRUE(local.getRootPath().isEmpty());
  bool found = false;
  for (int row = 0; row < local.rowCount(); ++row) {
    const auto drive = std::dynamic_pointer_cast<JOVFileListItem_LocalDrive>(local.getItem(local.index(row, 0)));
    ASSERT_TRUE(drive);
    found = found || drive->absoluteFilePath() == "L:/";
    EXPECT_FALSE(drive->getIcon().value<QIcon>().isNull());
  }
  EXPECT_TRUE(found) << "the drive L: holds files";

  auto manager = std::make_shared<FtpManager>();
  QList<FtpHostInfo> hosts;
  for (const char* name : {"alpha.example", "beta.example", "gamma.example"}) {
    FtpHostInfo info;
    info.registrationName = name;
    info.hostName = name;
    hosts << info;
  }
  manager->setHosts(hosts);
  JOVFilerShell::setFtpManager(manager);
  FTPSiteListTableModel sites("", nullptr);
  EXPECT_EQ(Names(sites), (QStringList{"alpha.example", "beta.example", "gamma.example"}));
  FtpHostInfo fourth;
  fourth.hostName = "delta.example";
  hosts << fourth;
  manager->setHosts(hosts);
  sites.reListupFTPHosts();
  ASSERT_EQ(sites.rowCount(), 4);
  EXPECT_EQ(sites.getItem(sites.index(3, 0))->sortKey(), "03");
  manager->stopAll();
  JOVFilerShell::setFtpManager(nullptr);
}

}  // namespace
}  // namespace divar_testing
