// The listing and change-set records that the drive objects and the searcher hand to the folder views:
// a cartridge folder's listing, a cartridge folder's change set, a local folder's change set for a
// file list, and the searcher's local file information.
#pragma once

#include <QFileInfo>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "JOVEngineTypes.h"

class JOVFileItem;

using JOVEntry = std::pair<JOVPath, std::optional<JOVFileAttribute>>;

// One cartridge folder's listing.
struct DirectoryInformation {
  std::u16string path;
  std::vector<JOVEntry> entries;
};

// One cartridge folder's change set.
struct DirectoryChangedInfomation {
  std::u16string path;
  std::vector<JOVPath> deleted;
  std::vector<JOVEntry> changed;
  std::vector<JOVEntry> appended;
};

// A local folder's change set as a file list computes it (rows are new local rows).
struct LocalListDirectoryChangedInfomationInner {
  QString path;
  QStringList deleted;
  std::vector<std::shared_ptr<JOVFileItem>> changed;
  std::vector<std::shared_ptr<JOVFileItem>> appended;
};

// One delivered part of a local folder's change set.
struct LocalListDirectoryChangedInfomation {
  QString path;
  QStringList deleted;
  std::vector<std::shared_ptr<JOVFileItem>> changed;
  std::vector<std::shared_ptr<JOVFileItem>> appended;
  QSet<QString> appendedNames;
};

// The searcher's local file information.
using SQFileInfo = QFileInfo;
using SQFileInfoList = QList<QFileInfo>;
