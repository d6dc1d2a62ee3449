// The Divar's start up to its first main window on screen, on a machine with four drives holding
// cartridges and a job store of 1000 kept job groups: the engine's start (settings, job store, engine
// thread, drives, job manager) and the window with its three tabs shown, against a bare QMainWindow
// with three empty tabs shown in the same run. Counters: the engine's start and the store's load
// alone (ms). Run under Xvfb (QT_QPA_PLATFORM=xcb); on the offscreen platform without a display.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QTabWidget>
#include <QTest>

#include <cstdlib>

#include "JOVExplorerEngine.h"
#include "JobGroupDataBase.h"
#include "MainWindow.h"
#include "engine_machine.h"

namespace {

constexpr int kKeptGroups = 1000;

void Check(bool ok) {
  if (!ok) std::abort();
}

// The machine with the job store filled once: finished groups of three jobs each.
void PrepareStore() {
  static const bool filled = [] {
    EngineMachine::Shared();
    Check(JobGroupDataBase::open());
    JobGroupDataBase* store = JobGroupDataBase::getInstance();
    for (jg_id_type id = 1; id <= kKeptGroups; ++id) {
      auto group = std::make_shared<JobGroup>(u"C:", u"E:", u"\\src", u"\\out");
      group->setJobGroupID(id);
      group->setRepresentSourcePath(u"\\src\\folder " + QString::number(id).toStdU16String());
      group->setRepresentDestinationPath(u"\\out");
      group->setDestinationVolumeLabel(u"ARCHIVE-" + QString::number(id % 40).toStdU16String());
      group->setRegistrationDateTime(QDateTime(QDate(2025, 1, 1).addDays(id % 300), QTime(9, 0)));
      group->setStatus(GroupCode::Finished);
      group->progress().setTotalBytes(1000ull * id);
      group->setNextJobId(3);
      for (int i = 0; i < 3; ++i) {
        auto job = std::make_shared<Job>(u"", u"", u"f" + QString::number(i).toStdU16String(), false);
        job->setJobID(uint32_t(i + 1));
        job->setStatus(JobCode::Finished);
        group->addJob(job);
      }
      Check(store->insertJobGroup(group));
    }
    JobGroupDataBase::close();
    return true;
  }();
  (void)filled;
}

double Milliseconds(const QElapsedTimer& timer) { return double(timer.nsecsElapsed()) / 1e6; }

void BM_DivarFirstWindow(benchmark::State& state) {
  PrepareStore();
  double engineMs = 0, storeMs = 0;
  for (auto _ : state) {
    // The store's load alone, as the job manager reads it at the start.
    state.PauseTiming();
    QElapsedTimer load;
    load.start();
    Check(JobGroupDataBase::open());
    Check(JobGroupDataBase::getInstance()->readAllJobGroup()->size() == kKeptGroups);
    JobGroupDataBase::close();
    storeMs += Milliseconds(load);
    state.ResumeTiming();

    QElapsedTimer engine;
    engine.start();
    JOVExplorerEngine::initialize();
    engineMs += Milliseconds(engine);
    auto* window = new MainWindow;
    window->show();
    Check(QTest::qWaitForWindowExposed(window));

    state.PauseTiming();
    delete window;
    JOVExplorerEngine::threadEnd();
    JOVExplorerEngine::terminate();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.ResumeTiming();
  }
  state.counters["engine_start_ms"] = engineMs / double(state.iterations());
  state.counters["store_load_ms"] = storeMs / double(state.iterations());
}
BENCHMARK(BM_DivarFirstWindow)->Unit(benchmark::kMillisecond);

void BM_BareMainWindowWithThreeTabs(benchmark::State& state) {
  for (auto _ : state) {
    auto* window = new QMainWindow;
    auto* tabs = new QTabWidget(window);
    for (const char* title : {"Main", "Job List", "Log"}) tabs->addTab(new QWidget, QString::fromLatin1(title));
    window->setCentralWidget(tabs);
    window->resize(1300, 800);
    window->show();
    Check(QTest::qWaitForWindowExposed(window));
    state.PauseTiming();
    delete window;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BareMainWindowWithThreeTabs)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
