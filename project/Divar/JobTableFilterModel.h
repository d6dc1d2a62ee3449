// The filters between the job table models and the job table view: the job groups by cartridge,
// status and registration date, the jobs of one group by status. The job-group filter also places the
// drop indicator of a reorder by drag and drop. The view makes a new filter at every mode switch.
#pragma once

#include <QSortFilterProxyModel>
#include <QString>

#include <memory>

#include "JobTableModel.h"

class JobTableFilterModel : public QSortFilterProxyModel {
  Q_OBJECT
 public:
  explicit JobTableFilterModel(QObject* parent = nullptr) : QSortFilterProxyModel(parent) {}

  // Keeps the model alive for the filter's lifetime and filters it.
  void setSourceTableModel(const std::shared_ptr<JobTableModel>& model);

  virtual void setCartridgeFilter(const QString& text) = 0;
  void setStatusFilter(const QString& text);
  void setRegistrationFilter(const QString& text);
  QString cartridgeFilter() const { return cartridge_; }
  QString statusFilter() const { return status_; }
  QString registrationFilter() const { return registration_; }

  int dropTarget() const { return dropTarget_; }
  // Puts the drop indicator of the job-group model before the filter row `row` (-1: removes it).
  void setDropTarget(int row);

  // Filters every row again (a model reset of the filter).
  virtual void refresh();

 protected:
  std::shared_ptr<JobTableModel> model_;
  QString cartridge_;
  QString status_;
  QString registration_;
  int dropTarget_ = -1;
};

class JGListTableFilterModel : public JobTableFilterModel {
  Q_OBJECT
 public:
  using JobTableFilterModel::JobTableFilterModel;
  void setCartridgeFilter(const QString& text) override;

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
};

class JobListTableFilterModel : public JobTableFilterModel {
  Q_OBJECT
 public:
  using JobTableFilterModel::JobTableFilterModel;
  // Cartridges do not apply to jobs.
  void setCartridgeFilter(const QString&) override {}

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
};
