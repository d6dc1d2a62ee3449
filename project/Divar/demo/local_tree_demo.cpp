// Shows the local tree on a temporary desktop and drive L:, sorted as the explorer shows it, with the
// desktop, the computer and drive L: expanded, until killed, for scripts/divar-screenshot.sh.
// Usage: divar_local_tree_demo <ready file>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSortFilterProxyModel>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include "LocalTreeModel.h"
#include "base/dos_path.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) return 2;
  QTemporaryDir work;
  QDir(work.path()).mkpath("Desktop/Projects");
  QDir(work.path()).mkpath("Desktop/Photos 2025");
  for (const char* folder : {"Archive/2024", "Archive/2025", "Music", "Ärger 日本", "Videos"}) {
    QDir(work.path()).mkpath(QString("L/") + QString::fromUtf8(folder));
  }
  jov::SetDriveRoot(u'L', (work.path() + "/L").toStdString());

  LocalTreeModel model(work.path() + "/Desktop");
  QSortFilterProxyModel sorted;
  sorted.setSourceModel(&model);
  sorted.setSortRole(LocalTreeModel::SortRole);
  sorted.sort(0);
  QTreeView view;
  view.setHeaderHidden(true);
  view.setModel(&sorted);
  QObject::connect(&view, &QTreeView::expanded, &model,
                   [&](const QModelIndex& index) { model.cacheChildren(sorted.mapToSource(index)); });
  QObject::connect(&view, &QTreeView::collapsed, &model,
                   [&](const QModelIndex& index) { model.unloadChildren(sorted.mapToSource(index)); });
  view.resize(360, 420);
  view.move(20, 20);
  view.show();
  const auto expand = [&](const QModelIndex& index) { view.expand(sorted.mapFromSource(index)); };
  expand(model.index(LocalTreeModel::DesktopRow, 0));
  expand(model.index(LocalTreeModel::ComputerRow, 0));
  // Each folder is listed on the searcher's thread: the next one expands once its parent is listed.
  QTimer::singleShot(300, [&] { expand(model.index_local("L:/")); });
  QTimer::singleShot(700, [&] { expand(model.index_local("L:/Archive")); });
  const QString ready = QString::fromLocal8Bit(argv[1]);
  QTimer::singleShot(1100, [ready] { QFile(ready).open(QIODevice::WriteOnly); });
  return app.exec();
}
