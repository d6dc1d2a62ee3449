// Deleting a local folder of 10,000 files through the progress dialog's deletion form, its removed
// paths going in batches to a receiver that stands for the focused file list's model, until the dialog
// has closed; against `rm -r` of an identical folder in the same run. The folders are made untimed.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

#include "JOVLock.h"
#include "JOVProgressMessageDialog.h"
#include "base/dos_path.h"

namespace {

constexpr int kFiles = 10000;

QApplication& App() {
  static int argc = 1;
  static char name[] = "divar_deletion_bench";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication app(argc, argv);
  return app;
}

QTemporaryDir& Root() {
  static QTemporaryDir dir;
  jov::SetDriveRoot(u'T', dir.path().toStdString());
  return dir;
}

void MakeFolder(const QString& path) {
  QDir().mkpath(path);
  for (int i = 0; i < kFiles; ++i) QFile(path + QStringLiteral("/file%1.dat").arg(i)).open(QIODevice::WriteOnly);
}

void BM_DeleteThroughTheDialog(benchmark::State& state) {
  App();
  const QString host = Root().path() + QStringLiteral("/dialog");
  for (auto _ : state) {
    state.PauseTiming();
    MakeFolder(host);
    state.ResumeTiming();
    JOVProgressMessageDialog dialog({DeleteItem{QStringLiteral("T:/dialog"), true, {}}}, true);
    QObject list;
    QObject::connect(&dialog, &JOVProgressMessageDialog::deleteListSignal, &list,
                     [](QSet<QString>, std::shared_ptr<JOVUtil::Lock> lock) { lock->unlock(); });
    dialog.exec();
    if (QFileInfo::exists(host)) state.SkipWithError("the folder stayed");
  }
}
BENCHMARK(BM_DeleteThroughTheDialog)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RmR(benchmark::State& state) {
  const QString host = Root().path() + QStringLiteral("/rm");
  const std::string command = "rm -r '" + host.toStdString() + "'";
  for (auto _ : state) {
    state.PauseTiming();
    MakeFolder(host);
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) state.SkipWithError("rm -r failed");
  }
}
BENCHMARK(BM_RmR)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
