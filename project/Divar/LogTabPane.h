// The main window's log tab: the dates of the Divar's log files, three type filters, the messages of
// the chosen date, one message in full, and the export of every program's logs into a cabinet.
#pragma once

#include <QDialog>
#include <QLocale>

#include <boost/shared_ptr.hpp>
#include <functional>

#include "JOVTabPane.h"
#include "LogReader.h"

class QAction;
class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QHBoxLayout;
class QLabel;
class QMenu;
class QTableView;
class QVBoxLayout;
class LogTableModel;
class LogTableProxyModel;

class LogTabPane : public JOVTabPane {
  Q_OBJECT
 public:
  // `logFolder` empty: the Divar's log folder.
  explicit LogTabPane(QWidget* parent = nullptr, const QString& logFolder = QString());
  ~LogTabPane() override;

  // The locale whose short date format the date box shows (the interface locale unless set).
  void setInterfaceLocale(const QLocale& locale) { interfaceLocale = locale; }
  // Whether a connected drive can give its drive log (asked before each export).
  std::function<bool()> driveLogAvailable;

  boost::shared_ptr<LogReader> getReader() const { return reader; }
  boost::shared_ptr<LogTableModel> getModel() const { return model; }

  QVBoxLayout* verticalLayout;
  QHBoxLayout* horizontalLayout;
  QLabel* label;
  QComboBox* comboBox;
  QCheckBox* checkBox_info;
  QCheckBox* checkBox_warning;
  QCheckBox* checkBox_error;
  PushButton_EnterTrigger* pushButton;
  QTableView* tableView;

 public slots:
  void on_tabActived() override;
  void on_tabDeactived() override;
  void on_tabUpdate() override;
  void on_pushButton_clicked();
  void on_comboBox_currentTextChanged(const QString& text);
  void on_checkBox_clicked();
  void on_tableView_doubleClicked(const QModelIndex& index);
  void on_tableView_sort(int logicalIndex, Qt::SortOrder order);
  void on_finished_logExport(LogExportResult isSuccess);
  void on_contextMenu_triggered();
  void on_tableView_customContextMenuRequested(const QPoint& pos);
  void on_onEnter_logList();

 private:
  void refreshDateList();
  void refreshTable();
  void showDetails(const QModelIndex& proxyIndex);

  QString cabFilter;
  QLocale interfaceLocale;
  boost::shared_ptr<LogReader> reader;
  boost::shared_ptr<LogTableModel> model;
  boost::shared_ptr<LogTableProxyModel> proxy;
  boost::shared_ptr<QMenu> menu;
  QAction* enterAction;
};

// Asks before an export whether to include the drive logs.
class LogExportConfirmDialog : public QDialog {
  Q_OBJECT
 public:
  explicit LogExportConfirmDialog(bool driveLogAvailable, QWidget* parent = nullptr);
  bool isIncludeDriveLog() const;

  QDialogButtonBox* buttonBox;
  QLabel* label_main;
  QCheckBox* checkBox_including;
  QLabel* label_sub;
};
