// Shows one of the job registration dialogs with a sample transfer list until killed, for the
// screenshots of scripts/divar-screenshot.sh.
// Usage: divar_registration_demo <checking|confirm|warning|spanning> <ready file>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include "JOVCartridgeSpanningDialog.h"
#include "JOVDriveObjectProxy.h"
#include "JOVFileComfirmDialog.h"
#include "JOVFilerShell.h"
#include "JOVTranslateComfirmDialog.h"
#include "JOVTranslateWarningDialog.h"
#include "demo_drive.h"

namespace {

TransferInfo sampleTransfer() {
  TransferInfo info;
  info.srcRoot_ = u"C:";
  info.srcBasePath_ = u"C:\\Users\\archivist\\Photos 2025\\January";
  info.bMultipleItems_ = true;
  info.destRoot_ = u"E:";
  info.destDir_ = u"\\Photos";
  info.files_.resize(1284);
  info.folders_.resize(12);
  info.destDriveCapacityBytes_ = 5500000000000ull;
  info.destDriveRemainingBytes_ = 3200000000000ull;
  info.waitingBytes_ = 800000000000ull;
  info.totalBytesOnDest_ = 640000000000ull;
  return info;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 3) return 2;
  JOVFilerShell::setDriveList({std::make_shared<DemoDrive>()});
  const QString which = QString::fromLocal8Bit(argv[1]);
  std::unique_ptr<QDialog> dialog;
  if (which == u"checking") {
    auto* checking = new JOVFileComfirmDialog;
    checking->progressBar()->setMaximum(1296);
    checking->progressBar()->setValue(512);
    checking->countLabel()->setText(QStringLiteral("512 / 1296"));
    dialog.reset(checking);
  } else if (which == u"confirm") {
    auto* confirm = new JOVTranslateComfirmDialog;
    confirm->setDriveName(QStringLiteral("ARCHIVE-2025 (E:)"));
    confirm->setSpanningChecked(true);
    confirm->setupConfirmDialog(sampleTransfer());
    dialog.reset(confirm);
  } else if (which == u"warning") {
    auto* warning = new JOVTranslateWarningDialog;
    TransferStatus status;
    status.status_ = TransferStatus::T_ERROR_FILENAME;
    status.dotNames_ << ".";
    status.fileNamesEndingWithDot_ << "draft." << "notes.";
    status.folderNamesEndingWithSpace_ << "scans ";
    warning->setDriveName(QStringLiteral("ARCHIVE-2025 (E:)"));
    warning->setupWarningDialog(sampleTransfer(), status);
    warning->setupWarningInformation(sampleTransfer(), status, false);
    dialog.reset(warning);
  } else {
    auto* spanning = new JOVCartridgeSpanningDialog;
    spanning->setJobGroupID(12);
    spanning->setDriveRoot(u"E:/");
    spanning->setMessage(4);
    dialog.reset(spanning);
  }
  dialog->move(20, 20);
  dialog->show();
  const QString ready = QString::fromLocal8Bit(argv[2]);
  QTimer::singleShot(500, [ready] { QFile(ready).open(QIODevice::WriteOnly); });
  return app.exec();
}
