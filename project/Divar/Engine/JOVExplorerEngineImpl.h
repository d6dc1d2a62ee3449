// The Divar's engine object. This part holds the settings: the master file ".jovfilermaster" (one per
// machine, in the product's common data folder, rewritten when another program version wrote it, then
// read-only) and the user file ".jovfiler" (one per user, in the user's application-data folder). The
// settings are read once at start-up; every setter writes the user file at once. Getters return
// copies; all of it runs under settingsMutex.
#pragma once

#include <QString>

#include <mutex>

#include "JOVExplorerSettings.h"

class JOVExplorerEngineImpl {
 public:
  JOVExplorerEngineImpl() = default;
  virtual ~JOVExplorerEngineImpl() = default;
  JOVExplorerEngineImpl(const JOVExplorerEngineImpl&) = delete;
  JOVExplorerEngineImpl& operator=(const JOVExplorerEngineImpl&) = delete;

  // ---- Settings ----
  void loadSetting();
  JOVExplorerMasterSetting getMasterSetting();
  JOVExplorerUserSetting getUserSetting();
  bool setUserSetting(const JOVExplorerUserSetting& setting);
  bool setFtpHostList(const QList<FtpHostInfo>& hosts);
  bool setRestrictDiscSpanning(bool restrict);
  bool setCallConfirmationDialog();
  ColumnsSetting getColumnsSetting();
  bool setColumnsSetting(const ColumnsSetting& columns);
  bool saveColumnsSetting(const ColumnsSetting& columns);
  JOVWindowSize getWindowSize();
  bool setWindowSize(uint32_t height, uint32_t width);
  JOVPreviousJGResult getPreviousJGResult();
  bool setPreviousJGResult(int32_t finished, int32_t failed);
  QString getLogExportDestination();
  bool setLogExportDestination(const QString& folder);
  QString getFileListDestination();
  bool setFileListDestination(const QString& folder);
  QString getReportDestination();
  bool setReportDestination(const QString& folder);
  bool isRestrictDiscSpanningNotice();
  QString getUserSettingsFilePath();

  static JOVExplorerUserSetting getDefaultUserSetting();
  static ColumnsSetting getDefaultColumnsSetting();
  static JOVWindowSize getDefaultWindowSize();
  static QString getDefaultDestination();

  // The files' places on this machine (Linux paths).
  static QString masterSettingsPath();
  static QString userSettingsPath();
  // A password as the user file keeps it (sealed for the current user), and back; a value that is
  // not in the sealed form is a password written in plain by an earlier version and is used as it is.
  static QString protectPassword(const QString& password);
  static QString unprotectPassword(const QString& stored);

 protected:
  void loadUserSetting();

  std::recursive_mutex settingsMutex;
  JOVExplorerMasterSetting masterSetting;
  JOVExplorerUserSetting userSetting;
  ColumnsSetting columnsSetting;
  JOVWindowSize windowSize;
  JOVPreviousJGResult previousJGResult;
  QString logExportDestination;
  QString fileListDestination;
  QString reportDestination;
  bool restrictDiscSpanningNotice = false;
  QString userSettingsFile;
};
