#include "Dialog_Setting.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "JOVExplorerEngine.h"
#include "JOVHostPath.h"
#include "JOVWidgetUtil.h"

namespace {

template <typename T>
T* named(T* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

QFrame* rule(const char* name) {
  auto* frame = named(new QFrame, name);
  frame->setFrameShape(QFrame::HLine);
  frame->setFrameShadow(QFrame::Sunken);
  return frame;
}

// A row of widgets, left-aligned.
QHBoxLayout* row(std::initializer_list<QWidget*> widgets, int indent = 20) {
  auto* layout = new QHBoxLayout;
  layout->addSpacing(indent);
  for (QWidget* w : widgets) layout->addWidget(w);
  layout->addStretch(1);
  return layout;
}

bool isChecked(int state) { return state != Qt::Unchecked; }

}  // namespace

Dialog_Setting::Dialog_Setting(QWidget* parent) : QDialog(parent) {
  setObjectName("Dialog_Setting");
  setWindowTitle(tr("Settings"));
  setWindowModality(Qt::ApplicationModal);
  resize(1024, 777);
  setMinimumSize(1024, 590);
  setMaximumSize(1024, 1024);
  setFocusPolicy(Qt::NoFocus);
  setWindowFlags(JOVUtil::kTitleBarOnly);
  textFilter = tr("Text Files(*.txt)");
  csvFilter = tr("CSV Files(*.csv)");

  auto* layout = new QVBoxLayout(this);
  const auto heading = [&](QLabel*& label, const char* name, const char* text, QFrame*& line, const char* lineName) {
    label = named(new QLabel(tr(text)), name);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    line = rule(lineName);
    auto* h = new QHBoxLayout;
    h->addWidget(label);
    h->addWidget(line, 1);
    layout->addLayout(h);
  };
  const auto caption = [&](QLabel*& label, const char* name, const char* text) {
    label = named(new QLabel(tr(text)), name);
    layout->addLayout(row({label}, 10));
  };
  heading(label_operational_setting, "label_operational_setting", "Archive/Retrieve settings", line_4, "line_4");
  caption(label_4, "label_4", "When it fails to transfer files or folders");
  radioButton_whenFailed_discontinue =
      named(new QRadioButton(tr("Discontinue immediately.")), "radioButton_whenFailed_discontinue");
  radioButton_whenFailed_Skip = named(new QRadioButton(tr("Skip.")), "radioButton_whenFailed_Skip");
  layout->addLayout(row({radioButton_whenFailed_discontinue, radioButton_whenFailed_Skip}));
  caption(label_5, "label_5", "When there is a file with the same name in the transfer destination");
  radioButton_whenSameName_notOverwrite =
      named(new QRadioButton(tr("Do not overwrite files.")), "radioButton_whenSameName_notOverwrite");
  radioButton_whenSameName_Overwrite =
      named(new QRadioButton(tr("Overwrite a file under the same name.")), "radioButton_whenSameName_Overwrite");
  radioButton_whenSameName_saveAs =
      named(new QRadioButton(tr("Save a file with a different name.")), "radioButton_whenSameName_saveAs");
  layout->addLayout(row({radioButton_whenSameName_notOverwrite, radioButton_whenSameName_Overwrite,
                         radioButton_whenSameName_saveAs}));
  caption(label_6, "label_6", "When there is a folder with the same name in the transfer destination ");
  checkBox_unifiFolder = named(new QCheckBox(tr("Merge folders.")), "checkBox_unifiFolder");
  layout->addLayout(row({checkBox_unifiFolder}));
  caption(label_10, "label_10", "When comparing data strictly after archiving");
  checkBox_enableChecksumMD5 = named(new QCheckBox(tr("Enable MD5 checksum.")), "checkBox_enableChecksumMD5");
  layout->addLayout(row({checkBox_enableChecksumMD5}));
  caption(label_11, "label_11", "When comparing data strictly after retrieving");
  checkBox_enableChecksumMD5_retrieve =
      named(new QCheckBox(tr("Enable MD5 checksum.")), "checkBox_enableChecksumMD5_retrieve");
  layout->addLayout(row({checkBox_enableChecksumMD5_retrieve}));
  caption(label_12, "label_12", "When restricting a single file from being recorded spanning multiple discs");
  checkBox_restrictDiscSpanning =
      named(new QCheckBox(tr("Restrict disc spanning.")), "checkBox_restrictDiscSpanning");
  layout->addLayout(row({checkBox_restrictDiscSpanning}));
  caption(label_13, "label_13", "When the availability of the cartridge is insufficient");
  checkBox_cartridgeSpanning =
      named(new QCheckBox(tr("Transfer files to another cartridge.")), "checkBox_cartridgeSpanning");
  layout->addLayout(row({checkBox_cartridgeSpanning}));

  heading(label_7, "label_7", "Job Report", line_5, "line_5");
  checkBox_autoReport = named(new QCheckBox(tr("Generate reports automatically.")), "checkBox_autoReport");
  layout->addLayout(row({checkBox_autoReport}));
  label_8 = named(new QLabel(tr("File Type")), "label_8");
  radioButton_autoReport_Text = named(new QRadioButton(tr("Text Files")), "radioButton_autoReport_Text");
  radioButton_autoReport_CSV = named(new QRadioButton(tr("CSV Files")), "radioButton_autoReport_CSV");
  layout->addLayout(row({label_8, radioButton_autoReport_Text, radioButton_autoReport_CSV}, 40));
  label_9 = named(new QLabel(tr("Destination:")), "label_9");
  lineEdit_autoReport_destination = named(new QLineEdit, "lineEdit_autoReport_destination");
  lineEdit_autoReport_destination->setMinimumWidth(600);
  pushButton_autoReport_Reference = named(new QPushButton(tr("References")), "pushButton_autoReport_Reference");
  layout->addLayout(row({label_9, lineEdit_autoReport_destination, pushButton_autoReport_Reference}, 40));

  heading(label_2, "label_2", "Job Registration", line_6, "line_6");
  checkBox_jobReg_doNotCallConfirm =
      named(new QCheckBox(tr("Do not show a confirmation dialog when you register job groups.")),
            "checkBox_jobReg_doNotCallConfirm");
  layout->addLayout(row({checkBox_jobReg_doNotCallConfirm}));
  layout->addStretch(1);
  line = rule("line");
  layout->addWidget(line);
  pushButton_factoryDefault =
      named(new QPushButton(tr("Restore the factory default settings")), "pushButton_factoryDefault");
  buttonBox = named(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel), "buttonBox");
  buttonBox->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(pushButton_factoryDefault);
  bottom->addStretch(1);
  bottom->addWidget(buttonBox);
  layout->addLayout(bottom);

  const auto group = [this](const char* name, std::initializer_list<QAbstractButton*> buttons) {
    auto* g = new QButtonGroup(this);
    g->setObjectName(QString::fromLatin1(name));
    for (QAbstractButton* b : buttons) g->addButton(b);
    return g;
  };
  buttonGroup_whenItFails = group("buttonGroup_whenItFails", {radioButton_whenFailed_discontinue, radioButton_whenFailed_Skip});
  buttonGroup_whenFileOfSame = group("buttonGroup_whenFileOfSame",
                                     {radioButton_whenSameName_notOverwrite, radioButton_whenSameName_Overwrite,
                                      radioButton_whenSameName_saveAs});
  buttonGroup_jobReport_fileType =
      group("buttonGroup_jobReport_fileType", {radioButton_autoReport_Text, radioButton_autoReport_CSV});

  const QList<QWidget*> order = {radioButton_whenFailed_discontinue, radioButton_whenFailed_Skip,
                                 radioButton_whenSameName_notOverwrite, radioButton_whenSameName_Overwrite,
                                 radioButton_whenSameName_saveAs, checkBox_unifiFolder, checkBox_autoReport,
                                 radioButton_autoReport_Text, radioButton_autoReport_CSV,
                                 lineEdit_autoReport_destination, pushButton_autoReport_Reference,
                                 checkBox_jobReg_doNotCallConfirm, pushButton_factoryDefault, buttonBox};
  for (QWidget* w : findChildren<QWidget*>()) {
    if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w)) w->setFocusPolicy(Qt::StrongFocus);
  }
  for (qsizetype i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);

  connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
  QMetaObject::connectSlotsByName(this);
  QPushButton* cancel = buttonBox->button(QDialogButtonBox::Cancel);
  cancel->setDefault(true);
  cancel->setFocus();
}

Dialog_Setting::~Dialog_Setting() = default;

void Dialog_Setting::enableReportControls(bool enabled) {
  for (QWidget* w : std::initializer_list<QWidget*>{radioButton_autoReport_Text, radioButton_autoReport_CSV,
                                                    lineEdit_autoReport_destination, pushButton_autoReport_Reference}) {
    w->setEnabled(enabled);
  }
}

void Dialog_Setting::setData(const JOVExplorerUserSetting& s) {
  checkBox_jobReg_doNotCallConfirm->setChecked(s.CallConfirmationDialog);
  (s.WhenFailTransferFiles == 1 ? radioButton_whenFailed_Skip : radioButton_whenFailed_discontinue)->setChecked(true);
  QRadioButton* sameName = s.WhenFileSameName == 0   ? radioButton_whenSameName_notOverwrite
                           : s.WhenFileSameName == 2 ? radioButton_whenSameName_saveAs
                                                     : radioButton_whenSameName_Overwrite;
  sameName->setChecked(true);
  checkBox_unifiFolder->setChecked(s.WhenFolderSameName);
  checkBox_enableChecksumMD5->setChecked(s.EnableMD5);
  checkBox_enableChecksumMD5_retrieve->setChecked(s.EnableMD5ForRetrieving);
  checkBox_restrictDiscSpanning->setChecked(s.RestrictDiscSpanning);
  checkBox_cartridgeSpanning->setChecked(s.CartridgeSpanning);
  checkBox_autoReport->setChecked(s.AutoReport);
  // Neither button for a type this dialog does not know: the group must let both go.
  buttonGroup_jobReport_fileType->setExclusive(false);
  radioButton_autoReport_Text->setChecked(s.AutoReportFileType == 0);
  radioButton_autoReport_CSV->setChecked(s.AutoReportFileType == 1);
  buttonGroup_jobReport_fileType->setExclusive(true);
  enableReportControls(s.AutoReport);
  lineEdit_autoReport_destination->setText(s.AutoReportDestination);
  setting = s;
}

void Dialog_Setting::on_checkBox_jobReg_doNotCallConfirm_stateChanged(int state) {
  setting.CallConfirmationDialog = isChecked(state);
}
void Dialog_Setting::on_radioButton_whenFailed_discontinue_clicked(bool checked) {
  if (checked) setting.WhenFailTransferFiles = JOVExplorerUserSetting::EDiscontinue;
}
void Dialog_Setting::on_radioButton_whenFailed_Skip_clicked(bool checked) {
  if (checked) setting.WhenFailTransferFiles = JOVExplorerUserSetting::ESkip;
}
void Dialog_Setting::on_radioButton_whenSameName_Overwrite_clicked(bool checked) {
  if (checked) setting.WhenFileSameName = JOVExplorerUserSetting::EOverwrite;
}
void Dialog_Setting::on_radioButton_whenSameName_notOverwrite_clicked(bool checked) {
  if (checked) setting.WhenFileSameName = JOVExplorerUserSetting::EDoNotOverwrite;
}
void Dialog_Setting::on_radioButton_whenSameName_saveAs_clicked(bool checked) {
  if (checked) setting.WhenFileSameName = JOVExplorerUserSetting::ERename;
}
void Dialog_Setting::on_checkBox_unifiFolder_stateChanged(int state) { setting.WhenFolderSameName = isChecked(state); }

void Dialog_Setting::on_pushButton_factoryDefault_clicked() {
  // The registered FTP hosts are not a setting of this dialog: the factory defaults keep them, so
  // that OK does not delete the hosts and their passwords.
  JOVExplorerUserSetting defaults = JOVExplorerEngine::getJOVExplorerEngine()->getDefaultUserSetting();
  defaults.ftpHosts = setting.ftpHosts;
  setData(defaults);
}

void Dialog_Setting::on_buttonBox_rejected() {}

void Dialog_Setting::on_checkBox_autoReport_stateChanged(int state) {
  setting.AutoReport = isChecked(state);
  enableReportControls(setting.AutoReport);
}
void Dialog_Setting::on_radioButton_autoReport_Text_clicked(bool checked) {
  if (checked) setting.AutoReportFileType = 0;
}
void Dialog_Setting::on_radioButton_autoReport_CSV_clicked(bool checked) {
  if (checked) setting.AutoReportFileType = 1;
}
void Dialog_Setting::on_lineEdit_autoReport_destination_textChanged(const QString& text) {
  setting.AutoReportDestination = text;
}

void Dialog_Setting::on_pushButton_autoReport_Reference_clicked() {
  QFileDialog dialog(nullptr, QString(), QString(), QString());
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setDirectory(JOVUtil::toHostPath(setting.AutoReportDestination));
  dialog.setWindowFlags(JOVUtil::kTitleBarOnly);
  JOVUtil::setMaximumSizeToScreen(&dialog);
  dialog.setNameFilters(QStringList{textFilter, csvFilter});
  dialog.selectNameFilter(setting.AutoReportFileType != 0 ? csvFilter : textFilter);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  (dialog.selectedNameFilter() == textFilter ? radioButton_autoReport_Text : radioButton_autoReport_CSV)->click();
  lineEdit_autoReport_destination->setText(
      JOVUtil::fromHostPath(dialog.selectedFiles().first()).replace(u'/', u'\\'));
}

void Dialog_Setting::on_buttonBox_clicked(QAbstractButton* button) {
  if (buttonBox->buttonRole(button) == QDialogButtonBox::AcceptRole) {
    JOVExplorerEngine::getJOVExplorerEngine()->setUserSetting(setting);
  }
}

void Dialog_Setting::on_checkBox_enableChecksumMD5_stateChanged(int state) { setting.EnableMD5 = isChecked(state); }
void Dialog_Setting::on_checkBox_enableChecksumMD5_retrieve_stateChanged(int state) {
  setting.EnableMD5ForRetrieving = isChecked(state);
}
void Dialog_Setting::on_checkBox_restrictDiscSpanning_stateChanged(int state) {
  setting.RestrictDiscSpanning = isChecked(state);
}
void Dialog_Setting::on_checkBox_cartridgeSpanning_stateChanged(int state) {
  setting.CartridgeSpanning = isChecked(state);
}
