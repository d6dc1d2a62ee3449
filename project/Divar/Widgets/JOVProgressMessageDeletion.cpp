// The deletion form of the progress dialog: its window and its worker, which expands the selected
// items into the entries to remove (a folder's contents before the folder, never entering a link),
// takes exclusive access of every cartridge drive involved, has the views leave every folder it
// removes, removes the entries, asks about read-only ones, and reports the removed paths in batches.
#include <QDialogButtonBox>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QMetaMethod>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>

#include "DivarLog.h"
#include "JOVDriveListing.h"
#include "JOVDriveObjectProxy.h"
#include "JOVHostPath.h"
#include "JOVLock.h"
#include "JOVProgressMessageDialog.h"
#include "JOVWidgetUtil.h"
#include "LibDriveImpl.h"

namespace {

constexpr const char16_t* kSource = u"JOVProgressMessageDialog";
constexpr int kBatchSize = 32;

QString childPath(const QString& parent, const QString& name) {
  return parent.endsWith(u'/') ? parent + name : parent + u'/' + name;
}

// The folder that holds the path ("C:/a/b" gives "C:/a", "C:/a" gives "C:/"); a path ending with "/"
// is itself.
QString parentFolderOf(const QString& path) {
  if (path.endsWith(u'/')) return path;
  const int slash = path.lastIndexOf(u'/');
  QString parent = slash > 0 ? path.left(slash) : QString();
  if (!parent.contains(u'/')) parent += u'/';
  return parent;
}

// The Windows form the file layer and the question take ("T:\\dir\\name").
QString windowsPath(const QString& path) {
  QString text = path;
  return text.replace(u'/', u'\\');
}
std::u16string native(const QString& path) { return windowsPath(path).toStdU16String(); }

// A local entry is read-only when nobody may write it, as the file layer reports the attribute.
bool isReadOnly(const QFileInfo& info) {
  return !info.isSymLink() && !(info.permissions() & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther));
}

}  // namespace

JOVProgressMessageDialog::JOVProgressMessageDialog(const QList<DeleteItem>& items, bool reportDeleted, QWidget* parent)
    : QDialog(parent, JOVUtil::kTitleBarOnly),
      message_(new QLabel(tr("Deleting ..."), this)),
      cancel_(nullptr),
      waitingForm_(false),
      reportDeleted_(reportDeleted),
      items_(items.begin(), items.end()) {
  setObjectName(QStringLiteral("JOVProgressMessageDialog"));
  resize(400, 175);
  setWindowTitle(tr("File Operation"));
  message_->setGeometry(10, 30, 280, 31);
  count_ = new QLabel(this);
  count_->setObjectName(QStringLiteral("label_count"));
  count_->setGeometry(290, 30, 91, 31);
  count_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  bar_ = new QProgressBar(this);
  bar_->setGeometry(10, 70, 371, 23);
  bar_->setTextVisible(false);
  bar_->setRange(0, 0);
  auto* line = new QFrame(this);
  line->setGeometry(0, 120, 401, 16);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
  buttons->setObjectName(QStringLiteral("buttonBox"));
  buttons->setGeometry(230, 140, 156, 23);
  cancel_ = buttons->button(QDialogButtonBox::Cancel);
  connect(buttons, &QDialogButtonBox::rejected, this, &JOVProgressMessageDialog::on_buttonBox_rejected);
  JOVUtil::setMaximumSizeToScreen(this);
}

class JOVProgressMessageDialog::Worker {
 public:
  explicit Worker(JOVProgressMessageDialog& dialog) : d(dialog) {}
  void run();

 private:
  using Entries = std::vector<DeleteEntry>;
  bool cancelled() const { return d.cancelRequested_; }
  void expand(const DeleteItem& item, Entries& out);
  void listLocal(const QString& folder, Entries& out);
  void listCartridge(const std::shared_ptr<JOVDriveObjectProxy>& drive, const QString& folder, Entries& out);
  // Exclusive access on every cartridge drive of the items; false ends the worker (after the lock-error
  // request when another program holds a drive).
  bool takeDrives();
  bool releaseFolders();
  // The read-only entries the user agrees to; the other failures go to `again`. False when cancelled.
  bool askAndRemoveReadOnly(const std::vector<std::vector<DeleteEntry*>>& failed, std::vector<DeleteEntry*>& again,
                            bool& force);
  bool remove(DeleteEntry& entry);
  void removed(const QString& path);
  void sendBatch();
  void finish(bool error);

  JOVProgressMessageDialog& d;
  std::vector<Entries> entries_;
  size_t total_ = 0;
  size_t done_ = 0;
  std::vector<std::shared_ptr<JOVDriveObjectProxy>> drives_;
  bool lockError_ = false;
  QSet<QString> batch_;
  std::shared_ptr<JOVUtil::Lock> lastBatchDone_;
};

void JOVProgressMessageDialog::startDeletion() {
  worker_ = std::thread([this] { Worker(*this).run(); });
}

void JOVProgressMessageDialog::Worker::run() {
  for (const DeleteItem& item : d.items_) {
    if (cancelled()) return finish(false);
    entries_.emplace_back();
    expand(item, entries_.back());
    total_ += entries_.back().size();
  }
  if (total_ == 0) {
    DIVAR_LOG(DivarLog::kInfo, kSource, u"JOVProgressMessageDialog::run", u"no files");
    return finish(false);
  }
  if (!takeDrives()) return finish(!lockError_);
  emit d.emit_setFileCheckProgress(0, total_);
  if (!releaseFolders()) return finish(false);

  // First pass: everything that can go.
  std::vector<std::vector<DeleteEntry*>> failed(entries_.size());
  for (size_t item = 0; item < entries_.size(); ++item) {
    for (DeleteEntry& entry : entries_[item]) {
      if (cancelled()) return finish(false);
      if (!remove(entry)) failed[item].push_back(&entry);
    }
  }
  bool anyReadOnly = false;
  for (auto& list : failed) {
    for (DeleteEntry* entry : list) {
      entry->readOnlyChecked = true;
      bool readOnly = false;
      entry->readOnly = LibDriveImpl::getReadonlyAttr(native(entry->path), readOnly) && readOnly;
      anyReadOnly = anyReadOnly || entry->readOnly;
    }
  }
  if (!anyReadOnly) return finish(done_ < total_);

  std::vector<DeleteEntry*> again;
  bool force = false;
  if (!askAndRemoveReadOnly(failed, again, force)) return finish(false);
  // Third pass: a folder whose read-only contents went can go now.
  if (force) {
    for (DeleteEntry* entry : again) {
      if (cancelled()) return finish(false);
      remove(*entry);
    }
  }
  finish(done_ < total_);
}

bool JOVProgressMessageDialog::Worker::askAndRemoveReadOnly(const std::vector<std::vector<DeleteEntry*>>& failed,
                                                            std::vector<DeleteEntry*>& again, bool& force) {
  bool sameForAll = false;
  bool answer = false;
  for (const auto& list : failed) {
    for (DeleteEntry* entry : list) {
      if (cancelled()) return false;
      if (!entry->readOnly) {
        again.push_back(entry);
        continue;
      }
      if (!sameForAll) {
        auto request = std::make_shared<DialogSharp>();
        request->path = windowsPath(entry->path);
        emit d.emit_DialogSharp(request);
        if (!d.waitFor(*request->lock)) return false;
        answer = request->doDelete;
        sameForAll = request->sameAll;
      }
      if (!answer) {
        // "No" for all keeps every read-only entry left.
        if (sameForAll) return true;
        continue;
      }
      force = true;
      if (!LibDriveImpl::setReadonlyAttr(native(entry->path), false)) continue;
      entry->readOnly = false;
      if (!remove(*entry)) again.push_back(entry);
    }
  }
  return true;
}

void JOVProgressMessageDialog::Worker::expand(const DeleteItem& item, Entries& out) {
  if (item.path.isEmpty()) return;
  if (item.drive) {
    const QFileInfo info(JOVUtil::toHostPath(item.path));
    if (item.isDir && !info.isSymLink()) {
      listCartridge(item.drive, item.path, out);
      out.push_back({item.path, true});
    } else {
      out.push_back({item.path, false});
    }
    return;
  }
  const QFileInfo info(JOVUtil::toHostPath(item.path));
  if (info.isSymLink()) {
    // A link is removed as a link: its target stays as it is.
    DeleteEntry link{item.path, false};
    link.isFolderLink = info.isDir();
    out.push_back(link);
  } else if (info.isDir()) {
    listLocal(item.path, out);
    out.push_back({item.path, true});
  } else {
    DeleteEntry file{item.path, false};
    file.listed = true;
    file.readOnly = isReadOnly(info);
    out.push_back(file);
  }
}

void JOVProgressMessageDialog::Worker::listLocal(const QString& folder, Entries& out) {
  const QFileInfoList children = QDir(JOVUtil::toHostPath(folder))
                                     .entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  for (const QFileInfo& child : children) {
    if (cancelled()) return;
    const QString path = childPath(folder, child.fileName());
    if (child.isDir() && !child.isSymLink()) {
      listLocal(path, out);
      out.push_back({path, true});
    } else {
      DeleteEntry entry{path, false};
      entry.isFolderLink = child.isSymLink() && child.isDir();
      entry.listed = true;
      entry.readOnly = isReadOnly(child);
      out.push_back(entry);
    }
  }
}

void JOVProgressMessageDialog::Worker::listCartridge(const std::shared_ptr<JOVDriveObjectProxy>& drive,
                                                     const QString& folder, Entries& out) {
  std::shared_ptr<JOVInfo> listing;
  if (!drive->getFiles(native(folder), listing, false) || !listing) return;
  const auto nameOf = [](const JOVPathInfo& info) {
    const QString path = QString::fromStdU16String(info.path.getPath());
    return path.mid(std::max(path.lastIndexOf(u'\\'), path.lastIndexOf(u'/')) + 1);
  };
  for (const auto& sub : listing->folders) {
    if (cancelled()) return;
    const QString path = childPath(folder, nameOf(*sub));
    if (sub->path.isLink()) {
      out.push_back({path, false});
      continue;
    }
    listCartridge(drive, path, out);
    out.push_back({path, true});
  }
  for (const auto& file : listing->files) out.push_back({childPath(folder, nameOf(*file)), false});
}

bool JOVProgressMessageDialog::Worker::takeDrives() {
  for (const DeleteItem& item : d.items_) {
    const auto& drive = item.drive;
    if (!drive || std::find(drives_.begin(), drives_.end(), drive) != drives_.end()) continue;
    bool lockError = false;
    if (!drive->prepareExclusiveAccess(lockError)) {
      DIVAR_LOG(DivarLog::kInfo, kSource, u"JOVProgressMessageDialog::run", u"exclusive access failed, lock error=%d",
                int(lockError));
      if (lockError) {
        lockError_ = true;
        emit d.emit_lockErrorDialogRequest();
      }
      return false;
    }
    drives_.push_back(drive);
  }
  return true;
}

bool JOVProgressMessageDialog::Worker::releaseFolders() {
  if (!d.isSignalConnected(QMetaMethod::fromSignal(&JOVProgressMessageDialog::beginEditFolder))) return true;
  QStringList released;
  for (const DeleteItem& item : d.items_) {
    if (!item.isDir) continue;
    const QString parent = parentFolderOf(item.path);
    if (parent.isEmpty() || released.contains(parent)) continue;
    released.append(parent);
    // Kept by the dialog: a view may still unlock it after a cancel ended the wait.
    auto lock = std::make_shared<JOVUtil::Lock>();
    {
      std::lock_guard guard(d.requestsMutex_);
      d.folderLocks_.push_back(lock);
    }
    emit d.beginEditFolder(parent, lock.get());
    if (!d.waitFor(*lock)) return false;
  }
  return true;
}

bool JOVProgressMessageDialog::Worker::remove(DeleteEntry& entry) {
  DWORD error = 0;
  const std::u16string path = native(entry.path);
  bool ok = false;
  if (entry.isFolder) {
    ok = LibDriveImpl::deleteDirImpl(path, error);
  } else if (entry.isFolderLink) {
    ok = LibDriveImpl::deleteDirImpl(path, error) || LibDriveImpl::deleteFileImpl(path, error);
  } else {
    // A read-only file stays until the user agrees (as the desktop's own file system keeps it; the
    // file layer here would remove it at once).
    bool readOnly = entry.readOnly;
    if (!entry.readOnlyChecked && !entry.listed) readOnly = LibDriveImpl::getReadonlyAttr(path, readOnly) && readOnly;
    ok = !(!entry.readOnlyChecked && readOnly) && LibDriveImpl::deleteFileImpl(path, error);
  }
  if (!ok) return false;
  removed(entry.path);
  // The count moves in steps of at most a half percent: thousands of updates would only queue repaints.
  ++done_;
  if (done_ == total_ || done_ % std::max<size_t>(1, total_ / 200) == 0) emit d.emit_setFileCheckProgress(done_, total_);
  return true;
}

void JOVProgressMessageDialog::Worker::removed(const QString& path) {
  if (!d.reportDeleted_) return;
  batch_.insert(path);
  if (batch_.size() == kBatchSize) sendBatch();
}

void JOVProgressMessageDialog::Worker::sendBatch() {
  // The batch's lock opens `done` when its last holder lets it go: after the file list has taken the
  // rows away, and also when the batch is dropped because the list's model has gone meanwhile.
  auto done = std::make_shared<JOVUtil::Lock>();
  std::shared_ptr<JOVUtil::Lock> lock(new JOVUtil::Lock, [done](JOVUtil::Lock* batchLock) {
    delete batchLock;
    done->unlock();
  });
  emit d.deleteListSignal(batch_, lock);
  lock.reset();
  batch_.clear();
  lastBatchDone_ = done;
}

void JOVProgressMessageDialog::Worker::finish(bool error) {
  if (!batch_.isEmpty()) sendBatch();
  if (lastBatchDone_) d.waitFor(*lastBatchDone_);
  for (const auto& drive : drives_) drive->releaseExclusiveAccess();
  if (error) {
    emit d.emit_error();
  } else {
    emit d.emit_reject();
  }
}
