#include "JobTableFilterModel.h"

#include "JOVDisplayText.h"

void JobTableFilterModel::setSourceTableModel(const std::shared_ptr<JobTableModel>& model) {
  model_ = model;
  setSourceModel(model.get());
}

void JobTableFilterModel::setStatusFilter(const QString& text) {
  status_ = text;
  refresh();
}

void JobTableFilterModel::setRegistrationFilter(const QString& text) {
  registration_ = text;
  refresh();
}

void JobTableFilterModel::refresh() {
  beginResetModel();
  endResetModel();
}

void JobTableFilterModel::setDropTarget(int row) {
  auto* groups = dynamic_cast<JGListTableModel*>(model_.get());
  if (!groups || row == dropTarget_) return;
  dropTarget_ = row;
  if (row == -1) {
    groups->setDropIndicatorRow(-1);
    return;
  }
  // A row past the last one maps to nothing: the indicator then goes after the last source row.
  const QModelIndex source = mapToSource(index(row, 0));
  groups->setDropIndicatorRow(source.isValid() ? source.row() : groups->rowCount());
}

void JGListTableFilterModel::setCartridgeFilter(const QString& text) {
  cartridge_ = text;
  refresh();
}

bool JGListTableFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
  if (cartridge_.isEmpty() && status_.isEmpty() && registration_.isEmpty()) return true;
  auto* groups = static_cast<JGListTableModel*>(model_.get());
  const JobGroupProxyPtr group = groups->getJobGroup(sourceRow);
  // The drop indicator, and a group that is gone, always show.
  if (!group || group->getJobGroupID() == kNoJobGroupId) return true;
  if (!cartridge_.isEmpty()) {
    const QStringList parts = QString::fromStdU16String(group->getCartridgeName())
                                  .split(QStringLiteral(" > "), Qt::SkipEmptyParts);
    if (!parts.contains(cartridge_, Qt::CaseSensitive)) return false;
  }
  if (!status_.isEmpty() && JobGroupStatus{group->getStatus()}.toQString() != status_) return false;
  if (!registration_.isEmpty()) {
    QString date;
    dateToLocaleString(group->getRegistrationDateTime().date(), date);
    return date == registration_;
  }
  return true;
}

bool JobListTableFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
  if (status_.isEmpty()) return true;
  const JobPtr job = static_cast<JobListTableModel*>(model_.get())->getJob(sourceRow);
  return job && JobStatus{job->getStatus()}.toQString() == status_;
}
