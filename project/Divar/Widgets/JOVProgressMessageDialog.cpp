#include "JOVProgressMessageDialog.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "JobGroup.h"
#include "JobListThreadManager.h"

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

void JOVProgressMessageDialog::setMessageText(const QString& text) { message_->setText(text); }

void JOVProgressMessageDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (started_) return;
  started_ = true;
  emit start();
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
