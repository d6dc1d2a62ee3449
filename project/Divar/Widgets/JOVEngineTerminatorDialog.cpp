#include "JOVEngineTerminatorDialog.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>

#include "DivarLog.h"
#include "JOVDriveObjectProxy.h"
#include "JOVExplorerEnginePort.h"
#include "JOVWidgetUtil.h"

namespace {
constexpr const char16_t* kSource = u"JOVEngineTerminatorDialog";
}

JOVExplorerEnginePort& engineCalls() {
  static JOVExplorerEnginePort calls;
  return calls;
}

JOVExplorerEngineSignals* JOVExplorerEngineSignals::instance() {
  static auto* engineSignals = new JOVExplorerEngineSignals;
  return engineSignals;
}

JOVEngineTerminatorDialog::JOVEngineTerminatorDialog(bool terminate, QWidget* parent)
    : QDialog(parent, JOVUtil::kTitleBarOnly), terminateEngine(terminate) {
  setObjectName(QStringLiteral("JOVEngineTerminatorDialog"));
  resize(400, 80);
  setWindowTitle(QStringLiteral("Dialog"));
  auto* layout = new QGridLayout(this);
  label = new QLabel(QStringLiteral("TextLabel"), this);
  label->setObjectName(QStringLiteral("label"));
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  progressBar = new QProgressBar(this);
  progressBar->setObjectName(QStringLiteral("progressBar"));
  progressBar->setTextVisible(false);
  progressBar->setRange(0, 0);
  progressBar->setValue(0);
  layout->addWidget(label, 0, 0);
  layout->addWidget(progressBar, 1, 0);
  JOVUtil::setMaximumSizeToScreen(this);
}

JOVEngineTerminatorDialog::~JOVEngineTerminatorDialog() = default;

void JOVEngineTerminatorDialog::setMessage(const QString& text) {
  message = text;
  label->setText(message);
}

void JOVEngineTerminatorDialog::installAsEjectWait() {
  JOVDriveObjectProxy::setModalWait([](JOVDriveObjectProxy& drive) {
    JOVEngineTerminatorDialog wait(false);
    wait.setObjectName(QStringLiteral("ejectWaitDialog"));
    wait.setMessage(tr("Please Wait ..."));
    wait.setWindowTitle(tr("Velarion Divar"));
    wait.emitStartOnShow = true;
    connect(&wait, qOverload<>(&JOVEngineTerminatorDialog::start), &drive, &JOVDriveObjectProxy::startEject);
    connect(&drive, &JOVDriveObjectProxy::finishEject, &wait, &QDialog::reject, Qt::QueuedConnection);
    DIVAR_LOG(DivarLog::kInfo, kSource, u"JOVEngineTerminatorDialog::installAsEjectWait", u"eject wait start");
    wait.exec();
    DIVAR_LOG(DivarLog::kInfo, kSource, u"JOVEngineTerminatorDialog::installAsEjectWait", u"eject wait end");
  });
}

void JOVEngineTerminatorDialog::on_addMessage(QString msg) { label->setText(message + msg); }

void JOVEngineTerminatorDialog::closeDialog() {
  closedByProgram = true;
  close();
}

void JOVEngineTerminatorDialog::closeEvent(QCloseEvent* event) {
  if (closedByProgram) {
    QDialog::closeEvent(event);
  } else {
    event->ignore();
  }
}

void JOVEngineTerminatorDialog::keyPressEvent(QKeyEvent* event) {
  // Escape would reject the dialog before its operation has ended, and callers read the operation's
  // results once the dialog is gone: only the operation's end closes it.
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void JOVEngineTerminatorDialog::showEvent(QShowEvent* event) {
  if (emitStartOnShow) {
    if (startParameter) {
      emit start(startParameter);
    } else {
      emit start();
    }
  }
  if (terminateEngine) {
    DIVAR_LOG(DivarLog::kInfo, kSource, u"JOVEngineTerminatorDialog::showEvent", u"Engine Terminating...");
    thread = boost::make_shared<boost::thread>([] {
      if (engineCalls().threadEnd) engineCalls().threadEnd();
      emit JOVExplorerEngineSignals::instance()->terminateDone();
    });
  }
  QDialog::showEvent(event);
}
