// The two records that carry one copy request from the dropped sources to the registered job group:
// TransferInfo, what is to be copied (source base, file and folder entries, destination, capacities
// and byte counts, spanning flags), and TransferStatus, the verdict of the checks with the offending
// names the registration dialogs show. Both are plain copyable values without locks.
//
// Paths inside the entries use backslashes and have no leading or trailing backslash.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>
#include <vector>

#include "JOVEngineTypes.h"

// One file to copy.
struct TransferFileEntry {
  std::u16string destSubDir_;  // folder below the destination folder; empty directly in it
  std::u16string name_;
  std::u16string srcSubDir_;  // folder below the source base path
  std::u16string linkTarget_;  // a link's or shortcut's target; empty otherwise
  bool bLinkToFolder_ = false;
  uint64_t size_ = 0;
  uint64_t sizeOnDest_ = 0;  // set by the capacity check
  int32_t addedInfo_ = JobAddedInfo::kNone;
  bool bOverCapacity_ = false;
  bool operator==(const TransferFileEntry&) const = default;
};

// One folder to create.
struct TransferFolderEntry {
  std::u16string destSubPath_;  // never empty
  std::u16string srcSubPath_;
  int32_t addedInfo_ = JobAddedInfo::kNone;
  bool operator==(const TransferFolderEntry&) const = default;
};

class TransferInfo {
 public:
  // The destination folder: root and folder, joined with the folder named after a whole source
  // cartridge, or else with the re-registered group's sub-path.
  std::u16string getDestinationPath() const;
  // Files and folders, and the folder named after a whole source cartridge.
  uint32_t getItemCount() const;
  void clear();
  bool operator==(const TransferInfo&) const = default;

  uint64_t totalBytesOnDest_ = 0;
  uint64_t totalBytes_ = 0;
  uint64_t destDriveCapacityBytes_ = 0;
  uint64_t destDriveRemainingBytes_ = 0;
  uint64_t waitingBytes_ = 0;
  std::u16string srcRoot_;     // "C:", or "ftp://" and the host
  std::u16string srcBaseDir_;  // begins with a backslash
  std::u16string srcBasePath_;
  bool bMultipleItems_ = false;
  std::vector<TransferFileEntry> files_;  // links and shortcuts first
  std::vector<TransferFolderEntry> folders_;  // each folder before what lies below it
  std::u16string destRoot_;  // "E:"
  std::u16string destDir_;   // begins with a backslash; "\" for the root folder
  std::u16string newFolderName_;  // the serial of a whole source cartridge
  bool bWholeDriveSource_ = false;
  bool bReRegist_ = false;
  std::u16string representSubPath_;
  uint32_t maxDepth_ = 0;
  std::vector<uint32_t> dollarFolderIndexes_;
  std::vector<uint32_t> dollarFileIndexes_;
  bool bCheckedCartridgeSpanning_ = false;
  bool bJgAlreadyExistOnDrive_ = false;
};

// A name holding a character that cartridge names forbid: its full source path and the character
// found (the check stops at the first).
struct IllegalCharEntry {
  QString path;
  QList<QChar> chars;
  bool operator==(const IllegalCharEntry&) const = default;
};

class TransferStatus {
 public:
  enum STATUS : int32_t {
    T_OK = 0,
    T_ERROR_ILLEGAL_CHAR = 1,
    T_ERROR_FILE_NUMBER = 2,
    T_ERROR_FILENAME_LENGTH = 3,
    T_ERROR_FILENAME = 4,
    T_ERROR_FOLDERNAME = 5,
    T_ACCESS_DENIED = 6,
    T_JOB_GROUP_NUMBER = 7,
    T_JOB_NUMBER = 8,
    T_NO_SPACE = 9,
    T_CORRUPTED = 10,
    T_ERROR_HIERARCHY = 11,
    T_ERROR_INNER = 12,
    T_ERROR_CARTRIDGE_SPANNING = 13,
    T_UNCHECKED = 14,
  };

  void clear();
  bool operator==(const TransferStatus&) const = default;

  STATUS status_ = T_UNCHECKED;
  QList<IllegalCharEntry> illegalChars_;
  uint32_t fileCountOnMedium_ = 0;
  uint32_t maxFileCount_ = 0;
  QStringList tooLongNames_;
  QStringList dotNames_;
  QStringList dotDotNames_;
  QStringList fileNamesEndingWithDot_;
  QStringList folderNamesEndingWithDot_;
  QStringList fileNamesEndingWithSpace_;
  QStringList folderNamesEndingWithSpace_;
  QStringList dollarNames_;
  QStringList doubleDollarNames_;
  uint32_t maxJobGroupCount_ = 0;
  uint32_t jobCount_ = 0;
  uint32_t maxJobCount_ = 0;
  QStringList overCapacityNames_;
};
