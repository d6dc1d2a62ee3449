#include "JOVMessageBox.h"

#include <QGuiApplication>
#include <QScreen>

#include "DivarLog.h"
#include "JOVWidgetUtil.h"

void initDivarWidgetResources() { Q_INIT_RESOURCE(divar_widgets); }

namespace JOVUtil {

void setMaximumSizeToScreen(QWidget* widget) {
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    widget->setMaximumSize(screen->size() - QSize(1, 1));
  }
}

}  // namespace JOVUtil

JOVMessageBox::JOVMessageBox() : QMessageBox(nullptr) {
  setWindowTitle(tr("Velarion Divar"));
  setWindowFlags(JOVUtil::kTitleBarOnly);
}

int JOVMessageBox::run() {
  if (qEnvironmentVariableIsEmpty("JOV_FILER_UNATTENDED")) return exec();
  DIVAR_LOG(DivarLog::kInfo, u"JOVMessageBox", u"JOVMessageBox::run", u"unattended message: %ls",
            text().toStdU16String().c_str());
  QAbstractButton* answer = defaultButton() ? defaultButton() : escapeButton();
  if (!answer && !buttons().isEmpty()) answer = buttons().first();
  return answer ? standardButton(answer) : QMessageBox::NoButton;
}

void JOVMessageBox::warn(const QString& title, const QString& text) {
  JOVMessageBox box;
  box.setWindowTitle(title);
  box.setText(text);
  box.setIcon(QMessageBox::Warning);
  box.setStandardButtons(QMessageBox::Close);
  box.run();
}
