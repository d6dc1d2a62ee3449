#include "JobListTabPane.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QSpacerItem>
#include <QSplitter>

#include <algorithm>

#include "DivarLog.h"
#include "JOVDisplayText.h"
#include "JOVEngineTerminatorDialog.h"
#include "JOVExplorerEngine.h"
#include "SizeText.h"

namespace {

constexpr const char16_t* kSource = u"JobListTabPane";

QLabel* placedLabel(QWidget* parent, const char* name, const QString& text, QRect geometry) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QLatin1String(name));
  label->setGeometry(geometry);
  return label;
}

}  // namespace

void JobListTabPane::operationLog(int level, const char16_t* text) {
  DRULLogger::writeLog(0, level, 0, nullptr, nullptr, 0, text);
}

JobListTabPane::JobListTabPane(QWidget* parent)
    : JOVTabPane(parent), manager_(JOVExplorerEngine::getJOVExplorerEngine()->getJobManagerProxy()) {
  setupForm();
  qRegisterMetaType<JobOperationState>("JobListTabPane::JobOperationState");
  qRegisterMetaType<JOVExplorerLib::STRING>("JOVExplorerLib::STRING");
  frame->resize(frame->width(), 32);

  comboBox_jg_status->addItem(tr("All"));
  for (int32_t code : {GroupCode::Waiting, GroupCode::Processing, GroupCode::Suspended, GroupCode::Finished,
                       GroupCode::PartiallyFinished, GroupCode::Failed, GroupCode::Canceled})
    comboBox_jg_status->addItem(JobGroupStatus{code}.toQString());
  comboBox_job_status->addItem(tr("All"));
  for (int32_t code = 0; code <= 5; ++code) comboBox_job_status->addItem(JobStatus{code}.toQString());
  comboBox_job_status->hide();
  for (QComboBox* status : {comboBox_jg_status, comboBox_job_status}) {
    connect(status, &QComboBox::currentIndexChanged, this, &JobListTabPane::on_startFilter);
    connect(status, &QComboBox::currentIndexChanged, this, &JobListTabPane::on_comboBox_status_currentIndexChanged);
  }

  model_ = std::make_shared<JGListTableModel>(manager_);
  for (const JobGroupProxyPtr& group : allJobGroups()) model_->addJobGroup(group);
  tableView_joblist->setJGListTableModel(model_);

  comboBox_registration->addItem(tr("All"));
  comboBox_drives->addItem(tr("All"));
  connectCombo(comboBox_registration, true);
  connectCombo(comboBox_drives, true);
  rebuildCartridgeEntries();
  rebuildEntries(comboBox_registration, datesOf(allJobGroups()));
  on_jobManagerStatusChanged();

  connect(tableView_joblist, &JOVJobTableView::on_selectJGChanged, this, &JobListTabPane::on_selectJGChanged);
  connect(tableView_joblist, &JOVJobTableView::on_jobTableModeChange, this, &JobListTabPane::on_jobTableModeChange);
  groupAdapter_ = std::make_shared<JobGroupSignalDelayAdapter>(manager_.get());
  groupAdapter_->setDelayInterval(300);
  jobAdapter_ = std::make_shared<JobSignalDelayAdapter>(manager_.get());
  jobAdapter_->setDelayInterval(200);
  connect(groupAdapter_.get(), &JobGroupSignalDelayAdapter::delayed_signal, this, &JobListTabPane::delayed_signal);
  connect(groupAdapter_.get(), &JobGroupSignalDelayAdapter::delayed_signal, tableView_joblist,
          &JOVJobTableView::delayed_signal);
  connect(jobAdapter_.get(), qOverload<holder_container_ptr_type>(&JOVSignalDelayAdapter::delayed_signal),
          tableView_joblist, &JOVJobTableView::on_jobEvent);
  if (manager_) {
    connect(manager_.get(), &JobManagerProxy::on_jobManagerStatusChanged, this,
            &JobListTabPane::on_jobManagerStatusChanged);
    connect(manager_.get(), &JobManagerProxy::on_jobManagerStatusChangedToSuspended, this,
            &JobListTabPane::on_jobManagerStatusChangedToSuspended);
    connect(manager_.get(), &JobManagerProxy::on_jobGroupUnRegistered, this, &JobListTabPane::on_removeJG);
    connect(manager_.get(), &JobManagerProxy::on_jobGroupStatusChanged, this, &JobListTabPane::on_cancelJG);
    connect(manager_.get(), &JobManagerProxy::on_beginCartridgeSpanning_restarting, this,
            &JobListTabPane::on_cartridgeSpanning_restarted);
  }
  JOVExplorerEngine* engine = JOVExplorerEngine::getJOVExplorerEngine().get();
  for (auto signal : {&JOVExplorerEngine::on_driveDisconnected, &JOVExplorerEngine::on_driveConnected,
                      &JOVExplorerEngine::on_mediaInject, &JOVExplorerEngine::on_mediaEject,
                      &JOVExplorerEngine::on_driveError, &JOVExplorerEngine::on_driveOK})
    connect(engine, signal, this, &JobListTabPane::on_jovDrive_event);
  connect(this, &JobListTabPane::emit_error_occurrd_report, this, &JobListTabPane::on_error_occurrd_report);

  textFileFilter_ = tr("Text Files(*.txt)");
  csvFileFilter_ = tr("CSV Files(*.csv)");
  pushButton_createReport->setEnabled(tableView_joblist->model() && tableView_joblist->model()->rowCount() > 0);

  enterAction_ = new QAction(this);
  enterAction_->setShortcut(QKeySequence(Qt::Key_Return));
  addAction(enterAction_);
  connect(enterAction_, &QAction::triggered, tableView_joblist, &JOVJobTableView::on_onEnter_jobGroupList);
  connect(enterAction_, &QAction::triggered, static_cast<PushButton_EnterTrigger*>(pushButton_createReport),
          &PushButton_EnterTrigger::on_triggered);
}

JobListTabPane::~JobListTabPane() {
  joinWorkerThread();
  // The form's widgets go after this part of the tab: their last signals must not reach it.
  for (QObject* child : findChildren<QObject*>()) child->disconnect(this);
}

void JobListTabPane::setupForm() {
  setObjectName(QStringLiteral("JobListTabPane"));
  setWindowTitle(QStringLiteral("Form"));
  resize(1308, 651);
  auto* outer = new QGridLayout(this);
  outer->setObjectName(QStringLiteral("gridLayout_2"));
  auto* row = new QGridLayout;
  row->setObjectName(QStringLiteral("gridLayout"));
  outer->addLayout(row, 0, 0);

  const auto label = [this](const char* name, const QString& text) {
    auto* widget = new QLabel(text, this);
    widget->setObjectName(QLatin1String(name));
    return widget;
  };
  const auto combo = [this](const char* name, int minimumWidth) {
    auto* widget = new QComboBox(this);
    widget->setObjectName(QLatin1String(name));
    widget->setFocusPolicy(Qt::StrongFocus);
    if (minimumWidth) widget->setMinimumWidth(minimumWidth);
    return widget;
  };
  comboBox_registration = combo("comboBox_registration", 0);
  comboBox_registration->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  comboBox_drives = combo("comboBox_drives", 150);
  comboBox_drives->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  comboBox_jg_status = combo("comboBox_jg_status", 120);
  comboBox_job_status = combo("comboBox_job_status", 120);
  auto* report = new PushButton_EnterTrigger(tr("Create Report"), this);
  report->setObjectName(QStringLiteral("pushButton_createReport"));
  pushButton_createReport = report;
  pushButton_JGOpration = new QPushButton(tr("Suspend Job"), this);
  pushButton_JGOpration->setObjectName(QStringLiteral("pushButton_JGOpration"));
  pushButton_JGOpration->setMinimumWidth(100);
  pushButton_JGOpration->setCheckable(false);
  row->addWidget(label("label_RegistDate", tr("Registration")), 0, 0);
  row->addWidget(comboBox_registration, 0, 1);
  row->addWidget(label("label", tr("Cartridge")), 0, 2);
  row->addWidget(comboBox_drives, 0, 3);
  row->addItem(new QSpacerItem(20, 10, QSizePolicy::Fixed, QSizePolicy::Minimum), 0, 4);
  row->addWidget(label("label_4", tr("Status")), 0, 5);
  row->addWidget(comboBox_jg_status, 0, 6);
  row->addWidget(comboBox_job_status, 0, 7);
  row->addWidget(pushButton_createReport, 0, 8);
  row->addItem(new QSpacerItem(40, 10, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 9);
  row->addWidget(pushButton_JGOpration, 0, 11);

  auto* splitter = new QSplitter(Qt::Vertical, this);
  splitter->setObjectName(QStringLiteral("splitter"));
  outer->addWidget(splitter, 1, 0);
  tableView_joblist = new JOVJobTableView(splitter);
  tableView_joblist->setObjectName(QStringLiteral("tableView_joblist"));
  tableView_joblist->setFocusPolicy(Qt::StrongFocus);
  tableView_joblist->setAcceptDrops(true);
  tableView_joblist->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tableView_joblist->setTabKeyNavigation(false);
  tableView_joblist->setProperty("showDropIndicator", false);
  tableView_joblist->setDragEnabled(true);
  tableView_joblist->setDragDropMode(QAbstractItemView::DragDrop);
  tableView_joblist->setDefaultDropAction(Qt::CopyAction);
  tableView_joblist->setDragDropOverwriteMode(false);
  tableView_joblist->setAlternatingRowColors(true);
  tableView_joblist->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tableView_joblist->setSelectionBehavior(QAbstractItemView::SelectRows);
  tableView_joblist->setShowGrid(false);
  tableView_joblist->setGridStyle(Qt::NoPen);
  tableView_joblist->setWordWrap(false);
  tableView_joblist->setContextMenuPolicy(Qt::CustomContextMenu);
  tableView_joblist->horizontalHeader()->setMinimumSectionSize(15);
  tableView_joblist->horizontalHeader()->setHighlightSections(false);
  tableView_joblist->verticalHeader()->hide();
  tableView_joblist->verticalHeader()->setDefaultSectionSize(20);
  QPalette palette = tableView_joblist->palette();
  // A selected row's text reads on its highlight: black on the blues and on the light grey.
  const struct {
    QPalette::ColorGroup group;
    QColor highlight, alternate, highlightedText;
  } colours[] = {{QPalette::Active, QColor(51, 153, 255, 150), QColor(240, 240, 240), QColor(0, 0, 0)},
                 {QPalette::Inactive, QColor(200, 200, 200), QColor(200, 200, 200), QColor(0, 0, 0)},
                 {QPalette::Disabled, QColor(51, 153, 255), QColor(51, 153, 255), QColor(0, 0, 0)}};
  for (const auto& colour : colours) {
    palette.setBrush(colour.group, QPalette::Highlight, colour.highlight);
    palette.setBrush(colour.group, QPalette::AlternateBase, colour.alternate);
    palette.setBrush(colour.group, QPalette::HighlightedText, colour.highlightedText);
  }
  tableView_joblist->setPalette(palette);

  frame = new QFrame(splitter);
  frame->setObjectName(QStringLiteral("frame"));
  frame->setFrameShape(QFrame::StyledPanel);
  frame->setStyleSheet(QStringLiteral("QFrame#frame { background-color: white; }"));
  frame->setBaseSize(frame->baseSize().width(), 120);
  placedLabel(frame, "label_3", tr("Job Count :"), {10, 10, 151, 16});
  placedLabel(frame, "label_2", tr("Total size :"), {10, 31, 171, 16});
  label_jobNum = placedLabel(frame, "label_jobNum", {}, {170, 10, 971, 20});
  label_totalSize = placedLabel(frame, "label_totalSize", {}, {170, 31, 911, 20});
  label_addedInfo = placedLabel(frame, "label_addedInfo", {}, {9, 52, 1241, 51});
  label_addedInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  splitter->addWidget(tableView_joblist);
  splitter->addWidget(frame);

  setTabOrder(comboBox_registration, comboBox_drives);
  setTabOrder(comboBox_drives, comboBox_jg_status);
  setTabOrder(comboBox_jg_status, comboBox_job_status);
  setTabOrder(comboBox_job_status, pushButton_createReport);
  setTabOrder(pushButton_createReport, pushButton_JGOpration);
  setTabOrder(pushButton_JGOpration, tableView_joblist);

  connect(pushButton_JGOpration, &QPushButton::clicked, this, &JobListTabPane::on_pushButton_JGOpration_clicked);
  connect(pushButton_createReport, &QPushButton::clicked, this, &JobListTabPane::on_pushButton_createReport_clicked);
  connect(tableView_joblist, &QWidget::customContextMenuRequested, this,
          &JobListTabPane::on_tableView_joblist_customContextMenuRequested);
}

int32_t JobListTabPane::managerStatus() const {
  return manager_ && manager_->jobManager() ? manager_->getStatus() : JobManager::NoExecutableJob;
}

QList<JobGroupProxyPtr> JobListTabPane::allJobGroups() const {
  if (manager_ && manager_->jobManager()) return manager_->getJobGroupList();
  return model_ ? model_->jobGroups() : QList<JobGroupProxyPtr>{};
}

// ---- Selection summary and operation state ----

void JobListTabPane::on_selectJGChanged() {
  state_ = {};
  uint64_t total = 0;
  uint64_t jobCount = 0;
  QString addedInfo;
  bool any = false;
  if (tableView_joblist->mode() == JOVJobTableView::JobList) {
    std::vector<JobPtr> jobs;
    tableView_joblist->getSelectedJob(jobs);
    any = !jobs.empty();
    for (auto it = jobs.rbegin(); it != jobs.rend(); ++it) {
      total += (*it)->progress().getTotalBytes();
      ++jobCount;
      const QString text = JobAddedInfo{(*it)->getAddedInformation()}.toQString();
      if (!text.isEmpty()) addedInfo = text;
    }
  } else {
    std::vector<JobGroupProxyPtr> groups;
    tableView_joblist->getSelectedJobGroup(groups);
    any = !groups.empty();
    std::vector<int32_t> statuses;
    for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
      total += (*it)->getProgress().getTotalBytes();
      jobCount += (*it)->getJobNumber();
      const QString text = JobAddedInfo{(*it)->getAddedInformation()}.toQString();
      if (!text.isEmpty()) addedInfo = text;
      statuses.push_back((*it)->getStatus());
    }
    state_ = JobOperationState::ofSelection(statuses);
  }
  label_totalSize->setText(any ? makeSizeText(total, false) : QString());
  label_jobNum->setText(any ? QString::number(jobCount) : QString());
  label_addedInfo->setText(any ? addedInfo : QString());
  publishOperationState();
}

void JobListTabPane::publishOperationState() {
  const JobOperationState offered =
      state_.offered(tableView_joblist->mode() == JOVJobTableView::JobList, managerStatus());
  const bool reportAllowed = tableView_joblist->mode() == JOVJobTableView::JGList &&
                             (managerStatus() == JobManager::NoExecutableJob ||
                              managerStatus() == JobManager::Suspended);
  emit on_changeEnableJGOperations(offered);
  pushButton_createReport->setEnabled(reportAllowed && tableView_joblist->model() &&
                                      tableView_joblist->model()->rowCount() > 0);
}

// ---- Job manager state and the suspend button ----

void JobListTabPane::on_jobManagerStatusChanged() {
  DIVAR_LOG(DivarLog::kDebug, kSource, u"JobListTabPane::on_jobManagerStatusChanged", u"");
  const int32_t status = managerStatus();
  const bool extended = status == JobManager::NoExecutableJob || status == JobManager::Suspended;
  pushButton_JGOpration->setEnabled(status == JobManager::Processing || status == JobManager::Suspended);
  if (status == JobManager::NoExecutableJob || status == JobManager::Processing)
    pushButton_JGOpration->setText(tr("Suspend Job"));
  if (status == JobManager::Suspended) pushButton_JGOpration->setText(tr("Resume Job"));
  tableView_joblist->setSelectionMode(extended ? QAbstractItemView::ExtendedSelection
                                               : QAbstractItemView::SingleSelection);
  if (!extended) tableView_joblist->clearSelection();
  if (status != JobManager::TransitionToSuspended) suspendWaitDialog_.reset();
  publishOperationState();
  emit on_updateJGTotalProgress();
}

void JobListTabPane::on_jobManagerStatusChangedToSuspended() { suspendWaitDialog_.reset(); }

void JobListTabPane::on_pushButton_JGOpration_clicked() {
  if (pushButton_JGOpration->text() == tr("Suspend Job")) {
    suspendWaitDialog_ = std::make_shared<JOVEngineTerminatorDialog>(false);
    suspendWaitDialog_->setMessage(tr("Please Wait ..."));
    suspendWaitDialog_->setWindowTitle(tr("Suspend Job"));
    suspendWaitDialog_->show();
    operationLog(5, u"Job processing was stopped.");
    if (manager_ && manager_->jobManager()) manager_->suspendAllJobGroup();
  } else {
    operationLog(5, u"Job processing was resumed.");
    if (manager_ && manager_->jobManager()) manager_->restartAllJobGroup();
  }
  pushButton_JGOpration->setEnabled(false);
}

// ---- Filters ----

void JobListTabPane::on_startFilter() {
  filterWaitDialog_ = std::make_shared<JOVEngineTerminatorDialog>(false, this);
  filterWaitDialog_->setMessage(tr("Please Wait ..."));
  filterWaitDialog_->setWindowTitle(tr("Velarion Divar"));
  filterWaitDialog_->show();
}

void JobListTabPane::closeFilterWaitDialog() {
  filterWaitDialog_.reset();
  publishOperationState();
}

void JobListTabPane::on_comboBox_drives_currentIndexChanged(int index) {
  tableView_joblist->setCartridgeFilter(index > 0 ? comboBox_drives->currentText() : QString());
  closeFilterWaitDialog();
}

void JobListTabPane::on_comboBox_registration_currentIndexChanged(int index) {
  tableView_joblist->setRegistrationFilter(index > 0 ? comboBox_registration->itemText(index) : QString());
  closeFilterWaitDialog();
}

void JobListTabPane::on_comboBox_status_currentIndexChanged(int) {
  QComboBox* visible = !comboBox_jg_status->isHidden()    ? comboBox_jg_status
                       : !comboBox_job_status->isHidden() ? comboBox_job_status
                                                          : nullptr;
  tableView_joblist->setStatusFilter(visible && visible->currentIndex() > 0 ? visible->currentText() : QString());
  closeFilterWaitDialog();
}

void JobListTabPane::on_jobTableModeChange(JOVJobTableView::JobTableMode mode) {
  const bool jobs = mode == JOVJobTableView::JobList;
  comboBox_job_status->setHidden(!jobs);
  comboBox_jg_status->setHidden(jobs);
  comboBox_drives->setEnabled(!jobs);
  comboBox_registration->setEnabled(!jobs);
  if (!jobs) {
    on_comboBox_drives_currentIndexChanged(comboBox_drives->currentIndex());
    on_comboBox_registration_currentIndexChanged(comboBox_registration->currentIndex());
  }
  on_comboBox_status_currentIndexChanged(jobs ? comboBox_job_status->currentIndex()
                                              : comboBox_jg_status->currentIndex());
  on_selectJGChanged();
}

QStringList JobListTabPane::datesOf(const QList<JobGroupProxyPtr>& groups) {
  std::vector<QDate> dates;
  for (const JobGroupProxyPtr& group : groups) dates.push_back(group->getRegistrationDateTime().date());
  std::sort(dates.begin(), dates.end(), std::greater<>());
  dates.erase(std::unique(dates.begin(), dates.end()), dates.end());
  QStringList texts;
  for (const QDate& date : dates) {
    QString text;
    dateToLocaleString(date, text);
    if (!text.isEmpty() && !texts.contains(text)) texts.append(text);
  }
  return texts;
}

QStringList JobListTabPane::cartridgesOf(const QList<JobGroupProxyPtr>& groups) {
  QStringList names;
  for (const JobGroupProxyPtr& group : groups) {
    for (const QString& name : QString::fromStdU16String(group->getCartridgeName()).split(QStringLiteral(" > "))) {
      if (!name.isEmpty() && !names.contains(name)) names.append(name);
    }
  }
  return names;
}

void JobListTabPane::connectCombo(QComboBox* combo, bool on) {
  auto& connections = comboConnections_[combo == comboBox_drives ? 0 : 1];
  for (const auto& connection : connections) disconnect(connection);
  connections.clear();
  if (!on) return;
  connections.push_back(connect(combo, &QComboBox::currentIndexChanged, this, &JobListTabPane::on_startFilter));
  connections.push_back(combo == comboBox_drives
                            ? connect(combo, &QComboBox::currentIndexChanged, this,
                                      &JobListTabPane::on_comboBox_drives_currentIndexChanged)
                            : connect(combo, &QComboBox::currentIndexChanged, this,
                                      &JobListTabPane::on_comboBox_registration_currentIndexChanged));
}

void JobListTabPane::rebuildEntries(QComboBox* combo, const QStringList& entries) {
  const QString current = combo->currentText();
  const bool kept = combo->currentIndex() <= 0 || entries.contains(current);
  connectCombo(combo, false);
  while (combo->count() > 1) combo->removeItem(combo->count() - 1);
  combo->addItems(entries);
  if (kept) {
    combo->setCurrentIndex(std::max(0, combo->findText(current, Qt::MatchExactly | Qt::MatchCaseSensitive)));
    connectCombo(combo, true);
    return;
  }
  // The choice went: "All" switches the filter off through the normal change.
  combo->setCurrentIndex(-1);
  connectCombo(combo, true);
  combo->setCurrentIndex(0);
}

void JobListTabPane::rebuildCartridgeEntries() { rebuildEntries(comboBox_drives, cartridgesOf(allJobGroups())); }

void JobListTabPane::insertEntries(QComboBox* combo, const QStringList& entries) {
  int at = 1;
  for (const QString& entry : entries) {
    if (combo->findText(entry, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0) combo->insertItem(at++, entry);
  }
}

void JobListTabPane::removeEntriesNotIn(QComboBox* combo, const QStringList& kept) {
  if (combo->currentIndex() > 0 && !kept.contains(combo->currentText())) combo->setCurrentIndex(0);
  for (int index = combo->count() - 1; index >= 1; --index) {
    if (!kept.contains(combo->itemText(index))) combo->removeItem(index);
  }
}

void JobListTabPane::delayed_signal(holder_container_ptr_type addJG, holder_container_ptr_type removeJG,
                                    holder_container_ptr_type) {
  DIVAR_LOG(DivarLog::kDebug, kSource, u"JobListTabPane::delayed_signal", u"");
  emit on_updateJGTotalProgress();
  const QList<JobGroupProxyPtr> added = holderValues<std::shared_ptr<JobGroupProxy>>(addJG);
  const bool removed = removeJG && !removeJG->empty();
  if (added.isEmpty() && !removed) return;
  insertEntries(comboBox_registration, datesOf(added));
  insertEntries(comboBox_drives, cartridgesOf(added));
  if (removed) {
    const QList<JobGroupProxyPtr> all = allJobGroups();
    removeEntriesNotIn(comboBox_registration, datesOf(all));
    removeEntriesNotIn(comboBox_drives, cartridgesOf(all));
  }
}

void JobListTabPane::on_jovDrive_event(JOVExplorerLib::STRING driveRoot) {
  DIVAR_LOG(DivarLog::kDebug, kSource, u"JobListTabPane::on_jovDrive_event", u"%ls", driveRoot.c_str());
  rebuildCartridgeEntries();
}

void JobListTabPane::on_cartridgeSpanning_restarted() { rebuildCartridgeEntries(); }

// ---- Tab events and the rest ----

void JobListTabPane::on_tabActived() { publishOperationState(); }

void JobListTabPane::on_tabDeactived() {
  tableView_joblist->clearSelection();
  publishOperationState();
}

void JobListTabPane::on_tabUpdate() { tableView_joblist->refreshDisplay(); }

void JobListTabPane::on_reset_window_layout() { tableView_joblist->on_restore_default_window_layout(); }

void JobListTabPane::on_tableView_joblist_customContextMenuRequested(QPoint pos) {
  emit operationsContextMenuRequested(pos);
}

void JobListTabPane::joinWorkerThread() {
  if (worker_.joinable()) worker_.join();
}

void JobListTabPane::closeEvent(QCloseEvent* event) {
  joinWorkerThread();
  JOVTabPane::closeEvent(event);
}
