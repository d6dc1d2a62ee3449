#include "JOVMessageBox.h"

#include <QGuiApplication>
#include <QScreen>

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
