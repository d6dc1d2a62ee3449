// Shows the explorer tab pane over a temporary desktop and a played cartridge drive with its
// drive-information area, or one of the pane's boxes over it, until killed, for
// scripts/divar-screenshot.sh.
// Usage: divar_explorer_pane_demo <pane|eject|busy> <ready file>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include "ExplorerTabPane.h"
#include "JOVFilerFileListView.h"
#include "JOVFilerShell.h"
#include "JOVTreeView.h"
#include "job_manager_fixture.h"
#include "demo_drive.h"

namespace {

// A cartridge drive as the pane shows it, without a drive behind it (its eject fails).
class PaneDemoDrive : public WritableDemoDrive {
 public:
  std::optional<JOVDriveObject::MediaCache> getMediaCache() override {
    JOVDriveObject::MediaCache cache;
    cache.capacityValid = true;
    cache.capacity = 300ull << 30;
    cache.remaining = 180ull << 30;
    cache.volumeLabel = u"ARCHIVE-2025";
    cache.mediaType = 1;
    cache.discUsageValid = true;
    cache.lastWrittenDisc = 3;
    cache.currentDisc = 3;
    cache.totalDiscs = 12;
    return cache;
  }
  uint64_t getReservedJOVSize() override { return 40ull << 30; }
  void updateMediaCache() override {}
  std::optional<JOVEntry> findFirst(const std::u16string&) override { return std::nullopt; }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 3) return 2;
  const QString which = QString::fromLocal8Bit(argv[1]);
  const QString ready = QString::fromLocal8Bit(argv[2]);
  QTemporaryDir work;
  for (const char* folder : {"Desktop/Projects", "Desktop/Photos 2025", "Desktop/Scans"}) QDir(work.path()).mkpath(folder);
  QFile(work.path() + "/Desktop/notes.txt").open(QIODevice::WriteOnly);
  auto drive = std::make_shared<PaneDemoDrive>();
  JOVFilerShell::setDriveList({drive});
  std::unique_ptr<divar_testing::JobManagerFixture> jobs;
  if (which == u"busy") {
    jobs = std::make_unique<divar_testing::JobManagerFixture>(std::vector<JobGroupPtr>{},
                                                              QDir::tempPath() + "/divar-explorer-pane-demo");
    if (!jobs->ok()) return 1;
    jobs->manager->queueingJobGroup(divar_testing::storedGroup(9, GroupCode::Waiting, u"D", QDate(2025, 6, 2), 1));
    for (int i = 0; i < 500 && jobs->manager->getStatus() != JobManager::Processing; ++i) QThread::msleep(10);
  }

  ExplorerTabPane pane(nullptr, work.path() + "/Desktop");
  pane.resize(1000, 560);
  pane.move(10, 10);
  pane.show();
  QTimer::singleShot(200, [&] {
    JOVTreeView* tree = pane.cartridgeTree();
    const QModelIndex drives = tree->model()->index(0, 0);
    tree->expand(drives);
    tree->setCurrentIndex(tree->model()->index(0, 0, drives));
    pane.refreshJOVDriveInfo(true);
    emit pane.setPathToList(work.path().startsWith(u'/') ? "C:" + work.path() + "/Desktop" : work.path());
    if (which == u"pane") {
      QTimer::singleShot(700, [ready] { QFile(ready).open(QIODevice::WriteOnly); });
      return;
    }
    tree->setFocus();
    QTimer::singleShot(700, [ready] { QFile(ready).open(QIODevice::WriteOnly); });
    if (which == u"eject")
      pane.on_contextMenu_eject();
    else
      pane.on_contextMenu_format();
  });
  return app.exec();
}
