// Shows the cartridge tree with three played drives (one being formatted, one held by the Utility),
// two folders expanded, until killed, for the screenshots of scripts/divar-screenshot.sh.
// Usage: divar_tree_demo <ready file>
#include <QApplication>
#include <QFile>
#include <QTimer>
#include <QTreeView>

#include <map>

#include "JOVFilerShell.h"
#include "JOVTreeModel.h"

namespace {

class DemoDrive : public JOVDriveObjectProxy {
 public:
  DemoDrive(std::u16string root, std::u16string label) : root(std::move(root)), label(std::move(label)) {}
  std::u16string getDriveRoot() const override { return root; }
  std::u16string getVolumeLabel() const override { return label; }
  bool isUnavailable() const override { return unavailable; }
  bool isMediaInjected() const override { return true; }
  bool isFibreChannelDrive() override { return false; }
  bool isFormatting() override { return formatting; }
  QString getUnavailableReasonText() const override { return unavailable ? QString("In use by the Utility") : QString(); }

  std::u16string root, label;
  bool unavailable = false;
  bool formatting = false;
};

std::map<QString, QStringList>& Folders() {
  static std::map<QString, QStringList> folders{
      {"E:/", {"Projects", "Photos 2025", "Ärchiv", "日本語"}},
      {"E:/Projects", {"Velarion", "Divar", "Notes"}},
      {"E:/Photos 2025", {"January", "February"}},
  };
  return folders;
}

class DemoSearcher : public Searcher {
 public:
  using Searcher::Searcher;

 protected:
  void listFolder(const QString& path, std::vector<JOVEntry>& entries) override {
    for (const QString& name : Folders()[QString(path).replace(u'\\', u'/')]) {
      JOVPath entry(name.toStdU16String());
      entry.setDir(true);
      entries.emplace_back(entry, std::nullopt);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) return 2;
  auto e = std::make_shared<DemoDrive>(u"E:/", u"ARCHIVE-2025");
  auto f = std::make_shared<DemoDrive>(u"F:/", u"SCRATCH");
  f->formatting = true;
  auto g = std::make_shared<DemoDrive>(u"G:/", u"VAULT");
  g->unavailable = true;
  JOVFilerShell::setDriveList({e, f, g});
  Searcher::setFactory([](const QStringList& paths, const QString& pattern, int mode) {
    return std::make_shared<DemoSearcher>(paths, pattern, mode);
  });
  JOVExplorerMasterSetting setting;
  JOVTreeModel model(setting, nullptr);
  QTreeView view;
  view.setHeaderHidden(true);
  view.setModel(&model);
  QObject::connect(&view, &QTreeView::expanded, &model, &JOVTreeModel::cacheChildren);
  QObject::connect(&view, &QTreeView::collapsed, &model, &JOVTreeModel::unloadChildren);
  view.resize(360, 420);
  view.move(20, 20);
  view.show();
  view.expand(model.index(0, 0));
  emit f->on_formatProgress(42);
  // Each folder is listed on the searcher's thread: the next one expands once its parent is listed.
  QTimer::singleShot(100, [&view, &model] { view.expand(model.indexByPath("E:/")); });
  QTimer::singleShot(400, [&view, &model] { view.expand(model.indexByPath("E:/Projects")); });
  const QString ready = QString::fromLocal8Bit(argv[1]);
  QTimer::singleShot(700, [ready] { QFile(ready).open(QIODevice::WriteOnly); });
  return app.exec();
}
