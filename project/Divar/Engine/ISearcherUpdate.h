// What a searcher asks of the view or model that started it while it serves an update request: the
// kind of folder it shows, and the change set between a fresh listing and what is shown. The searcher
// calls these on its own thread; a true answer means the change set is filled and is to be sent.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

#include "DirectoryRecords.h"

// A local tree folder's change set: the sub-folder names deleted and added.
struct LocalDirectoryChangedInfomation {
  QString path;
  QStringList deleted;
  QStringList changed;
  QStringList appended;
};

class ISearcherUpdate {
 public:
  // 1 cartridge folders, 2 local tree, 3 local folder list.
  enum Kind { CartridgeFolders = 1, LocalTree = 2, LocalFolderList = 3 };

  virtual ~ISearcherUpdate() = default;
  virtual int kind() = 0;
  // A cartridge folder: `listing` is consumed (left empty), `changes` takes its path from it.
  virtual bool getDiffInfo(std::shared_ptr<DirectoryInformation>& listing,
                           std::shared_ptr<DirectoryChangedInfomation>& changes) {
    return false;
  }
  virtual bool getDiffInfoLocalTree(bool desktop, QSet<QString> names,
                                    std::shared_ptr<LocalDirectoryChangedInfomation>& changes) {
    return false;
  }
  virtual bool getDiffInfoLocalList(std::shared_ptr<LocalListDirectoryChangedInfomationInner>& changes) { return false; }
};
