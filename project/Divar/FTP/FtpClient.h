// The FTP protocol engine of one login: the control connection, the data connection of the running
// transfer (passive or active), commands and their replies. Every operation is synchronous on the
// caller's thread; only a listing handed to a callback reads on a thread of its own, which the call
// joins before it returns.
//
// Replies: the final lines of a burst are queued and returned one per wait, so that the 150 and the
// 226 of a data command that arrive together are both seen. A reply is bounded as a whole by the
// wait's limit, whatever the server sends meanwhile. A reply time-out ends the control connection.
#pragma once

#include <QList>
#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>

#include "ASTcpServer.h"
#include "ASTcpSocket.h"

struct utimbuf;
class FTPListCallback;

namespace NetworkUtility {
enum eServerType : int32_t { ServerTypeUnix = 0, ServerTypeNlst = 1 };
enum eConnectKind : int32_t { ConnectSource = 0, ConnectDestination = 1 };
enum eCopyFileType : int32_t { CopyFileTypeNone = 3 };
}  // namespace NetworkUtility

// The fixed waits of the client, in milliseconds.
struct FtpTimeouts {
  int reply = 30000;
  int noop = 10000;
  int abortSecondReply = 3000;
  int send = 300;
  int activeAccept = 6000;
  int dataLine = CASTcpSocket::kDataLineReadMs;
};

class CFtpClient {
 public:
  using NetworkCallbackFn = void (*)(void*, unsigned int);
  using ProgressFn = void (*)(unsigned long long, unsigned long long, long*, void*);

  // Network callback codes.
  static constexpr unsigned kConnectFailed = 0x83000100;
  static constexpr unsigned kGreetingError = 0x83000103;
  static constexpr unsigned kNoopNotConnected = 0x83000104;
  static constexpr unsigned kDisconnected = 0x83000106;

  CFtpClient();
  virtual ~CFtpClient();
  CFtpClient(const CFtpClient&) = delete;
  CFtpClient& operator=(const CFtpClient&) = delete;

  // The waits new clients start with (tests shorten them); a client's own can be changed as well.
  static void setDefaultTimeouts(const FtpTimeouts& timeouts);
  static FtpTimeouts defaultTimeouts();
  void setTimeouts(const FtpTimeouts& timeouts) { m_timeouts = timeouts; }
  const FtpTimeouts& timeouts() const { return m_timeouts; }

  // Connects and reads the greeting: 0, kConnectFailed or kGreetingError. timeoutMs bounds the connect.
  unsigned Open(const QString& host, int port, int timeoutMs);
  enum class UserResult { Refused, NeedPassword, LoggedIn };
  // The USER step: 331 asks for the password, 230 is logged in already. Any other reply (332, an
  // account, is not supported) ends the control connection.
  UserResult User(const QString& user);
  bool Pass(const QString& password);
  bool Disconnect();

  bool Binary();
  bool Ascii();
  bool ChDir(const QString& path);
  bool IsFolderExist(const QString& path, long& exists);
  bool Pwd(QString& directory);
  bool MkDir(const QString& path);
  bool RmDir(const QString& path);
  bool Delete(const QString& path);
  bool Rename(const QString& from, const QString& to);
  bool SetAttr(const QString& modeAndPath);
  bool GetTimeStamp(const QString& path, utimbuf& times);
  int Stat();
  int NoopTimerEvent();
  bool Abort();
  bool Logout();
  bool GetPasvEndPoint(QString& host, int& port);
  bool GetList(const QString& dir, const QString& file, QList<QString>& lines);
  bool GetNameList(const QString& dir, const QString& file, QList<QString>& names);
  bool GetListThread(const QString& path, FTPListCallback* callback);
  bool SendSTOR_Direct(const QString& path);
  int GetResponse(int ms) { return getResponse(ms); }

  // Retrieval stream.
  bool openRetrieve(const QString& path);
  bool waitForDataReadyReadOrCommand(int ms);
  CASTcpSocket* dataSocket() const { return m_DataSocket.get(); }
  void closeDataConnection();

  int getResponse(int ms);
  bool sendCommand(const QString& command);

  bool isConnected() const { return m_connected; }
  int connectionState() const { return m_connectionState; }
  bool passiveMode() const { return m_passive; }
  void setPassiveMode(bool passive) { m_passive = passive; }
  void setPort(int port) { m_port = port; }
  NetworkUtility::eServerType serverType() const { return m_serverType; }
  void setServerType(NetworkUtility::eServerType type) { m_serverType = type; }
  NetworkUtility::eConnectKind connectKind() const { return m_connectKind; }
  void setConnectKind(NetworkUtility::eConnectKind kind) { m_connectKind = kind; }
  void setNetworkCallback(NetworkCallbackFn callback, void* user) {
    m_networkCallback = callback;
    m_networkUser = user;
  }
  NetworkCallbackFn networkCallback() const { return m_networkCallback; }
  void* networkUser() const { return m_networkUser; }
  void setProgress(ProgressFn callback, void* user) {
    m_progressCallback = callback;
    m_progressUser = user;
  }
  void setStorCommand(const QString& text) { m_storCommand = text; }

  const QString& hostAddress() const { return m_hostAddress; }
  const QString& userName() const { return m_userName; }
  const QString& currentDirectory() const { return m_currentDirectory; }
  const QString& lastCommand() const { return m_lastCommand; }
  const QString& lastMessage() const { return m_lastMessage; }
  const QString& errorMessage() const { return m_errorMessage; }
  const QString& lastError() const { return m_lastError; }
  void setLastError(const QString& text) { m_lastError = text; }
  void clearErrorMessage() { m_errorMessage.clear(); }
  bool transferEndMarker() const { return m_transferEndMarker; }
  bool acceptTimedOut() const { return m_acceptTimedOut; }
  void clearAcceptTimedOut() { m_acceptTimedOut = false; }

 private:
  static bool isDataCode(int code) { return code == 150 || code == 125 || code == 110 || code == 226 || code == 250; }
  void log(const char16_t* function, int line, const QString& text) const;
  // Sends a command and waits for its reply: the code, or 0 when not connected or no reply came.
  int command(const QString& line, int ms);
  int command(const QString& line) { return command(line, m_timeouts.reply); }
  int takeQueuedReply(bool fromQueue);
  void failDisconnect();
  void notify(unsigned code);
  void setCurrentDirectory(const QString& path);
  bool openData(const QString& command, bool* refused = nullptr);
  bool passiveCmd(const QString& command, QString* host = nullptr, int* port = nullptr);
  bool portCmdCore(const QString& command, bool& refused);
  // Reads the data connection to its end: lines go to `lines` or, when given, to the callback.
  bool readListFromServer(QList<QString>* lines, FTPListCallback* callback);
  QString joinPath(const QString& dir, const QString& file) const;

  FtpTimeouts m_timeouts;
  std::unique_ptr<CASTcpSocket> m_control;
  std::unique_ptr<CASTcpSocket> m_DataSocket;
  CASTcpServer m_dataServer;
  NetworkUtility::eServerType m_serverType = NetworkUtility::ServerTypeUnix;
  NetworkUtility::eConnectKind m_connectKind = NetworkUtility::ConnectSource;
  QString m_hostAddress;
  QString m_userName;
  std::deque<QString> m_replyQueue;
  QString m_lastMessage;
  QString m_errorMessage;
  QString m_lastError;
  QString m_currentDirectory;
  QString m_storCommand = QStringLiteral("STOR ");
  QString m_lastCommand;
  bool m_connected = false;
  bool m_passive = true;
  int m_connectionState = 3;  // 3 closed, 0 connecting, 1 waiting for the greeting, 2 greeting received
  int m_port = 21;
  NetworkCallbackFn m_networkCallback = nullptr;
  void* m_networkUser = nullptr;
  ProgressFn m_progressCallback = nullptr;
  void* m_progressUser = nullptr;
  bool m_mdtmSupported = true;
  bool m_transferEndMarker = false;
  bool m_acceptTimedOut = false;
  std::atomic<bool> m_listThreadResult{false};
};
