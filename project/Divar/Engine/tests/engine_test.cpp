// The engine on the machine booted in this process, headless: the drives listed at start and one
// proxy per drive, insertions, removals and the unit's removal as signals, a drive of another kind as
// a removable disk, the Utility's drive lock, an alarm, format and finalize through the drive proxy
// and the facade, the proxy of a removed drive, and the engine thread's exit (messages behind the exit
// request, a thread that outlives the wait).
#include <QMetaType>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaType>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "JOVExplorerEngine.h"
#include "JOVExplorerEngineImpl.h"
#include "JOVFilerInformationBroadcaster.h"
#include "JOVUtil.h"
#include "LogExporter.h"
#include "JobGroupDataBase.h"
#include "divar_test_log.h"
#include "drive_road_fixture.h"
#include "filer_process.h"
#include "ftpimpl.h"
#include "laid_tree_cartridge.h"
#include "testsupport/build_paths.h"
#include "testsupport/temp_machine.h"

namespace {

using divar_testing::DriveRoadFixture;
using divar_testing::LogCount;

std::string Narrow(const std::u16string& text) { return QString::fromStdU16String(text).toStdString(); }

// The queued signals' receivers in the windows, played by lines recorded on the sending thread.
class Recorder {
 public:
  void Add(const std::string& line) {
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    }
    changed_.notify_all();
  }
  // Waits (up to two minutes) until one of `lines` was recorded; which one, or empty.
  std::string WaitForAny(const std::vector<std::string>& lines) {
    std::unique_lock lock(mutex_);
    std::string found;
    changed_.wait_for(lock, std::chrono::minutes(2), [&] {
      for (const auto& line : lines) {
        if (Count(line) > 0) found = line;
      }
      return !found.empty();
    });
    return found;
  }
  // Waits (up to two minutes) until `line` was recorded `count` times.
  bool WaitFor(const std::string& line, size_t count = 1) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(2), [&] { return Count(line) >= count; });
  }
  size_t CountOf(const std::string& line) {
    std::lock_guard lock(mutex_);
    return Count(line);
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  size_t Count(const std::string& line) const { return std::count(lines_.begin(), lines_.end(), line); }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// Records the facade's signals; the wait objects handed with them are released at once.
void Record(JOVExplorerEngine& facade, Recorder& recorder) {
  auto root = [&recorder](const char* name) {
    return [&recorder, name](const JOVExplorerLib::STRING& text) { recorder.Add(std::string(name) + " " + Narrow(text)); };
  };
  auto direct = Qt::DirectConnection;
  QObject::connect(&facade, &JOVExplorerEngine::on_driveConnected, root("connected"));
  QObject::connect(&facade, &JOVExplorerEngine::on_driveDisconnected, root("disconnected"));
  QObject::connect(&facade, &JOVExplorerEngine::on_mediaInject, root("inject"));
  QObject::connect(&facade, &JOVExplorerEngine::on_mediaEject, root("eject"));
  QObject::connect(&facade, &JOVExplorerEngine::on_driveError, root("error"));
  QObject::connect(&facade, &JOVExplorerEngine::on_driveOK, root("ok"));
  QObject::connect(&facade, &JOVExplorerEngine::on_driveIconStatusChange, root("icon"));
  QObject::connect(&facade, &JOVExplorerEngine::on_mediaeject_removable_disk, root("removable eject"));
  QObject::connect(&facade, &JOVExplorerEngine::on_volumenameChange,
                   [&recorder](const JOVExplorerLib::STRING& from, const JOVExplorerLib::STRING& to) {
                     recorder.Add("label " + Narrow(from) + " " + Narrow(to));
                   });
  QObject::connect(&facade, &JOVExplorerEngine::on_connect_removable_disk, &facade,
                   [&recorder](const QString& name) { recorder.Add("removable " + name.toStdString()); }, direct);
  QObject::connect(&facade, &JOVExplorerEngine::on_disconnect_removable_disk, &facade,
                   [&recorder](const QString& name) { recorder.Add("removable gone " + name.toStdString()); }, direct);
  QObject::connect(&facade, &JOVExplorerEngine::on_watchStop, &facade,
                   [&recorder](const JOVExplorerLib::STRING& name, JOVUtil::WatchStop* wait) {
                     recorder.Add("watch stop " + Narrow(name));
                     wait->unlock();
                   }, direct);
  auto proxyRoot = [](const std::shared_ptr<JOVDriveObjectProxy>& proxy) { return Narrow(proxy->getDriveRoot()); };
  QObject::connect(&facade, &JOVExplorerEngine::on_formatStart, &facade,
                   [&recorder, proxyRoot](std::shared_ptr<JOVDriveObjectProxy> proxy, bool recover, uint8_t minutes) {
                     recorder.Add("format start " + proxyRoot(proxy) + " " + std::to_string(recover) + " " +
                                  std::to_string(minutes));
                   }, direct);
  QObject::connect(&facade, &JOVExplorerEngine::on_formatEnd, &facade,
                   [&recorder, proxyRoot](std::shared_ptr<JOVDriveObjectProxy> proxy, uint32_t result) {
                     recorder.Add("format end " + proxyRoot(proxy) + " " + std::to_string(result));
                   }, direct);
  QObject::connect(&facade, &JOVExplorerEngine::on_finalizeStart, &facade,
                   [&recorder, proxyRoot](std::shared_ptr<JOVDriveObjectProxy> proxy, JOVUtil::Lock* lock) {
                     recorder.Add("finalize start " + proxyRoot(proxy));
                     lock->unlock();
                   }, direct);
  QObject::connect(&facade, &JOVExplorerEngine::on_finalizeEnd, &facade,
                   [&recorder, proxyRoot](std::shared_ptr<JOVDriveObjectProxy> proxy, uint32_t result) {
                     recorder.Add("finalize end " + proxyRoot(proxy) + " " + std::to_string(result));
                   }, direct);
}

QCoreApplication& Application() {
  static int argc = 1;
  static char name[] = "divar_engine_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* application =
      QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
  return *application;
}

class EngineTest : public DriveRoadFixture {
 protected:
  void SetUp() override {
    Application();
    ASSERT_NO_FATAL_FAILURE(DriveRoadFixture::SetUp());
    // The settings files in folders of their own.
    for (const char* folder : {"home", "local", "data"}) std::filesystem::create_directories(settings_.path() / folder);
    setenv("HOME", (settings_.path() / "home").c_str(), 1);
    setenv("LOCALAPPDATA", Windows(settings_.path() / "local").c_str(), 1);
    setenv("ProgramData", Windows(settings_.path() / "data").c_str(), 1);
  }
  void TearDown() override {
    if (started_) End();
    unsetenv("LOCALAPPDATA");
    unsetenv("ProgramData");
    DriveRoadFixture::TearDown();
  }
  static std::string Windows(const std::filesystem::path& path) {
    std::string text = "C:" + path.string();
    for (char& c : text) c = c == '/' ? '\\' : c;
    return text;
  }
  void Start() {
    JOVExplorerEngine::initialize();
    EXPECT_NE(JobGroupDataBase::getInstance(), nullptr) << "the job store opened";
    facade_ = JOVExplorerEngine::getJOVExplorerEngine();
    Record(*facade_, recorder_);
    started_ = true;
  }
  void End() {
    bool done = false;
    QObject::connect(facade_.get(), &JOVExplorerEngine::terminateDone, facade_.get(), [&done] { done = true; },
                     Qt::DirectConnection);
    JOVExplorerEngine::threadEnd();
    EXPECT_TRUE(done);
    facade_.reset();
    JOVExplorerEngine::terminate();
    EXPECT_EQ(JobGroupDataBase::getInstance(), nullptr);
    started_ = false;
  }
  // Waits until the engine thread has handled every message posted so far.
  void Sync() {
    const std::string line = "removable sync" + std::to_string(++syncs_);
    facade_->connect_removable_disk(QString::fromStdString(line.substr(10)));
    ASSERT_TRUE(recorder_.WaitFor(line));
  }
  void Run(const std::string& program, const std::vector<std::string>& args) {
    const auto run = Program(Bin(program), args);
    ASSERT_EQ(run.status, 0) << args[0] << ": " << run.out;
  }

  jov::testing::TempDir settings_;
  std::shared_ptr<JOVExplorerEngine> facade_;
  Recorder recorder_;
  bool started_ = false;
  int syncs_ = 0;
};

TEST_F(EngineTest, DrivesComeAndGoAsSignals) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // Every type a queued signal carries is known by the name string-based connections give it.
  for (const char* name :
       {"size_t", "TransferStatus", "TransferInfo", "SQFileInfo", "JOVExplorerLib::STRING", "std::string", "JOVPath",
        "JOVFileAttribute", "boost::optional<JOVFileAttribute>", "boost::shared_ptr<JobGroupProxy>",
        "boost::shared_ptr<Job>", "boost::shared_ptr<QList<boost::shared_ptr<JobGroupProxy> > >", "SQFileInfoList",
        "QList<std::pair<JOVPath,boost::optional<JOVFileAttribute> > >", "JOVExplorerLib::uint32_t",
        "JOVExplorerLib::uint8_t", "boost::shared_ptr<JOVDriveObjectProxy>", "FtpFileInfoList",
        "boost::shared_ptr<DirectoryChangedInfomation>", "boost::shared_ptr<DirectoryInformation>",
        "boost::shared_ptr<LocalDirectoryChangedInfomation>", "boost::shared_ptr<LocalListDirectoryChangedInfomation>",
        "boost::shared_ptr<JOVUtil::Lock>", "jg_id_type", "CartridgeSpanningStatus::STATUS", "QSet<QString>"}) {
    EXPECT_TRUE(QMetaType::fromName(name).isValid()) << name;
  }
  // The drive of the start is listed, not announced; one drive keeps its one proxy.
  const auto drives = facade_->getDriveList();
  ASSERT_EQ(drives.size(), 1);
  EXPECT_EQ(drives[0]->getDriveRoot(), u"E:");
  EXPECT_TRUE(drives[0]->isMediaInjected());
  EXPECT_EQ(facade_->getDriveList()[0], drives[0]);
  // Connected again, with and without the backslash: still the one drive object.
  facade_->postDriveConnected(u"E:\\");
  facade_->postDriveConnected(u"E:");
  // A letter without a cartridge drive is an ordinary removable disk.
  facade_->postDriveConnected(u"Q:\\");
  ASSERT_TRUE(recorder_.WaitFor("removable Q:"));
  EXPECT_EQ(recorder_.CountOf("connected E:"), 0u);
  EXPECT_EQ(facade_->getDriveList().size(), 1);

  // The medium goes: the removal is told, or the idle poll came first and found the medium gone,
  // which the removal then leaves as it is.
  ASSERT_NO_FATAL_FAILURE(Run("jovcart", {"eject", "unit0"}));
  facade_->postMediaEject(u"E:\\");
  ASSERT_FALSE(recorder_.WaitForAny({"eject E:", "error E:"}).empty());
  Sync();
  EXPECT_FALSE(drives[0]->isMediaInjected());
  // It comes back: told as an insertion, or by the idle poll as usable again.
  ASSERT_NO_FATAL_FAILURE(Run("jovcart", {"load", "k300", "unit0"}));
  facade_->postMediaInject(u"E:\\");
  ASSERT_FALSE(recorder_.WaitForAny({"inject E:", "ok E:"}).empty());
  Sync();
  EXPECT_TRUE(drives[0]->isMediaInjected());
  // A medium leaving a drive the engine does not follow.
  facade_->postMediaEject(u"Q:\\");
  ASSERT_TRUE(recorder_.WaitFor("removable eject Q:"));
  facade_->postVolumeLabelChanged(u"E:\\");
  EXPECT_TRUE(recorder_.WaitFor("label E: E:"));
  facade_->connect_removable_disk("R:");
  facade_->disconnect_removable_disk("R:");
  EXPECT_TRUE(recorder_.WaitFor("removable gone R:"));

  // The unit is pulled (the engine may have its volume open at that moment): its drive object goes
  // with it; its proxy answers for a gone drive.
  ASSERT_NO_FATAL_FAILURE(Run("jovhost", {"remove", "unit0", "--surprise"}));
  facade_->postDriveDisconnected(u"E:\\");
  ASSERT_TRUE(recorder_.WaitFor("disconnected E:"));
  EXPECT_TRUE(facade_->getDriveList().isEmpty());
  // Disconnecting a drive that is not listed tells nothing; a medium arriving in a new drive
  // announces the drive first.
  facade_->postDriveDisconnected(u"E:");
  ASSERT_NO_FATAL_FAILURE(Run("jovhost", {"add", "unit0"}));
  const size_t injects = recorder_.CountOf("inject E:");
  facade_->postMediaInject(u"E:\\");
  ASSERT_TRUE(recorder_.WaitFor("inject E:", injects + 1));
  const auto lines = recorder_.Lines();
  const auto connected = std::find(lines.begin(), lines.end(), "connected E:");
  ASSERT_NE(connected + 1, lines.end());
  EXPECT_EQ(*(connected + 1), "inject E:");
  EXPECT_EQ(recorder_.CountOf("disconnected E:"), 1u);
  EXPECT_EQ(LogCount("E: is JOV"), 1u);
}

// Where no desktop shell runs, no insertion or removal message comes: the engine's own check tells the
// windows of a medium that went or came, and of the medium of a drive that arrived, whose label they
// then read.
TEST_F(EngineTest, MediumChangesNoMessageToldAreToldByTheCheck) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const auto labelRead = [this] {
    const auto drives = facade_->getDriveList();
    ASSERT_EQ(drives.size(), 1);
    const size_t labels = recorder_.CountOf("label E: E:");
    if (drives[0]->getVolumeLabel().empty()) ASSERT_TRUE(recorder_.WaitFor("label E: E:", labels + 1));
    std::u16string label;
    ASSERT_TRUE(drive_.getVolumeLabel(u"E:", label));
    EXPECT_FALSE(label.empty());
    EXPECT_EQ(drives[0]->getVolumeLabel(), label);
  };
  ASSERT_NO_FATAL_FAILURE(Run("jovcart", {"eject", "unit0"}));
  ASSERT_TRUE(recorder_.WaitFor("eject E:"));
  EXPECT_FALSE(facade_->getDriveList()[0]->isMediaInjected());
  ASSERT_NO_FATAL_FAILURE(Run("jovcart", {"load", "k300", "unit0"}));
  ASSERT_TRUE(recorder_.WaitFor("ok E:"));
  ASSERT_NO_FATAL_FAILURE(labelRead());

  ASSERT_NO_FATAL_FAILURE(Run("jovhost", {"remove", "unit0", "--surprise"}));
  facade_->postDriveDisconnected(u"E:");
  ASSERT_TRUE(recorder_.WaitFor("disconnected E:"));
  ASSERT_NO_FATAL_FAILURE(Run("jovhost", {"add", "unit0"}));
  const size_t oks = recorder_.CountOf("ok E:");
  const size_t told = recorder_.Lines().size();
  facade_->postDriveConnected(u"E:");
  ASSERT_TRUE(recorder_.WaitFor("ok E:", oks + 1));
  const auto lines = recorder_.Lines();
  const auto connected = std::find(lines.begin() + told, lines.end(), "connected E:");
  EXPECT_NE(std::find(connected, lines.end(), "ok E:"), lines.end()) << "the drive first, then its medium";
  EXPECT_TRUE(facade_->getDriveList()[0]->isMediaInjected());
  ASSERT_NO_FATAL_FAILURE(labelRead());
  EXPECT_EQ(recorder_.CountOf("inject E:"), 0u);
}

TEST_F(EngineTest, TheProxyOfARemovedDrive) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const auto proxy = facade_->getDriveList().value(0);
  ASSERT_TRUE(proxy);
  ASSERT_NO_FATAL_FAILURE(Run("jovhost", {"remove", "unit0", "--surprise"}));
  facade_->postDriveDisconnected(u"E:");
  ASSERT_TRUE(recorder_.WaitFor("disconnected E:"));
  ASSERT_FALSE(proxy->isAlive());

  bool exclusiveFailed = false;
  std::optional<JOVFileAttribute> attribute;
  std::shared_ptr<JOVInfo> info;
  EXPECT_TRUE(proxy->isFibreChannelDrive());
  EXPECT_TRUE(proxy->getChildListNodeTest(u"\\x"));
  for (bool value : {proxy->prepareExclusiveAccess(exclusiveFailed), proxy->releaseExclusiveAccess(),
                     proxy->isFormattable(), proxy->isFinalizable(), proxy->isWritable(),
                     proxy->isRestoreCapacityRequired(), proxy->isUnavailable(), proxy->isAlarm(),
                     proxy->isMediaInjected(), proxy->isFormatting(), proxy->isFinalizing(),
                     proxy->setVolumeLabel(u"X"), proxy->getFiles(u"\\", info, false)}) {
    EXPECT_FALSE(value);
  }
  EXPECT_EQ(proxy->getMediaType().code, 0);
  EXPECT_EQ(proxy->getReservedJOVSize(), 0u);
  EXPECT_TRUE(proxy->getDriveRoot().empty());
  EXPECT_TRUE(proxy->getVolumeLabel().empty());
  EXPECT_FALSE(proxy->getMediaCache());
  EXPECT_FALSE(proxy->findFile("E:/x", attribute));
  EXPECT_FALSE(proxy->findFirst(u"\\"));
  EXPECT_FALSE(proxy->findNext(attribute));
  EXPECT_TRUE(proxy->getUnavailableReasonText().isEmpty());
  EXPECT_FALSE(proxy->startFormat(false, 0));
  EXPECT_FALSE(proxy->startFinalize());
  proxy->answerReconfirmFormat(true);
  proxy->updateMediaCache();

  // The eject of a gone drive fails and still ends the wait.
  int finished = 0;
  QObject::connect(proxy.get(), &JOVDriveObjectProxy::finishEject, proxy.get(), [&finished] { ++finished; },
                   Qt::QueuedConnection);
  EXPECT_FALSE(proxy->eject());
  QCoreApplication::processEvents();
  EXPECT_EQ(finished, 1);
  // Two ejects started back to back: the second waits for the first; both end the wait.
  proxy->startEject();
  proxy->startEject();
  while (finished < 3) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  EXPECT_EQ(finished, 3);
  ASSERT_NO_FATAL_FAILURE(Run("jovhost", {"add", "unit0"}));
}

TEST_F(EngineTest, EjectThroughTheProxyWhileTheCallerWaits) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const auto proxy = facade_->getDriveList().value(0);
  ASSERT_TRUE(proxy && proxy->isMediaInjected());
  // An installed wait runs the eject and waits for its end, as the shell's wait dialog does.
  int waits = 0;
  JOVDriveObjectProxy::setModalWait([&waits](JOVDriveObjectProxy& drive) {
    ++waits;
    QEventLoop loop;
    QObject::connect(&drive, &JOVDriveObjectProxy::finishEject, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    drive.startEject();
    loop.exec();
  });
  EXPECT_TRUE(proxy->eject());
  JOVDriveObjectProxy::setModalWait(nullptr);
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(GetFileAttributesW(u"E:\\"), INVALID_FILE_ATTRIBUTES) << "no medium in the drive";
  ASSERT_NO_FATAL_FAILURE(Run("jovcart", {"load", "k300", "unit0"}));
}

TEST_F(EngineTest, ReasonTextsAndTheEnumerationBeforeItsStart) {
  for (int reason : {0, 5, -1}) EXPECT_TRUE(JOVDriveObjectProxy::unavailableReasonText(reason).isEmpty());
  EXPECT_TRUE(JOVDriveObjectProxy::unavailableReasonText(3).startsWith("Unavailable because Velarion Utility"));
  EXPECT_TRUE(JOVDriveObjectProxy::unavailableReasonText(4).endsWith("remote access."));
  ASSERT_NO_FATAL_FAILURE(Start());
  const auto proxy = facade_->getDriveList().value(0);
  std::optional<JOVFileAttribute> attribute;
  EXPECT_FALSE(proxy->findNext(attribute)) << "no enumeration begun";
  EXPECT_EQ(proxy->getUnavailableReasonText(), QString());
}

TEST_F(EngineTest, TheUtilitysDriveLockAndAnAlarm) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const auto proxy = facade_->getDriveList().value(0);
  {
    divar_testing::FilerProcess utility;
    ASSERT_EQ(utility.Ask("lock E"), "locked=1");
    // The idle poll finds the lock: the drive is unusable, once.
    ASSERT_TRUE(recorder_.WaitFor("error E:"));
    EXPECT_TRUE(proxy->isUnavailable());
    EXPECT_EQ(proxy->getUnavailableReasonText(),
              "Unavailable because Velarion Utility is using Velarion volume.");
    facade_->postMediaInject(u"E:");
    facade_->postMediaEject(u"E:");
    facade_->postDriveConnected(u"Q:");
    ASSERT_TRUE(recorder_.WaitFor("removable Q:"));
    EXPECT_EQ(LogCount("E: locked by Utility ignore mediaInject"), 1u);
    EXPECT_EQ(LogCount("E: locked by Utility ignore mediaEject"), 1u);
    ASSERT_EQ(utility.Ask("unlock E"), "unlocked=1");
    // Released, the drive is reported usable again.
    ASSERT_TRUE(recorder_.WaitFor("ok E:"));
  }
  EXPECT_EQ(recorder_.CountOf("error E:"), 1u);
  EXPECT_EQ(recorder_.CountOf("inject E:") + recorder_.CountOf("eject E:"), 0u);

  HANDLE volume = OpenVolume();
  ASSERT_TRUE(divar_testing::SetUnitAlarm(volume, 0x45));
  drive_.closeVolume(&volume);
  ASSERT_TRUE(recorder_.WaitFor("icon E:"));
  // Polled again and again, the alarm is told once.
  const size_t polls = LogCount("AlarmCode = 21-045");
  while (LogCount("AlarmCode = 21-045") < polls + 2) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(recorder_.CountOf("icon E:"), 1u);
  EXPECT_TRUE(proxy->isAlarm());
}

TEST_F(EngineTest, FormatAndFinalizeThroughTheProxy) {
  UnloadFilter();
  ASSERT_NO_FATAL_FAILURE(Start());
  const auto proxy = facade_->getDriveList().value(0);
  ASSERT_TRUE(proxy);
  std::vector<int> progress;
  QObject::connect(proxy.get(), &JOVDriveObjectProxy::on_formatProgress, proxy.get(),
                   [&progress](uint8_t percent) { progress.push_back(percent); }, Qt::DirectConnection);
  proxy->startFormat(false, 0);
  ASSERT_TRUE(recorder_.WaitFor("format end E: 0"));
  EXPECT_FALSE(progress.empty());
  // The format thread is on its way out: the finalize starts once it has gone.
  while (!proxy->startFinalize()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(recorder_.WaitFor("finalize end E: 0"));
  EXPECT_EQ(recorder_.CountOf("watch stop E:"), 2u);
  const auto lines = recorder_.Lines();
  std::vector<std::string> steps;
  for (const auto& line : lines) {
    if (line.rfind("format", 0) == 0 || line.rfind("finalize", 0) == 0) steps.push_back(line);
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"format start E: 0 0", "format end E: 0", "finalize start E:",
                                             "finalize end E: 0"}));
  // A format while another program holds the drive lock ends with the library's code.
  divar_testing::FilerProcess utility;
  ASSERT_EQ(utility.Ask("lock E"), "locked=1");
  while (!proxy->startFormat(false, 0)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(recorder_.WaitFor("format end E: 2162695"));
}

TEST_F(EngineTest, FtpNoticesReachTheBroadcaster) {
  ASSERT_NO_FATAL_FAILURE(Start());
  JOVFilerInformationBroadcaster* broadcaster = JOVFilerInformationBroadcaster::getInstance();
  QObject::connect(broadcaster, &JOVFilerInformationBroadcaster::ConnectFTPHostNotify, broadcaster,
                   [this](const QString& host) { recorder_.Add("ftp in " + host.toStdString()); }, Qt::DirectConnection);
  QObject::connect(broadcaster, &JOVFilerInformationBroadcaster::DisconnectFTPHostNotify, broadcaster,
                   [this](const QString& host) { recorder_.Add("ftp out " + host.toStdString()); },
                   Qt::DirectConnection);
  facade_->ftpLogin("ftp.example");
  facade_->ftpLogout("ftp.example");
  ASSERT_TRUE(recorder_.WaitFor("ftp out ftp.example"));
  EXPECT_EQ(recorder_.Lines().back(), "ftp out ftp.example");
  broadcaster->disconnect(broadcaster);
}

// The host list saved while the program runs reaches the FTP manager at once: a host added, edited and
// removed, each seen by the next lookup, and the list kept in the user settings.
TEST_F(EngineTest, SavedHostsTakeEffectAtOnce) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::shared_ptr<FtpManager> manager = facade_->getFtpManager();
  FtpHostInfo host;
  host.registrationName = "site";
  host.hostName = "ftp.example";
  host.userName = "me";
  host.password = "pw";
  EXPECT_TRUE(facade_->setFtpHostList({host}));
  ASSERT_TRUE(manager->findProxyByPath("ftp://ftp.example/pub"));
  EXPECT_EQ(manager->findProxyByHost("ftp.example")->getHostInfo().portNumber, 21);

  host.portNumber = 2121;
  host.password = "new";
  EXPECT_TRUE(facade_->setFtpHostList({host}));
  ASSERT_TRUE(manager->findProxyByHost("ftp.example"));
  EXPECT_EQ(manager->findProxyByHost("ftp.example")->getHostInfo().portNumber, 2121);
  EXPECT_EQ(manager->findProxyByHost("ftp.example")->getHostInfo().password, "new");
  EXPECT_EQ(facade_->getUserSetting().ftpHosts, QList<FtpHostInfo>{host});

  EXPECT_TRUE(facade_->setFtpHostList({}));
  EXPECT_FALSE(manager->findProxyByPath("ftp://ftp.example/pub"));
  EXPECT_TRUE(facade_->getUserSetting().ftpHosts.isEmpty());
}

// The engine thread alone, without drives in its list.
class EngineThreadTest : public ::testing::Test, public IEngineEvent {
 protected:
  void doev_driveDisconnected(const std::u16string&) override {}
  void doev_driveConnected(const std::u16string&) override {}
  void doev_mediaInject(const std::u16string&) override {}
  void doev_mediaEject(const std::u16string&) override {}
  void doev_volumenameChange(const std::u16string&, const std::u16string&) override {}
  void doev_driveError(const std::u16string&) override {}
  void doev_driveOK(const std::u16string&) override {}
  void doev_driveIconStatusChange(const std::u16string&) override {}
  void doev_mountInformationChange(const std::u16string&) override {}
  void doev_watchStop(const std::u16string&, JOVUtil::WatchStop*) override {}
  void doev_connect_removable_disk(const QString& name) override {
    recorder_.Add("removable " + name.toStdString());
    if (name == "hold") hold_.wait();
  }
  void doev_disconnect_removable_disk(const QString&) override {}
  void doev_mediaeject_removable_disk(const std::u16string&) override {}

  // An engine whose thread runs, listening to this test.
  std::shared_ptr<JOVExplorerEngineImpl> Engine() {
    auto engine = std::make_shared<JOVExplorerEngineImpl>();
    engine->initialize();
    engine->setEventSink(self_);
    return engine;
  }

  std::shared_ptr<IEngineEvent> self_{this, [](IEngineEvent*) {}};
  Recorder recorder_;
  JOVUtil::Lock hold_;
};

TEST_F(EngineThreadTest, MessagesBehindTheExitRequestAreNotHandled) {
  auto engine = Engine();
  engine->postConnectRemovableDisk("before");
  engine->post(new JOVExplorerEngineImpl::ThreadMessage(JOVExplorerEngineImpl::MsgExit));
  engine->postConnectRemovableDisk("after");
  engine->exitRequestToMainThread();
  EXPECT_EQ(recorder_.Lines(), std::vector<std::string>{"removable before"});
}

TEST_F(EngineThreadTest, AMessageOfTheWrongClassIsLoggedAndTheLoopGoesOn) {
  auto engine = Engine();
  const size_t logged = LogCount("std::exception occurred in message handler");
  engine->post(new JOVExplorerEngineImpl::ThreadMessage(JOVExplorerEngineImpl::MsgDriveEvent));
  engine->postConnectRemovableDisk("next");
  ASSERT_TRUE(recorder_.WaitFor("removable next"));
  EXPECT_EQ(LogCount("std::exception occurred in message handler"), logged + 1);
  EXPECT_EQ(LogCount("msg is null"), 1u);
  engine->exitRequestToMainThread();
}

TEST_F(EngineThreadTest, AThreadThatOutlivesTheExitWaitKeepsItsEngine) {
  auto engine = Engine();
  engine->postConnectRemovableDisk("hold");
  ASSERT_TRUE(recorder_.WaitFor("removable hold"));
  engine->setExitWait(std::chrono::milliseconds(0));
  const size_t logged = LogCount("thread has incompleted.");
  engine->exitRequestToMainThread();
  EXPECT_EQ(LogCount("thread has incompleted."), logged + 1);
  // Released here, the engine lives on in its thread until the thread has handled the exit request.
  std::weak_ptr<JOVExplorerEngineImpl> weak = engine;
  engine.reset();
  EXPECT_FALSE(weak.expired());
  hold_.unlock();
  while (!weak.expired()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST_F(EngineThreadTest, WithoutASinkTheWatchStopIsReleasedAtOnce) {
  auto engine = std::make_shared<JOVExplorerEngineImpl>();
  JOVUtil::WatchStop wait;
  engine->watchStop(u"E:", &wait);
  EXPECT_FALSE(wait.isLocked());
}

}  // namespace

namespace {

// The logical drive strings the engine lists its drives from, the volume information of an open file,
// and the cartridge system's user settings as the facade reads them.
TEST_F(EngineTest, DriveStringsAndTheUtilitySettings) {
  WCHAR roots[104] = {};
  const DWORD length = GetLogicalDriveStringsW(104, roots);
  const std::u16string list(roots, length);
  EXPECT_NE(list.find(std::u16string(u"E:\\\0", 4)), std::u16string::npos);
  EXPECT_EQ(length % 4, 0u);
  EXPECT_EQ(roots[length], u'\0');
  EXPECT_EQ(GetLogicalDriveStringsW(3, roots), length + 1) << "too small: the size needed";

  // The volume of an open file: a local folder's (writable) and the cartridge's.
  for (const std::u16string& path : {std::u16string(u"C:\\"), std::u16string(u"E:\\")}) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << Narrow(path);
    WCHAR name[32] = {}, expected[32] = {};
    DWORD flags = 0, expectedFlags = 0;
    EXPECT_TRUE(GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, &flags, name, 32));
    EXPECT_TRUE(GetVolumeInformationW((path.substr(0, 2) + u"\\").c_str(), nullptr, 0, nullptr, nullptr, &expectedFlags,
                                      expected, 32));
    EXPECT_EQ(std::u16string(name), std::u16string(expected));
    EXPECT_EQ(flags, expectedFlags);
    EXPECT_EQ(flags & 0x80000, 0u) << "not a read-only volume";
    CloseHandle(file);
  }

  ASSERT_NO_FATAL_FAILURE(Start());
  HKEY settings = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zarv Corporation\\Velarion Software\\Settings", 0, nullptr,
                            0, KEY_ALL_ACCESS, nullptr, &settings, nullptr),
            ERROR_SUCCESS);
  auto set = [settings](const char16_t* name, DWORD value) {
    RegSetValueExW(settings, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  };
  // Out of range: recording inhibit keeps its default, the flush policy becomes 1, the volume type
  // keeps its low byte.
  set(u"RecInhibit", 2);
  set(u"VerifyOnWrite", 0);
  set(u"DefaultVolType", 0x101);
  set(u"DfltFsFlshPlcy", 7);
  EXPECT_EQ(facade_->getUtilitySetting(), (YqeUtilityLib::YQEUtility::UserSetting{0, 0, 1, 1}));
  set(u"RecInhibit", 1);
  set(u"DfltFsFlshPlcy", 0);
  const char16_t text[] = u"1";
  RegSetValueExW(settings, u"VerifyOnWrite", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
  EXPECT_EQ(facade_->getUtilitySetting(), (YqeUtilityLib::YQEUtility::UserSetting{1, 1, 1, 0}))
      << "a value of another type keeps its default";
  RegCloseKey(settings);
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// The media browser: a stand-in Pendrix.exe associated with folders in a desktop of the test's own,
// recording each start's arguments and running until released; a document of another program's type.
class MediaBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = machine_.root();
    previousC_ = jov::DriveRoot(u'C');
    jov::SetDriveRoot(u'C', root_);
    setenv("XDG_DATA_HOME", (root_ / "share").c_str(), 1);
    setenv("XDG_DATA_DIRS", (root_ / "none").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (root_ / "none").c_str(), 1);
    fs::create_directories(root_ / "share" / "mime");
    fs::create_directories(root_ / "share" / "applications");
    fs::create_directories(root_ / "config");
    fs::create_directories(root_ / "media" / "sub");
    std::ofstream(root_ / "share" / "mime" / "globs2") << "50:text/x-divar-other:*.qqq\n";
    const std::pair<const char*, fs::path> programs[] = {{"pendrix", root_ / "Pendrix.exe"}, {"viewer", root_ / "viewer"}};
    for (const auto& [name, program] : programs) {
      std::ofstream(root_ / "share" / "applications" / (std::string(name) + ".desktop"))
          << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << program.string() << " %f\n";
      // Runs until released, or until the test's folder is gone.
      std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << (root_ / "record").string() << "'\nwhile [ -e '"
                             << root_.string() << "' ] && [ ! -e '" << (root_ / "release").string()
                             << "' ]; do sleep 0.05; done\n";
      fs::permissions(program, fs::perms::owner_all);
    }
    std::ofstream(root_ / "config" / "mimeapps.list")
        << "[Default Applications]\ninode/directory=pendrix.desktop\ntext/x-divar-other=viewer.desktop\n";
    std::ofstream(root_ / "doc.qqq") << "x";
  }
  void TearDown() override {
    std::ofstream(root_ / "release") << "x";
    for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) unsetenv(name);
    // The suite's own drive C (its log and settings folders) for the tests after this one.
    jov::SetDriveRoot(u'C', previousC_);
  }
  // The recorded starts, once there are `count` of them (what there is after three minutes).
  std::vector<std::string> Starts(size_t count) {
    for (int wait = 0;; ++wait) {
      std::vector<std::string> lines;
      std::ifstream in(root_ / "record");
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count || wait == 9000) return lines;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  jov::testing::TempMachine machine_;
  fs::path root_, previousC_;
};

TEST_F(MediaBrowserTest, OpenedInPendrixKeptOnceAndMovedOffTheCartridge) {
  JOVExplorerEngineImpl engine;
  bool failed = true;
  EXPECT_FALSE(engine.closePendrix()) << "nothing started yet";
  EXPECT_FALSE(engine.openPendrix(failed, QStringLiteral("C:\\doc.qqq"))) << "another program's document";
  EXPECT_FALSE(failed);
  ASSERT_TRUE(engine.openPendrix(failed, QStringLiteral("C:/media")));
  EXPECT_FALSE(failed);
  ASSERT_EQ(Starts(1).size(), 1u);
  EXPECT_EQ(Starts(1).back(), "\\\\?\\C:\\media --viewonly");
  ASSERT_TRUE(engine.openPendrix(failed, QStringLiteral("C:\\media\\sub")));
  ASSERT_EQ(Starts(2).size(), 2u);
  EXPECT_EQ(Starts(2).back(), "\\\\?\\C:\\media\\sub --viewonly");
  // The first instance is the one kept: it still runs, so the browser is pointed at C:\.
  EXPECT_TRUE(engine.closePendrix());
  ASSERT_EQ(Starts(3).size(), 3u);
  EXPECT_EQ(Starts(3).back(), "C:\\ --viewonly");
  EXPECT_EQ(LogCount("Pendrix already exist") > 0, true);
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// The progress texts a log exporter receives.
struct ExporterRecord {
  ExporterRecord() {
    QObject::connect(&exporter, &LogExporter::addMessage, &exporter,
                     [this](const QString& text) { messages << text; }, Qt::DirectConnection);
  }
  LogExporter exporter{LogExportSources{}, QStringLiteral("/nonexistent")};
  QStringList messages;
};

std::vector<std::string> Names(const std::vector<std::u16string>& paths) {
  std::vector<std::string> names;
  for (const auto& path : paths) names.push_back(Narrow(path));
  return names;
}

// The drive logs on the booted machine: a drive the Utility holds is not asked; a drive with a loaded
// cartridge is asked and refuses after the exporter has its texts; an empty drive gives its log.
TEST_F(EngineTest, DriveLogsOfTheDrivesTheUtilityDoesNotHold) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const auto engine = JOVExplorerEngineImpl::getJOVExplorerEngineImpl();
  // A folder of drive C: (the machine's folder "c"), given without its separator.
  const fs::path folder = machine_.root() / "c" / "export";
  fs::create_directories(folder);
  const std::u16string folderText = u"C:\\export";
  {
    divar_testing::FilerProcess utility;
    ASSERT_EQ(utility.Ask("lock E"), "locked=1");
    ASSERT_TRUE(recorder_.WaitFor("error E:"));
    ExporterRecord held;
    EXPECT_TRUE(engine->driveLog(folderText, &held.exporter).empty());
    EXPECT_TRUE(held.messages.isEmpty());
    EXPECT_FALSE(engine->isDriveLogVersion());
    ASSERT_EQ(utility.Ask("unlock E"), "unlocked=1");
    ASSERT_TRUE(recorder_.WaitFor("ok E:"));
  }
  EXPECT_TRUE(engine->isDriveLogVersion());
  ExporterRecord loaded;
  const size_t refused = LogCount("drive(E:) outputDriveLog error result=0x220004");
  EXPECT_TRUE(engine->driveLog(folderText, &loaded.exporter).empty());
  EXPECT_EQ(loaded.messages, QStringList({"\n\n    Drive log (ZV000042)", "\n\n"}));
  EXPECT_EQ(LogCount("drive(E:) outputDriveLog error result=0x220004"), refused + 1);

  EXPECT_TRUE(fs::is_empty(folder));

  // A second drive, empty: with the first held by the Utility only the second is asked, and its log
  // lands inside the folder.
  jov::emu::UnitConfig second;
  second.name = "unit1";
  second.driveType = jov::emu::FindDriveModel("VMT-K12U")->driveType;
  second.serial = "ZV_00043";  // a serial that holds the file name's separator
  jov::emu::WriteUnitConfig(second);
  ASSERT_NO_FATAL_FAILURE(Run("jovhost", {"add", "unit1"}));
  facade_->postDriveConnected(u"F:\\");
  ASSERT_TRUE(recorder_.WaitFor("connected F:"));
  divar_testing::FilerProcess utility;
  const size_t errors = recorder_.CountOf("error E:");
  ASSERT_EQ(utility.Ask("lock E"), "locked=1");
  ASSERT_TRUE(recorder_.WaitFor("error E:", errors + 1));
  ExporterRecord two;
  const std::vector<std::u16string> written = engine->driveLog(folderText, &two.exporter);
  EXPECT_EQ(two.messages, QStringList({"\n\n    Drive log (ZV_00043)", "\n\n"}));
  ASSERT_EQ(written.size(), 1u);
  const std::string name = Narrow(written[0]);
  EXPECT_EQ(name.rfind("C:\\export\\VMT-K12U_ZV_00043_", 0), 0u) << name;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_GT(fs::file_size(files[0]), 0u);
  ASSERT_EQ(utility.Ask("unlock E"), "unlocked=1");
}

// The file list of the freshly formatted cartridge: the header and the root row in UTF-16 LE with its
// byte-order mark; a target in a missing folder gives false and no file.
TEST_F(EngineTest, TheFileListOfAnEmptyCartridge) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const auto drive = JOVExplorerEngineImpl::getJOVExplorerEngineImpl()->getJOV(u"E:");
  ASSERT_TRUE(drive);
  const fs::path target = settings_.path() / "list.csv";
  std::ofstream(target) << "an older list";
  ASSERT_TRUE(drive->fileList(QString::fromStdString(target.string())));
  std::ifstream in(target, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), std::string("\xFF\xFE"));
  const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
  const QStringList lines = text.split(QStringLiteral("\r\n"));
  ASSERT_EQ(lines.size(), 3) << text.toStdString();
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("CartridgeID,CartridgeTitle,Serial,")));
  EXPECT_TRUE(lines[1].contains(QStringLiteral(",/,,"))) << lines[1].toStdString();
  EXPECT_EQ(lines[1].count(u','), 32);
  EXPECT_TRUE(lines[2].isEmpty()) << "the last line ends in CR LF";

  const size_t refused = LogCount("open file error. path=");
  EXPECT_FALSE(drive->fileList(QString::fromStdString((settings_.path() / "missing" / "list.csv").string())));
  EXPECT_FALSE(fs::exists(settings_.path() / "missing"));
  EXPECT_EQ(LogCount("open file error. path="), refused + 1);
}

// The file list of a cartridge with files (a second unit, F:, with its volume laid beforehand),
// compared byte for byte with its golden copy: A listed before b.txt, its x.txt after b.txt; the
// driver's MD5s and disc numbers (none for an empty file); a comma in a folder's and a file's name;
// sizes 0.4KB and 1.5MB; the volume's label and capacities.
TEST_F(EngineTest, TheFileListOfACartridgeWithFilesMatchesItsGoldenCopy) {
  auto file = [](const char16_t* name, uint64_t size, uint8_t seed) {
    LaidFile laid{name, size, formatted::Bytes(16), {}, {}};
    for (size_t i = 0; i < laid.md5.size(); ++i) laid.md5[i] = static_cast<uint8_t>(seed * 16 + i);
    laid.modified.year = 2025;
    laid.modified.month = 3;
    laid.modified.day = seed;
    laid.modified.hour = 14;
    laid.created.hour = 9;
    return laid;
  };
  LaidFolder root;
  root.folders.push_back(LaidFolder{u"A", {file(u"x.txt", 500, 1)}, {}, {}, {}});
  root.folders.push_back(LaidFolder{u"a,b", {file(u"c.txt", 0, 2)}, {LaidFolder{u"deep", {file(u"d", 7, 3)}, {}, {}, {}}}, {}, {}});
  root.files = {file(u"b.txt", 1572864, 5), file(u"a,b.txt", 1, 6)};
  MakeLaidTreeCartridge("laid", root, "FILES,01");
  jov::emu::UnitConfig second;
  second.name = "unit1";
  second.driveType = jov::emu::FindDriveModel("VMT-K310U")->driveType;
  second.serial = "ZV000043";
  second.cartridge = "laid";
  second.slot = 0;
  jov::emu::WriteUnitConfig(second);
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(Run("jovhost", {"add", "unit1"}));
  facade_->postDriveConnected(u"F:\\");
  ASSERT_TRUE(recorder_.WaitFor("connected F:"));
  const auto drive = JOVExplorerEngineImpl::getJOVExplorerEngineImpl()->getJOV(u"F:");
  ASSERT_TRUE(drive);
  // The medium and the mount as the drive object sees them, so that the label and capacities are the
  // volume's.
  ASSERT_TRUE(drive->mediaCheck());
  ASSERT_TRUE(drive->isMediaIn());
  ASSERT_TRUE(drive->refreshMountInformation().mounted);

  // The dates are the entries' times in local time: here in UTC.
  const char* zone = std::getenv("TZ");
  const std::string kept = zone ? zone : "";
  setenv("TZ", "UTC", 1);
  const fs::path target = settings_.path() / "list.csv";
  const bool written = drive->fileList(QString::fromStdString(target.string()));
  zone ? setenv("TZ", kept.c_str(), 1) : unsetenv("TZ");
  ASSERT_TRUE(written);
  std::ifstream in(target, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const fs::path golden = jov::testing::SourcePath("project/Divar/Engine/tests/golden/file_list/cartridge_with_files.csv");
  if (std::getenv("JOV_UPDATE_GOLDEN")) std::ofstream(golden, std::ios::binary) << bytes;
  std::ifstream expected(golden, std::ios::binary);
  ASSERT_TRUE(expected) << "no golden file";
  EXPECT_EQ(bytes, std::string((std::istreambuf_iterator<char>(expected)), std::istreambuf_iterator<char>()))
      << QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.data() + 2), (bytes.size() - 2) / 2).toStdString();
}

// Without drives nothing is asked; the reports land in the folder with one separator, made by the
// library with the system tools' stand-ins; a report the library cannot make is left out with its one
// log line.
TEST(EngineLogs, SystemReportsAndNoDrives) {
  jov::testing::TempDir folder;
  const auto engine = std::make_shared<JOVExplorerEngineImpl>();
  ExporterRecord record;
  EXPECT_TRUE(engine->driveLog(folder.path().u16string(), &record.exporter).empty());
  EXPECT_TRUE(record.messages.isEmpty());
  EXPECT_FALSE(engine->isDriveLogVersion());

  const std::string path = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (std::string(JOV_BIN_DIR) + ":" + path).c_str(), 1);
  const std::string info = (folder.path() / "SystemInfo.nfo").string();
  for (const std::string& given : {folder.path().string(), folder.path().string() + "/"}) {
    EXPECT_EQ(Names(engine->systemInformationLog(QString::fromStdString(given).toStdU16String())),
              std::vector<std::string>{info});
    EXPECT_GT(fs::file_size(info), 0u);
  }
  const std::u16string place = folder.path().u16string();
  EXPECT_EQ(Names(engine->systemEventLog(place)), std::vector<std::string>{(folder.path() / "WindowsEvents.evtx").string()});
  EXPECT_TRUE(fs::exists(folder.path() / "WindowsEvents.evtx"));
  // The store holds neither the update nor the AutoPlay key: their exports run and write nothing.
  EXPECT_EQ(engine->systemSettingLog(place).size(), 4u);
  EXPECT_TRUE(fs::exists(folder.path() / "UsbSelectiveSuspend.txt"));

  // In a missing folder the report cannot be opened and the USB file not made; the tools still start.
  const std::vector<std::string> lines = {"outputSystemInformationLog error",
                                          "outputSystemSettingLog error:UsbSelectiveSuspend.txt"};
  std::vector<size_t> before;
  for (const auto& line : lines) before.push_back(LogCount(line));
  const std::u16string missing = (folder.path() / "missing").u16string();
  EXPECT_TRUE(engine->systemInformationLog(missing).empty());
  EXPECT_EQ(engine->systemSettingLog(missing).size(), 3u);
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(LogCount(lines[i]), before[i] + 1) << lines[i];
  EXPECT_FALSE(fs::exists(folder.path() / "missing"));

  // Without the tools nothing starts: every report is left out.
  setenv("PATH", "/nonexistent", 1);
  const size_t events = LogCount("outputSystemEventLog error");
  EXPECT_TRUE(engine->systemEventLog(place).empty());
  EXPECT_TRUE(engine->systemSettingLog(place).empty());
  EXPECT_EQ(LogCount("outputSystemEventLog error"), events + 1);
  setenv("PATH", path.c_str(), 1);
}

}  // namespace
