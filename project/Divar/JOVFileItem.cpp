#include "JOVFileItem.h"

#include <QDir>
#include <QFileIconProvider>
#include <QRegularExpression>

#include "JOVDisplayText.h"
#include "JOVDriveObjectProxy.h"
#include "JOVFilerShell.h"
#include "JOVHostPath.h"
#include "JOVUtil.h"
#include "win32/shell.h"

namespace {

QVariant sizeOf(bool folder, uint64_t bytes) {
  return folder ? QVariant() : QVariant::fromValue<qulonglong>(bytes);
}

// The row's kind from the entry's own information (the listing has read it); only a symbolic link or a
// shortcut asks for its target.
int localKind(const QFileInfo& info) {
  if (info.isSymLink() || info.suffix().compare(u"lnk", Qt::CaseInsensitive) == 0) {
    const JOVUtil::LinkInfo link = JOVUtil::getLinkInfo(JOVUtil::fromHostPath(info.absoluteFilePath()));
    if (link.symbolicLink || link.shortcut) {
      return link.targetIsFolder ? JOVFileKind::kFolderLink : JOVFileKind::kFileLink;
    }
  }
  return info.isDir() ? JOVFileKind::kFolder : JOVFileKind::kFile;
}

}  // namespace

QString JOVFileItem::getType() {
  if (typeTextCache.isNull()) typeTextCache = makeTypeText();
  return typeTextCache;
}

// ---- Local rows -------------------------------------------------------------------------------------

const QString& JOVFileItem::upperSortKey() {
  const QString key = sortKey();
  if (key != sortKeyCache || upperSortKeyCache.isNull()) {
    sortKeyCache = key;
    upperSortKeyCache = key.toUpper();
  }
  return upperSortKeyCache;
}

JOVFileListItem_Local::JOVFileListItem_Local(const QFileInfo& info)
    : rowKind(localKind(info)), fileInfo(info), name(info.fileName()) {}

QString JOVFileListItem_Local::makeTypeText() const { return JOVUtil::getFileTypeName(fileName(), isDir()); }

QVariant JOVFileListItem_Local::size() const { return sizeOf(isDir(), fileInfo.size()); }

QString JOVFileListItem_Local::absoluteFilePath() const { return JOVUtil::fromHostPath(fileInfo.absoluteFilePath()); }

QString JOVFileListItem_Local::absolutePath() const { return JOVUtil::fromHostPath(fileInfo.absolutePath()); }

void JOVFileListItem_Local_search::setFilePath(const QString& path) {
  fileInfo.setFile(JOVUtil::toHostPath(path));
  name = fileInfo.fileName();
}

// ---- Cartridge rows ---------------------------------------------------------------------------------

JOVFileListItem_JOV::JOVFileListItem_JOV(const JOVPath& path, const std::optional<JOVFileAttribute>& attribute,
                                         const QString& parent)
    : parentPath(parent), entryPath(path), attribute(attribute) {}

QString JOVFileListItem_JOV::makeTypeText() const { return JOVUtil::getFileTypeName(fileName(), isDir()); }

QVariant JOVFileListItem_JOV::size() const {
  if (!attribute) return {};
  return sizeOf(isDir(), attribute->size);
}

QDateTime JOVFileListItem_JOV::lastModified() const { return attribute ? attribute->lastWriteTime : QDateTime(); }

QDateTime JOVFileListItem_JOV::created() const { return attribute ? attribute->creationTime : QDateTime(); }

QString JOVFileListItem_JOV::discNumberText() const { return attribute ? attribute->discText : QString(); }

QString JOVFileListItem_JOV::md5Text() const { return attribute ? attribute->hashText : QString(); }

int JOVFileListItem_JOV::kind() const {
  if (isDir()) return entryPath.isLink() ? JOVFileKind::kFolderLink : JOVFileKind::kFolder;
  if (entryPath.isLink()) return JOVFileKind::kFileLink;
  return spansDiscs() ? JOVFileKind::kSpanningFile : JOVFileKind::kFile;
}

JOVFileListItem_JOV_search::JOVFileListItem_JOV_search(const JOVPath& path,
                                                       const std::optional<JOVFileAttribute>& attribute,
                                                       const QString& absoluteFilePath)
    : JOVFileListItem_JOV(path, attribute, QFileInfo(absoluteFilePath).path()), absoluteFilePath(absoluteFilePath) {}

void JOVFileListItem_JOV_search::refreshFromPath(const QString& path) {
  std::shared_ptr<JOVDriveObjectProxy> drive;
  if (!isJOVDrivePath(path, drive)) return;
  std::optional<JOVFileAttribute> found;
  const std::optional<JOVPath> entry = drive->findFile(path, found);
  if (!entry || !found) return;
  entryPath = *entry;
  attribute = found;
  absoluteFilePath = path;
  parentPath = QFileInfo(path).path();
}

// ---- FTP rows ---------------------------------------------------------------------------------------

QString JOVFileListItem_FTP::makeTypeText() const {
  if (isDir()) return QStringLiteral("");
  const QString name = fileName();
  const int dot = name.lastIndexOf(u'.');
  return dot < 0 ? QStringLiteral("") : name.mid(dot + 1);
}

QVariant JOVFileListItem_FTP::size() const { return sizeOf(isDir(), static_cast<uint64_t>(entry.size())); }

JOVFileListItem_FTPHost::JOVFileListItem_FTPHost(const QString& hostName, int number)
    : hostName(hostName), hostNumber(QString::asprintf("%02d", number)) {}

// ---- Drive rows -------------------------------------------------------------------------------------

JOVFileListItem_LocalDrive::JOVFileListItem_LocalDrive(const QFileInfo& info)
    : fileInfo(info), icon(QFileIconProvider().icon(QFileInfo(JOVUtil::toHostPath(info.filePath())))) {}

QString JOVFileListItem_LocalDrive::fileName() const {
  const QString path = absoluteFilePath();
  const QString displayName = getLocalDriveDisplayName(path);
  const QString key = cutAtFirstSlash(path);
  if (key.isEmpty()) return {};
  if (displayName.isEmpty()) return key;
  return QStringLiteral("%1 (%2)").arg(displayName, key);
}

QString JOVFileListItem_LocalDrive::sortKey() const { return cutAtFirstSlash(absoluteFilePath()); }

QString JOVFileListItem_JovDrive::fileName() const {
  QString text;
  getJOVDriveDisplayName(driveProxy, text);
  return text;
}

int JOVFileListItem_JovDrive::kind() const {
  const bool loaded = driveProxy && driveProxy->isMediaInjected();
  if (driveProxy && (driveProxy->isUnavailable() || driveProxy->isAlarm())) {
    return loaded ? JOVFileKind::kDriveUnavailableLoaded : JOVFileKind::kDriveUnavailableEmpty;
  }
  return loaded ? JOVFileKind::kDriveLoaded : JOVFileKind::kDriveEmpty;
}

QString JOVFileListItem_JovDrive::sortKey() const {
  return driveProxy ? QString::fromStdU16String(driveProxy->getDriveRoot()) : QString();
}

QVariant JOVFileListItem_JovDrive::toolTip() const {
  return driveProxy ? QVariant(driveProxy->getUnavailableReasonText()) : QVariant();
}

// ---- Free functions ---------------------------------------------------------------------------------

QString cutAtFirstSlash(const QString& path) {
  const int slash = path.indexOf(u'/');
  return slash < 0 ? path : path.left(slash);
}

QString getLocalDriveDisplayName(const QString& path) {
  SHFILEINFOW info{};
  const std::u16string native = QDir::toNativeSeparators(path).replace(u'/', u'\\').toStdU16String();
  if (!SHGetFileInfoW(native.c_str(), 0, &info, sizeof info, SHGFI_DISPLAYNAME)) return {};
  const QString displayName = QString::fromStdU16String(info.szDisplayName);
  const QString suffix = QStringLiteral(" (%1:)").arg(path.left(1));
  return displayName.endsWith(suffix) ? displayName.left(displayName.size() - 5) : displayName;
}
