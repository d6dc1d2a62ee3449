#include "JOVFilerGUICommon.h"

#include <QFileInfo>
#include <QMimeData>
#include <QRegularExpression>

#include <mutex>

#include "DivarLog.h"
#include "JOVDriveObjectProxy.h"
#include "JOVHostPath.h"
#include "JOVUtil.h"

namespace JOVFilerGUICommon {
namespace {

constexpr const char16_t* kSource = u"JOVFilerGUICommon";

struct StatusQuery {
  std::mutex mutex;
  std::function<int()> query;
};

StatusQuery& statusQuery() {
  static StatusQuery* instance = new StatusQuery;
  return *instance;
}

int jobManagerStatus() {
  std::lock_guard lock(statusQuery().mutex);
  return statusQuery().query ? statusQuery().query() : 0;
}

bool isFtpPath(const QString& path) { return path.startsWith(u"ftp://"); }

// The path a URL text of the transfer format names.
QString sourcePath(const QString& urlText) {
  const QUrl url = QUrl::fromEncoded(urlText.toLocal8Bit());
  return isFtpPath(urlText) ? url.toString() : localPathOfUrl(url);
}

bool isLocalRoot(const QString& path) {
  static const QRegularExpression driveRoot(QStringLiteral("^[A-Za-z]:[/\\\\]?$"));
  return driveRoot.match(path).hasMatch() || QFileInfo(JOVUtil::toHostPath(path)).isRoot();
}

bool isFtpRoot(const QString& path) { return path.endsWith(u'/') && path.count(u'/') == 3; }

void logInfo(const char16_t* text) {
  DIVAR_LOG(DivarLog::kInfo, kSource, u"JOVFilerGUICommon::isValidMimeDataToExecuteJobRegist", text);
}

}  // namespace

FilerFileInfo::FilerFileInfoAttr::FilerFileInfoAttr(const QString& path) {
  onJOVDrive = isJOVDrivePath(path, driveProxy);
  if (onJOVDrive) {
    isRoot = path == QString::fromStdU16String(driveProxy->getDriveRoot());
  } else if (isFtpPath(path)) {
    isRoot = isFtpRoot(path);
  } else {
    isRoot = isLocalRoot(path);
  }
}

const FilerFileInfo::FilerFileInfoAttr* FilerFileInfo::attribute() {
  if (path.isEmpty()) return nullptr;
  if (!attr) attr = std::make_shared<FilerFileInfoAttr>(path);
  return attr.get();
}

bool FilerFileInfo::isOnJOVDrive() {
  const FilerFileInfoAttr* a = attribute();
  return a && a->onJOVDrive;
}

bool FilerFileInfo::isRoot() {
  const FilerFileInfoAttr* a = attribute();
  return a && a->isRoot;
}

std::shared_ptr<JOVDriveObjectProxy> FilerFileInfo::getDriveProxy() {
  const FilerFileInfoAttr* a = attribute();
  return a ? a->driveProxy : nullptr;
}

void setUrlsToMimeData(const QList<QUrl>& urls, QMimeData* data) {
  if (urls.isEmpty()) return;
  QStringList texts;
  for (const QUrl& url : urls) texts << QString::fromLatin1(url.toEncoded(QUrl::FullyEncoded));
  data->setData(NAME_KEY, NAME_VALUE);
  data->setData(FILELIST_KEY, texts.join(u' ').toLocal8Bit());
}

QString localPathOfUrl(const QUrl& url) {
  const QString path = url.toLocalFile();
  static const QRegularExpression driveLetter(QStringLiteral("^/[A-Za-z]:"));
  return driveLetter.match(path).hasMatch() ? path.mid(1) : path;
}

bool isRootNodeItemPathName(const QString& text) {
  return text.size() >= 2 && text.startsWith(u':') && text.endsWith(u':');
}

bool isSameJOVDriveSources(const QStringList& urlTexts) {
  if (urlTexts.isEmpty()) return false;
  std::shared_ptr<JOVDriveObjectProxy> first;
  if (!isJOVDrivePath(sourcePath(urlTexts.front()), first)) return false;
  for (const QString& text : urlTexts.mid(1)) {
    std::shared_ptr<JOVDriveObjectProxy> drive;
    if (!isJOVDrivePath(sourcePath(text), drive) || drive != first) return false;
  }
  return true;
}

bool isValidDropDestination(const QStringList& urlTexts, const QString& destination) {
  for (const QString& text : urlTexts) {
    const QString source = sourcePath(text);
    if (destination.compare(source, Qt::CaseInsensitive) == 0 ||
        destination.startsWith(source + u'/', Qt::CaseInsensitive) ||
        destination.compare(source.left(source.lastIndexOf(u'/')), Qt::CaseInsensitive) == 0) {
      return false;
    }
  }
  return true;
}

bool getFtpProxyByFTPUrl(const QString& url, std::shared_ptr<FtpProxy>& proxy) {
  const QStringList parts = url.split(u'/', Qt::SkipEmptyParts);
  return parts.size() >= 2 && getFtpProxyByHost(parts[1], proxy);
}

int isValidMimeDataToExecuteJobRegist(const QMimeData* data, const QString& destination, int mode) {
  if (isRootNodeItemPathName(destination)) return 0;
  if (!data || !data->hasFormat(NAME_KEY)) {
    logInfo(u"no NAME_KEY format.");
    return 0;
  }
  if (!data->hasFormat(FILELIST_KEY)) {
    logInfo(u"no FILELIST_KEY format.");
    return 0;
  }
  const QStringList parts = QString::fromLocal8Bit(data->data(FILELIST_KEY)).split(u' ', Qt::KeepEmptyParts);
  if (parts.isEmpty()) {
    logInfo(u"no urls.");
    return 0;
  }
  const QString firstSource = localPathOfUrl(QUrl::fromEncoded(parts.front().toLocal8Bit()));
  std::shared_ptr<JOVDriveObjectProxy> sourceDrive, destinationDrive;
  const bool sourceOnCartridge = isJOVDrivePath(firstSource, sourceDrive);
  const bool destinationOnCartridge = isJOVDrivePath(destination, destinationDrive);

  if (!sourceOnCartridge && !destinationOnCartridge) {
    if (jobManagerStatus() != 0 || !JOVUtil::isSameDrive(firstSource, destination)) return 0;
    return isValidDropDestination(parts, destination) ? 1 : 0;
  }
  if (!isFtpPath(destination)) {
    if (mode == 1) return 0;
    if (mode == 0) {
      const JOVUtil::LinkInfo link = JOVUtil::getLinkInfo(destination);
      if (link.symbolicLink || link.shortcut) return 0;
    }
  }
  if (sourceOnCartridge &&
      (sourceDrive->isUnavailable() || !sourceDrive->isMediaInjected() || !isSameJOVDriveSources(parts))) {
    return 0;
  }
  if (destinationOnCartridge &&
      (destinationDrive->isUnavailable() || !destinationDrive->isMediaInjected() || !destinationDrive->isWritable())) {
    return 0;
  }
  if (sourceOnCartridge && destinationOnCartridge) {
    if (parts.size() == 1 && firstSource == QString::fromStdU16String(sourceDrive->getDriveRoot())) return 0;
    if (sourceDrive != destinationDrive) return 3;
    if (jobManagerStatus() != 0) return 0;
    return isValidDropDestination(parts, destination) ? 2 : 0;
  }
  if (sourceOnCartridge) return isFtpPath(destination) ? 0 : 3;
  return 3;
}

void setJobManagerStatusQuery(std::function<int()> query) {
  std::lock_guard lock(statusQuery().mutex);
  statusQuery().query = std::move(query);
}

}  // namespace JOVFilerGUICommon
