// The Divar's window tests run inside the Divar's application object on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <thread>

#include "JOVExplorerApplication.h"
#include "JOVExplorerEngine.h"

#include "divar_qt.h"

namespace divar_testing {
namespace {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "divar_tests";
    static char* argv[] = {name, nullptr};
    app_ = new JOVExplorerApplication(argc, argv);
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  QApplication* app_ = nullptr;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

void EndEngineWhileTheLoopRuns() {
  std::atomic<bool> ended{false};
  std::thread end([&ended] {
    JOVExplorerEngine::threadEnd();
    ended = true;
  });
  while (!ended) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  end.join();
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

void WhenModal(QWidget* under, std::function<void(QWidget*)> answer) {
  WhenModalMatching([under](QWidget* modal) { return modal != under; }, std::move(answer));
}

void WhenModalMatching(std::function<bool(QWidget*)> match, std::function<void(QWidget*)> answer) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, match, answer] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible() || !match(modal)) return;
    timer->stop();
    timer->deleteLater();
    answer(modal);
  });
  timer->start(10);
}

}  // namespace divar_testing
