#include "JOVProgressMessageDialog.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <QCloseEvent>
#include <QProgressBar>

#include "ConfirmDialogs.h"
#include "JOVLock.h"
#include "JOVMessageBox.h"
#include "JOVWidgetUtil.h"
#include "JobGroup.h"
#include "JobListThreadManager.h"

DialogSharp::DialogSharp() : lock(std::make_unique<JOVUtil::Lock>()) {}
DialogSharp::~DialogSharp() = default;

JOVProgressMessageDialog::JOVProgressMessageDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      message_(new QLabel(this)),
      cancel_(new QPushButton(tr("Cancel"), this)) {
  setWindowTitle(tr("Velarion Divar"));
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  message_->setMinimumWidth(280);
  message_->setAlignment(Qt::AlignCenter);
  layout->addWidget(message_);
  layout->addWidget(cancel_, 0, Qt::AlignCenter);
  connect(cancel_, &QPushButton::clicked, this, [this] {
    cancel_->setEnabled(false);
    emit emit_reject();
  });
}

JOVProgressMessageDialog::~JOVProgressMessageDialog() {
  cancelWorker();
  joinWorker();
}

void JOVProgressMessageDialog::setMessageText(const QString& text) { message_->setText(text); }

void JOVProgressMessageDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (started_) return;
  started_ = true;
  if (waitingForm_) {
    emit start();
    return;
  }
  connect(this, &JOVProgressMessageDialog::emit_reject, this, &QDialog::reject, Qt::QueuedConnection);
  connect(this, &JOVProgressMessageDialog::emit_error, this, &JOVProgressMessageDialog::on_error, Qt::QueuedConnection);
  connect(this, &JOVProgressMessageDialog::emit_setFileCheckProgress, this,
          &JOVProgressMessageDialog::setFileCheckProgress, Qt::QueuedConnection);
  connect(this, &JOVProgressMessageDialog::emit_DialogSharp, this, &JOVProgressMessageDialog::on_DialogSharp,
          Qt::QueuedConnection);
  startDeletion();
}

void JOVProgressMessageDialog::on_buttonBox_rejected() {
  if (waitingForm_) {
    emit emit_reject();
  } else {
    cancelRequested_ = true;
  }
}

void JOVProgressMessageDialog::closeEvent(QCloseEvent* event) {
  on_buttonBox_rejected();
  // The worker may wait for this thread (a question, a folder release, a batch of paths): those
  // requests are answered first, so that the wait for the worker cannot block.
  cancelWorker();
  joinWorker();
  QDialog::closeEvent(event);
}

void JOVProgressMessageDialog::cancelWorker() {
  if (waitingForm_) return;
  std::lock_guard guard(requestsMutex_);
  cancelRequested_ = true;
  for (JOVUtil::Lock* lock : openRequests_) lock->unlock();
}

void JOVProgressMessageDialog::joinWorker() {
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

bool JOVProgressMessageDialog::waitFor(JOVUtil::Lock& lock) {
  {
    std::lock_guard guard(requestsMutex_);
    if (cancelRequested_) return false;
    openRequests_.insert(&lock);
  }
  lock.wait();
  std::lock_guard guard(requestsMutex_);
  openRequests_.erase(&lock);
  return !cancelRequested_;
}

void JOVProgressMessageDialog::setFileCheckProgress(size_t progress, size_t total) {
  if (!count_ || !bar_) return;
  count_->show();
  bar_->setMaximum(int(total));
  bar_->setValue(int(progress));
  // The catalogues give the count's layout under this key; untranslated it is "%1 / %2".
  QString format = tr("Delete format");
  if (format == QStringLiteral("Delete format")) format = QStringLiteral("%1 / %2");
  count_->setText(format.arg(progress).arg(total));
}

void JOVProgressMessageDialog::on_error() {
  JOVMessageBox box;
  box.setWindowTitle(tr("File Operation"));
  box.setText(tr("Unable to perform \"%1\" because an internal error occurred.").arg(tr("Delete")));
  box.setIconPixmap(QPixmap(QStringLiteral(":/Resources/warnning.png")).scaled(32, 32));
  box.setStandardButtons(QMessageBox::Close);
  box.run();
  emit emit_reject();
}

void JOVProgressMessageDialog::on_DialogSharp(DialogSharpPtr request) {
  {
    ForceDeleteConfirmDialog dialog;
    dialog.setFullPath(request->path);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    request->doDelete = accepted && !cancelRequested_;
    request->sameAll = dialog.isSameAll();
  }
  request->lock->unlock();
}

void JOVProgressMessageDialog::keyPressEvent(QKeyEvent* event) {
  // Escape cancels the operation; the dialog closes when the operation has stopped.
  if (event->key() == Qt::Key_Escape) {
    cancel_->click();
    return;
  }
  QDialog::keyPressEvent(event);
}

void runJobListWaitDialog(JobListThreadManager& loader) {
  auto dialog = std::make_shared<JOVProgressMessageDialog>();
  dialog->setLockObject(dialog);
  QObject::connect(dialog.get(), &JOVProgressMessageDialog::start, dialog.get(), [&loader] { loader.start(); });
  QObject::connect(&loader, &QThread::finished, dialog.get(), &QDialog::reject, Qt::QueuedConnection);
  QObject::connect(dialog.get(), &JOVProgressMessageDialog::emit_reject, dialog.get(), [&loader] { loader.on_cancel(); });
  dialog->setMessageText(JOVProgressMessageDialog::tr("Please Wait ..."));
  dialog->exec();
  dialog->setLockObject(nullptr);
}

void installJobListWaitDialog() { JobGroup::setWaitDialogRunner(&runJobListWaitDialog); }
