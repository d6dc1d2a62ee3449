// The change-set records that the drive objects and the searcher hand to the folder views: a cartridge
// folder's change set, a local folder's change set for a file list, and the searcher's local file
// information. A cartridge folder's listing is the drive objects' DirectoryInformation.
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

#include "JOVDriveListing.h"
#include "JOVEngineTypes.h"

class JOVFileItem;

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
