#include "JOVFileComfirmDialog.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>

#include "DivarLog.h"
#include "JOVExplorerEngine.h"
#include "JOVWidgetUtil.h"

namespace {

void logLine(const char16_t* text) {
  DIVAR_LOG(DivarLog::kInfo, u"JOVFileComfirmDialog", u"JOVFileComfirmDialog", u"%ls", text);
}

std::shared_ptr<JobManagerProxy> jobManager() { return JOVExplorerEngine::getJOVExplorerEngine()->getJobManagerProxy(); }

}  // namespace

JOVFileComfirmDialog::JOVFileComfirmDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("JOVFileComfirmDialog"));
  setFixedSize(400, 175);
  setWindowTitle(tr("Job Group Registration"));
  setWindowFlags(JOVUtil::kTitleBarOnly);
  auto* row = new QWidget(this);
  row->setObjectName(QStringLiteral("horizontalLayoutWidget"));
  row->setGeometry(10, 40, 371, 31);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* checking = new QLabel(tr("Checking files ..."), row);
  checking->setObjectName(QStringLiteral("label"));
  count = new QLabel(QStringLiteral("TextLabel"), row);
  count->setObjectName(QStringLiteral("label_2"));
  count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  layout->addWidget(checking);
  layout->addWidget(count);
  bar = new QProgressBar(this);
  bar->setObjectName(QStringLiteral("progressBar"));
  bar->setGeometry(10, 80, 371, 23);
  bar->setTextVisible(false);
  bar->setValue(24);
  auto* line = new QFrame(this);
  line->setObjectName(QStringLiteral("line"));
  line->setGeometry(0, 130, 401, 16);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, Qt::Horizontal, this);
  buttons->setObjectName(QStringLiteral("buttonBox"));
  buttons->setGeometry(40, 140, 341, 32);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &JOVFileComfirmDialog::on_buttonBox_rejected);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  reset();
}

void JOVFileComfirmDialog::reset() {
  info.reset();
  sources.reset();
  destination.clear();
  searchBase.clear();
  bar->setMaximum(0);
  bar->setValue(0);
  count->clear();
}

int JOVFileComfirmDialog::execDialog(Sources sourceList, const QString& dest, const QString& base,
                                     std::shared_ptr<TransferInfo> transfer) {
  logLine(u"");
  reset();
  sources = std::move(sourceList);
  destination = dest;
  searchBase = base;
  info = std::move(transfer);
  logLine(u"QDialog::exec()");
  return exec();
}

void JOVFileComfirmDialog::showEvent(QShowEvent* event) {
  if (!info) info = std::make_shared<TransferInfo>();
  const std::shared_ptr<JobManagerProxy> manager = jobManager();
  // Without a job manager (the engine not started) nothing is expanded; the dialog waits for Cancel.
  if (!manager || !manager->jobManager()) return QDialog::showEvent(event);
  const std::u16string to = destination.toStdU16String();
  if ((sources && !sources->empty()) || !searchBase.isEmpty()) {
    info->clear();
    if (searchBase.isEmpty()) {
      logLine(u"getTransferInfo()");
      manager->getTransferInfo(sources, to, *info);
      logLine(u"getTransferInfo() done");
    } else {
      logLine(u"getTransferInfo_search()");
      manager->getTransferInfo_search(sources, searchBase.toStdU16String(), to, *info);
      logLine(u"getTransferInfo_search() done");
    }
  } else {
    logLine(u"getTransferInfoToReRegist()");
    manager->getTransferInfoToReRegist(to, *info);
    logLine(u"getTransferInfoToReRegist() done");
  }
  QDialog::showEvent(event);
}

void JOVFileComfirmDialog::cancelExpansion() {
  const std::shared_ptr<JobManagerProxy> manager = jobManager();
  if (manager && manager->jobManager()) manager->cancelGetTransferInfo();
}

void JOVFileComfirmDialog::on_buttonBox_rejected() { cancelExpansion(); }

void JOVFileComfirmDialog::closeEvent(QCloseEvent* event) {
  cancelExpansion();
  QDialog::closeEvent(event);
}
