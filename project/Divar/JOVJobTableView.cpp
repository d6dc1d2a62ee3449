#include "JOVJobTableView.h"

#include <QCursor>
#include <QDragMoveEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QHeaderView>

#include "DivarLog.h"
#include "JOVExplorerEngine.h"
#include "JOVUtil.h"
#include "ProgressbarItemDelegate.h"

namespace {
constexpr const char16_t* kSource = u"JOVJobTableView";
JOVExplorerEngine& engine() { return *JOVExplorerEngine::getJOVExplorerEngine(); }
const int kModeType = qRegisterMetaType<JOVJobTableView::JobTableMode>("JOVJobTableView::JobTableMode");
}  // namespace

// ---- JobListTabPaneMenu -------------------------------------------------------------------------

JobListTabPaneMenu::JobListTabPaneMenu(QWidget* parent) : QMenu(parent) {
  const QStringList texts{tr("Registration"), tr("Start"), tr("End"),  tr("Cartridge"), tr("Source"),     tr("Destination"),
                          tr("File"),         tr("Size"),  tr("MD5"), tr("Status"),    tr("Job Progess")};
  for (int i = 0; i < texts.size(); ++i) {
    QAction* action = addAction(texts.at(i));
    action->setCheckable(true);
    action->setChecked(true);
    connect(action, &QAction::triggered, this, [this, i](bool checked) { emit triggered_header_item(columnOf(i), checked); });
    actions_.append(action);
  }
}

// ---- JOVJobTableView ----------------------------------------------------------------------------

JOVJobTableView::JOVJobTableView(QWidget* parent)
    : QTableView(parent), progressDelegate_(std::make_shared<ProgressbarItemDelegate>()) {
  Q_UNUSED(kModeType);
  setItemDelegateForColumn(JobTableModel::kProgress, progressDelegate_.get());
  setSelectionBehavior(QAbstractItemView::SelectRows);
  // Job groups are reordered by dragging them; the placeholder row shows the place, not Qt's line.
  setAcceptDrops(true);
  setDragEnabled(true);
  setDragDropMode(QAbstractItemView::DragDrop);
  setDropIndicatorShown(false);
  horizontalHeader()->setSectionsMovable(true);
  connect(this, &QTableView::clicked, this, &JOVJobTableView::itemClicked);
  filter_ = std::make_shared<JGListTableFilterModel>();
  setModel(filter_.get());
  connect(filter_.get(), &QAbstractItemModel::modelAboutToBeReset, this, &JOVJobTableView::beginResetFilter);
  manager_ = engine().getJobManagerProxy();
  if (manager_)
    connect(manager_.get(), &JobManagerProxy::on_doneReorderJobGroups, this, &JOVJobTableView::on_doneReorderJobGroups);
  menu_ = std::make_shared<JobListTabPaneMenu>(horizontalHeader());
  horizontalHeader()->setContextMenuPolicy(Qt::ActionsContextMenu);
  horizontalHeader()->addActions(menu_->getHeaderActions());
  connect(menu_.get(), &JobListTabPaneMenu::triggered_header_item, this, &JOVJobTableView::on_triggered_header_item);
}

JOVJobTableView::~JOVJobTableView() {
  // The view lets go of its model before the filter and the models go.
  setModel(nullptr);
}

void JOVJobTableView::connectHeader(bool on) {
  QHeaderView* header = horizontalHeader();
  if (on) {
    connect(header, &QHeaderView::sectionResized, this, &JOVJobTableView::on_sectionResized, Qt::UniqueConnection);
    connect(header, &QHeaderView::sectionMoved, this, &JOVJobTableView::on_sectionMoved, Qt::UniqueConnection);
  } else {
    disconnect(header, &QHeaderView::sectionResized, this, &JOVJobTableView::on_sectionResized);
    disconnect(header, &QHeaderView::sectionMoved, this, &JOVJobTableView::on_sectionMoved);
  }
}

void JOVJobTableView::setJGListTableModel(const std::shared_ptr<JGListTableModel>& model) {
  groups_ = model;
  setJobTableMode(JGList, {});
  if (layoutApplied_) return;
  ColumnsSetting columns = engine().getColumnsSetting();
  const ColumnsSetting defaults = engine().getDefaultColumnsSetting();
  const qsizetype n = defaults.JGListViewColumnsOrder.size();
  if (columns.JGListViewColumnsOrder.size() != n || columns.JGListViewColumnsWidth.size() != n ||
      columns.JGListColumnsShow.size() != n) {
    columns = defaults;
    engine().setColumnsSetting(columns);
  }
  const QList<int> widths = JOVUtil::stringListToIntList(columns.JGListViewColumnsWidth);
  for (int i = 0; i < widths.size(); ++i) setColumnWidth(i, widths.at(i));
  const QList<int> shown = JOVUtil::stringListToIntList(columns.JGListColumnsShow);
  const QList<QAction*> actions = menu_->getHeaderActions();
  for (int i = 0; i < actions.size(); ++i) {
    if (shown.value(JobListTabPaneMenu::columnOf(i), 1) == 0) actions.at(i)->trigger();
  }
  const QList<int> order = JOVUtil::stringListToIntList(columns.JGListViewColumnsOrder);
  QHeaderView* header = horizontalHeader();
  for (int i = 0; i + 1 < order.size(); ++i) {
    if (order.at(i) != header->logicalIndex(i)) header->swapSections(i, header->visualIndex(order.at(i)));
  }
  layoutApplied_ = true;
  connectHeader(true);
}

void JOVJobTableView::setJobTableMode(JobTableMode mode, const QModelIndex& index) {
  if (!progressDelegate_) return;
  savedSelection_.clear();
  savedGroups_.clear();
  std::shared_ptr<JobTableFilterModel> next;
  if (mode == JobList) {
    const QModelIndex source = filter_->mapToSource(index);
    const JobGroupProxyPtr group = source.isValid() && groups_ ? groups_->getJobGroup(source.row()) : nullptr;
    if (!group || group->getJobGroupID() == kNoJobGroupId) {
      DIVAR_LOG(DivarLog::kInfo, kSource, u"JOVJobTableView::setJobTableMode", u"clicked index is invalid.");
      return;
    }
    jobs_ = std::make_shared<JobListTableModel>(engine().getJobManagerProxy(), group);
    next = std::make_shared<JobListTableFilterModel>();
    next->setSourceTableModel(jobs_);
  } else {
    next = std::make_shared<JGListTableFilterModel>();
    if (groups_) next->setSourceTableModel(groups_);
  }
  setModel(next.get());
  filter_ = next;
  if (mode == JGList) jobs_.reset();
  connect(filter_.get(), &QAbstractItemModel::modelAboutToBeReset, this, &JOVJobTableView::beginResetFilter);
  mode_ = mode;
  emit on_jobTableModeChange(mode);
}

void JOVJobTableView::switchMode(const QModelIndex& index) {
  connectHeader(false);
  setJobTableMode(mode_ == JGList ? JobList : JGList, index);
  if (layoutApplied_) connectHeader(true);
}

void JOVJobTableView::itemClicked(const QModelIndex& index) {
  if (index.column() == JobTableModel::kHandle) switchMode(index);
}

void JOVJobTableView::on_onEnter_jobGroupList() {
  if (hasFocus()) switchMode(currentIndex());
}

void JOVJobTableView::getSelectedJobGroup(std::vector<JobGroupProxyPtr>& out) const {
  if (mode_ != JGList || !groups_) return;
  QModelIndexList rows = selectionModel()->selectedRows();
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  DIVAR_LOG(DivarLog::kDebug, kSource, u"JOVJobTableView::getSelectedJobGroup", u"SelectedIndexs count = %d",
            int(rows.size()));
  for (const QModelIndex& row : rows) out.push_back(groups_->getJobGroup(filter_->mapToSource(row).row()));
}

void JOVJobTableView::getSelectedJob(std::vector<JobPtr>& out) const {
  if (mode_ != JobList || !jobs_) return;
  QModelIndexList rows = selectionModel()->selectedRows();
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  for (const QModelIndex& row : rows) {
    if (JobPtr job = jobs_->getJob(filter_->mapToSource(row).row())) out.push_back(job);
  }
}

void JOVJobTableView::getJobGroups(std::vector<JobGroupProxyPtr>& out) const {
  if (mode_ != JGList || !groups_) return;
  for (int row = 0; row < filter_->rowCount(); ++row)
    out.push_back(groups_->getJobGroup(filter_->mapToSource(filter_->index(row, 0)).row()));
}

void JOVJobTableView::setCartridgeFilter(const QString& text) {
  clearSelection();
  filter_->setCartridgeFilter(text);
}
void JOVJobTableView::setStatusFilter(const QString& text) {
  clearSelection();
  filter_->setStatusFilter(text);
}
void JOVJobTableView::setRegistrationFilter(const QString& text) {
  clearSelection();
  filter_->setRegistrationFilter(text);
}

void JOVJobTableView::beginResetFilter() {
  if (!selectionModel()) return;
  savedSelection_ = filter_->mapSelectionToSource(selectionModel()->selection());
}

QItemSelection JOVJobTableView::savedSelectionInFilter() const {
  if (mode_ != JGList || !groups_) return filter_->mapSelectionFromSource(savedSelection_);
  QItemSelection source;
  const QList<JobGroupProxyPtr> rows = groups_->jobGroups();
  for (const JobGroupProxyPtr& group : savedGroups_) {
    const qsizetype row = rows.indexOf(group);
    if (row >= 0) source.select(groups_->index(int(row), 0), groups_->index(int(row), groups_->columnCount() - 1));
  }
  return filter_->mapSelectionFromSource(source);
}

void JOVJobTableView::reset() {
  QTableView::reset();
  if (savedSelection_.isEmpty() && savedGroups_.empty()) return;
  if (!selectSaved()) emit on_selectJGChanged();
}

bool JOVJobTableView::selectSaved() {
  if (!filter_ || !selectionModel()) return false;
  const QItemSelection mapped = savedSelectionInFilter();
  if (mapped.isEmpty()) return false;
  selectionModel()->select(mapped, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  const bool scroll = hasAutoScroll();
  setAutoScroll(false);
  selectionModel()->setCurrentIndex(mapped.indexes().first(), QItemSelectionModel::NoUpdate);
  setAutoScroll(scroll);
  return true;
}

// The selection model clears itself after the view's own reset handling: the saved selection is
// put back once more when the filter has reset.
void JOVJobTableView::refreshDisplay() {
  filter_->refresh();
  selectSaved();
}

void JOVJobTableView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
  if (groups_ && !pressedOnContent_) groups_->setExtraItemFlags(0);
  // The job-group rows move without model signals (a group added above shifts them all) before the
  // filter resets: the selection is kept as its groups, taken while the rows still match.
  savedGroups_.clear();
  getSelectedJobGroup(savedGroups_);
  emit on_selectJGChanged();
  QTableView::selectionChanged(selected, deselected);
}

void JOVJobTableView::delayed_signal(holder_container_ptr_type addJG, holder_container_ptr_type removeJG,
                                     holder_container_ptr_type) {
  constexpr const char16_t* kFunction = u"JOVJobTableView::delayed_signal";
  if (groups_ && addJG && !addJG->empty()) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"add JG");
    clearSelection();
    for (const JobGroupProxyPtr& group : holderValues<JobGroupProxyPtr>(addJG)) groups_->addJobGroup(group);
  }
  if (groups_ && removeJG && !removeJG->empty()) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"remove JG");
    clearSelection();
    for (const JobGroupProxyPtr& group : holderValues<JobGroupProxyPtr>(removeJG)) groups_->removeJobGroup(group);
  }
  DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"on update tableview");
  refreshDisplay();
}

void JOVJobTableView::on_jobEvent(holder_container_ptr_type) {
  if (mode_ != JobList) return;
  DIVAR_LOG(DivarLog::kInfo, kSource, u"JOVJobTableView::on_jobEvent", u"on update tableview");
  refreshDisplay();
}

void JOVJobTableView::on_doneReorderJobGroups(JobGroupProxyList reordered) {
  if (groups_ && reordered) groups_->setJobGroups(*reordered);
}

void JOVJobTableView::on_triggered_header_item(int index, bool checked) {
  setColumnHidden(index, !checked);
  ColumnsSetting columns = engine().getColumnsSetting();
  if (index < columns.JGListColumnsShow.size()) columns.JGListColumnsShow[index] = checked ? QStringLiteral("1") : QStringLiteral("0");
  engine().setColumnsSetting(columns);
}

void JOVJobTableView::on_sectionResized(int logicalIndex, int, int newSize) {
  if (newSize == 0) return;
  ColumnsSetting columns = engine().getColumnsSetting();
  if (logicalIndex < columns.JGListViewColumnsWidth.size()) columns.JGListViewColumnsWidth[logicalIndex] = QString::number(newSize);
  engine().setColumnsSetting(columns);
}

void JOVJobTableView::on_sectionMoved(int, int, int) {
  ColumnsSetting columns = engine().getColumnsSetting();
  for (int i = 0; i < columns.JGListViewColumnsOrder.size(); ++i)
    columns.JGListViewColumnsOrder[i] = QString::number(horizontalHeader()->logicalIndex(i));
  engine().setColumnsSetting(columns);
}

void JOVJobTableView::on_restore_default_window_layout() {
  connectHeader(false);
  ColumnsSetting columns = engine().getColumnsSetting();
  const ColumnsSetting defaults = engine().getDefaultColumnsSetting();
  columns.JGListViewColumnsOrder = defaults.JGListViewColumnsOrder;
  columns.JGListViewColumnsWidth = defaults.JGListViewColumnsWidth;
  columns.JGListColumnsShow = defaults.JGListColumnsShow;
  const QList<int> widths = JOVUtil::stringListToIntList(defaults.JGListViewColumnsWidth);
  for (int i = 0; i < widths.size(); ++i) setColumnWidth(i, widths.at(i));
  const QList<QAction*> actions = menu_->getHeaderActions();
  for (int i = 0; i < actions.size(); ++i) {
    setColumnHidden(JobListTabPaneMenu::columnOf(i), false);
    actions.at(i)->setChecked(true);
  }
  QHeaderView* header = horizontalHeader();
  for (int i = 0; i + 1 < header->count(); ++i) header->moveSection(header->visualIndex(i), i);
  engine().setColumnsSetting(columns);
  connectHeader(true);
}

// ---- Reorder of job groups by drag and drop -------------------------------------------------------

// A drag starts only from a cell's content (its text, icon or handle) or from a row already selected:
// a press beside the content that changes the selection takes the drag flags away again.
void JOVJobTableView::mousePressEvent(QMouseEvent* event) {
  pressedOnContent_ = false;
  setDragEnabled(true);
  setDragDropMode(QAbstractItemView::DragDrop);
  if (mode_ == JGList && groups_) {
    groups_->setExtraItemFlags(Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled);
    const QModelIndex index = indexAt(event->position().toPoint());
    const QModelIndex source = filter_->mapToSource(index);
    if (source.isValid()) {
      const int column = source.column();
      if (column == JobTableModel::kHandle) {
        pressedOnContent_ = true;
      } else if (column == JobTableModel::kStatusIcon) {
        pressedOnContent_ = source.data(Qt::DecorationRole).isValid();
      } else if (column == JobTableModel::kSource) {
        pressedOnContent_ = source.data().isValid();
      } else {
        const QString text = source.data().toString();
        const int left = viewport()->mapToGlobal(visualRect(index).topLeft()).x();
        const QRect bounds = QFontMetrics(font()).boundingRect(text);
        const int x = int(event->globalPosition().x());
        pressedOnContent_ = !text.isEmpty() && x >= left && x < left + bounds.width() - bounds.left() + 5;
      }
    }
  }
  QTableView::mousePressEvent(event);
}

void JOVJobTableView::startDrag(Qt::DropActions supportedActions) {
  // A filtered list hides groups between the dragged ones and their place: no reorder then.
  if (!filter_->cartridgeFilter().isEmpty() || !filter_->statusFilter().isEmpty() ||
      !filter_->registrationFilter().isEmpty())
    return;
  beginGroupDrag();
  QTableView::startDrag(supportedActions);
  endGroupDrag();
}

void JOVJobTableView::beginGroupDrag() {
  dragged_.clear();
  getSelectedJobGroup(dragged_);
  draggedRows_.clear();
  for (const QModelIndex& row : selectionModel()->selectedRows()) draggedRows_.append(filter_->mapToSource(row).row());
  std::sort(draggedRows_.begin(), draggedRows_.end());
  dragMoved_ = false;
  dropped_ = false;
}

void JOVJobTableView::endGroupDrag() {
  if (!dropped_ && dragMoved_ && groups_) {
    removeDropIndicator();
    groups_->restoreJobGroups();
  }
  dragged_.clear();
  draggedRows_.clear();
  dragMoved_ = false;
}

void JOVJobTableView::removeDropIndicator() {
  filter_->setDropTarget(-1);
  filter_->refresh();
}

bool JOVJobTableView::isDropAllowed(const QModelIndex& source) const {
  if (!source.isValid() || mode_ != JGList || !groups_ || dragged_.empty()) return false;
  if (source.row() + 1 >= groups_->rowCount()) return false;  // never below the last row
  if (!manager_ || !manager_->jobManager()) return false;
  const JobGroupProxyPtr next = groups_->getJobGroup(source.row() + 1);
  return manager_->isEnableToReorderJobGroup(QList<JobGroupProxyPtr>(dragged_.begin(), dragged_.end()),
                                             next->getJobGroupID());
}

void JOVJobTableView::dragMoveEvent(QDragMoveEvent* event) {
  QTableView::dragMoveEvent(event);
  if (dragged_.empty() || !groups_) {
    event->ignore();
    return;
  }
  const QPoint at = event->position().toPoint();
  if (!dragMoved_) {
    // The dragged groups leave their rows while the placeholder shows where they would go.
    dragMoved_ = true;
    dragStart_ = at;
    groups_->backupJobGroups();
    for (const JobGroupProxyPtr& group : dragged_) groups_->removeJobGroup(group);
    clearSelection();
    filter_->refresh();
  }
  // Groups move up and down only: the pointer goes back to the column the drag began in.
  const QPoint pinned(dragStart_.x(), at.y());
  if (at.x() != pinned.x()) QCursor::setPos(viewport()->mapToGlobal(pinned));
  const QModelIndex hovered = indexAt(pinned);
  const QModelIndex source = filter_->mapToSource(hovered);
  bool consecutive = true;
  for (int i = 1; i < draggedRows_.size(); ++i) consecutive = consecutive && draggedRows_[i] == draggedRows_[i - 1] + 1;
  if (!source.isValid() || !consecutive) {
    event->ignore();
    removeDropIndicator();
    return;
  }
  event->setAccepted(isDropAllowed(source));
  if (filter_->dropTarget() != hovered.row()) {
    filter_->setDropTarget(hovered.row());
    filter_->refresh();
  }
}

void JOVJobTableView::dropEvent(QDropEvent* event) {
  event->acceptProposedAction();
  setState(NoState);
  viewport()->update();
  const QModelIndex source = filter_->mapToSource(indexAt(event->position().toPoint()));
  if (!isDropAllowed(source)) {
    removeDropIndicator();
    return;
  }
  const JobGroupProxyPtr target = groups_->getJobGroup(source.row() + 1);
  // The new order comes back from the job manager (on_doneReorderJobGroups).
  manager_->reorderJobGroup(QList<JobGroupProxyPtr>(dragged_.begin(), dragged_.end()), target->getJobGroupID());
  removeDropIndicator();
  dropped_ = true;
}

void JOVJobTableView::dragLeaveEvent(QDragLeaveEvent* event) {
  removeDropIndicator();
  QTableView::dragLeaveEvent(event);
}
