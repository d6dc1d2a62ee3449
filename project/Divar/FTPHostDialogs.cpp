#include "FTPHostDialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QIntValidator>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QVBoxLayout>

#include "PasswordLineEdit.h"

namespace {

const QString kRegistrationTitle = QStringLiteral("Host Registration");

// Printable ASCII from blank to tilde, without "/".
const QRegularExpression& hostTextPattern() {
  static const QRegularExpression pattern = [] {
    QString set;
    for (char16_t c = 0x20; c <= 0x7E; ++c) {
      if (c != u'/') set += QChar(c);
    }
    return QRegularExpression(QStringLiteral("[") + QRegularExpression::escape(set) + QStringLiteral("]+"));
  }();
  return pattern;
}

// A title bar without close button or system menu, and no larger than the screen.
void prepareWindow(QDialog* dialog) {
  dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) dialog->setMaximumSize(screen->geometry().size());
}

QLabel* label(const char* name, const QString& text, QWidget* parent) {
  auto* widget = new QLabel(text, parent);
  widget->setObjectName(name);
  return widget;
}

// 0 to 65535; a number beyond the top cannot even be typed (QIntValidator lets it stand as unfinished).
class PortValidator : public QIntValidator {
 public:
  explicit PortValidator(QObject* parent) : QIntValidator(0, 65535, parent) {}
  State validate(QString& text, int& position) const override {
    const State state = QIntValidator::validate(text, position);
    if (state == Intermediate && !text.isEmpty() && text.toLongLong() > top()) return Invalid;
    return state;
  }
};

template <typename Widget>
Widget* named(Widget* widget, const char* name) {
  widget->setObjectName(name);
  return widget;
}

}  // namespace

// ---- FTPHostInfoSetupDialog -------------------------------------------------------------------------

FTPHostInfoSetupDialog::FTPHostInfoSetupDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(tr("Host settings"));
  resize(460, 220);
  auto* grid = named(new QGridLayout(this), "gridLayout");
  grid->addWidget(label("label_HostSetting", QString(), this), 0, 0, 1, 2);
  registrationName = named(new QLineEdit(this), "lineEdit_RegistrationName");
  hostName = named(new QLineEdit(this), "lineEdit_HostName");
  userName = named(new QLineEdit(this), "lineEdit_UserName");
  password = named(new PasswordLineEdit(this), "lineEdit_Password");
  password->setEchoMode(QLineEdit::Password);
  portNumber = named(new QLineEdit(this), "lineEdit_PortNumber");
  const std::pair<const char*, QString> labels[] = {{"label_RegistrationName", tr("Registration Name:")},
                                                    {"label_HostName", tr("Host Name(IP Address):")},
                                                    {"label_UserName", tr("User Name:")},
                                                    {"label_Password", tr("Password:")},
                                                    {"label_PortNumber", tr("Port Number:")}};
  QLineEdit* const fields[] = {registrationName, hostName, userName, password, portNumber};
  for (int row = 0; row < 5; ++row) {
    grid->addWidget(label(labels[row].first, labels[row].second, this), row + 1, 0);
    grid->addWidget(fields[row], row + 1, 1);
  }
  pasvMode = named(new QCheckBox(tr("PASV Mode"), this), "checkBox_PASVMode");
  grid->addWidget(pasvMode, 6, 0);
  auto* line = named(new QFrame(this), "line");
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  grid->addWidget(line, 7, 0, 1, 2);
  buttonBox = named(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this),
                    "buttonBox");
  grid->addWidget(buttonBox, 8, 0, 1, 2);
  QMetaObject::connectSlotsByName(this);

  prepareWindow(this);
  buttonBox->button(QDialogButtonBox::Ok)->setText(tr("Register"));
  buttonBox->button(QDialogButtonBox::Ok)->setDefault(true);
  for (QLineEdit* field : {registrationName, hostName, userName, static_cast<QLineEdit*>(password)}) {
    field->setValidator(new QRegularExpressionValidator(hostTextPattern(), field));
  }
  portNumber->setValidator(new PortValidator(portNumber));
  portNumber->setText(QStringLiteral("21"));
  pasvMode->setChecked(true);
  updateRegister();
}

void FTPHostInfoSetupDialog::setHostInfo(const FtpHostInfo& info) {
  hostInfo = info;
  registrationName->setText(info.registrationName);
  hostName->setText(info.hostName);
  userName->setText(info.userName);
  password->setText(QString::fromLatin1(kPasswordPlaceholder));
  portNumber->setText(QString::number(info.portNumber));
  pasvMode->setChecked(info.pasvMode != 0);
}

FtpHostInfo FTPHostInfoSetupDialog::getHostInfo() {
  takeFields();
  return hostInfo;
}

void FTPHostInfoSetupDialog::takeFields() {
  hostInfo.registrationName = registrationName->text();
  hostInfo.hostName = hostName->text();
  hostInfo.userName = userName->text();
  if (password->isEdited()) hostInfo.password = password->text();
  hostInfo.portNumber = static_cast<uint16_t>(portNumber->text().toInt());
  hostInfo.pasvMode = pasvMode->isChecked() ? 1 : 0;
}

void FTPHostInfoSetupDialog::updateRegister() {
  buttonBox->button(QDialogButtonBox::Ok)
      ->setEnabled(!registrationName->text().isEmpty() && !hostName->text().isEmpty() &&
                   !portNumber->text().isEmpty());
}

void FTPHostInfoSetupDialog::on_buttonBox_accepted() {
  takeFields();
  done(1);
}

void FTPHostInfoSetupDialog::on_buttonBox_rejected() { done(0); }
void FTPHostInfoSetupDialog::on_lineEdit_RegistrationName_textChanged(const QString&) { updateRegister(); }
void FTPHostInfoSetupDialog::on_lineEdit_HostName_textChanged(const QString&) { updateRegister(); }
void FTPHostInfoSetupDialog::on_lineEdit_PortNumber_textChanged(const QString&) { updateRegister(); }

// ---- FTPHostRegistrationDialog ----------------------------------------------------------------------

FTPHostRegistrationDialog::FTPHostRegistrationDialog(const QList<FtpHostInfo>& hosts, QWidget* parent)
    : QDialog(parent), hostList(hosts) {
  setWindowTitle(tr("Host Registration"));
  resize(360, 284);
  auto* grid = named(new QGridLayout(this), "gridLayout");
  grid->addWidget(label("label_HostList", QString(), this), 0, 0);
  grid->addWidget(label("label_registrationName", tr("Registration Name"), this), 1, 0);
  listWidget = named(new QListWidget(this), "listWidget_RegistrationName");
  listWidget->setAlternatingRowColors(true);
  QPalette palette = listWidget->palette();
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::AlternateBase, QColor(240, 240, 240));
  }
  listWidget->setPalette(palette);
  grid->addWidget(listWidget, 2, 0);
  auto* buttons = named(new QVBoxLayout(), "verticalLayout");
  newHost = named(new QPushButton(tr("New Host"), this), "pushButton_NewHost");
  edit = named(new QPushButton(tr("Edit"), this), "pushButton_Edit");
  remove = named(new QPushButton(tr("Delete"), this), "pushButton_Delete");
  auto* close = named(new QPushButton(tr("Close"), this), "pushButton_Close");
  buttons->addWidget(newHost);
  buttons->addWidget(edit);
  buttons->addWidget(remove);
  buttons->addSpacerItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
  buttons->addWidget(close);
  grid->addLayout(buttons, 2, 1);
  QMetaObject::connectSlotsByName(this);

  prepareWindow(this);
  close->setDefault(true);
  for (const FtpHostInfo& host : hostList) listWidget->addItem(host.registrationName);
  edit->setEnabled(false);
  remove->setEnabled(false);
  newHost->setEnabled(hostList.size() < kMaxHosts);
}

bool FTPHostRegistrationDialog::refuseSameHost(const QString& host, int skipRow) {
  for (int row = 0; row < hostList.size(); ++row) {
    if (row == skipRow || hostList[row].hostName != host) continue;
    QMessageBox box(QMessageBox::Warning, kRegistrationTitle,
                    tr("The same host exists.\nPlease confirm the connection settings."), QMessageBox::Close);
    box.setObjectName("sameHostMessage");
    box.exec();
    return true;
  }
  return false;
}

void FTPHostRegistrationDialog::on_pushButton_NewHost_clicked() {
  FTPHostInfoSetupDialog dialog;
  if (dialog.exec() != 1) return;
  const FtpHostInfo info = dialog.getHostInfo();
  if (refuseSameHost(info.hostName, -1)) return;
  hostList.append(info);
  listWidget->addItem(info.registrationName);
  if (hostList.size() >= kMaxHosts) newHost->setEnabled(false);
}

void FTPHostRegistrationDialog::on_pushButton_Edit_clicked() {
  const int row = listWidget->currentRow();
  if (row < 0 || row >= hostList.size()) return;
  FTPHostInfoSetupDialog dialog;
  dialog.setHostInfo(hostList[row]);
  if (dialog.exec() != 1) return;
  const FtpHostInfo info = dialog.getHostInfo();
  if (refuseSameHost(info.hostName, row)) return;
  hostList[row] = info;
  listWidget->item(row)->setText(info.registrationName);
}

void FTPHostRegistrationDialog::on_pushButton_Close_clicked() { done(1); }

void FTPHostRegistrationDialog::on_pushButton_Delete_clicked() {
  const int row = listWidget->currentRow();
  if (row < 0 || row >= hostList.size()) return;
  QMessageBox box(QMessageBox::Warning, kRegistrationTitle, tr("Are you sure you want to delete the selected item?"),
                  QMessageBox::Yes | QMessageBox::No);
  box.setObjectName("deleteQuestion");
  box.setDefaultButton(QMessageBox::No);
  box.exec();
  if (box.clickedButton() == box.button(QMessageBox::No)) return;
  hostList.removeAt(row);
  delete listWidget->takeItem(row);
  edit->setEnabled(false);
  remove->setEnabled(false);
  newHost->setEnabled(true);
  listWidget->clearSelection();
}

void FTPHostRegistrationDialog::on_listWidget_RegistrationName_itemClicked(QListWidgetItem*) {
  edit->setEnabled(true);
  remove->setEnabled(true);
}
