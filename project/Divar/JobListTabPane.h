// The job list tab of the main window: the job table over the job groups (or the jobs of one group),
// the registration-date, cartridge and status filters above it, a summary of the selection below it,
// the "Create Report" button and the button that suspends or resumes the job manager. It keeps the
// filters' entries in step with the job groups and tells the main window which job-group operations
// the selection allows.
#pragma once

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "JOVDriveObjectProxy.h"
#include "JOVJobTableView.h"
#include "JOVSignalDelayAdapter.h"
#include "JOVTabPane.h"
#include "JobOperationState.h"

class JOVEngineTerminatorDialog;
class QFileDialog;
class QFrame;

class JobListTabPane : public JOVTabPane {
  Q_OBJECT
 public:
  using JobOperationState = ::JobOperationState;

  explicit JobListTabPane(QWidget* parent = nullptr);
  // Waits for a running worker: it writes this tab's lists.
  ~JobListTabPane() override;

  JOVJobTableView* tableView() const { return tableView_joblist; }
  JobOperationState operationState() const { return state_; }

 signals:
  void on_updateJGTotalProgress();
  void on_changeEnableJGOperations(JobListTabPane::JobOperationState state);
  void operationsContextMenuRequested(QPoint pos);
  void finishDeleteJG();
  void finishCancelJG();
  void finishJGReport();
  void finish_isErrorJobExists();
  void emit_error_occurrd_report();

 public slots:
  void on_reportJobGroup();
  void on_cancelJobGroup();
  void on_deleteJobGroup();
  void on_reregistJobGroup();
  void on_tabActived() override;
  void on_tabDeactived() override;
  void on_tabUpdate() override;
  void on_reset_window_layout();
  void on_error_occurrd_report();
  void startDeleteJG();
  void startCancelJG();
  void startJGReport();
  void on_startFilter();
  void start_isErrorJobExists();
  void on_filterSelected(QString filter);

 private slots:
  void on_selectJGChanged();
  void on_jobTableModeChange(JOVJobTableView::JobTableMode mode);
  void on_tableView_joblist_customContextMenuRequested(QPoint pos);
  void on_jobManagerStatusChanged();
  void on_jobManagerStatusChangedToSuspended();
  void on_cartridgeSpanning_restarted();
  void delayed_signal(holder_container_ptr_type addJG, holder_container_ptr_type removeJG,
                      holder_container_ptr_type updateJG);
  void on_pushButton_JGOpration_clicked();
  void on_jovDrive_event(JOVExplorerLib::STRING driveRoot);
  void on_comboBox_status_currentIndexChanged(int index);
  void on_comboBox_drives_currentIndexChanged(int index);
  void on_comboBox_registration_currentIndexChanged(int index);
  void on_pushButton_createReport_clicked();
  void on_removeJG(JobGroupProxyPtr jg);
  void on_cancelJG(JobGroupProxyPtr jg);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void setupForm();
  // The user-visible history: level 5 for what the user did, 7 for what failed.
  static void operationLog(int level, const char16_t* text);
  int32_t managerStatus() const;
  QList<JobGroupProxyPtr> allJobGroups() const;
  // Sends the operation state the main window may offer now.
  void publishOperationState();
  void closeFilterWaitDialog();
  // The filter entries: distinct dates newest first, distinct cartridge names (split into the
  // cartridges a group spans).
  static QStringList datesOf(const QList<JobGroupProxyPtr>& groups);
  static QStringList cartridgesOf(const QList<JobGroupProxyPtr>& groups);
  // Replaces the entries after "All"; the choice stays when it is still listed, else "All" is
  // chosen through the normal filter change.
  void rebuildEntries(QComboBox* combo, const QStringList& entries);
  void rebuildCartridgeEntries();
  // Inserts the entries not listed yet right after "All".
  static void insertEntries(QComboBox* combo, const QStringList& entries);
  // Removes the entries no longer in `kept`; "All" first when the choice goes.
  static void removeEntriesNotIn(QComboBox* combo, const QStringList& kept);
  void connectCombo(QComboBox* combo, bool on);
  // Starts the worker of an operation; the previous one has ended (its finish signal closed the
  // previous wait dialog) and is joined.
  void startWorker(void (JobListTabPane::*work)());
  void joinWorkerThread();
  // The confirmation of an operation: true unless the user answers No.
  static bool confirm(const QString& text, QMessageBox::Icon icon);
  // Runs the modal "Please Wait ..." dialog: shown, it runs `start`; `finish` closes it.
  void runWaitDialog(const QString& title, void (JobListTabPane::*start)(), void (JobListTabPane::*finish)());
  void report(int kind);
  void cancelWorker();
  void deleteWorker();
  void reportWorker();
  void isErrorJobExistsWorker();
  // Takes a group off the pending list, then closes the wait dialog of the operation when none is left.
  void dropPending(const JobGroupProxyPtr& jg);
  void finishWhenNonePending();

  // The form.
  QComboBox* comboBox_registration = nullptr;
  QComboBox* comboBox_drives = nullptr;
  QComboBox* comboBox_jg_status = nullptr;
  QComboBox* comboBox_job_status = nullptr;
  QPushButton* pushButton_createReport = nullptr;
  QPushButton* pushButton_JGOpration = nullptr;
  JOVJobTableView* tableView_joblist = nullptr;
  QFrame* frame = nullptr;
  QLabel* label_jobNum = nullptr;
  QLabel* label_totalSize = nullptr;
  QLabel* label_addedInfo = nullptr;
  QAction* enterAction_ = nullptr;

  std::shared_ptr<JobManagerProxy> manager_;
  std::shared_ptr<JGListTableModel> model_;
  std::shared_ptr<JobGroupSignalDelayAdapter> groupAdapter_;
  std::shared_ptr<JobSignalDelayAdapter> jobAdapter_;
  JobOperationState state_;
  std::shared_ptr<JOVEngineTerminatorDialog> filterWaitDialog_;
  std::shared_ptr<JOVEngineTerminatorDialog> suspendWaitDialog_;
  QString textFileFilter_;
  QString csvFileFilter_;
  std::vector<QMetaObject::Connection> comboConnections_[2];

  std::thread worker_;
  // The operations' state; the pending list and the flags are written by the worker and by the job
  // manager's notifications.
  std::mutex operationMutex_;
  std::vector<JobGroupProxyPtr> operationGroups_;
  std::vector<JobGroupProxyPtr> pendingJobGroups_;
  bool cancelRunning_ = false;
  bool cancelRequestsSent_ = false;
  bool deleteRunning_ = false;
  QFileDialog* reportFileDialog_ = nullptr;
  QString reportPath_;
  bool reportAsCsv_ = false;
  QList<JobGroupProxyPtr> reportJobGroups_;
  JobGroupProxyPtr reregistJobGroup_;
  bool errorJobExists_ = false;
};
