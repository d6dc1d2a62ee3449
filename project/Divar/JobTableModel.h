// The table models of the job list: one row per job group (newest first, with a blank placeholder row
// that marks the drop position of a reorder by drag and drop), or the jobs of one job group with the
// group itself as row 0. The models keep no copy of job data: every cell is read through the group's
// proxy and the job objects when the view asks, so a refresh shows the current state. They are used
// on the user-interface thread only.
#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <QList>
#include <QStringList>

#include <memory>

#include "JobManagerProxy.h"

class JobTableModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column {
    kHandle = 0,
    kStatusIcon = 1,
    kJobGroupId = 2,
    kJobId = 3,
    kRegistration = 4,
    kStart = 5,
    kEnd = 6,
    kCartridge = 7,
    kSource = 8,
    kDestination = 9,
    kFile = 10,
    kSize = 11,
    kMd5 = 12,
    kStatus = 13,
    kProgress = 14
  };
  // `manager` answers whether the job manager is suspended (for the progress cells); may be empty.
  explicit JobTableModel(std::shared_ptr<JobManagerProxy> manager, QObject* parent = nullptr);

  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  // Whether a job-group status has ended (Finished, Partially finished, Failed, Canceled).
  static bool isEnded(int32_t groupStatus);

 protected:
  QVariant groupText(const JobGroupProxy& group, int column) const;
  QVariant groupIcon(int32_t status) const;
  QVariant jobIcon(const Job* job) const;
  QVariant progressRecord(const JobGroupProgress& progress) const;
  // A source text with forward slashes when it names an FTP site.
  static QString sourceText(const std::u16string& text);

  // Loaded once, by the first model made, and shared by all.
  struct Icons {
    QIcon complete, error, handleClosed, handleOpen;
  };
  static Icons& icons();

  std::shared_ptr<JobManagerProxy> manager_;

 private:
  QStringList headers_;
};

class JGListTableModel : public JobTableModel {
  Q_OBJECT
 public:
  explicit JGListTableModel(std::shared_ptr<JobManagerProxy> manager, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // The changes of the row list send no model signals: the caller refreshes the view afterwards.
  void addJobGroup(const JobGroupProxyPtr& group);
  void removeJobGroup(const JobGroupProxyPtr& group);
  void setDropIndicatorRow(int row);
  int dropIndicatorRow() const { return dropIndicatorRow_; }

  JobGroupProxyPtr getJobGroup(int row) const;
  QList<JobGroupProxyPtr> jobGroups() const { return rows_; }
  void backupJobGroups();
  void restoreJobGroups();
  void setJobGroups(const QList<JobGroupProxyPtr>& groups);
  void setExtraItemFlags(int flags) { extraFlags_ = flags; }

  virtual void refresh();

 private:
  QList<JobGroupProxyPtr> rows_;
  QList<JobGroupProxyPtr> savedRows_;
  int extraFlags_ = 0;
  int dropIndicatorRow_ = -1;
  JobGroupPtr placeholderGroup_;
  JobGroupProxyPtr placeholder_;
};

class JobListTableModel : public JobTableModel {
  Q_OBJECT
 public:
  // Holds the group's job list for the model's lifetime.
  JobListTableModel(std::shared_ptr<JobManagerProxy> manager, JobGroupProxyPtr group, QObject* parent = nullptr);
  ~JobListTableModel() override;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  // Empty for row 0 (the group) and for rows the job list does not hold.
  JobPtr getJob(int row) const;
  const JobGroupProxyPtr& jobGroup() const { return group_; }

 private:
  QVariant jobText(const JobPtr& job, int column) const;

  JobGroupProxyPtr group_;
  std::shared_ptr<JobList> jobs_;
};
