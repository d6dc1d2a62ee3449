// The Divar's windows listing folders of 10,000 entries, against the shell's commands over the same
// folders in the same run, on the offscreen platform with the machine booted in this process (an
// emulated unit whose cartridge holds "many", a folder of 10,000 subfolders, mounted through FUSE):
// - the cartridge tree expanding E:\many until every row is in the model, against `ls` through the
//   mount, and applying a change set that adds 1,000 folders;
// - the local tree expanding a local folder of 10,000 subfolders, against `find <folder> -mindepth 1
//   -maxdepth 1 -type d`;
// - the file list from `setRootPath` to the end of its listing (`directoryListBySearch_finish`) with
//   every row in the model and the view painted once, for a local folder of 10,000 files and for
//   E:\many, against `ls -l` of the same folder and of E:\many through the mount.
// The mount's attributes live a second in the kernel: each round through the mount waits that out,
// untimed.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "JOVDriveObject.h"
#include "JOVDriveObjectProxy.h"
#include "JOVExplorerApplication.h"
#include "JOVExplorerEngine.h"
#include "JOVExplorerEngineImpl.h"
#include "JOVFilerFileListModel.h"
#include "JOVFilerFileListView.h"
#include "JOVFilerShell.h"
#include "JOVTreeModel.h"
#include "LocalTreeModel.h"
#include "Searcher.h"
#include "base/dos_path.h"
#include "bench_machine.h"
#include "host/fuse_bridge.h"
#include "many_entries_cartridge.h"
#include "win32/file.h"

namespace {

namespace fs = std::filesystem;
constexpr int kEntries = 10000;
constexpr int kAdded = 1000;

void Check(bool ok, const char* what) {
  if (ok) return;
  fprintf(stderr, "windows_bench: %s\n", what);
  std::abort();
}

// Runs the event loop until `done` holds; a minute without it ends the benchmark program.
void RunUntil(const std::function<bool()>& done, const std::function<std::string()>& state = {}) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (timer.elapsed() > 60000) {
      std::fprintf(stderr, "windows_bench: stuck %s\n", state ? state().c_str() : "");
      std::abort();
    }
  }
}

std::string Name(const char* prefix, int i) {
  char name[16];
  std::snprintf(name, sizeof name, "%s%05d", prefix, i);
  return name;
}

// The cartridge drive E: as the trees see it; its folders are listed by the drive object through the
// searchers.
class MachineDrive : public JOVDriveObjectProxy {
 public:
  std::u16string getDriveRoot() const override { return u"E:/"; }
  std::u16string getVolumeLabel() const override { return u"MANY"; }
  bool isMediaInjected() const override { return true; }
  bool isFibreChannelDrive() override { return false; }
  bool getChildListNodeTest(const std::u16string& folder) override {
    return GetFileAttributesW((u"E:" + folder).c_str()) != INVALID_FILE_ATTRIBUTES;
  }
};

// The machine with the cartridge in E:, its FUSE mount, the drive's object for the searchers and its
// proxy for the windows, and the local folders on drive L:.
class Windows : public LibCallback {
 public:
  Windows()
      : machine_([] {
          MakeManyEntriesCartridge("many", kEntries, 0, true);
          MakeUnit("unit0", "ZV000042", "many");
        }),
        bridge_(machine_.kernel()) {
    Check(!bridge_.MountPoint("unit0").empty(), "no FUSE mount");
    drive_ = std::make_shared<JOVDriveObject>(u"E:", nullptr);
    proxy_ = std::make_shared<MachineDrive>();
    JOVFilerShell::setDriveList({proxy_});
    Searcher::setFactory([this](const QStringList& paths, const QString& text, int local) {
      return std::make_shared<Searcher>(paths, text, local, this);
    });
    jov::SetDriveRoot(u'L', local_.path());
    fs::create_directories(local_.path() / "desk");
    for (int i = 0; i < kEntries; ++i) {
      fs::create_directories(local_.path() / "folders" / Name("d", i));
      fs::create_directories(local_.path() / "files");
      std::ofstream(local_.path() / "files" / Name("f", i)) << "x";
    }
    JOVExplorerEngine& engine = *JOVExplorerEngine::getJOVExplorerEngine();
    engine.setColumnsSetting(engine.getDefaultColumnsSetting());
  }
  ~Windows() override {
    // The drive goes: its watcher ends the watches of the cartridge's folders before the machine halts.
    emit JOVExplorerEngine::getJOVExplorerEngine()->on_mediaEject(u"E:/");
    QCoreApplication::processEvents();
    Searcher::setFactory(nullptr);
    JOVFilerShell::setDriveList({});
    proxy_.reset();
    drive_.reset();
    jov::SetDriveRoot(u'L', {});
  }
  static Windows& Shared();
  std::shared_ptr<JOVDriveObject> getJOV(const std::u16string& root) override { return root == u"E:" ? drive_ : nullptr; }

  fs::path mounted() { return bridge_.MountPoint("unit0") / "many"; }
  fs::path local(const char* folder) const { return local_.path() / folder; }
  const std::shared_ptr<JOVDriveObjectProxy>& proxy() const { return proxy_; }

 private:
  BenchMachine machine_;
  jov::host::FuseBridge bridge_;
  std::shared_ptr<JOVDriveObject> drive_;
  std::shared_ptr<JOVDriveObjectProxy> proxy_;
  jov::testing::TempDir local_;
};

// Made by main once the application object exists, and gone before it.
Windows* windows = nullptr;
Windows& Windows::Shared() { return *windows; }

void Shell(benchmark::State& state, const std::string& command, bool throughTheMount) {
  for (auto _ : state) {
    Check(std::system((command + " >/dev/null").c_str()) == 0, "a baseline command failed");
    if (!throughTheMount) continue;
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Expands `index` of a tree model and runs until its `rows` rows are in and its request is idle.
template <class Model>
void ExpandFully(Model& model, const QModelIndex& index, int rows) {
  model.cacheChildren(index);
  std::shared_ptr<Searcher> searcher = model.getSearcher(index);
  Check(searcher != nullptr, "no searcher");
  RunUntil([&] {
    if (model.rowCount(index) != rows) return false;
    auto state = model.requestStates().find(searcher.get());
    return state != model.requestStates().end() && !state->second.busy;
  });
}

void BM_CartridgeTreeExpands(benchmark::State& state) {
  JOVTreeModel model(JOVExplorerMasterSetting{}, nullptr);
  ExpandFully(model, model.indexByPath("E:/"), 1);
  const QModelIndex many = model.indexByPath("E:/many");
  Check(many.isValid(), "no E:/many row");
  for (auto _ : state) {
    ExpandFully(model, many, kEntries);
    state.PauseTiming();
    model.unloadChildren(many);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_CartridgeTreeExpands)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LsThroughTheMount(benchmark::State& state) {
  Shell(state, "ls " + Quoted(Windows::Shared().mounted()), true);
}
BENCHMARK(BM_LsThroughTheMount)->Unit(benchmark::kMillisecond)->Iterations(3);

// The listing of E:\many with the first `count` folders, and `extra` more named "g...".
std::shared_ptr<DirectoryInformation> Listing(int count, int extra) {
  auto listing = std::make_shared<DirectoryInformation>();
  listing->path = u"E:/many";
  auto add = [&](const std::string& name) {
    JOVPath path(QString::fromStdString(name).toStdU16String());
    path.setDir(true);
    listing->entries.push_back({path, std::nullopt});
  };
  for (int i = 0; i < count; ++i) add(Name("f", i));
  for (int i = 0; i < extra; ++i) add(Name("g", i));
  return listing;
}

void BM_CartridgeTreeAppliesAChangeSetOf1000AddedFolders(benchmark::State& state) {
  JOVTreeModel model(JOVExplorerMasterSetting{}, nullptr);
  ExpandFully(model, model.indexByPath("E:/"), 1);
  const QModelIndex many = model.indexByPath("E:/many");
  ExpandFully(model, many, kEntries);
  const auto update = [&](std::shared_ptr<DirectoryInformation> listing, int rows) {
    Check(model.reqUpdate(nullptr, Windows::Shared().proxy(), "E:/many"), "the update was refused");
    model.updateReq(std::move(listing));
    RunUntil([&] {
      if (model.rowCount(many) != rows) return false;
      for (const auto& [searcher, request] : model.requestStates()) {
        if (request.busy) return false;
      }
      return true;
    });
  };
  for (auto _ : state) {
    update(Listing(kEntries, kAdded), kEntries + kAdded);
    state.PauseTiming();
    update(Listing(kEntries, 0), kEntries);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kAdded);
}
BENCHMARK(BM_CartridgeTreeAppliesAChangeSetOf1000AddedFolders)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LocalTreeExpands(benchmark::State& state) {
  LocalTreeModel model(QString::fromStdString(Windows::Shared().local("desk").string()));
  const QModelIndex root = model.index_local("L:/");
  Check(root.isValid(), "no L:/ row");
  model.cacheChildren(root);
  RunUntil([&] { return model.index_local("L:/folders").isValid(); });
  const QModelIndex folders = model.index_local("L:/folders");
  for (auto _ : state) {
    ExpandFully(model, folders, kEntries);
    state.PauseTiming();
    model.unloadChildren(folders);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_LocalTreeExpands)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FindFolders(benchmark::State& state) {
  Shell(state, "find " + Quoted(Windows::Shared().local("folders")) + " -mindepth 1 -maxdepth 1 -type d", false);
}
BENCHMARK(BM_FindFolders)->Unit(benchmark::kMillisecond)->Iterations(3);

// The file list shows `path` (after another folder, untimed), lists it to its end with every row in,
// and paints once.
void FileList(benchmark::State& state, const QString& path) {
  JOVFilerFileListView view;
  view.resize(1000, 700);
  view.show();
  for (auto _ : state) {
    state.PauseTiming();
    view.setRootPath("L:/desk", true, true);
    RunUntil([&] { return !view.isListingActive(); });
    state.ResumeTiming();
    view.setRootPath(path, true, true);
    RunUntil([&] { return !view.isListingActive() && view.proxy()->rowCount() == kEntries; },
             [&] {
               return "listing " + std::to_string(view.isListingActive()) + " rows " +
                      std::to_string(view.proxy()->rowCount()) + " source rows " +
                      std::to_string(view.proxy()->sourceModel() ? view.proxy()->sourceModel()->rowCount() : -1);
             });
    view.viewport()->repaint();
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}

void BM_FileListLocal(benchmark::State& state) { FileList(state, "L:/files"); }
BENCHMARK(BM_FileListLocal)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LsLongLocal(benchmark::State& state) { Shell(state, "ls -l " + Quoted(Windows::Shared().local("files")), false); }
BENCHMARK(BM_LsLongLocal)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FileListCartridge(benchmark::State& state) { FileList(state, "E:/many"); }
BENCHMARK(BM_FileListCartridge)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LsLongThroughTheMount(benchmark::State& state) {
  Shell(state, "ls -l " + Quoted(Windows::Shared().mounted()), true);
}
BENCHMARK(BM_LsLongThroughTheMount)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// The Divar's application object on the offscreen platform, for every benchmark.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  char name[] = "divar_windows_bench";
  char* qtArgv[] = {name, nullptr};
  auto* application = new JOVExplorerApplication(qtArgc, qtArgv);
  windows = new Windows;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete windows;
  windows = nullptr;
  delete application;
  return 0;
}
