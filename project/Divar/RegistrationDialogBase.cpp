#include "RegistrationDialogBase.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "DivarLog.h"
#include "JOVFilerShell.h"
#include "JOVTabPane.h"
#include "SizeText.h"

namespace {

QString sizeText(uint64_t bytes) { return makeSizeText(bytes, false); }

void setElided(QLabel* label, const QString& text) {
  label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, label->width()));
  label->setToolTip(text);
}

}  // namespace

std::array<int, 3> RegistrationDialogBase::spaceShares(const TransferInfo& info) {
  const uint64_t hundredth = info.destDriveCapacityBytes_ / 100;
  if (hundredth == 0) {
    DIVAR_LOG(DivarLog::kInfo, u"RegistrationDialogBase", u"RegistrationDialogBase::spaceShares",
              u"transferInfo.destDriveCapacityBytes_ is *ZERO*");
    return {100, 0, 0};
  }
  const uint64_t used = info.destDriveCapacityBytes_ - std::min(info.destDriveRemainingBytes_, info.destDriveCapacityBytes_);
  int left = 100;
  std::array<int, 3> shares{};
  const uint64_t parts[] = {used, info.waitingBytes_, info.totalBytesOnDest_};
  for (size_t i = 0; i < shares.size(); ++i) {
    shares[i] = int(std::min<uint64_t>(parts[i] / hundredth, uint64_t(left)));
    left -= shares[i];
  }
  return shares;
}

std::optional<QString> RegistrationDialogBase::appendedFolder(const QString& destination, const QString& text) {
  if (!text.startsWith(destination)) return std::nullopt;
  QString rest = text.mid(destination.size());
  if (rest.isEmpty()) return QString();
  const auto separator = [](QChar c) { return c == u'/' || c == u'\\'; };
  const bool endsWithSeparator = !destination.isEmpty() && separator(destination.back());
  if (endsWithSeparator == separator(rest.front())) return std::nullopt;
  return endsWithSeparator ? rest : rest.mid(1);
}

RegistrationDialogBase::RegistrationDialogBase(const QString& objectName, QSize size, const Layout& layout,
                                               QWidget* parent)
    : QDialog(parent) {
  setObjectName(objectName);
  setFixedSize(size);
  setWindowModality(Qt::ApplicationModal);
  setModal(true);
  setWindowTitle(tr("Job Group Registration"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);

  spanningBox = new QCheckBox(this);
  spanningBox->setObjectName(QStringLiteral("checkBox_cartridgeSpanning"));
  spanningBox->setGeometry(layout.spanningBox);
  spanningLabels = {addLabel("label_cartridgeSpanning_1", tr("When the availability is insufficient,"), layout.spanning1),
                    addLabel("label_cartridgeSpanning_2", tr("transfer files to another empty cartridge."), layout.spanning2),
                    addLabel("label_cartridgeSpanning_3", tr("Job group registration for this drive is restricted."),
                             layout.spanning3)};
  QPalette grey = spanningLabels[2]->palette();
  grey.setColor(QPalette::Active, QPalette::WindowText, QColor(90, 90, 90));
  grey.setColor(QPalette::Inactive, QPalette::WindowText, QColor(90, 90, 90));
  grey.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 120));
  spanningLabels[2]->setPalette(grey);
  addLabel("label_3", tr("Source "), layout.sourceCaption);
  sourceLabel = addLabel("label_sourcepath", QStringLiteral("/xxx/xxx/"), layout.source);
  etcLabel = addLabel("label_etc", tr("etc."), layout.etc);
  etcLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  addLabel("label_4", tr("Destination"), layout.destinationCaption);
  destinationField = new QLineEdit(this);
  destinationField->setObjectName(QStringLiteral("lineEdit_destpath"));
  destinationField->setGeometry(layout.destination);
  connect(destinationField, &QLineEdit::textEdited, this, &RegistrationDialogBase::on_lineEdit_destpath_textEdited);
  picture = addLabel("label_drive", {}, layout.picture);
  picture->setPixmap(QPixmap(QStringLiteral(":/Resources/VMT-K12U_disc.png")));
  picture->setScaledContents(true);
  volumeLabel = addLabel("label_volumeLabel", QStringLiteral("VolumeLabel"), layout.volumeLabel);
  const char* keys[] = {":/Resources/3progress_1.png", ":/Resources/3progress_2.png", ":/Resources/3progress_3.png"};
  const QString captions[] = {tr("Used space"), tr("Reserved space"), tr("New reserved space")};
  const char* valueNames[] = {"label_useArea", "label_registrationArea", "label_newRegistrationArea"};
  std::array<QLabel*, 3> values{};
  for (size_t i = 0; i < 3; ++i) {
    QLabel* key = addLabel("", {}, layout.keys[i]);
    key->setPixmap(QPixmap(QString::fromLatin1(keys[i])));
    key->setScaledContents(true);
    addLabel("", captions[i], layout.keyCaptions[i]);
    values[i] = addLabel(valueNames[i], QStringLiteral("00000.00GB"), layout.values[i]);
  }
  usedLabel = values[0];
  reservedLabel = values[1];
  newLabel = values[2];
  addLabel("label_11", tr("Job count"), layout.jobsCaption);
  jobsLabel = addLabel("label_numJobs", QStringLiteral("100"), layout.jobs);
  addLabel("label_8", tr("Free space"), layout.freeCaption);
  freeLabel = addLabel("label_spaceFree", QStringLiteral("00000.00GB"), layout.free);
  addLabel("label_9", tr("Total size"), layout.totalCaption);
  totalLabel = addLabel("label_spaceTotalSize", QStringLiteral("00000.00GB"), layout.total);
  bar = new JOVThreeValueProgressWidget(this);
  bar->setObjectName(QStringLiteral("threeValueBar"));
  bar->setGeometry(layout.bar);

  buttonBox = new QDialogButtonBox(QDialogButtonBox::Yes | QDialogButtonBox::No, Qt::Horizontal, this);
  buttonBox->setObjectName(QStringLiteral("buttonBox"));
  buttonBox->setGeometry(layout.buttons);
  connect(buttonBox, &QDialogButtonBox::clicked, this, &RegistrationDialogBase::on_buttonBox_clicked);
  QPushButton* no = buttonBox->button(QDialogButtonBox::No);
  no->setDefault(true);
  no->setFocus();
}

QLabel* RegistrationDialogBase::addLabel(const char* name, const QString& text, const QRect& geometry) {
  auto* label = new QLabel(text, this);
  if (*name) label->setObjectName(QString::fromLatin1(name));
  label->setGeometry(geometry);
  return label;
}

void RegistrationDialogBase::setSpanningChecked(bool checked) { spanningBox->setChecked(checked); }

void RegistrationDialogBase::fillTransfer(const TransferInfo& info) {
  newFolderPath.clear();
  setElided(volumeLabel, driveName);
  const uint64_t capacity = info.destDriveCapacityBytes_;
  const uint64_t free = std::min(info.destDriveRemainingBytes_, capacity);
  usedLabel->setText(sizeText(capacity - free));
  QString source = QString::fromStdU16String(info.srcBasePath_);
  if (source.startsWith(u"ftp://")) source.replace(u'\\', u'/');
  setElided(sourceLabel, source);
  etcLabel->setText(info.bMultipleItems_ ? tr("etc.") : QString());
  destinationText = QString::fromStdU16String(info.getDestinationPath());
  destinationField->setText(destinationText);
  reservedLabel->setText(sizeText(info.waitingBytes_));
  newLabel->setText(sizeText(info.totalBytesOnDest_));
  jobsLabel->setText(QString::number(info.getItemCount()));
  totalLabel->setText(sizeText(capacity));
  const uint64_t taken = info.waitingBytes_ + info.totalBytesOnDest_;
  freeLabel->setText(sizeText(info.destDriveRemainingBytes_ > taken ? info.destDriveRemainingBytes_ - taken : 0));
  const std::array<int, 3> shares = spaceShares(info);
  bar->setFirstValue(shares[0]);
  bar->setSecondValue(shares[1]);
  bar->setThirdValue(shares[2]);
  std::shared_ptr<JOVDriveObjectProxy> drive;
  const bool onCartridge = isJOVDrivePath(QString(destinationText).replace(u'\\', u'/'), drive);
  picture->setVisible(onCartridge);
  spanningBox->setVisible(onCartridge);
  for (QLabel* label : spanningLabels) label->setVisible(onCartridge);
  transferInfo = info;
}

void RegistrationDialogBase::on_lineEdit_destpath_textEdited(const QString& text) {
  const std::optional<QString> folder = appendedFolder(destinationText, text);
  if (!folder) destinationField->setText(destinationText);
  newFolderPath = folder.value_or(QString()).toStdU16String();
}

void RegistrationDialogBase::on_buttonBox_clicked(QAbstractButton* button) {
  const QDialogButtonBox::ButtonRole role = buttonBox->buttonRole(button);
  if (role != QDialogButtonBox::YesRole && role != QDialogButtonBox::NoRole) return;
  onAnswer(role == QDialogButtonBox::YesRole);
  if (role == QDialogButtonBox::YesRole) {
    answerYes();
  } else {
    reject();
  }
}

void RegistrationDialogBase::answerYes() {
  // The spanning request counts only where it was offered (a cartridge destination).
  transferInfo.bCheckedCartridgeSpanning_ = !spanningBox->isHidden() && spanningBox->isChecked();
  if (check.executeDestCheckAndJobGroupRegist(&transferInfo, newFolderPath, true)) accept();
}
