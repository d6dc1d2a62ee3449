// Shows the log tab with a day of sample messages, its details dialog, the export confirmation, the
// export's progress, or the Settings dialog until killed, for the screenshots of
// scripts/divar-screenshot.sh.
// Usage: divar_log_tab_demo <tab|details|confirm|progress|settings> <ready file>
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

#include "Dialog_Setting.h"
#include "JOVEngineTerminatorDialog.h"
#include "JOVExplorerEngine.h"
#include "LogTabPane.h"
#include "LogTableModel.h"

namespace {

void writeSampleLogs(const QString& folder) {
  QFile day(folder + "/JOVF_20261214.log");
  day.open(QIODevice::WriteOnly);
  day.write("[1] [09:05:07:042.000] Job group 12 registered: 1284 files to ARCHIVE-2025 (E:).\n"
            "[I] [09:05:07:050.000] PID:4242 JobManager.cpp:88 JobManager::run() developer line\n"
            "[1] [09:41:13:311.000] Job group 12 completed.\n"
            "[2] [10:02:55:120.000] Job group 13: 2 files skipped (file name in use).\n"
            "[3] [11:17:40:007.000] Job group 14 discontinued: the cartridge in E: was ejected.\n"
            "[1] [12:30:00:000.000] Format of ARCHIVE-2026 (F:) completed.\n");
  QFile other(folder + "/JOVF_20261213.log");
  other.open(QIODevice::WriteOnly);
  other.write("[1] [16:00:00:000.000] Logs export completed.\n");
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 3) return 2;
  const QString which = QString::fromLocal8Bit(argv[1]);
  QTemporaryDir logs;
  writeSampleLogs(logs.path());
  std::unique_ptr<QWidget> window;
  if (which == u"tab") {
    auto* pane = new LogTabPane(nullptr, logs.path());
    pane->setInterfaceLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    pane->resize(1180, 360);
    pane->on_tabActived();
    window.reset(pane);
  } else if (which == u"details") {
    window = std::make_unique<LogInfoDialog>(
        "12/14/2026", LogMessage{LogMessage::Error, "11:17:40.007",
                                 "Job group 14 discontinued: the cartridge in E: was ejected."});
  } else if (which == u"confirm") {
    window = std::make_unique<LogExportConfirmDialog>(true);
  } else if (which == u"progress") {
    auto dialog = std::make_unique<JOVEngineTerminatorDialog>(false);
    dialog->setMessage(LogReader::exportMessage());
    dialog->on_addMessage(QStringLiteral("\n\n    System Information"));
    dialog->setWindowTitle(QCoreApplication::translate("LogReader", "Log"));
    window = std::move(dialog);
  } else {
    auto dialog = std::make_unique<Dialog_Setting>();
    JOVExplorerUserSetting setting;
    setting.AutoReport = true;
    setting.AutoReportDestination = "C:\\Users\\archivist\\Reports";
    setting.EnableMD5 = true;
    dialog->setData(setting);
    window = std::move(dialog);
  }
  window->move(20, 20);
  window->show();
  const QString ready = QString::fromLocal8Bit(argv[2]);
  QTimer::singleShot(500, [ready] { QFile(ready).open(QIODevice::WriteOnly); });
  return app.exec();
}
