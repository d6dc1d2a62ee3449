// The Divar's settings as the engine holds them: the master values (tuning and the defaults of the
// user's choices), the user's choices with the registered FTP hosts, the column layouts, the window
// size, the previous job group's result and the destinations of exported files.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

#include "ftpimpl/ftpinfo.h"

struct JOVExplorerMasterSetting {
  QString Version;
  uint32_t LogLevel = 1;
  uint32_t MaxLogFileNum = 32;
  uint32_t MaxLogFileSize = 10485760;
  uint32_t FileBufferSize = 4194304;
  uint64_t FswbCumulativeSize = 1073741824;
  bool SortByNumerical = true;
  uint64_t SmartVerifyAvgSize = 134217728;
  uint64_t SmartVerifyTotalSize = 2147483648;
  uint64_t MaxPackedGroupSize = 4294967296;
  uint32_t MaxPackedGroupNum = 8192;
  bool PrintMD5Log = false;
  bool UseSpeedPriorityMode = false;
  bool IgnoreFiberDrive = true;
  uint32_t FTPTimeOut = 300;
  uint32_t MarginForWriteBy1000Gen1 = 10;
  uint32_t MarginForWriteBy1000Gen2 = 19;
  uint32_t MarginForWriteBy1000Gen3 = 19;
  bool operator==(const JOVExplorerMasterSetting&) const = default;
};

struct JOVExplorerUserSetting {
  enum EWhenFailTransferFiles : int32_t { EDiscontinue = 0, ESkip = 1 };
  enum EWhenSameName : int32_t { EDoNotOverwrite = 0, EOverwrite = 1, ERename = 2 };

  bool CallConfirmationDialog = false;
  int32_t WhenFailTransferFiles = ESkip;
  int32_t WhenFileSameName = EDoNotOverwrite;
  bool WhenFolderSameName = false;
  bool AutoReport = false;
  int32_t AutoReportFileType = 0;  // 0 ".txt", 1 ".csv"
  QString AutoReportDestination;
  bool EnableMD5 = false;
  bool EnableMD5ForRetrieving = false;
  QList<FtpHostInfo> ftpHosts;
  bool RestrictDiscSpanning = false;
  bool CartridgeSpanning = false;
  bool operator==(const JOVExplorerUserSetting&) const = default;
};

struct ColumnsSetting {
  QStringList FileListViewColumnsOrder;
  QStringList FileListViewColumnsWidth;
  QStringList JGListViewColumnsOrder;
  QStringList JGListViewColumnsWidth;
  QStringList JGListColumnsShow;
  bool operator==(const ColumnsSetting&) const = default;
};

struct JOVWindowSize {
  uint32_t height = 800;
  uint32_t width = 1300;
  bool operator==(const JOVWindowSize&) const = default;
};

struct JOVPreviousJGResult {
  int32_t finished = 0;
  int32_t failed = 0;
  bool operator==(const JOVPreviousJGResult&) const = default;
};
