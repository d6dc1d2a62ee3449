// The Settings dialog of the Tools menu: the user settings of transfers, name clashes, MD5 checks,
// spanning, automatic reports and the registration confirmation, stored through the engine on OK.
#pragma once

#include <QDialog>

#include "JOVExplorerSettings.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QDialogButtonBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class Dialog_Setting : public QDialog {
  Q_OBJECT
 public:
  explicit Dialog_Setting(QWidget* parent = nullptr);
  ~Dialog_Setting() override;

  void setData(const JOVExplorerUserSetting& setting);
  // The working copy that OK stores.
  const JOVExplorerUserSetting& data() const { return setting; }

  QLabel* label_operational_setting;
  QFrame* line_4;
  QLabel* label_4;
  QRadioButton* radioButton_whenFailed_discontinue;
  QRadioButton* radioButton_whenFailed_Skip;
  QLabel* label_5;
  QRadioButton* radioButton_whenSameName_notOverwrite;
  QRadioButton* radioButton_whenSameName_Overwrite;
  QRadioButton* radioButton_whenSameName_saveAs;
  QLabel* label_6;
  QCheckBox* checkBox_unifiFolder;
  QLabel* label_10;
  QCheckBox* checkBox_enableChecksumMD5;
  QLabel* label_11;
  QCheckBox* checkBox_enableChecksumMD5_retrieve;
  QLabel* label_12;
  QCheckBox* checkBox_restrictDiscSpanning;
  QLabel* label_13;
  QCheckBox* checkBox_cartridgeSpanning;
  QLabel* label_7;
  QFrame* line_5;
  QCheckBox* checkBox_autoReport;
  QLabel* label_8;
  QRadioButton* radioButton_autoReport_Text;
  QRadioButton* radioButton_autoReport_CSV;
  QLabel* label_9;
  QLineEdit* lineEdit_autoReport_destination;
  QPushButton* pushButton_autoReport_Reference;
  QLabel* label_2;
  QFrame* line_6;
  QCheckBox* checkBox_jobReg_doNotCallConfirm;
  QFrame* line;
  QPushButton* pushButton_factoryDefault;
  QDialogButtonBox* buttonBox;
  QButtonGroup* buttonGroup_whenItFails;
  QButtonGroup* buttonGroup_whenFileOfSame;
  QButtonGroup* buttonGroup_jobReport_fileType;

 public slots:
  void on_checkBox_jobReg_doNotCallConfirm_stateChanged(int state);
  void on_radioButton_whenFailed_discontinue_clicked(bool checked);
  void on_radioButton_whenFailed_Skip_clicked(bool checked);
  void on_radioButton_whenSameName_Overwrite_clicked(bool checked);
  void on_radioButton_whenSameName_notOverwrite_clicked(bool checked);
  void on_radioButton_whenSameName_saveAs_clicked(bool checked);
  void on_checkBox_unifiFolder_stateChanged(int state);
  void on_pushButton_factoryDefault_clicked();
  void on_buttonBox_rejected();
  void on_checkBox_autoReport_stateChanged(int state);
  void on_radioButton_autoReport_Text_clicked(bool checked);
  void on_radioButton_autoReport_CSV_clicked(bool checked);
  void on_lineEdit_autoReport_destination_textChanged(const QString& text);
  void on_pushButton_autoReport_Reference_clicked();
  void on_buttonBox_clicked(QAbstractButton* button);
  void on_checkBox_enableChecksumMD5_stateChanged(int state);
  void on_checkBox_enableChecksumMD5_retrieve_stateChanged(int state);
  void on_checkBox_restrictDiscSpanning_stateChanged(int state);
  void on_checkBox_cartridgeSpanning_stateChanged(int state);

 private:
  void enableReportControls(bool enabled);

  JOVExplorerUserSetting setting;
  QString textFilter;
  QString csvFilter;
};
