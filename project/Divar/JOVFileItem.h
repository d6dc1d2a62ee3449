// The rows of the Divar's file lists. One abstract row (JOVFileItem) answers a fixed set of questions
// (folder or not, name, type text, size, dates, disc numbers, MD5 text, kind, sort key, tool tip,
// spanning); one concrete class per source answers them: local files, cartridge files, FTP entries,
// registered FTP hosts, local drives, cartridge drives, search hits and the placeholder of a new folder.
//
// A row is made with new and held only through std::shared_ptr<JOVFileItem> made from the concrete
// type; rows are never copied. Rows have no lock: they are built and changed on the user-interface
// thread, and the folder diffs read them on the searcher's thread. Cartridge drive rows ask their drive
// at every call, so they follow the drive without being rebuilt.
#pragma once

#include <QDateTime>
#include <QFileInfo>
#include <QIcon>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

#include "JOVEngineTypes.h"
#include "ftpinfo.h"

class JOVDriveObjectProxy;

// Row kinds; each selects an icon.
namespace JOVFileKind {
constexpr int kFolder = 0;
constexpr int kFolderLink = 1;
constexpr int kFile = 2;
constexpr int kSpanningFile = 3;
constexpr int kFileLink = 4;  // also a link whose target does not exist
constexpr int kDriveLoaded = 5;
constexpr int kDriveEmpty = 6;
constexpr int kDriveUnavailableEmpty = 7;
constexpr int kDriveUnavailableLoaded = 8;
constexpr int kLocalDrive = 10;
constexpr int kFtpHost = 15;
}  // namespace JOVFileKind

class JOVFileItem {
 public:
  JOVFileItem() = default;
  virtual ~JOVFileItem() = default;
  JOVFileItem(const JOVFileItem&) = delete;
  JOVFileItem& operator=(const JOVFileItem&) = delete;

  virtual bool isDir() const = 0;
  virtual QString fileName() const = 0;
  virtual QString makeTypeText() const = 0;
  // The byte count as an unsigned 64-bit number; null for folders and rows without a size.
  virtual QVariant size() const = 0;
  virtual QDateTime lastModified() const = 0;
  virtual QDateTime created() const = 0;
  virtual QString discNumberText() const = 0;
  virtual QString md5Text() const = 0;
  virtual int kind() const = 0;
  virtual QString sortKey() const = 0;
  virtual QVariant toolTip() const { return {}; }
  virtual bool spansDiscs() const { return false; }

  // The type text, asked of the row once (an empty text stays; a null one is asked again).
  QString getType();
  // The sort key in capitals, made again only when the key changed (sorting compares it often).
  const QString& upperSortKey();

 private:
  QString typeTextCache;
  QString sortKeyCache;
  QString upperSortKeyCache;
};

using JOVFileItemPtr = std::shared_ptr<JOVFileItem>;

// A file or folder of a local folder. The file information is of the Linux path; the paths it gives
// are in the drive-letter form.
class JOVFileListItem_Local : public JOVFileItem {
 public:
  explicit JOVFileListItem_Local(const QFileInfo& info);

  bool isDir() const override { return fileInfo.isDir(); }
  QString fileName() const override { return name; }
  QString makeTypeText() const override;
  QVariant size() const override;
  QDateTime lastModified() const override { return fileInfo.lastModified(); }
  QDateTime created() const override { return fileInfo.birthTime(); }
  QString discNumberText() const override { return {}; }
  QString md5Text() const override { return {}; }
  int kind() const override { return rowKind; }
  QString sortKey() const override { return fileName(); }

  QString absoluteFilePath() const;
  QString absolutePath() const;

 protected:
  int rowKind;
  QFileInfo fileInfo;
  QString name;  // of fileInfo, taken once
};

class JOVFileListItem_Local_search : public JOVFileListItem_Local {
 public:
  using JOVFileListItem_Local::JOVFileListItem_Local;
  // Points the row at a new path (drive-letter form), after a rename.
  void setFilePath(const QString& path);
};

// A file or folder of a cartridge folder.
class JOVFileListItem_JOV : public JOVFileItem {
 public:
  JOVFileListItem_JOV(const JOVPath& path, const std::optional<JOVFileAttribute>& attribute, const QString& parent);

  bool isDir() const override { return entryPath.isDirTarget() || entryPath.isDir(); }
  QString fileName() const override { return QString::fromStdU16String(entryPath.getPath()); }
  QString makeTypeText() const override;
  QVariant size() const override;
  QDateTime lastModified() const override;
  QDateTime created() const override;
  QString discNumberText() const override;
  QString md5Text() const override;
  int kind() const override;
  QString sortKey() const override { return fileName(); }
  bool spansDiscs() const override { return attribute && attribute->spansDiscs; }

  QString parentPath;
  JOVPath entryPath;
  std::optional<JOVFileAttribute> attribute;
};

class JOVFileListItem_JOV_search : public JOVFileListItem_JOV {
 public:
  JOVFileListItem_JOV_search(const JOVPath& path, const std::optional<JOVFileAttribute>& attribute,
                             const QString& absoluteFilePath);

  QString getAbsoluteFilePath() const { return absoluteFilePath; }
  QString getParentPath() const { return parentPath; }
  // Reads the entry again at its new path (after a rename); unchanged when it cannot be found.
  void refreshFromPath(const QString& path);

  QString absoluteFilePath;
};

// An entry of an FTP folder; its one date-time serves both date columns.
class JOVFileListItem_FTP : public JOVFileItem {
 public:
  explicit JOVFileListItem_FTP(const FtpFileInfo& info) : entry(info) {}

  bool isDir() const override { return entry.isDir(); }
  QString fileName() const override { return entry.getName(); }
  // The text after the last "." of a file's name.
  QString makeTypeText() const override;
  QVariant size() const override;
  QDateTime lastModified() const override { return entry.lastModified(); }
  QDateTime created() const override { return entry.lastModified(); }
  QString discNumberText() const override { return {}; }
  QString md5Text() const override { return {}; }
  int kind() const override { return isDir() ? JOVFileKind::kFolder : JOVFileKind::kFile; }
  QString sortKey() const override { return fileName(); }

  FtpFileInfo getFtpFileInfo() const { return entry; }

 private:
  FtpFileInfo entry;
};

// Rows that are no file: a host, a drive or a new folder answer no size, date or type.
class JOVPlaceItem : public JOVFileItem {
 public:
  bool isDir() const override { return true; }
  QString makeTypeText() const override { return QStringLiteral(""); }
  QVariant size() const override { return {}; }
  QDateTime lastModified() const override { return {}; }
  QDateTime created() const override { return {}; }
  QString discNumberText() const override { return {}; }
  QString md5Text() const override { return {}; }
};

// A registered FTP host; it sorts by its registration number ("03").
class JOVFileListItem_FTPHost : public JOVPlaceItem {
 public:
  JOVFileListItem_FTPHost(const QString& hostName, int number);

  QString fileName() const override { return hostName; }
  int kind() const override { return JOVFileKind::kFtpHost; }
  QString sortKey() const override { return hostNumber; }

 private:
  QString hostName;
  QString hostNumber;
};

// A local drive ("C:/").
class JOVFileListItem_LocalDrive : public JOVPlaceItem {
 public:
  explicit JOVFileListItem_LocalDrive(const QFileInfo& info);

  QString fileName() const override;
  int kind() const override { return JOVFileKind::kLocalDrive; }
  QString sortKey() const override;

  // The drive's path as given ("C:/").
  QString absoluteFilePath() const { return fileInfo.filePath(); }
  QVariant getIcon() const { return icon; }

 private:
  QFileInfo fileInfo;
  QIcon icon;
};

// A cartridge drive: its name, kind and tool tip are the drive's state at each call.
class JOVFileListItem_JovDrive : public JOVPlaceItem {
 public:
  explicit JOVFileListItem_JovDrive(std::shared_ptr<JOVDriveObjectProxy> drive) : driveProxy(std::move(drive)) {}

  QString fileName() const override;
  int kind() const override;
  QString sortKey() const override;
  QVariant toolTip() const override;

  std::shared_ptr<JOVDriveObjectProxy> getDriveProxy() const { return driveProxy; }

 private:
  std::shared_ptr<JOVDriveObjectProxy> driveProxy;
};

// A folder the user has just made in the list, until the next listing replaces it.
class JOVFileItemNewFolder : public JOVPlaceItem {
 public:
  explicit JOVFileItemNewFolder(const QString& name) : folderName(name) {}

  QString fileName() const override { return folderName; }
  int kind() const override { return JOVFileKind::kFolder; }
  QString sortKey() const override { return fileName(); }

 private:
  QString folderName;
};

// The path up to its first "/": "C:/" gives "C:"; a path without "/" comes back unchanged.
QString cutAtFirstSlash(const QString& path);
// The shell's display name of a local drive without its " (C:)" suffix.
QString getLocalDriveDisplayName(const QString& path);
