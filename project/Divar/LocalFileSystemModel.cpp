#include "LocalFileSystemModel.h"

#include <QMimeData>
#include <QUrl>

#include "DivarLog.h"
#include "JOVFilerGUICommon.h"

namespace {
constexpr const char16_t* kSource = u"LocalFileSystemModel";

bool isVolumesOrEmpty(const QString& path) { return path.isEmpty() || path == u"/Volumes"; }
}  // namespace

LocalFileSystemModel::LocalFileSystemModel(QObject* parent) : QFileSystemModel(parent) {
  updateTimer.setSingleShot(true);
  updateTimer.setInterval(0);
  connect(&updateTimer, &QTimer::timeout, this, &LocalFileSystemModel::updateCacheTimerFire);
}

int LocalFileSystemModel::columnCount(const QModelIndex&) const { return 1; }

Qt::ItemFlags LocalFileSystemModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags result = QFileSystemModel::flags(index);
  if (index.isValid()) result |= Qt::ItemIsEditable;
  return result;
}

QStringList LocalFileSystemModel::mimeTypes() const { return QAbstractItemModel::mimeTypes(); }

QMimeData* LocalFileSystemModel::mimeData(const QModelIndexList& indexes) const {
  std::unique_ptr<QMimeData> data(QAbstractItemModel::mimeData(indexes));
  QList<QUrl> urls;
  for (const QModelIndex& index : indexes) {
    if (index.column() != 0) continue;
    const QModelIndex up = index.parent();
    if (fileInfo(index).isRoot() || !up.isValid() || isVolumesOrEmpty(filePath(up)) || isVolumesOrEmpty(filePath(index))) {
      return nullptr;
    }
    urls << QUrl::fromLocalFile(filePath(index));
  }
  JOVFilerGUICommon::setUrlsToMimeData(urls, data.get());
  return data.release();
}

void LocalFileSystemModel::updateCache(const QString& path) {
  pendingPaths << path;
  updateTimer.start();
}

void LocalFileSystemModel::updateCacheTimerFire() {
  for (const QString& path : pendingPaths) {
    if (!index(path).isValid()) continue;
    DIVAR_LOG(DivarLog::kInfo, kSource, u"LocalFileSystemModel::updateCacheTimerFire", u"Cache update %s", path.toStdU16String());
    updateCacheImmediately();
  }
  pendingPaths.clear();
}

void LocalFileSystemModel::updateCacheImmediately() {
  DIVAR_LOG(DivarLog::kInfo, kSource, u"LocalFileSystemModel::updateCacheImmediately", u"Cache update start");
  // Turning the name filter switch over and back makes the model look at its nodes again.
  setNameFilterDisables(!nameFilterDisables());
  setNameFilterDisables(!nameFilterDisables());
  DIVAR_LOG(DivarLog::kInfo, kSource, u"LocalFileSystemModel::updateCacheImmediately", u"Cache update finished");
}
