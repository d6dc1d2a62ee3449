// Job-group reports written by the job manager: one group in text and in CSV compared byte for byte
// (byte-order mark, CR LF), automatic names on one day, and a report that cannot be written.
#include <gtest/gtest.h>

#include <QFile>

#include <filesystem>
#include <string>

#include "JOVExplorerEngineImpl.h"
#include "JobManager.h"
#include "JobManagerProxy.h"
#include "base/dos_path.h"
#include "testsupport/temp_machine.h"

namespace {

namespace fs = std::filesystem;

// The expected reports of the FTP group below.
constexpr const char* kText = R"report(----------------------
Job Group ID : 12
----------------------
Cartridge : Vol "A"

Registration : 20240131 09:05:07
Start : 20240131 09:06:00
End : 

Status : Partially finished
Total Number of Jobs : 3
Finished : 2
Failed : 1
Canceled : 0
Added Information : The transfer destination does not have enough free space.

--------------------------------------------------------------------------
Index, Job ID, Source, Destination, File, Size, MD5, Status, Added Information
--------------------------------------------------------------------------
0, 3, ftp://host/pub/in, E:\arc, sub, , , Finished, 
1, 2, ftp://host/pub/in/sub, E:\arc\sub, a_b"c.txt, 1.50 KB (1536 bytes), 0123456789abcdef0123456789abcdef, Finished, 
2, 1, ftp://host/pub/in, E:\arc, big.bin, 0.00 KB (5 bytes), , Failed, The transfer destination does not have enough free space.


)report";
constexpr const char* kCsv = R"report(----------------------
"Job Group ID : ", "12"
----------------------
"Cartridge : ", "Vol ""A"""

"Registration : ", "20240131 09:05:07"
"Start : ", "20240131 09:06:00"
"End : ", ""

"Status : ", "Partially finished"
"Total Number of Jobs : ", "3"
"Finished : ", "2"
"Failed : ", "1"
"Canceled : ", "0"
"Added Information : ", "The transfer destination does not have enough free space."

--------------------------------------------------------------------------
"Index", "Job ID", "Source", "Destination", "File", "Size", "MD5", "Status", "Added Information"
--------------------------------------------------------------------------
"0", "3", "ftp://host/pub/in", "E:\arc", "sub", "", "", "Finished", ""
"1", "2", "ftp://host/pub/in/sub", "E:\arc\sub", "a_b""c.txt", "1.50 KB (1536 bytes)", "0123456789abcdef0123456789abcdef", "Finished", ""
"2", "1", "ftp://host/pub/in", "E:\arc", "big.bin", "0.00 KB (5 bytes)", "", "Failed", "The transfer destination does not have enough free space."


)report";

class NoDrives : public LibCallback {
 public:
  std::shared_ptr<JOVDriveObject> getJOV(const std::u16string&) override { return nullptr; }
};

// The bytes of a report: the byte-order mark, then UTF-16 LE with CR LF line ends.
QByteArray reportBytes(const QString& text) {
  QString lines = text;
  lines.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
  QByteArray bytes("\xFF\xFE", 2);
  for (QChar c : lines) {
    bytes.append(static_cast<char>(c.unicode() & 0xFF));
    bytes.append(static_cast<char>(c.unicode() >> 8));
  }
  return bytes;
}

QByteArray readAll(const fs::path& path) {
  QFile file(QString::fromStdString(path.string()));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

class JobReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    jov::SetDriveRoot(u'S', dir_.path());
    fs::create_directories(dir_.path() / "reports");
    manager_ = std::make_shared<JobManager>(&drives_, JOVExplorerMasterSetting{}, [this] { return user_; });
  }
  void TearDown() override {
    manager_.reset();
    jov::SetDriveRoot(u'S', {});
  }
  // One finished FTP group: a folder job, a file with a line feed and a quote in its name, a failed file.
  static JobGroupPtr ftpGroup() {
    auto group = std::make_shared<JobGroup>(u"ftp://host", u"E:", u"\\pub\\in", u"\\arc");
    group->setJobGroupID(12);
    group->setDestinationVolumeLabel(u"Vol \"A\"");
    group->setRegistrationDateTime(QDateTime(QDate(2024, 1, 31), QTime(9, 5, 7)));
    group->setStartDateTime(QDateTime(QDate(2024, 1, 31), QTime(9, 6, 0)));
    group->setStatus(GroupCode::PartiallyFinished);
    group->setNextJobId(3);
    auto folder = std::make_shared<Job>(u"", u"", u"sub", true);
    folder->setStatus(JobCode::Finished);
    auto file = std::make_shared<Job>(u"sub", u"sub", u"a\nb\"c.txt", false);
    file->setFileSize(1536);
    file->setMd5(QStringLiteral("0123456789abcdef0123456789abcdef"));
    file->setStatus(JobCode::Finished);
    auto failed = std::make_shared<Job>(u"", u"", u"big.bin", false);
    failed->setFileSize(5);
    failed->setStatus(JobCode::Failed);
    failed->setAddedInformation(AddedCode::NoFreeSpace);
    for (const auto& job : {folder, file, failed}) group->addJob(job);
    return group;
  }
  fs::path reports() const { return dir_.path() / "reports"; }

  jov::testing::TempDir dir_;
  NoDrives drives_;
  JOVExplorerUserSetting user_ = JOVExplorerEngineImpl::getDefaultUserSetting();
  std::shared_ptr<JobManager> manager_;
};

TEST_F(JobReportTest, OneGroupAsTextAndAsCsv) {
  JobGroupPtr group = ftpGroup();
  const QList<JobGroupProxyPtr> groups{JobGroupProxy::findOrCreateProxy(group)};
  ASSERT_TRUE(manager_->reportOutput(false, QStringLiteral("S:/reports/one.txt"), 0, groups));
  ASSERT_TRUE(manager_->reportOutput(false, QStringLiteral("S:/reports/one.csv"), 1, groups));
  const QString text = QString::fromUtf8(kText);
  const QString csv = QString::fromUtf8(kCsv);
  EXPECT_EQ(readAll(reports() / "one.txt"), reportBytes(text));
  EXPECT_EQ(readAll(reports() / "one.csv"), reportBytes(csv));
}

TEST_F(JobReportTest, AutomaticNamesAndFailures) {
  user_.AutoReport = true;
  user_.AutoReportDestination = QStringLiteral("S:/reports");
  JobGroupPtr group = ftpGroup();
  manager_->autoReportOutput({group});
  manager_->autoReportOutput({group});
  const QString date = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
  EXPECT_TRUE(fs::exists(reports() / ("Report_" + date.toStdString() + ".txt")));
  EXPECT_TRUE(fs::exists(reports() / ("Report_" + date.toStdString() + " 2.txt")));
  user_.AutoReportFileType = 1;
  manager_->autoReportOutput({group});
  EXPECT_TRUE(fs::exists(reports() / ("Report_" + date.toStdString() + ".csv")));

  // A missing folder: refused, and nothing is left behind.
  const QList<JobGroupProxyPtr> groups{JobGroupProxy::findOrCreateProxy(group)};
  EXPECT_FALSE(manager_->reportOutput(true, QStringLiteral("S:/missing"), 0, groups));
  EXPECT_FALSE(manager_->reportOutput(false, QStringLiteral("S:/missing/r.txt"), 0, groups));
  EXPECT_FALSE(fs::exists(dir_.path() / "missing"));
  // A device that takes no byte: the write fails, and the file was not this call's to remove.
  if (fs::exists("/dev/full")) EXPECT_FALSE(manager_->reportOutput(false, QStringLiteral("/dev/full"), 0, groups));
  // Off: no report.
  user_.AutoReport = false;
  manager_->autoReportOutput({group});
  EXPECT_FALSE(fs::exists(reports() / ("Report_" + date.toStdString() + " 2.csv")));
}

}  // namespace
