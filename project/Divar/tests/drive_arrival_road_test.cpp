// The cartridge tree over the running engine, this process being the Divar against a machine started as
// users start it (jovhost as a process of its own, the service, three emulated units with cartridges),
// with the application's own device and shell notifications: the kernel host killed (kill -9) takes
// every drive away, and after `jovhost start` the drives come back through their arrival. The shell's
// medium notification and the device broadcast come by different roads, in no fixed order; here the
// medium's insertion reaches the engine first, so that each drive comes back as a new drive object made
// on the insertion. What the windows are told (the engine's calls and the tree's row updates) is
// recorded as they are told it, the row's text read as a view reads it when it repaints the row.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "ExplorerTabPane.h"
#include "JOVDriveObject.h"
#include "JOVExplorerApplication.h"
#include "JOVExplorerEngine.h"
#include "JOVExplorerEngineImpl.h"
#include "JOVExplorerEnginePort.h"
#include "JOVFilerShell.h"
#include "JOVTreeView.h"
#include "base/host_wire.h"
#include "divar_qt.h"
#include "running_machine.h"
#include "testsupport/temp_machine.h"
#include "win32/desktop.h"

namespace divar_testing {
namespace {

namespace fs = std::filesystem;
using road_test::RunningMachine;

const std::vector<std::u16string> kRoots = {u"E:", u"F:", u"G:"};

std::string Windows(const fs::path& path) {
  std::string text = "C:" + path.string();
  for (char& c : text) c = c == '/' ? '\\' : c;
  return text;
}

pid_t HostPid() {
  std::string pid;
  std::ifstream(jov::wire::HostPidPath()) >> pid;
  return pid.empty() ? 0 : std::stoi(pid);
}

// One thing the windows were told, at `at` ms of the test's clock: an engine call ("driveOK",
// "mediaInject", "label") or a row of the cartridge tree inserted or changed ("row"), with the row's
// text then and whether the drive's medium was known to be in.
struct Told {
  qint64 at;
  std::string what;
  std::u16string root;
  QString text;
  bool mediumIn;
};

class DriveArrivalRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(machine_.started());
    for (const char* unit : {"unit0", "unit1", "unit2"}) ASSERT_TRUE(RunningMachine::WaitForSession(unit));
    for (const char* folder : {"local", "data", "desk"}) fs::create_directories(settings_.path() / folder);
    setenv("LOCALAPPDATA", Windows(settings_.path() / "local").c_str(), 1);
    setenv("ProgramData", Windows(settings_.path() / "data").c_str(), 1);
    JOVExplorerEngine::initialize();
    engineUp_ = true;
    JOVFilerShell::useEngineDriveList();
    ASSERT_EQ(JOVExplorerEngine::getJOVExplorerEngine()->getDriveList().size(), kRoots.size());
    pane_ = std::make_unique<ExplorerTabPane>(nullptr, QString::fromStdString((settings_.path() / "desk").string()));
    pane_->show();
    JOVTreeView* tree = pane_->cartridgeTree();
    tree->expand(tree->model()->index(0, 0));

    // The application's notifications, as the program's main window starts them.
    saved_ = engineCalls();
    const auto engine = [] { return JOVExplorerEngine::getJOVExplorerEngine(); };
    engineCalls().postDriveDisconnected = [engine](const std::u16string& root) { engine()->postDriveDisconnected(root); };
    engineCalls().postMediaEject = [engine](const std::u16string& path) { engine()->postMediaEject(path); };
    engineCalls().postVolumeLabelChanged = [engine](const std::u16string& path) { engine()->postVolumeLabelChanged(path); };
    // A drive's arrival follows its medium's insertion.
    engineCalls().postDriveConnected = [this](const std::u16string& root) { heldArrivals_.insert(root); };
    engineCalls().postMediaInject = [this, engine](const std::u16string& path) {
      engine()->postMediaInject(path);
      const std::u16string root = path.substr(0, 2);
      if (heldArrivals_.erase(root)) engine()->postDriveConnected(root);
    };
    jov::win32::SetDriveWatchInterval(std::chrono::milliseconds(100));
    qApp->installNativeEventFilter(app());
    QPointer<QApplication> receiver(qApp);
    deviceSink_ = jov::win32::AddDeviceChangeSink([receiver](const jov::win32::NotifyMessage& message) {
      QMetaObject::invokeMethod(
          receiver,
          [message = jov::win32::NotifyMessage(message)]() mutable {
            message.lParam = reinterpret_cast<intptr_t>(&message.volume);
            qintptr result = 0;
            QAbstractEventDispatcher::instance()->filterNativeEvent("windows_generic_MSG", &message, &result);
          },
          Qt::QueuedConnection);
    });
    app()->setupSHChangeNotifyRegister();
    ASSERT_NE(app()->registration(), 0u);
    record();
  }
  void TearDown() override {
    if (deviceSink_) jov::win32::RemoveDeviceChangeSink(deviceSink_);
    app()->stopExplorerWatcher();
    qApp->removeNativeEventFilter(app());
    jov::win32::SetDriveWatchInterval(std::chrono::milliseconds(1000));
    engineCalls() = saved_;
    if (!engineUp_) return;
    EndEngineWhileTheLoopRuns();
    pane_.reset();
    JOVExplorerEngine::terminate();
    JOVFilerShell::setDriveList({});
    unsetenv("LOCALAPPDATA");
    unsetenv("ProgramData");
  }
  static JOVExplorerApplication* app() { return static_cast<JOVExplorerApplication*>(qApp); }

  static bool mediumIn(const std::u16string& root) {
    const auto drive = JOVExplorerEngine::getJOVExplorerEngine()->getEngineImpl()->getJOV(root);
    return drive && drive->isMediaIn();
  }
  const QAbstractItemModel& tree() const { return *pane_->cartridgeTree()->model(); }
  // The drive rows of the tree: their texts by drive root.
  std::map<std::u16string, QString> rows() const {
    std::map<std::u16string, QString> texts;
    const QModelIndex drives = tree().index(0, 0);
    for (int row = 0; row < tree().rowCount(drives); ++row) {
      const QString text = tree().index(row, 0, drives).data().toString();
      for (const auto& root : kRoots) {
        if (text.contains(u'(' + QString::fromStdU16String(root) + u')')) texts[root] = text;
      }
    }
    return texts;
  }

  void record() {
    clock_.start();
    JOVExplorerEngine* engine = JOVExplorerEngine::getJOVExplorerEngine().get();
    const auto call = [this](const char* what) {
      return [this, what](JOVExplorerLib::STRING root) { told_.push_back({clock_.elapsed(), what, root, {}, mediumIn(root)}); };
    };
    QObject::connect(engine, &JOVExplorerEngine::on_driveOK, pane_.get(), call("driveOK"));
    QObject::connect(engine, &JOVExplorerEngine::on_mediaInject, pane_.get(), call("mediaInject"));
    QObject::connect(engine, &JOVExplorerEngine::on_volumenameChange, pane_.get(),
                     [this](JOVExplorerLib::STRING, JOVExplorerLib::STRING root) {
                       told_.push_back({clock_.elapsed(), "label", root, {}, mediumIn(root)});
                     });
    // A row update: the rows as a view repaints them.
    const auto rowUpdate = [this] {
      for (const auto& [root, text] : rows()) told_.push_back({clock_.elapsed(), "row", root, text, mediumIn(root)});
    };
    QObject::connect(&tree(), &QAbstractItemModel::rowsInserted, pane_.get(), rowUpdate);
    QObject::connect(&tree(), &QAbstractItemModel::dataChanged, pane_.get(), rowUpdate);
  }

  RunningMachine machine_{{{"unit0", "w0", {{u"a.txt", "a\n"}}},
                           {"unit1", "w1", {{u"b.txt", "b\n"}}},
                           {"unit2", "w2", {{u"c.txt", "c\n"}}}}};
  jov::testing::TempDir settings_;
  std::unique_ptr<ExplorerTabPane> pane_;
  JOVExplorerEnginePort saved_;
  uint64_t deviceSink_ = 0;
  std::set<std::u16string> heldArrivals_;
  QElapsedTimer clock_;
  std::vector<Told> told_;
  bool engineUp_ = false;
};

// After the host's death and restart, each drive is named with its label and shown with its medium
// within 5 s of the volumes being mounted again, from what the windows were told: the engine's report
// of the drive with its medium in, and a row update that carries the label.
TEST_F(DriveArrivalRoadTest, DrivesMadeOnAnArrivalAreNamedAtOnce) {
  ASSERT_TRUE(WaitFor([&] {
    const auto texts = rows();
    return texts.size() == kRoots.size() &&
           std::all_of(texts.begin(), texts.end(), [](const auto& row) { return row.second.startsWith("ARCHIVE01"); });
  })) << "the drives were not named before the host went";

  const pid_t host = HostPid();
  ASSERT_NE(host, 0);
  ASSERT_EQ(kill(host, SIGKILL), 0);
  while (kill(host, 0) == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  ASSERT_TRUE(WaitFor([&] { return rows().empty(); }, 20000)) << "the drives did not go with the host";
  ASSERT_TRUE(WaitFor([&] { return JOVExplorerEngine::getJOVExplorerEngine()->getDriveList().isEmpty(); }, 20000));

  const qint64 restarted = clock_.elapsed();
  ASSERT_EQ(RunningMachine::Run("jovhost", {"start"}).status, 0);
  for (const char* unit : {"unit0", "unit1", "unit2"}) {
    ASSERT_TRUE(WaitFor([&] { return RunningMachine::UnitLine(unit).find("writer handler session open") != std::string::npos; }));
  }
  const qint64 mounted = clock_.elapsed();
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

  for (const auto& root : kRoots) {
    SCOPED_TRACE(QString::fromStdU16String(root).toStdString());
    std::optional<qint64> reported, named;
    std::string seen;
    for (const Told& told : told_) {
      if (told.at < restarted || told.root != root || told.at > mounted + 5000) continue;
      seen += " " + std::to_string(told.at - mounted) + "ms:" + told.what + (told.mediumIn ? "+" : "-") +
              (told.what == "row" ? "'" + told.text.toStdString() + "'" : "");
      if ((told.what == "driveOK" || told.what == "mediaInject") && told.mediumIn && !reported) reported = told.at;
      if (told.what == "row" && told.mediumIn && told.text.startsWith("ARCHIVE01") && !named) named = told.at;
    }
    EXPECT_TRUE(reported.has_value()) << "no report of the drive with its medium in:" << seen;
    EXPECT_TRUE(named.has_value()) << "no row update with the label:" << seen;
    if (named) std::cout << QString::fromStdU16String(root).toStdString() << " named " << *named - mounted
                         << " ms after the volumes were mounted\n";
  }
}

}  // namespace
}  // namespace divar_testing
