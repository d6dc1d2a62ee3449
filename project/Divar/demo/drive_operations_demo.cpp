// Shows a window of formatting and finalizing from the Divar, or the two explorer trees with the
// context menu open, until killed, for scripts/divar-screenshot.sh. The first argument picks it:
// "format", "format-elapse", "finalize", "success", "critical", "warning", "cartridge" or "trees".
// Usage: divar_drive_operations_demo <which> <ready file>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QTemporaryDir>
#include <QTimer>

#include "ExplorerTabPaneMenu.h"
#include "ExplorerTreeView.h"
#include "JOVExplorerEngine.h"
#include "JOVFilerShell.h"
#include "JOVTreeView.h"
#include "JOVUtilityFunctionManager.h"
#include "JOVUtilityMessageDialog.h"
#include "JOVUtilityProgressDialog.h"
#include "JobExecPeers.h"
#include "base/dos_path.h"
#include "demo_drive.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 3) return 2;
  const QString which = QString::fromLocal8Bit(argv[1]);
  const QString ready = QString::fromLocal8Bit(argv[2]);
  QTimer::singleShot(900, [ready] { QFile(ready).open(QIODevice::WriteOnly); });
  auto drive = std::make_shared<WritableDemoDrive>();
  JOVFilerShell::setDriveList({drive});

  std::unique_ptr<QWidget> window;
  if (which == u"format") {
    window = std::make_unique<JOVUtilityProgressDialog_Format_noElapse>(drive);
  } else if (which == u"format-elapse") {
    auto dialog = std::make_unique<JOVUtilityProgressDialog_Format_withElapse>(drive, 12);
    dialog->on_elapse_operation(185);
    window = std::move(dialog);
  } else if (which == u"finalize") {
    auto dialog = std::make_unique<JOVUtilityProgressDialog_Finalize>(drive);
    dialog->on_progress_operation(42);
    window = std::move(dialog);
  } else if (which == u"success") {
    window = std::make_unique<JOVUtilityMessageDialog_Format>(0);
  } else if (which == u"critical") {
    window = std::make_unique<JOVUtilityMessageDialog_Finalize>(0x120100);
  } else if (which == u"warning") {
    window = std::make_unique<JOVUtilityMessageDialog_Format>(0x1000001);
  } else if (which == u"cartridge") {
    static CartridgeConfirm request;
    request.volumeLabel = "ARCHIVE-2025";
    request.modelName = "VMT-K12U";
    request.serialNumber = "ZV000042";
    QTimer::singleShot(0, [] { JOVUtilityFunctionManager::getInstance()->on_cartridgeConfirm(&request); });
    return app.exec();
  } else {
    static QTemporaryDir work;
    QDir(work.path()).mkpath("Desktop/Projects");
    QDir(work.path()).mkpath("Desktop/Photos 2025");
    auto* pane = new QWidget;
    auto* layout = new QHBoxLayout(pane);
    auto* local = new ExplorerTreeView(pane, work.path() + "/Desktop");
    auto* cartridge = new JOVTreeView(JOVExplorerMasterSetting{}, pane);
    layout->addWidget(local);
    layout->addWidget(cartridge);
    pane->resize(640, 400);
    window.reset(pane);
    auto* menu = new ExplorerTabPaneMenu(pane);
    QTimer::singleShot(200, [cartridge, menu] {
      const QModelIndex driveRow = cartridge->model()->index(0, 0, cartridge->model()->index(0, 0));
      cartridge->setCurrentIndex(driveRow);
      ExplorerContextMenuState state;
      cartridge->updateExplorerContextMenu(state);
      menu->applyState(state);
      menu->popup(cartridge->viewport()->mapToGlobal(cartridge->visualRect(driveRow).center()));
    });
  }
  window->move(40, 40);
  window->show();
  return app.exec();
}
