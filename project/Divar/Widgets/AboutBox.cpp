#include "AboutBox.h"

#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include "JOVUtil.h"
#include "JOVWidgetUtil.h"

namespace {

QLabel* placedLabel(QWidget* parent, const char* name, const QRect& geometry, const QString& text = {}) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setGeometry(geometry);
  return label;
}

}  // namespace

AboutBox::AboutBox(QWidget* parent) : QDialog(parent, JOVUtil::kTitleBarOnly) {
  initDivarWidgetResources();
  setObjectName(QStringLiteral("AboutBox"));
  setWindowTitle(tr("About Velarion Divar"));
  setWindowModality(Qt::ApplicationModal);
  setFixedSize(720, 134);
  label_appIcon = placedLabel(this, "label_appIcon", {22, 22, 48, 48});
  label_appIcon->setPixmap(QPixmap(QStringLiteral(":/Resources/app_icon.png")));
  label_appIcon->setScaledContents(true);
  label_appIcon->setAlignment(Qt::AlignCenter);
  label_appName = placedLabel(this, "label_appName", {82, 22, 301, 16}, QStringLiteral("Velarion Divar"));
  const QString version = JOVUtil::getVersion();
  label_versionInfo = placedLabel(this, "label_versionInfo", {82, 44, 301, 16},
                                  QStringLiteral("Version %1").arg(version.isEmpty() ? QStringLiteral("4.2") : version));
  label_copyright = placedLabel(this, "label_copyright", {82, 62, 610, 16},
                                QStringLiteral("Copyright (C) Zarv Corporation. All rights reserved."));
  pushButton = new QPushButton(tr("OK"), this);
  pushButton->setObjectName(QStringLiteral("pushButton"));
  pushButton->setGeometry(610, 96, 90, 31);
  connect(pushButton, &QPushButton::clicked, this, &QDialog::close);
}
