#include "JOVUtilityProgressDialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "JOVWidgetUtil.h"

JOVUtilityProgressDialog::JOVUtilityProgressDialog(std::shared_ptr<JOVDriveObjectProxy> proxy, QWidget* parent)
    : QDialog(parent),
      driveProxy(std::move(proxy)),
      formatTitle(tr("Format")),
      finalizeTitle(tr("Finalize")),
      formatMessage(tr("Formatting the media.\nDo not eject the cartridge; do not turn off the drive; do not "
                       "disconnect cables during formatting.")),
      formatElapseMessage(tr("Formatting the media. \nDo not eject the cartridge; Do not turn off the drive; do not "
                             "disconnect the cables during formatting.\nIt takes about %1 minutes. Please wait for "
                             "a while.")),
      finalizeMessage(tr("Finalizing the media.\nDo not eject the cartridge, do not turn off the drive, and do not "
                         "disconnect cables during finalizing.")) {
  resize(374, 116);
  auto* layout = new QVBoxLayout(this);
  label_message = new QLabel(QStringLiteral("message\n\n"), this);
  label_elapse = new QLabel(QStringLiteral("Elapsed time 00:00"), this);
  progressBar = new QProgressBar(this);
  progressBar->setValue(0);
  progressBar->setTextVisible(false);
  label_percent = new QLabel(QStringLiteral("0%"), this);
  label_percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  for (QWidget* widget : {static_cast<QWidget*>(label_message), static_cast<QWidget*>(label_elapse),
                          static_cast<QWidget*>(progressBar), static_cast<QWidget*>(label_percent)}) {
    layout->addWidget(widget);
  }
  setWindowFlags(JOVUtil::kTitleBarOnly);
  if (driveProxy) {
    JOVDriveObjectProxy* drive = driveProxy.get();
    connect(drive, &JOVDriveObjectProxy::on_formatProgress, this, &JOVUtilityProgressDialog::on_progress_operation);
    connect(drive, &JOVDriveObjectProxy::on_finalizeProgress, this, &JOVUtilityProgressDialog::on_progress_operation);
    connect(drive, &JOVDriveObjectProxy::on_formatEnd, this, &JOVUtilityProgressDialog::on_finish_operation);
    connect(drive, &JOVDriveObjectProxy::on_finalizeEnd, this, &JOVUtilityProgressDialog::on_finish_operation);
    connect(drive, &JOVDriveObjectProxy::on_formatElapsedTime, this, &JOVUtilityProgressDialog::on_elapse_operation);
  }
  JOVUtil::setMaximumSizeToScreen(this);
}

void JOVUtilityProgressDialog::on_progress_operation(JOVExplorerLib::uint8_t progress) {
  progressBar->setValue(progress);
  label_percent->setText(QStringLiteral("%1%").arg(progress));
}

void JOVUtilityProgressDialog::on_elapse_operation(JOVExplorerLib::uint32_t elapsed) {
  label_elapse->setText(tr("Elapsed time %1:%2")
                            .arg(elapsed / 60, 2, 10, QChar(u'0'))
                            .arg(elapsed % 60, 2, 10, QChar(u'0')));
}

void JOVUtilityProgressDialog::on_finish_operation(JOVExplorerLib::uint32_t) { close(); }

JOVUtilityProgressDialog_Format_noElapse::JOVUtilityProgressDialog_Format_noElapse(
    std::shared_ptr<JOVDriveObjectProxy> proxy, QWidget* parent)
    : JOVUtilityProgressDialog(std::move(proxy), parent) {
  label_elapse->hide();
  label_percent->hide();
  setWindowTitle(formatTitle);
  label_message->setText(formatMessage);
}

JOVUtilityProgressDialog_Format_withElapse::JOVUtilityProgressDialog_Format_withElapse(
    std::shared_ptr<JOVDriveObjectProxy> proxy, int minutes, QWidget* parent)
    : JOVUtilityProgressDialog(std::move(proxy), parent) {
  label_percent->hide();
  setWindowTitle(formatTitle);
  label_message->setText(formatElapseMessage.arg(minutes));
}

JOVUtilityProgressDialog_Finalize::JOVUtilityProgressDialog_Finalize(std::shared_ptr<JOVDriveObjectProxy> proxy,
                                                                     QWidget* parent)
    : JOVUtilityProgressDialog(std::move(proxy), parent) {
  label_elapse->hide();
  setWindowTitle(finalizeTitle);
  label_message->setText(finalizeMessage);
}
