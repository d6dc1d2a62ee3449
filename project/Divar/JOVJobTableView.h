// The job table of the job list tab: the job groups, or the jobs of one job group, always through a
// filter model over the table models. The view keeps the job table's column layout (order, widths,
// shown columns) in the engine's column settings, offers the column menu on its header, and keeps the
// selection across the filter's resets.
#pragma once

#include <QItemSelection>
#include <QMenu>
#include <QTableView>

#include <memory>
#include <vector>

#include "JOVSignalDelayAdapter.h"
#include "JobTableFilterModel.h"

class ProgressbarItemDelegate;

// The header's menu: one checkable action per column that may be hidden (4 to 14).
class JobListTabPaneMenu : public QMenu {
  Q_OBJECT
 public:
  explicit JobListTabPaneMenu(QWidget* parent);
  QList<QAction*> getHeaderActions() const { return actions_; }
  // The column an action controls.
  static int columnOf(int action) { return action + JobTableModel::kRegistration; }

 signals:
  void triggered_header_item(int index, bool checked);

 private:
  QList<QAction*> actions_;
};

class JOVJobTableView : public QTableView {
  Q_OBJECT
 public:
  enum JobTableMode { JGList = 0, JobList = 1 };
  Q_ENUM(JobTableMode)

  explicit JOVJobTableView(QWidget* parent = nullptr);
  ~JOVJobTableView() override;

  void setJGListTableModel(const std::shared_ptr<JGListTableModel>& model);
  void setJobTableMode(JobTableMode mode, const QModelIndex& index);
  JobTableMode mode() const { return mode_; }
  JobTableFilterModel* filter() const { return filter_.get(); }
  JobListTabPaneMenu* headerMenu() const { return menu_.get(); }

  void getSelectedJobGroup(std::vector<JobGroupProxyPtr>& out) const;
  void getSelectedJob(std::vector<JobPtr>& out) const;
  void getJobGroups(std::vector<JobGroupProxyPtr>& out) const;

  // The job manager that decides and carries out a reorder (the engine's by default).
  void setJobManagerProxy(std::shared_ptr<JobManagerProxy> manager) { manager_ = std::move(manager); }

  void setCartridgeFilter(const QString& text);
  void setStatusFilter(const QString& text);
  void setRegistrationFilter(const QString& text);

 signals:
  void on_selectJGChanged();
  void on_jobTableModeChange(JOVJobTableView::JobTableMode mode);

 public slots:
  void itemClicked(const QModelIndex& index);
  void reset() override;
  void beginResetFilter();
  void delayed_signal(holder_container_ptr_type addJG, holder_container_ptr_type removeJG,
                      holder_container_ptr_type updateJG);
  void on_jobEvent(holder_container_ptr_type jobs);
  void on_doneReorderJobGroups(JobGroupProxyList reorderedJGs);
  void refreshDisplay();
  void on_triggered_header_item(int index, bool checked);
  void on_sectionResized(int logicalIndex, int oldSize, int newSize);
  void on_sectionMoved(int, int, int);
  void on_restore_default_window_layout();
  void on_onEnter_jobGroupList();

 protected:
  void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
  void mousePressEvent(QMouseEvent* event) override;
  void startDrag(Qt::DropActions supportedActions) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

  // A drag of the selected job groups; without a drop accepted here the rows go back as they were.
  void beginGroupDrag();
  void endGroupDrag();

 private:
  void switchMode(const QModelIndex& index);
  void connectHeader(bool on);
  QItemSelection savedSelectionInFilter() const;
  // Selects the saved selection's rows again; false when none of them shows.
  bool selectSaved();
  // The dragged groups may go before the group on the row after `source` (a job-group model index).
  bool isDropAllowed(const QModelIndex& source) const;
  void removeDropIndicator();

  QItemSelection savedSelection_;
  std::vector<JobGroupProxyPtr> savedGroups_;
  std::shared_ptr<JGListTableModel> groups_;
  std::shared_ptr<JobListTableModel> jobs_;
  std::shared_ptr<JobTableFilterModel> filter_;
  std::shared_ptr<ProgressbarItemDelegate> progressDelegate_;
  JobTableMode mode_ = JGList;
  bool layoutApplied_ = false;
  std::shared_ptr<JobListTabPaneMenu> menu_;
  std::shared_ptr<JobManagerProxy> manager_;
  std::vector<JobGroupProxyPtr> dragged_;
  QList<int> draggedRows_;
  bool pressedOnContent_ = false;
  bool dragMoved_ = false;
  // Where the pointer first moved in this drag: it is held in that column while the groups move.
  QPoint dragStart_;
  bool dropped_ = false;
};

Q_DECLARE_METATYPE(JOVJobTableView::JobTableMode)
