#include "JOVCartridgeSpanningDialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include "DivarLog.h"

namespace {
constexpr const char16_t* kSource = u"JOVCartridgeSpanningDialog";
}

JOVCartridgeSpanningDialog::JOVCartridgeSpanningDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("JOVCartridgeSpanningDialog"));
  setFixedSize(505, 165);
  setModal(true);
  setWindowTitle(tr("Cartridge spanning"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint);
  messages = {
      tr("Unable to transfer files to this cartridge.\nInject another cartridge."),
      tr("The cartridge once used in this job group has been injected.\nUnable to transfer files to this "
         "cartridge.\nInject another cartridge."),
      tr("The volume is corrupted.\nUnable to transfer files to this cartridge.\nInject another cartridge."),
      tr("It is write-protected.\nUnable to transfer files to this cartridge.\nInject another cartridge."),
      tr("The availability is insufficient.\nUnable to transfer files to this cartridge.Inject another cartridge."),
      tr("Unable to transfer files to this cartridge because there are files or folders.\nInject another cartridge."),
  };
  auto* icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
  icon->setGeometry(10, 50, 32, 32);
  auto* row = new QWidget(this);
  row->setGeometry(50, 10, 441, 111);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  message = new QLabel(messages[0], row);
  message->setObjectName(QStringLiteral("label_message"));
  message->setTextFormat(Qt::PlainText);
  message->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  message->setWordWrap(true);
  layout->addWidget(message);
  buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
  buttonBox->setObjectName(QStringLiteral("buttonBox"));
  buttonBox->setGeometry(270, 130, 221, 32);
  connect(buttonBox, &QDialogButtonBox::clicked, this, &JOVCartridgeSpanningDialog::on_buttonBox_clicked);
  setOkEnabled(false);
}

void JOVCartridgeSpanningDialog::setMessage(int status) {
  if (status < 0 || status >= int(messages.size())) {
    DIVAR_LOG(DivarLog::kInfo, kSource, u"JOVCartridgeSpanningDialog::setMessage",
              u"unknown CartridgeSpanningStatus. status=%d", status);
    return;
  }
  message->setText(messages[status]);
}

QString JOVCartridgeSpanningDialog::messageText() const { return message->text(); }

bool JOVCartridgeSpanningDialog::isOkEnabled() const { return buttonBox->button(QDialogButtonBox::Ok)->isEnabled(); }

void JOVCartridgeSpanningDialog::setOkEnabled(bool enabled) {
  buttonBox->button(QDialogButtonBox::Ok)->setEnabled(enabled);
}

void JOVCartridgeSpanningDialog::showEvent(QShowEvent* event) {
  setOkEnabled(false);
  QDialog::showEvent(event);
}

void JOVCartridgeSpanningDialog::closeEvent(QCloseEvent* event) {
  driveRoot.clear();
  jobGroupId = 0;
  QDialog::closeEvent(event);
}

void JOVCartridgeSpanningDialog::on_mediaInject(std::u16string root) {
  DIVAR_LOG(DivarLog::kInfo, kSource, u"JOVCartridgeSpanningDialog::on_mediaInject", u"media Inject. drive_root=%s",
            root.c_str());
  if (root == driveRoot) setOkEnabled(true);
  QApplication::processEvents();
}

void JOVCartridgeSpanningDialog::on_driveOK(std::u16string root) {
  DIVAR_LOG(DivarLog::kInfo, kSource, u"JOVCartridgeSpanningDialog::on_driveOK", u"drive_root=%s -> on_mediaInject",
            root.c_str());
  on_mediaInject(std::move(root));
}

void JOVCartridgeSpanningDialog::on_mediaEject(std::u16string root) {
  DIVAR_LOG(DivarLog::kInfo, kSource, u"JOVCartridgeSpanningDialog::on_mediaEject", u"media Eject. drive_root=%s",
            root.c_str());
  if (root == driveRoot) setOkEnabled(false);
  QApplication::processEvents();
}

void JOVCartridgeSpanningDialog::on_driveError(std::u16string root) {
  DIVAR_LOG(DivarLog::kInfo, kSource, u"JOVCartridgeSpanningDialog::on_driveError", u"drive_root=%s -> on_mediaEject",
            root.c_str());
  on_mediaEject(std::move(root));
}

void JOVCartridgeSpanningDialog::on_driveDisconnected(std::u16string root) {
  DIVAR_LOG(DivarLog::kInfo, kSource, u"JOVCartridgeSpanningDialog::on_driveDisconnected",
            u"drive_root=%s -> on_mediaEject", root.c_str());
  on_mediaEject(std::move(root));
}

void JOVCartridgeSpanningDialog::on_buttonBox_clicked(QAbstractButton* button) {
  constexpr const char16_t* kFunction = u"JOVCartridgeSpanningDialog::on_buttonBox_clicked";
  const QDialogButtonBox::ButtonRole role = buttonBox->buttonRole(button);
  DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"buttonRole=%d", int(role));
  const jg_id_type id = jobGroupId;
  if (role == QDialogButtonBox::AcceptRole) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"continueJobGroup_asCartridgeSpanning(jgid_=%d)", int(id));
    emit continueJobGroup(id);
  } else if (role == QDialogButtonBox::RejectRole) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"cancelJobGroup(jgid_=%d)", int(id));
    emit cancelJobGroup(id);
  }
  close();
}
