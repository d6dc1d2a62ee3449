// Shows the main window over a job manager with sample job groups, on one of its tabs or with the quit
// confirmation of the last window while a group runs, until killed, for scripts/divar-screenshot.sh.
// Usage: divar_main_window_demo <main|joblist|log|quit> <ready file>
#include <QApplication>
#include <QFile>
#include <QTabWidget>
#include <QTimer>

#include "JOVExplorerEngine.h"
#include "MainWindow.h"
#include "job_manager_fixture.h"

namespace {

JobGroupPtr sampleGroup(jg_id_type id, const std::u16string& label, const std::u16string& source, int32_t status) {
  auto group = divar_testing::storedGroup(id, status, label, QDate(2025, 6, 2), 3, JobCode::Finished, u"C:");
  group->setRepresentSourcePath(source);
  group->setRepresentDestinationPath(u"\\Archive");
  group->progress().setTotalBytes(4ull << 30);
  return group;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 3) return 2;
  const QString what = QString::fromLocal8Bit(argv[1]);
  divar_testing::JobManagerFixture manager({
      sampleGroup(1, u"ARCHIVE-2025", u"\\Users\\archivist\\Scans", GroupCode::Finished),
      sampleGroup(2, u"ARCHIVE-2025", u"\\Users\\archivist\\Photos 2024", GroupCode::Failed),
      sampleGroup(3, u"ARCHIVE-2026", u"\\Users\\archivist\\Video", GroupCode::Finished),
  }, QDir::tempPath() + QStringLiteral("/divar-main-window-demo"));
  if (!manager.ok()) return 1;
  JOVExplorerEngine::getJOVExplorerEngine()->setPreviousJGResult({2, 1});
  auto* window = new MainWindow;
  window->move(0, 0);
  window->show();
  auto* tabs = window->findChild<QTabWidget*>(QStringLiteral("tabWidget_explorer"));
  if (what == QStringLiteral("joblist")) tabs->setCurrentIndex(1);
  if (what == QStringLiteral("log")) tabs->setCurrentIndex(2);
  if (what == QStringLiteral("quit")) {
    manager.manager->queueingJobGroup(sampleGroup(4, u"ARCHIVE-2026", u"\\Users\\archivist\\Mail", GroupCode::Waiting));
    QTimer::singleShot(200, window, [window] {
      window->on_updateJGTotalProgress();
      window->close();
    });
  }
  const QString ready = QString::fromLocal8Bit(argv[2]);
  QTimer::singleShot(800, [ready] { QFile(ready).open(QIODevice::WriteOnly); });
  return app.exec();
}
