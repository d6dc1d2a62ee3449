// Shows the file list view on a played cartridge folder (files of one and of two discs, sub-folders),
// or the results of a search for "*.tif" below it, until killed, for the screenshots of
// scripts/divar-screenshot.sh.
// With "drop", files dragged from a local folder hover over the folder "January", which is highlighted.
// Usage: divar_file_list_view_demo [search|drop] <ready file>
#include <QApplication>
#include <QDragMoveEvent>
#include <QMimeData>
#include <QFile>
#include <QTimer>

#include "JOVFilerFileListView.h"
#include "JOVFilerShell.h"
#include "demo_drive.h"

namespace {

JOVEntry Entry(const char16_t* name, bool folder, uint64_t size, int firstDisc, int lastDisc, const char* md5) {
  JOVPath path(name);
  path.setDir(folder);
  JOVFileAttribute attribute;
  attribute.size = size;
  attribute.firstDisc = firstDisc;
  attribute.lastDisc = lastDisc;
  attribute.spansDiscs = firstDisc < lastDisc;
  attribute.discText = firstDisc < lastDisc ? QString("%1-%2").arg(firstDisc).arg(lastDisc) : QString::number(firstDisc);
  attribute.hashText = QString::fromLatin1(md5);
  attribute.lastWriteTime = QDateTime(QDate(2025, 3, 14), QTime(9, 26, 53));
  attribute.creationTime = QDateTime(QDate(2025, 1, 2), QTime(8, 0, 0));
  return {path, attribute};
}

class DemoSearcher : public Searcher {
 public:
  using Searcher::Searcher;

 protected:
  void listFolder(const QString& path, std::vector<JOVEntry>& entries) override {
    const QString folder = QString(path).replace(u'\\', u'/');
    if (folder.endsWith(u"January")) {
      entries = {Entry(u"IMG_0001.tif", false, 52428800, 1, 1, "8277e0910d750195b448797616e091ad")};
      return;
    }
    if (folder.endsWith(u"February")) {
      entries = {Entry(u"IMG_0042.tif", false, 48234496, 2, 2, "e1671797c52e15f763380b45e841ec32")};
      return;
    }
    entries = {Entry(u"January", true, 0, 1, 1, ""), Entry(u"February", true, 0, 1, 1, ""),
               Entry(u"survey.tif", false, 734003200, 1, 1, "9e107d9d372bb6826bd81d3542a419d6"),
               Entry(u"scan-archive.zip", false, 107374182400, 1, 2, "e4d909c290d0fb1ca068ffaddf22cbd0"),
               Entry(u"Notes.txt", false, 2048, 2, 2, "d41d8cd98f00b204e9800998ecf8427e"),
               Entry(u"Ärchiv-Index.csv", false, 51234, 2, 2, "0cc175b9c0f1b6a831c399e269772661")};
  }
};

// The drag of the "drop" picture is played into the view's own handler.
class DemoView : public JOVFilerFileListView {
 public:
  using JOVFilerFileListView::dragMoveEvent;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) return 2;
  JOVFilerShell::setDriveList({std::make_shared<DemoDrive>()});
  Searcher::setFactory([](const QStringList& paths, const QString& pattern, int mode) {
    return std::make_shared<DemoSearcher>(paths, pattern, mode);
  });
  DemoView view;
  view.resize(1180, 300);
  view.move(10, 10);
  view.show();
  const QString ready = QString::fromLocal8Bit(argv[argc - 1]);
  const bool search = argc > 2 && QString::fromLocal8Bit(argv[1]) == u"search";
  const bool drop = argc > 2 && QString::fromLocal8Bit(argv[1]) == u"drop";
  QMimeData dragged;
  dragged.setData("application/x-jovfiler-name", "JOVExplorer");
  dragged.setData("application/x-jovfiler-files", "file:///C:/Users/archivist/scan-0001.tif");
  QObject::connect(&view, &JOVFilerFileListView::directoryListBySearch_finish, [&view, ready, search, drop, &dragged] {
    if (drop) {
      for (int row = 0; row < view.model()->rowCount(); ++row) {
        const QModelIndex index = view.model()->index(row, 0);
        if (index.data().toString() != u"January") continue;
        QDragMoveEvent move(view.visualRect(index).center(), Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
        view.dragMoveEvent(&move);
      }
      view.viewport()->update();
      QTimer::singleShot(300, [ready] { QFile(ready).open(QIODevice::WriteOnly); });
    } else if (search) {
      QMetaObject::invokeMethod(&view, [&view] { view.setSearchPath("*.tif"); }, Qt::QueuedConnection);
    } else {
      QFile(ready).open(QIODevice::WriteOnly);
    }
  });
  // The last batch of hits comes within the adapter's interval after the end of the search.
  QObject::connect(&view, &JOVFilerFileListView::searchFinished, [ready] {
    QTimer::singleShot(300, [ready] { QFile(ready).open(QIODevice::WriteOnly); });
  });
  view.setRootPath("E:/Photos 2025");
  return app.exec();
}
