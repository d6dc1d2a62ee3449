#include "ConfirmDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include "JOVExplorerEnginePort.h"
#include "JOVWidgetUtil.h"

namespace {

template <typename Widget>
Widget* place(QWidget* parent, const char* name, const QRect& geometry) {
  auto* widget = new Widget(parent);
  widget->setObjectName(QString::fromLatin1(name));
  widget->setGeometry(geometry);
  return widget;
}

// Yes and No, No the default with the focus.
QDialogButtonBox* yesNoBox(QDialog* dialog, const QRect& geometry) {
  auto* box = place<QDialogButtonBox>(dialog, "buttonBox", geometry);
  box->setOrientation(Qt::Horizontal);
  box->setStandardButtons(QDialogButtonBox::Yes | QDialogButtonBox::No);
  QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  QPushButton* no = box->button(QDialogButtonBox::No);
  no->setDefault(true);
  no->setFocus();
  return box;
}

QLabel* warningIcon(QWidget* parent, const char* name, const QRect& geometry) {
  initDivarWidgetResources();
  auto* icon = place<QLabel>(parent, name, geometry);
  icon->setPixmap(QPixmap(QStringLiteral(":/Resources/warnning.png")));
  icon->setScaledContents(true);
  return icon;
}

}  // namespace

FormatConfirmDialogREMedia::FormatConfirmDialogREMedia(QWidget* parent) : QDialog(parent, JOVUtil::kTitleBarOnly) {
  setObjectName(QStringLiteral("FormatConfirmDialogREMedia"));
  resize(440, 170);
  setWindowTitle(tr("Format"));
  label = warningIcon(this, "label", {20, 20, 41, 41});
  label_2 = place<QLabel>(this, "label_2", {70, 20, 331, 41});
  label_2->setText(tr("Are you sure you want to format the media?\nIf you format it, all files saved on it are deleted."));
  checkBox = place<QCheckBox>(this, "checkBox", {70, 70, 211, 20});
  checkBox->setText(tr("Restore the capacity of the media."));
  label_3 = place<QLabel>(this, "label_3", {70, 100, 111, 20});
  label_3->setText(tr("Volume Type"));
  label_3->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  comboBox = place<QComboBox>(this, "comboBox", {180, 100, 241, 22});
  comboBox->addItems({QStringLiteral("PARITY ON (Max: 60000 files)"), QStringLiteral("PARITY OFF (Max: 240000 files)")});
  comboBox->setEnabled(false);
  const uint32_t volumeType = engineCalls().defaultVolumeType ? engineCalls().defaultVolumeType() : 0;
  comboBox->setCurrentIndex(volumeType != 0 ? 1 : 0);
  buttonBox = yesNoBox(this, {20, 130, 401, 32});
  connect(checkBox, &QCheckBox::toggled, this, &FormatConfirmDialogREMedia::on_checkBox_toggled);
  JOVUtil::setMaximumSizeToScreen(this);
}

void FormatConfirmDialogREMedia::on_checkBox_toggled(bool checked) { comboBox->setEnabled(checked); }
int FormatConfirmDialogREMedia::getVolumeType() const { return comboBox->currentIndex(); }
bool FormatConfirmDialogREMedia::isRestoreCapacity() const { return checkBox->isChecked(); }

void FormatConfirmDialogREMedia::forceRestoreCapacity() {
  checkBox->setChecked(true);
  checkBox->setEnabled(false);
}

ForceDeleteConfirmDialog::ForceDeleteConfirmDialog(QWidget* parent) : QDialog(parent, JOVUtil::kTitleBarOnly) {
  setObjectName(QStringLiteral("ForceDeleteConfirmDialog"));
  resize(750, 161);
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
  setWindowTitle(tr("Delete"));
  label_mainMessage = place<QLabel>(this, "label_mainMessage", {47, 9, 691, 31});
  label_mainMessage->setText(tr("Unable to delete the following because read-only attribute is set."));
  label_fullPath = place<QLabel>(this, "label_fullPath", {47, 43, 541, 20});
  label_fullPath->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  label_fullPath->setText(QStringLiteral("F:/ull/Path/To/Error/Target/"));
  label_confirmMessage = place<QLabel>(this, "label_confirmMessage", {47, 69, 691, 21});
  label_confirmMessage->setText(tr("Are you sure you want to delete it after releasing read-only attribute?"));
  checkBox_sameAll = place<QCheckBox>(this, "checkBox_sameAll", {47, 101, 461, 16});
  checkBox_sameAll->setText(tr("Apply to other files and folders."));
  label_icon = warningIcon(this, "label_icon", {9, 9, 32, 32});
  buttonBox = yesNoBox(this, {240, 123, 501, 31});
  JOVUtil::setMaximumSizeToScreen(this);
}

void ForceDeleteConfirmDialog::setFullPath(const QString& path) {
  label_fullPath->setText(label_fullPath->fontMetrics().elidedText(path, Qt::ElideMiddle, label_fullPath->width()));
  label_fullPath->setToolTip(path);
}

bool ForceDeleteConfirmDialog::isSameAll() const { return checkBox_sameAll->isChecked(); }
