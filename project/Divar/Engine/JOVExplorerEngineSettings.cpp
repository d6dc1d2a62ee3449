// JOVExplorerEngineImpl: the settings files. The master file is written under a temporary name and
// renamed into place, read-only, so that two Divars starting at once never interleave their writes.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QSettings>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "DivarLog.h"
#include "JOVExplorerEngineImpl.h"
#include "JOVHostPath.h"
#include "JOVUtil.h"
#include "logger/logger.h"
#include "win32/crypt.h"

namespace {

constexpr char kSealedPrefix[] = "sealed:";
constexpr uint32_t kMaxFtpTimeOut = 1800;

// The master keys with their defaults, in the order the file is written.
struct MasterKey {
  const char* name;
  QVariant (*value)(const JOVExplorerMasterSetting&);
};
#define MASTER_KEY(field) {#field, [](const JOVExplorerMasterSetting& m) { return QVariant::fromValue(m.field); }}
#define MASTER_FLAG(field) {#field, [](const JOVExplorerMasterSetting& m) { return QVariant(m.field ? 1 : 0); }}
const MasterKey kMasterKeys[] = {
    MASTER_KEY(LogLevel),          MASTER_KEY(MaxLogFileNum),        MASTER_KEY(MaxLogFileSize),
    MASTER_KEY(FileBufferSize),    MASTER_KEY(FswbCumulativeSize),   MASTER_FLAG(SortByNumerical),
    MASTER_KEY(SmartVerifyAvgSize), MASTER_KEY(SmartVerifyTotalSize), MASTER_KEY(MaxPackedGroupSize),
    MASTER_KEY(MaxPackedGroupNum), MASTER_FLAG(PrintMD5Log),         MASTER_FLAG(UseSpeedPriorityMode),
    MASTER_FLAG(IgnoreFiberDrive), MASTER_KEY(FTPTimeOut),           MASTER_KEY(MarginForWriteBy1000Gen1),
    MASTER_KEY(MarginForWriteBy1000Gen2), MASTER_KEY(MarginForWriteBy1000Gen3),
};
#undef MASTER_KEY
#undef MASTER_FLAG
// The defaults of the user's choices the master file carries, after the tuning values.
const std::pair<const char*, int> kUserDefaultKeys[] = {
    {"CallConfirmationDialog", 0}, {"WhenFailTransferFiles", 1}, {"WhenFileSameName", 0},
    {"WhenFolderSameName", 0},     {"AutoReport", 0},            {"AutoReportFileType", 0},
    {"EnableMD5", 0},              {"EnableMD5ForRetrieving", 0}, {"RestrictDiscSpanning", 0},
    {"CartridgeSpanning", 0},
};

// One line of the user-visible history (operation information, without source position).
void operationLog(const QString& change) {
  DIVAR_OPERATION(DivarLog::kOperation, u"Settings %ls", change.toStdU16String().c_str());
}

QString onOff(bool value) { return value ? QStringLiteral("ON") : QStringLiteral("OFF"); }

bool readFlag(QSettings& file, const char* key, bool fallback) { return file.value(key, fallback ? 1 : 0).toInt() != 0; }

QString programVersion() { return JOVUtil::getVersion(); }

// Rewrites the master file with the defaults: a temporary file beside it, made read-only, renamed over
// the old one.
void writeMasterFile(const QString& path) {
  const QString temporary = path + QStringLiteral(".%1.tmp").arg(getpid());
  QFile::remove(temporary);
  {
    QSettings file(temporary, QSettings::IniFormat);
    const JOVExplorerMasterSetting defaults;
    file.setValue("Version", programVersion());
    for (const MasterKey& key : kMasterKeys) file.setValue(key.name, key.value(defaults));
    for (const auto& [name, value] : kUserDefaultKeys) file.setValue(name, value);
    file.sync();
  }
  chmod(QFile::encodeName(temporary).constData(), 0444);
  if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0) {
    QFile::remove(temporary);
  }
}

}  // namespace

QString JOVExplorerEngineImpl::masterSettingsPath() {
  return JOVUtil::toHostPath(JOVUtil::getCommonAppDataPath()) + QStringLiteral("/.jovfilermaster");
}

QString JOVExplorerEngineImpl::userSettingsPath() {
  return JOVUtil::toHostPath(JOVUtil::getUserAppDataPath()) + QStringLiteral("/.jovfiler");
}

void JOVExplorerEngineImpl::loadSetting() {
  std::lock_guard lock(settingsMutex);
  const QString masterPath = masterSettingsPath();
  {
    QSettings master(masterPath, QSettings::IniFormat);
    if (!QFile::exists(masterPath) || master.value("Version").toString() != programVersion()) {
      QDir().mkpath(QFileInfo(masterPath).path());
      writeMasterFile(masterPath);
    }
  }
  QSettings master(masterPath, QSettings::IniFormat);
  userSettingsFile = userSettingsPath();
  bool from41 = false;
  {
    QSettings user(userSettingsFile, QSettings::IniFormat);
    const QString masterVersion = master.value("Version").toString();
    const QString userVersion = user.value("Version").toString();
    if (userVersion != masterVersion || !user.contains("Version")) {
      from41 = userVersion.startsWith(QStringLiteral("4.1."));
      user.setValue("Version", masterVersion);
      for (const MasterKey& key : kMasterKeys) user.setValue(key.name, master.value(key.name));
      const QStringList userKeys = user.allKeys();
      for (const QString& key : master.allKeys()) {
        if (!userKeys.contains(key, Qt::CaseSensitive)) user.setValue(key, master.value(key));
      }
      const QStringList masterKeys = master.allKeys();
      for (const QString& key : user.allKeys()) {
        if (!key.startsWith(QStringLiteral("FTP/")) && !masterKeys.contains(key, Qt::CaseSensitive)) user.remove(key);
      }
      user.sync();
    }
    JOVExplorerMasterSetting& m = masterSetting;
    const JOVExplorerMasterSetting defaults;
    m.Version = user.value("Version", programVersion()).toString();
    m.LogLevel = user.value("LogLevel", defaults.LogLevel).toUInt();
    m.MaxLogFileNum = user.value("MaxLogFileNum", defaults.MaxLogFileNum).toUInt();
    m.MaxLogFileSize = user.value("MaxLogFileSize", defaults.MaxLogFileSize).toUInt();
    m.FileBufferSize = user.value("FileBufferSize", defaults.FileBufferSize).toUInt();
    m.FswbCumulativeSize = user.value("FswbCumulativeSize", QVariant::fromValue(defaults.FswbCumulativeSize)).toULongLong();
    m.SortByNumerical = readFlag(user, "SortByNumerical", defaults.SortByNumerical);
    m.SmartVerifyAvgSize = user.value("SmartVerifyAvgSize", QVariant::fromValue(defaults.SmartVerifyAvgSize)).toULongLong();
    m.SmartVerifyTotalSize =
        user.value("SmartVerifyTotalSize", QVariant::fromValue(defaults.SmartVerifyTotalSize)).toULongLong();
    m.MaxPackedGroupSize = user.value("MaxPackedGroupSize", QVariant::fromValue(defaults.MaxPackedGroupSize)).toULongLong();
    m.MaxPackedGroupNum = user.value("MaxPackedGroupNum", defaults.MaxPackedGroupNum).toUInt();
    m.PrintMD5Log = readFlag(user, "PrintMD5Log", defaults.PrintMD5Log);
    m.UseSpeedPriorityMode = readFlag(user, "UseSpeedPriorityMode", defaults.UseSpeedPriorityMode);
    m.IgnoreFiberDrive = readFlag(user, "IgnoreFiberDrive", defaults.IgnoreFiberDrive);
    const qulonglong timeOut = user.value("FTPTimeOut", defaults.FTPTimeOut).toULongLong();
    m.FTPTimeOut = timeOut == 0 ? 1 : timeOut > kMaxFtpTimeOut ? kMaxFtpTimeOut : static_cast<uint32_t>(timeOut);
    m.MarginForWriteBy1000Gen1 = user.value("MarginForWriteBy1000Gen1", defaults.MarginForWriteBy1000Gen1).toUInt();
    m.MarginForWriteBy1000Gen2 = user.value("MarginForWriteBy1000Gen2", defaults.MarginForWriteBy1000Gen2).toUInt();
    m.MarginForWriteBy1000Gen3 = user.value("MarginForWriteBy1000Gen3", defaults.MarginForWriteBy1000Gen3).toUInt();
  }
  loadUserSetting();
  restrictDiscSpanningNotice = from41 && userSetting.RestrictDiscSpanning;
}

void JOVExplorerEngineImpl::loadUserSetting() {
  std::lock_guard lock(settingsMutex);
  QSettings user(userSettingsFile, QSettings::IniFormat);
  JOVExplorerUserSetting s = getDefaultUserSetting();
  s.CallConfirmationDialog = readFlag(user, "CallConfirmationDialog", s.CallConfirmationDialog);
  s.WhenFailTransferFiles = user.value("WhenFailTransferFiles", s.WhenFailTransferFiles).toInt();
  s.WhenFileSameName = user.value("WhenFileSameName", s.WhenFileSameName).toInt();
  s.WhenFolderSameName = readFlag(user, "WhenFolderSameName", s.WhenFolderSameName);
  s.AutoReport = readFlag(user, "AutoReport", s.AutoReport);
  s.AutoReportFileType = user.value("AutoReportFileType", s.AutoReportFileType).toInt();
  s.AutoReportDestination = user.value("AutoReportDestination", s.AutoReportDestination).toString();
  s.EnableMD5 = readFlag(user, "EnableMD5", s.EnableMD5);
  s.EnableMD5ForRetrieving = readFlag(user, "EnableMD5ForRetrieving", s.EnableMD5ForRetrieving);
  s.RestrictDiscSpanning = readFlag(user, "RestrictDiscSpanning", s.RestrictDiscSpanning);
  s.CartridgeSpanning = readFlag(user, "CartridgeSpanning", s.CartridgeSpanning);
  const int hosts = user.beginReadArray("FTP");
  for (int i = 0; i < hosts; ++i) {
    user.setArrayIndex(i);
    FtpHostInfo host;
    host.registrationName = user.value("RegistrationName").toString();
    host.hostName = user.value("HostName").toString();
    host.userName = user.value("UserName").toString();
    host.password = unprotectPassword(user.value("Password").toString());
    host.portNumber = static_cast<uint16_t>(user.value("PortNumber").toUInt());
    host.pasvMode = user.value("PASVMode").toBool() ? 1 : 0;
    s.ftpHosts.append(host);
  }
  user.endArray();
  userSetting = s;
  const JOVWindowSize window = getDefaultWindowSize();
  windowSize = {user.value("WindowHeight", window.height).toUInt(), user.value("WindowWidth", window.width).toUInt()};
  const ColumnsSetting columns = getDefaultColumnsSetting();
  auto list = [&](const char* key, const QStringList& fallback) { return user.value(key, fallback).toStringList(); };
  columnsSetting = {list("FileListViewColumnsOrder", columns.FileListViewColumnsOrder),
                    list("FileListViewColumnsWidth", columns.FileListViewColumnsWidth),
                    list("JGListViewColumnsOrder", columns.JGListViewColumnsOrder),
                    list("JGListViewColumnsWidth", columns.JGListViewColumnsWidth),
                    list("JGListColumnsShow", columns.JGListColumnsShow)};
  previousJGResult = {user.value("PreviousJGFinished", 0).toInt(), user.value("PreviousJGFailed", 0).toInt()};
  const QString home = getDefaultDestination();
  logExportDestination = user.value("LogExportDestination", home).toString();
  fileListDestination = user.value("FileListDestination", home).toString();
  reportDestination = user.value("ReportDestination", home).toString();
}

JOVExplorerMasterSetting JOVExplorerEngineImpl::getMasterSetting() {
  std::lock_guard lock(settingsMutex);
  return masterSetting;
}

JOVExplorerUserSetting JOVExplorerEngineImpl::getUserSetting() {
  std::lock_guard lock(settingsMutex);
  return userSetting;
}

bool JOVExplorerEngineImpl::setUserSetting(const JOVExplorerUserSetting& s) {
  std::lock_guard lock(settingsMutex);
  {
    QSettings user(userSettingsFile, QSettings::IniFormat);
    user.setValue("CallConfirmationDialog", s.CallConfirmationDialog ? 1 : 0);
    user.setValue("WhenFailTransferFiles", s.WhenFailTransferFiles);
    user.setValue("WhenFileSameName", s.WhenFileSameName);
    user.setValue("WhenFolderSameName", s.WhenFolderSameName ? 1 : 0);
    user.setValue("AutoReport", s.AutoReport ? 1 : 0);
    user.setValue("AutoReportFileType", s.AutoReportFileType);
    user.setValue("AutoReportDestination", s.AutoReportDestination);
    user.setValue("EnableMD5", s.EnableMD5 ? 1 : 0);
    user.setValue("EnableMD5ForRetrieving", s.EnableMD5ForRetrieving ? 1 : 0);
    user.setValue("RestrictDiscSpanning", s.RestrictDiscSpanning ? 1 : 0);
    user.setValue("CartridgeSpanning", s.CartridgeSpanning ? 1 : 0);
  }
  const JOVExplorerUserSetting& old = userSetting;
  if (s.CallConfirmationDialog != old.CallConfirmationDialog) {
    operationLog(QStringLiteral("Job Reg Dialog:") + onOff(s.CallConfirmationDialog));
  }
  if (s.WhenFailTransferFiles != old.WhenFailTransferFiles) {
    if (s.WhenFailTransferFiles == 0) operationLog(QStringLiteral("When it fails:Discontinue"));
    if (s.WhenFailTransferFiles == 1) operationLog(QStringLiteral("When it fails:Skip"));
  }
  if (s.WhenFileSameName != old.WhenFileSameName) {
    static const char* const kTexts[] = {"Do not overwrite", "Overwirte", "Rename"};
    if (s.WhenFileSameName >= 0 && s.WhenFileSameName <= 2) {
      operationLog(QStringLiteral("When a file with the same name exists:") + kTexts[s.WhenFileSameName]);
    }
  }
  const std::pair<bool JOVExplorerUserSetting::*, const char*> flags[] = {
      {&JOVExplorerUserSetting::WhenFolderSameName, "Merge folders:"},
      {&JOVExplorerUserSetting::AutoReport, "Auto Report:"},
      {&JOVExplorerUserSetting::EnableMD5, "EnableMD5:"},
      {&JOVExplorerUserSetting::EnableMD5ForRetrieving, "EnableMD5ForRetrieve:"},
      {&JOVExplorerUserSetting::RestrictDiscSpanning, "RestrictDiscSpanning:"},
      {&JOVExplorerUserSetting::CartridgeSpanning, "CartridgeSpanning:"},
  };
  for (const auto& [field, text] : flags) {
    if (s.*field != old.*field) operationLog(QString::fromLatin1(text) + onOff(s.*field));
  }
  JOVExplorerUserSetting compared = s;
  const JOVExplorerUserSetting defaults = getDefaultUserSetting();
  compared.WhenFailTransferFiles = defaults.WhenFailTransferFiles;
  compared.ftpHosts = defaults.ftpHosts;
  if (compared == defaults) DIVAR_OPERATION(DivarLog::kOperation, u"Settings are returned to default.");
  userSetting = s;
  return true;
}

bool JOVExplorerEngineImpl::setFtpHostList(const QList<FtpHostInfo>& hosts) {
  std::lock_guard lock(settingsMutex);
  bool sealed = true;
  {
    QSettings user(userSettingsFile, QSettings::IniFormat);
    // A password that cannot be sealed now keeps the value stored for its host before; it is never
    // written in the clear nor replaced by an empty one.
    QHash<QString, QString> storedPasswords;
    const int stored = user.beginReadArray("FTP");
    for (int i = 0; i < stored; ++i) {
      user.setArrayIndex(i);
      storedPasswords.insert(user.value("RegistrationName").toString(), user.value("Password").toString());
    }
    user.endArray();
    user.remove("FTP");
    user.beginWriteArray("FTP", static_cast<int>(hosts.size()));
    for (int i = 0; i < hosts.size(); ++i) {
      user.setArrayIndex(i);
      const FtpHostInfo& host = hosts[i];
      std::optional<QString> password = protectPassword(host.password);
      if (!password) {
        sealed = false;
        DRULLogger::writeLog(0, 2, 0, u"JOVExplorerEngineImpl", u"JOVExplorerEngineImpl::setFtpHostList", __LINE__,
                             u"password of %ls not saved", host.registrationName.toStdU16String().c_str());
        password = storedPasswords.value(host.registrationName);
      }
      user.setValue("RegistrationName", host.registrationName);
      user.setValue("HostName", host.hostName);
      user.setValue("UserName", host.userName);
      user.setValue("Password", *password);
      user.setValue("PortNumber", host.portNumber);
      user.setValue("PASVMode", host.pasvMode != 0);
    }
    user.endArray();
  }
  userSetting.ftpHosts = hosts;
  return sealed;
}

bool JOVExplorerEngineImpl::setRestrictDiscSpanning(bool restrict) {
  std::lock_guard lock(settingsMutex);
  JOVExplorerUserSetting s = userSetting;
  s.RestrictDiscSpanning = restrict;
  return setUserSetting(s);
}

bool JOVExplorerEngineImpl::setCallConfirmationDialog() {
  std::lock_guard lock(settingsMutex);
  {
    QSettings user(userSettingsFile, QSettings::IniFormat);
    user.setValue("CallConfirmationDialog", 1);
  }
  if (!userSetting.CallConfirmationDialog) operationLog(QStringLiteral("Job Reg Dialog:ON"));
  userSetting.CallConfirmationDialog = true;
  return true;
}

ColumnsSetting JOVExplorerEngineImpl::getColumnsSetting() {
  std::lock_guard lock(settingsMutex);
  return columnsSetting;
}

bool JOVExplorerEngineImpl::setColumnsSetting(const ColumnsSetting& columns) {
  std::lock_guard lock(settingsMutex);
  columnsSetting = columns;
  return true;
}

bool JOVExplorerEngineImpl::saveColumnsSetting(const ColumnsSetting& columns) {
  std::lock_guard lock(settingsMutex);
  {
    QSettings user(userSettingsFile, QSettings::IniFormat);
    user.setValue("FileListViewColumnsOrder", columns.FileListViewColumnsOrder);
    user.setValue("FileListViewColumnsWidth", columns.FileListViewColumnsWidth);
    user.setValue("JGListViewColumnsOrder", columns.JGListViewColumnsOrder);
    user.setValue("JGListViewColumnsWidth", columns.JGListViewColumnsWidth);
    user.setValue("JGListColumnsShow", columns.JGListColumnsShow);
  }
  columnsSetting = columns;
  return true;
}

JOVWindowSize JOVExplorerEngineImpl::getWindowSize() {
  std::lock_guard lock(settingsMutex);
  return windowSize;
}

bool JOVExplorerEngineImpl::setWindowSize(uint32_t height, uint32_t width) {
  std::lock_guard lock(settingsMutex);
  {
    QSettings user(userSettingsFile, QSettings::IniFormat);
    user.setValue("WindowHeight", height);
    user.setValue("WindowWidth", width);
  }
  windowSize = {height, width};
  return true;
}

JOVPreviousJGResult JOVExplorerEngineImpl::getPreviousJGResult() {
  std::lock_guard lock(settingsMutex);
  return previousJGResult;
}

bool JOVExplorerEngineImpl::setPreviousJGResult(int32_t finished, int32_t failed) {
  std::lock_guard lock(settingsMutex);
  {
    QSettings user(userSettingsFile, QSettings::IniFormat);
    user.setValue("PreviousJGFinished", finished);
    user.setValue("PreviousJGFailed", failed);
  }
  previousJGResult = {finished, failed};
  return true;
}

namespace {

bool storeDestination(std::recursive_mutex& mutex, const QString& file, const char* key, QString& field,
                      const QString& folder) {
  std::lock_guard lock(mutex);
  {
    QSettings user(file, QSettings::IniFormat);
    user.setValue(key, folder);
  }
  field = folder;
  return true;
}

}  // namespace

QString JOVExplorerEngineImpl::getLogExportDestination() {
  std::lock_guard lock(settingsMutex);
  return logExportDestination;
}
bool JOVExplorerEngineImpl::setLogExportDestination(const QString& folder) {
  return storeDestination(settingsMutex, userSettingsFile, "LogExportDestination", logExportDestination, folder);
}
QString JOVExplorerEngineImpl::getFileListDestination() {
  std::lock_guard lock(settingsMutex);
  return fileListDestination;
}
bool JOVExplorerEngineImpl::setFileListDestination(const QString& folder) {
  return storeDestination(settingsMutex, userSettingsFile, "FileListDestination", fileListDestination, folder);
}
QString JOVExplorerEngineImpl::getReportDestination() {
  std::lock_guard lock(settingsMutex);
  return reportDestination;
}
bool JOVExplorerEngineImpl::setReportDestination(const QString& folder) {
  return storeDestination(settingsMutex, userSettingsFile, "ReportDestination", reportDestination, folder);
}

bool JOVExplorerEngineImpl::isRestrictDiscSpanningNotice() {
  std::lock_guard lock(settingsMutex);
  return restrictDiscSpanningNotice;
}

QString JOVExplorerEngineImpl::getUserSettingsFilePath() {
  std::lock_guard lock(settingsMutex);
  return userSettingsFile;
}

JOVExplorerUserSetting JOVExplorerEngineImpl::getDefaultUserSetting() {
  JOVExplorerUserSetting s;
  // The user's home folder in the drive-letter form with "\" separators, as the Settings dialog shows
  // and stores a folder it was given.
  s.AutoReportDestination = JOVUtil::fromHostPath(QDir::homePath()).replace(u'/', u'\\');
  return s;
}

ColumnsSetting JOVExplorerEngineImpl::getDefaultColumnsSetting() {
  static const ColumnsSetting defaults{
      QStringLiteral("0,1,2,3,4,5,6,7").split(u','),
      QStringLiteral("300,150,60,150,150,100,270,100").split(u','),
      QStringLiteral("0,1,2,3,4,5,6,7,8,9,10,11,12,13,14").split(u','),
      QStringLiteral("25,25,115,100,150,150,150,150,150,150,150,150,270,150,200").split(u','),
      QStringLiteral("1,1,1,1,1,1,1,1,1,1,1,1,1,1,1").split(u','),
  };
  return defaults;
}

JOVWindowSize JOVExplorerEngineImpl::getDefaultWindowSize() { return {}; }

QString JOVExplorerEngineImpl::getDefaultDestination() { return QDir::homePath(); }

std::optional<QString> JOVExplorerEngineImpl::protectPassword(const QString& password) {
  QByteArray plain = password.toUtf8();
  DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(plain.data())};
  DATA_BLOB out{};
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    DRULLogger::writeLog(0, 2, 0, u"JOVExplorerEngineImpl", u"JOVExplorerEngineImpl::protectPassword", __LINE__,
                         u"CryptProtectData error GetLastError=%u", GetLastError());
    return std::nullopt;
  }
  const QByteArray sealed(reinterpret_cast<const char*>(out.pbData), static_cast<qsizetype>(out.cbData));
  LocalFree(out.pbData);
  return QString::fromLatin1(kSealedPrefix) + QString::fromLatin1(sealed.toBase64());
}

QString JOVExplorerEngineImpl::unprotectPassword(const QString& stored) {
  if (!stored.startsWith(QString::fromLatin1(kSealedPrefix))) return stored;
  QByteArray sealed = QByteArray::fromBase64(stored.mid(int(sizeof kSealedPrefix) - 1).toLatin1());
  DATA_BLOB in{static_cast<DWORD>(sealed.size()), reinterpret_cast<BYTE*>(sealed.data())};
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    DRULLogger::writeLog(0, 2, 0, u"JOVExplorerEngineImpl", u"JOVExplorerEngineImpl::unprotectPassword", __LINE__,
                         u"CryptUnprotectData error GetLastError=%u", GetLastError());
    return {};
  }
  const QString password =
      QString::fromUtf8(reinterpret_cast<const char*>(out.pbData), static_cast<qsizetype>(out.cbData));
  LocalFree(out.pbData);
  return password;
}
