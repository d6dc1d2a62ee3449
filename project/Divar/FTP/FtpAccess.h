// The FTP interface of the Divar: a thin facade over one protocol client, adding the login
// sequence, the retrieval stream, the status query and the permission and size of listing lines.
// Not thread-safe: one thread (the worker of its host) uses an object at a time. Copies share the
// one client, which the last of them deletes.
#pragma once

#include <QList>
#include <QString>

#include <memory>
#include <string>

#include "FtpClient.h"

struct utimbuf;
class FTPListCallback;

#if defined(__GNUC__)
#define JOV_FTP_EXPORT __attribute__((visibility("default")))
#else
#define JOV_FTP_EXPORT
#endif

namespace Valdorn {

class JOV_FTP_EXPORT CFtpAccess {
 public:
  // Results of Login.
  static constexpr unsigned kLoginOk = 0;
  static constexpr unsigned kLoginRefused = 1;
  static constexpr unsigned kConnectFailed = 0x83000101;
  static constexpr unsigned kGreetingError = 0x83000103;
  // Status codes of CloseStream.
  static constexpr unsigned kStreamLost = 0xFFFFFFFF;
  static constexpr unsigned kStreamNoConnection = 0x80000001;

  CFtpAccess();
  CFtpAccess(const CFtpAccess& other);
  CFtpAccess& operator=(const CFtpAccess& other);
  virtual ~CFtpAccess();

  bool FtpCtrlRegeneration();
  void CheckMessagesEvent() {}

  unsigned Login(const QString& host, const QString& user, const QString& password, int pasvMode, int port,
                 const QString& account, int timeoutMs, QString& errorMessage);
  bool Logout();
  bool IsConnected() const;
  bool NoopTimerEvent();
  int GetResponse(int ms);
  void SetNetworkCallback(void (*callback)(void*, unsigned int), void* user);
  CFtpClient::NetworkCallbackFn NetworkCallback() const;
  void Progress(void (*callback)(unsigned long long, unsigned long long, long*, void*), void* user);

  bool ChDir(const QString& path);
  bool MkDir(const QString& path);
  bool RmDir(const QString& path);
  bool Delete(const QString& path);
  bool Rename(const QString& from, const QString& to);
  bool Pwd(QString& directory);
  bool IsFolderExist(const QString& path, long& exists);
  bool GetTimeStamp(const QString& path, utimbuf& times);
  bool SetTimeStamp(const QString& path, const utimbuf& times);
  bool SetAttr(const QString& path, int attribute);
  int GetAttr(const QString& path);
  long long FileSize(const QString& path);
  static int AttrStrToNumber(const std::wstring& text);
  int GetLastFileAttr() const { return m_lastFileAttr; }

  bool GetList(const QString& dir, const QString& file, QList<QString>& lines);
  bool GetNameList(const QString& dir, const QString& file, QList<QString>& names);
  bool GetListThread(const QString& path, FTPListCallback* callback, bool& acceptTimedOut);

  bool Binary();
  bool Ascii();
  bool OpenSRCStream(const QString& path, long long, long long, bool, NetworkUtility::eCopyFileType type,
                     unsigned long waitMs);
  bool ReadStream(char* buffer, int length, int* bytesRead, unsigned long timeoutMs);
  bool CloseStream(bool cancelFirst, unsigned int* status);
  // A retrieval's data connection is open (also after an open that timed out waiting for data).
  bool StreamOpen() const { return m_Ctrl->dataSocket() != nullptr; }
  bool Abort();
  bool SendSTOR_Direct(const QString& path);
  void StorCmd(const QString& text);
  bool Stat(unsigned long long& bytes);
  bool TransferEnd() const { return m_transferEnd; }
  void TransferEnd(bool end) { m_transferEnd = end; }
  NetworkUtility::eCopyFileType CopyFileType() const { return m_copyFileType; }
  void CopyFileType(NetworkUtility::eCopyFileType type) { m_copyFileType = type; }
  NetworkUtility::eConnectKind ConnectKind() const;
  void ConnectKind(NetworkUtility::eConnectKind kind);
  bool GetPasvEndPoint(QString& host, int& port);

  QString HostAddress() const;
  QString CurrentDirectory() const;
  QString LastCommand() const;
  QString LastMessage() const;
  QString ErrorMsg() const;
  QString LastError() const;
  void LastError(const QString& text);
  NetworkUtility::eServerType ServerType() const;
  bool ExistKolvaAlias() const { return m_alias; }

 private:
  long long GetFileSizeFromLine(const QString& line);

  std::shared_ptr<CFtpClient> m_Ctrl;
  NetworkUtility::eCopyFileType m_copyFileType = NetworkUtility::CopyFileTypeNone;
  bool m_transferEnd = false;
  int m_lastFileAttr = 0;
  bool m_alias = false;
};

}  // namespace Valdorn
