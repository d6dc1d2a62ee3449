// What the Divar's views share about the items they show: the record a view hands out for a selected
// item, the mime format of dragged and copied items, and the test that decides what a drop or a paste
// does.
#pragma once

#include <QList>
#include <QModelIndex>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

#include "JOVFilerShell.h"

class QMimeData;

namespace JOVFilerGUICommon {

inline constexpr const char* NAME_KEY = "application/x-jovfiler-name";
inline constexpr const char* FILELIST_KEY = "application/x-jovfiler-files";
// "CnP" when the explorer's Copy put the data on the clipboard.
inline constexpr const char* MIMEMODE_KEY = "application/x-mimemode";
inline constexpr const char* NAME_VALUE = "JOVExplorer";

// A selected item: its full path (local, cartridge or "ftp://"), its kind, and the classification of
// the path, made on first use and shared by copies.
struct FilerFileInfo {
  struct FilerFileInfoAttr {
    explicit FilerFileInfoAttr(const QString& path);
    bool onJOVDrive = false;
    bool isRoot = false;
    std::shared_ptr<JOVDriveObjectProxy> driveProxy;
  };

  QString path;
  bool isDir = false;
  bool isMultiDisc = false;
  std::shared_ptr<FilerFileInfoAttr> attr;
  QModelIndex index;

  bool isOnJOVDrive();
  bool isRoot();
  std::shared_ptr<JOVDriveObjectProxy> getDriveProxy();

 private:
  const FilerFileInfoAttr* attribute();
};

// Puts the items' URLs (each fully encoded, joined by one blank) into the mime data; nothing for none.
void setUrlsToMimeData(const QList<QUrl>& urls, QMimeData* data);
// The path of a file URL in the Divar's drive-letter form ("file:///E:/dir" is "E:/dir").
QString localPathOfUrl(const QUrl& url);
// A tree-root key such as ":JOVDriveRoot:": at least two characters, ":" at both ends.
bool isRootNodeItemPathName(const QString& text);
// True when the first URL text lies on a cartridge drive and every other on the same one.
bool isSameJOVDriveSources(const QStringList& urlTexts);
// False when the destination is, ignoring case, one of the sources, lies below one, or is the folder
// that holds one.
bool isValidDropDestination(const QStringList& urlTexts, const QString& destination);
bool getFtpProxyByFTPUrl(const QString& url, std::shared_ptr<FtpProxy>& proxy);

// What a drop or a paste of the mime data onto the destination does: 0 refused, 1 move inside one
// local drive, 2 move inside one cartridge, 3 job registration. The mode is the caller's: 1 a link
// item of the file list, 2 another file-list target or the cartridge tree, 0 the local tree and the
// menu state.
int isValidMimeDataToExecuteJobRegist(const QMimeData* data, const QString& destination, int mode);

// The job manager's overall state (0 no backlog, 1 processing, 2 suspended) as the drop test asks it;
// the application installs the job manager's answer (0 until then).
void setJobManagerStatusQuery(std::function<int()> query);

}  // namespace JOVFilerGUICommon
