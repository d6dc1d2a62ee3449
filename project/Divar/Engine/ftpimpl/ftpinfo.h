// The records the FTP client shares with the rest of the Divar: a registered host, one entry of an
// FTP folder, and the interface through which the lines of a folder listing are handed on.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>

// One registered FTP host, as the user settings hold it.
struct FtpHostInfo {
  QString registrationName;
  QString hostName;  // also the host part of "ftp://" paths
  QString userName;
  QString password;
  uint16_t portNumber = 21;
  uint8_t pasvMode = 1;  // 1 passive data connections, 0 active
};

inline bool operator==(const FtpHostInfo& a, const FtpHostInfo& b) {
  return a.registrationName == b.registrationName && a.hostName == b.hostName && a.userName == b.userName &&
         a.password == b.password && a.portNumber == b.portNumber && a.pasvMode == b.pasvMode;
}

// One entry of an FTP folder.
class FtpFileInfo {
 public:
  static constexpr uint32_t kAttrReadOnly = 0x01;  // the owner may not write
  static constexpr uint32_t kAttrExecute = 0x08;   // the owner may execute
  static constexpr uint32_t kAttrFolder = 0x10;

  FtpFileInfo() = default;
  FtpFileInfo(const QString& hostName, const QString& folder) : hostName(hostName), folder(folder) {}

  const QString& getName() const { return name; }
  bool isDir() const { return dir; }
  int64_t size() const { return fileSize; }
  const QDateTime& lastModified() const { return modified; }

  QString hostName;
  QString folder;  // the folder the entry was listed under
  QString name;    // exactly as in the listing line
  bool dir = false;
  int64_t fileSize = 0;
  QDateTime modified;  // invalid when no date format fitted
  uint32_t attributes = 0;
};

using FtpFileInfoList = QList<FtpFileInfo>;

// Receives the lines of a folder listing, one call per line, on the thread that reads the listing.
class FTPListCallback {
 public:
  virtual ~FTPListCallback() = default;
  virtual void listLine(const QString& line) = 0;
};
