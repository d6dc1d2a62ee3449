#include "JobTableModel.h"

#include <QColor>
#include <QVariantMap>

#include "JOVDisplayText.h"

static void initJobListResources() { Q_INIT_RESOURCE(divar_joblist); }

namespace {
QString qs(const std::u16string& text) { return QString::fromStdU16String(text); }
}  // namespace

// ---- JobTableModel ------------------------------------------------------------------------------

JobTableModel::JobTableModel(std::shared_ptr<JobManagerProxy> manager, QObject* parent)
    : QAbstractTableModel(parent), manager_(std::move(manager)) {
  headers_ << QString() << QString() << tr("Job Group ID") << tr("Job ID") << tr("Registration") << tr("Start")
           << tr("End") << tr("Cartridge") << tr("Source") << tr("Destination") << tr("File") << tr("Size")
           << tr("MD5") << tr("Status") << tr("Job Progress");
  emit layoutChanged();
  static const bool loaded = [] {
    initJobListResources();
    icons().complete = QIcon(QStringLiteral(":/Resources/task_complete.png"));
    icons().error = QIcon(QStringLiteral(":/Resources/task_error.png"));
    icons().handleClosed = QIcon(QStringLiteral(":/Resources/tree_handle_close.png"));
    icons().handleOpen = QIcon(QStringLiteral(":/Resources/tree_handle_open.png"));
    return true;
  }();
  Q_UNUSED(loaded);
}

JobTableModel::Icons& JobTableModel::icons() {
  static Icons shared;
  return shared;
}

int JobTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : headers_.size(); }

QVariant JobTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Vertical || section < 0 || section >= headers_.size()) return {};
  if (role == Qt::DisplayRole) return headers_.at(section);
  if (role == Qt::TextAlignmentRole) return int(Qt::AlignLeft);
  return {};
}

bool JobTableModel::isEnded(int32_t status) {
  return status == GroupCode::Finished || status == GroupCode::PartiallyFinished || status == GroupCode::Failed ||
         status == GroupCode::Canceled;
}

QString JobTableModel::sourceText(const std::u16string& text) {
  QString source = qs(text);
  // The paths keep the Windows form: an FTP site's path shows with its own separators.
  if (source.startsWith(QStringLiteral("ftp://"))) source.replace(QLatin1Char('\\'), QLatin1Char('/'));
  return source;
}

QVariant JobTableModel::progressRecord(const JobGroupProgress& progress) const {
  QVariantMap record;
  record.insert(QStringLiteral("Percent"), progress.getPercent());
  record.insert(QStringLiteral("RemaindTime"), progress.getRemainingTimeText());
  record.insert(QStringLiteral("Suspended"), manager_ && manager_->jobManager() && manager_->getStatus() == 2);
  return record;
}

QVariant JobTableModel::groupText(const JobGroupProxy& group, int column) const {
  QString text;
  switch (column) {
    case kJobGroupId:
      return group.getJobGroupID();
    case kRegistration:
      dateTimeToDisplayString(group.getRegistrationDateTime(), text);
      return text;
    case kStart:
      dateTimeToDisplayString(group.getStartDateTime(), text);
      return text;
    case kEnd:
      dateTimeToDisplayString(group.getEndDateTime(), text);
      return text;
    case kCartridge:
      return qs(group.getCartridgeName());
    case kSource:
      return sourceText(group.getSourceVolume() + group.getRepresentSourcePath());
    case kDestination:
      return qs(group.getDestinationVolume() + group.getRepresentDestinationPath());
    case kFile:
    case kSize:
    case kMd5:
      return text;
    case kStatus:
      return JobGroupStatus{group.getStatus()}.toQString();
    case kProgress: {
      if (isEnded(group.getStatus())) return {};
      return progressRecord(group.getProgress());
    }
    default:
      return {};
  }
}

QVariant JobTableModel::groupIcon(int32_t status) const {
  if (status == GroupCode::Finished) return icons().complete;
  if (status == GroupCode::PartiallyFinished || status == GroupCode::Failed || status == GroupCode::Canceled)
    return icons().error;
  return {};
}

QVariant JobTableModel::jobIcon(const Job* job) const {
  if (!job) return {};
  const int32_t status = job->getStatus();
  if (status == JobCode::Finished) return icons().complete;
  if (status == JobCode::Failed || status == JobCode::Canceled) return icons().error;
  return {};
}

// ---- JGListTableModel ---------------------------------------------------------------------------

JGListTableModel::JGListTableModel(std::shared_ptr<JobManagerProxy> manager, QObject* parent)
    : JobTableModel(std::move(manager), parent) {
  // A group of its own that only marks the drop position; it never reaches the job manager.
  placeholderGroup_ = std::make_shared<JobGroup>(u"-", u"-", u"\\", u"\\");
  placeholderGroup_->setJobGroupID(kNoJobGroupId);
  placeholderGroup_->setStatus(GroupCode::Finished);
  placeholder_ = JobGroupProxy::findOrCreateProxy(placeholderGroup_);
}

int JGListTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_.size(); }

Qt::ItemFlags JGListTableModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags result = JobTableModel::flags(index);
  if (index.isValid()) result |= Qt::ItemFlags(extraFlags_);
  return result;
}

QVariant JGListTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_.size()) return {};
  const JobGroupProxyPtr& group = rows_.at(index.row());
  // The placeholder, or a group that is gone and waits for its delayed removal: blank.
  if (!group || group->getJobGroupID() == kNoJobGroupId) {
    if (role == Qt::BackgroundRole && index.row() == dropIndicatorRow_) return QColor(Qt::cyan);
    return {};
  }
  if (role == Qt::DisplayRole) return groupText(*group, index.column());
  if (role == Qt::DecorationRole) {
    if (index.column() == kHandle) return icons().handleOpen;
    if (index.column() == kStatusIcon) return groupIcon(group->getStatus());
  }
  return {};
}

void JGListTableModel::addJobGroup(const JobGroupProxyPtr& group) {
  rows_.prepend(group);
  // The registration flow waits for this signal to learn that its group is in the list.
  if (manager_) emit manager_->on_jobGroupAdded(group);
}

void JGListTableModel::removeJobGroup(const JobGroupProxyPtr& group) {
  const auto i = std::find(rows_.begin(), rows_.end(), group);
  if (i != rows_.end()) rows_.erase(i);
}

void JGListTableModel::setDropIndicatorRow(int row) {
  if (row == dropIndicatorRow_) return;
  if (dropIndicatorRow_ >= 0 && dropIndicatorRow_ < rows_.size()) rows_.removeAt(dropIndicatorRow_);
  if (row != -1) rows_.insert(std::clamp<qsizetype>(row, 0, rows_.size()), placeholder_);
  dropIndicatorRow_ = row;
}

JobGroupProxyPtr JGListTableModel::getJobGroup(int row) const {
  return row >= 0 && row < rows_.size() ? rows_.at(row) : JobGroupProxyPtr();
}

void JGListTableModel::backupJobGroups() { savedRows_ = rows_; }

void JGListTableModel::restoreJobGroups() {
  rows_ = savedRows_;
  refresh();
}

void JGListTableModel::setJobGroups(const QList<JobGroupProxyPtr>& groups) {
  rows_ = groups;
  refresh();
}

void JGListTableModel::refresh() {
  beginResetModel();
  endResetModel();
}

// ---- JobListTableModel --------------------------------------------------------------------------

JobListTableModel::JobListTableModel(std::shared_ptr<JobManagerProxy> manager, JobGroupProxyPtr group,
                                     QObject* parent)
    : JobTableModel(std::move(manager), parent), group_(std::move(group)) {
  group_->addFreeJobListGuard();
  jobs_ = group_->getJobList(false);
}

JobListTableModel::~JobListTableModel() {
  group_->releaseFreeJobListGuard();
  group_->freeJobList();
}

int JobListTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(group_->getJobNumber()) + 1;
}

JobPtr JobListTableModel::getJob(int row) const {
  if (row <= 0 || !jobs_ || size_t(row - 1) >= jobs_->size()) return {};
  return jobs_->at(size_t(row - 1));
}

QVariant JobListTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0) return {};
  if (index.row() == 0) {
    if (role == Qt::DisplayRole) return groupText(*group_, index.column());
    if (role == Qt::DecorationRole) {
      if (index.column() == kHandle) return icons().handleClosed;
      if (index.column() == kStatusIcon) return groupIcon(group_->getStatus());
    }
    return {};
  }
  // The group's job count is read live while the list was taken once: only the list is trusted.
  const JobPtr job = getJob(index.row());
  if (!job) return {};
  if (role == Qt::DisplayRole) return jobText(job, index.column());
  if (role == Qt::DecorationRole && index.column() == kStatusIcon) return jobIcon(job.get());
  if (role == Qt::TextAlignmentRole && index.column() == kSize)
    return int(Qt::AlignRight | Qt::AlignHCenter | Qt::AlignVCenter);
  return {};
}

QVariant JobListTableModel::jobText(const JobPtr& job, int column) const {
  switch (column) {
    case kJobId:
      return job->getJobID();
    case kRegistration:
    case kStart:
    case kEnd:
    case kCartridge:
      return QString();
    case kSource:
      return sourceText(group_->getJobSourcePath(job));
    case kDestination:
      return qs(group_->getJobDestinationPath(job));
    case kFile:
      return qs(job->getDestinationFileName());
    case kSize:
      return job->isFolderJob() ? QString() : makeSizeText(job->getFileSize(), false);
    case kMd5:
      return job->getMd5();
    case kStatus:
      return JobStatus{job->getStatus()}.toQString();
    case kProgress: {
      const int32_t status = job->getStatus();
      const bool jobEnded = status == JobCode::Finished || status == JobCode::Failed || status == JobCode::Canceled;
      if (jobEnded || isEnded(group_->getStatus())) return {};
      JobGroupProgress progress;
      {
        std::lock_guard lock(JobGroupProgress::lock());
        progress = job->progress();
      }
      return progressRecord(progress);
    }
    default:
      return {};
  }
}
