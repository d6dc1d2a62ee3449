// The FTP protocol engine (see FtpClient.h).
#include "FtpClient.h"

#include <utime.h>

#include <boost/regex.hpp>
#include <boost/thread.hpp>

#include <chrono>
#include <ctime>
#include <mutex>

#include "FtpListLine.h"
#include "FtpLog.h"
#include "ftpinfo.h"

namespace {

constexpr char16_t kLogSource[] = u"FtpClient";

std::mutex g_defaultsMutex;
FtpTimeouts g_defaults;

int replyCode(const QString& line) {
  bool ok = false;
  const int code = line.left(3).toInt(&ok, 10);
  return ok ? code : 0;
}

QString withSlash(const QString& path) { return path.endsWith(u'/') ? path : path + u'/'; }

}  // namespace

CFtpClient::CFtpClient() : m_timeouts(defaultTimeouts()), m_control(std::make_unique<CASTcpSocket>()) {}

CFtpClient::~CFtpClient() {
  closeDataConnection();
  m_dataServer.close();
  if (m_control) m_control->close();
}

void CFtpClient::setDefaultTimeouts(const FtpTimeouts& timeouts) {
  std::lock_guard guard(g_defaultsMutex);
  g_defaults = timeouts;
}

FtpTimeouts CFtpClient::defaultTimeouts() {
  std::lock_guard guard(g_defaultsMutex);
  return g_defaults;
}

void CFtpClient::log(const char16_t* function, int line, const QString& text) const {
  const QString prefix = m_connectKind == NetworkUtility::ConnectSource ? QStringLiteral("[SRC] ") : QStringLiteral("[DST] ");
  // No log line names the login's user: servers echo it in replies, paths and listing lines.
  QString shown = text;
  if (!m_userName.isEmpty()) shown.replace(m_userName, QStringLiteral("******"));
  ftplog::write(kLogSource, function, line, prefix + shown);
}

#define CLIENT_LOG(function, text) log(function, __LINE__, (text))

void CFtpClient::notify(unsigned code) {
  if (m_networkCallback) m_networkCallback(m_networkUser, code);
}

void CFtpClient::failDisconnect() {
  if (m_control) m_control->close();
  const bool wasOpen = m_connected || m_connectionState != 3;
  m_connected = false;
  m_connectionState = 3;
  if (wasOpen) notify(kDisconnected);
}

bool CFtpClient::sendCommand(const QString& command) {
  if (!m_connected || !m_control) return false;
  // A line break inside a command would make the server read a second command of the caller's
  // text (a path or a name): such a command is never sent.
  if (command.contains(u'\r') || command.contains(u'\n')) {
    CLIENT_LOG(u"CFtpClient::sendCommand", QStringLiteral("A command holding a line break was not sent."));
    m_lastError = QStringLiteral("Invalid command text.");
    return false;
  }
  const QByteArray bytes = (command + QStringLiteral("\r\n")).toUtf8();
  const size_t sent = m_control->write(bytes.constData(), static_cast<size_t>(bytes.size()));
  if (sent != static_cast<size_t>(bytes.size()) || !m_control->waitForBytesWritten(m_timeouts.send)) {
    m_lastError = QString::fromStdString(m_control->errorString());
    return false;
  }
  const bool password = command.startsWith(QStringLiteral("PASS "));
  const QString recorded = password ? QStringLiteral("PASS ******") : command;
  const QString shown = command.startsWith(QStringLiteral("USER ")) ? QStringLiteral("USER ******") : recorded;
  if (command != QStringLiteral("NOOP")) CLIENT_LOG(u"CFtpClient::sendCommand", QStringLiteral(">>> ") + shown);
  m_lastCommand = recorded;
  return true;
}

int CFtpClient::command(const QString& line, int ms) {
  if (!sendCommand(line)) return 0;
  const int code = getResponse(ms);
  return code > 0 ? code : 0;
}

int CFtpClient::takeQueuedReply(bool fromQueue) {
  const QString line = m_replyQueue.front();
  m_replyQueue.pop_front();
  const int code = replyCode(line);
  if (code != 0) {
    m_lastMessage = fromQueue ? line + QStringLiteral(" (QUE)") : line;
    if (code >= 400) {
      m_errorMessage = line;
      m_lastError = line;
    }
  }
  return code;
}

int CFtpClient::getResponse(int ms) {
  if (!m_replyQueue.empty()) return takeQueuedReply(true);
  const bool noop = m_lastCommand == QStringLiteral("NOOP");
  // The whole reply is bounded by the wait's limit, however many continuation lines come.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(ms, 0));
  QString collected;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (!m_control || left <= 0 || !m_control->waitForReadyRead(static_cast<int>(left))) {
      if (!noop) {
        CLIENT_LOG(u"CFtpClient::getResponse", QStringLiteral("getResponse::waitForReadyRead over %1 Host=%2")
                                                  .arg(QString::fromStdString(m_control ? m_control->errorString() : std::string()), m_hostAddress));
        m_lastError = QStringLiteral("Data Socket Timeout.");
      } else {
        CLIENT_LOG(u"CFtpClient::getResponse", QStringLiteral("getResponse::waitForReadyRead over Command NOOP Host=%1").arg(m_hostAddress));
      }
      failDisconnect();
      return -1;
    }
    bool ok = true;
    while (m_control->canReadLine(ok) && ok) {
      const std::string raw = m_control->readLine(ok);
      if (!ok) break;
      if (raw.size() < 3) continue;
      QString line = QString::fromUtf8(raw);
      if (line.size() < 3) continue;
      line = line.trimmed();
      collected += line;
      if (line.size() > 3 && line.at(3) == u' ') {
        if (replyCode(line) == 0) continue;
        m_replyQueue.push_back(line);
        if (!noop) CLIENT_LOG(u"CFtpClient::getResponse", QStringLiteral("<<< ") + collected);
        collected.clear();
      } else {
        if (line.startsWith(QStringLiteral("226-")) && line.indexOf(QStringLiteral("(measured by the server)"), 4) > 0) {
          m_transferEndMarker = true;
        }
        if (!collected.isEmpty()) collected += u'\n';
      }
    }
    if (!ok) {
      // A broken or overlong reply: the stream cannot be followed any more.
      CLIENT_LOG(u"CFtpClient::getResponse", QStringLiteral("CFtpClient::getResponse() readLine FAIL. outline"));
      failDisconnect();
      return -1;
    }
    if (!m_replyQueue.empty()) return takeQueuedReply(false);
  }
}

unsigned CFtpClient::Open(const QString& host, int port, int timeoutMs) {
  m_mdtmSupported = true;
  m_connected = false;
  m_hostAddress = host;
  m_replyQueue.clear();
  m_lastCommand.clear();
  closeDataConnection();
  m_connectionState = 0;
  if (!m_control->connectToHost(host.toStdString(), port, timeoutMs)) {
    m_connectionState = 3;
    CLIENT_LOG(u"CFtpClient::Open", QStringLiteral("CFtpClient::Open connectToHost Fail.!"));
    notify(kConnectFailed);
    return kConnectFailed;
  }
  m_connectionState = 1;
  if (getResponse(m_timeouts.reply) == 220) {
    m_connected = true;
    m_connectionState = 2;
    return 0;
  }
  CLIENT_LOG(u"CFtpClient::Open", QStringLiteral("CFtpClient::Open KVQ_E_FTP_LOGIN_RESPONSE_ERR"));
  notify(kGreetingError);
  return kGreetingError;
}

CFtpClient::UserResult CFtpClient::User(const QString& user) {
  m_userName = user;
  const int code = command(QStringLiteral("USER ") + user);
  if (code == 331) return UserResult::NeedPassword;
  // A server that asks for no password (an anonymous login without one) logs in at USER.
  if (code == 230) return UserResult::LoggedIn;
  if (code == 332) {
    CLIENT_LOG(u"CFtpClient::User", QStringLiteral("The server asks for an account, which is not supported."));
    m_errorMessage = m_lastMessage + QStringLiteral("\nLogins that ask for an account are not supported.");
    m_lastError = m_errorMessage;
  }
  failDisconnect();
  return UserResult::Refused;
}

bool CFtpClient::Pass(const QString& password) {
  if (command(QStringLiteral("PASS ") + password) == 230) return true;
  failDisconnect();
  return false;
}

bool CFtpClient::Disconnect() {
  if (!m_connected) return false;
  if (m_control->close()) {
    m_connected = false;
    m_connectionState = 3;
    notify(kDisconnected);
  }
  return true;
}

bool CFtpClient::Binary() { return command(QStringLiteral("TYPE I")) == 200; }
bool CFtpClient::Ascii() { return command(QStringLiteral("TYPE A")) == 200; }

void CFtpClient::setCurrentDirectory(const QString& path) { m_currentDirectory = withSlash(path); }

bool CFtpClient::ChDir(const QString& path) {
  if (command(QStringLiteral("CWD ") + path) != 250) return false;
  if (path.startsWith(u'/')) {
    setCurrentDirectory(path);
  } else {
    QString directory;
    Pwd(directory);
  }
  return true;
}

bool CFtpClient::IsFolderExist(const QString& path, long& exists) {
  exists = 0;
  const int code = command(QStringLiteral("CWD ") + path);
  if (code <= 0) {
    exists = -1;
    return false;
  }
  if (code == 250) exists = 1;
  return true;
}

bool CFtpClient::Pwd(QString& directory) {
  const int code = command(QStringLiteral("PWD"));
  if (code != 250 && code != 257) return false;
  const qsizetype first = m_lastMessage.indexOf(u'"');
  const qsizetype last = m_lastMessage.lastIndexOf(u'"');
  QString text = first > 0 && last > first ? m_lastMessage.mid(first + 1, last - first - 1) : QString();
  text.replace(u'\\', u'/');
  directory = text;
  setCurrentDirectory(text);
  return true;
}

bool CFtpClient::MkDir(const QString& path) {
  const int code = command(QStringLiteral("MKD ") + path);
  if (code == 550) m_lastError.clear();
  return code == 257 || code == 550;
}

bool CFtpClient::RmDir(const QString& path) {
  const int code = command(QStringLiteral("RMD ") + path);
  if (code == 550) m_lastError.clear();
  return code == 250 || code == 550;
}

bool CFtpClient::Delete(const QString& path) { return command(QStringLiteral("DELE ") + path) == 250; }

bool CFtpClient::Rename(const QString& from, const QString& to) {
  if (command(QStringLiteral("RNFR ") + from) != 350) return false;
  const int code = command(QStringLiteral("RNTO ") + to);
  return code == 200 || code == 250 || code == 257;
}

bool CFtpClient::SetAttr(const QString& modeAndPath) {
  const int code = command(QStringLiteral("SITE CHMOD ") + modeAndPath);
  return code == 253 || code == 250;
}

bool CFtpClient::GetTimeStamp(const QString& path, utimbuf& times) {
  if (!m_mdtmSupported) return false;
  const int code = command(QStringLiteral("MDTM ") + path);
  if (code <= 0) return false;
  if (code != 213) {
    m_mdtmSupported = false;
    m_lastError.clear();
    return false;
  }
  static const boost::regex pattern(R"((\d+)\s+(\d+))");
  const std::string message = m_lastMessage.toStdString();
  boost::smatch match;
  if (boost::regex_search(message, match, pattern) && match[2].length() >= 14) {
    const std::string digits = match[2].str();
    std::tm fields{};
    fields.tm_year = std::stoi(digits.substr(0, 4)) - 1900;
    fields.tm_mon = std::stoi(digits.substr(4, 2)) - 1;
    fields.tm_mday = std::stoi(digits.substr(6, 2));
    fields.tm_hour = std::stoi(digits.substr(8, 2));
    fields.tm_min = std::stoi(digits.substr(10, 2));
    fields.tm_sec = std::stoi(digits.substr(12, 2));
    fields.tm_isdst = 0;
    const time_t seconds = std::mktime(&fields);
    times.actime = seconds;
    times.modtime = seconds;
  }
  return true;
}

int CFtpClient::Stat() { return command(QStringLiteral("STAT")); }

int CFtpClient::NoopTimerEvent() {
  if (!m_connected) {
    notify(kNoopNotConnected);
    return 0;
  }
  const int code = command(QStringLiteral("NOOP"), m_timeouts.noop);
  if (code <= 0 && m_connected) failDisconnect();
  return code;
}

bool CFtpClient::Abort() {
  const int code = command(QStringLiteral("ABOR"));
  if (code < 1 || code > 400) return false;
  return getResponse(m_timeouts.abortSecondReply) != 0;
}

bool CFtpClient::Logout() {
  if (command(QStringLiteral("QUIT")) != 221) return false;
  m_connected = false;
  m_connectionState = 3;
  return true;
}

bool CFtpClient::GetPasvEndPoint(QString& host, int& port) { return passiveCmd(QString(), &host, &port); }

bool CFtpClient::passiveCmd(const QString& dataCommand, QString* host, int* port) {
  if (command(QStringLiteral("PASV")) != 227) {
    m_lastError = QStringLiteral("PASV Command Error!");
    return false;
  }
  static const boost::regex pattern(R"((\d+),(\d+),(\d+),(\d+),(\d+),(\d+))");
  const std::string message = m_lastMessage.toStdString();
  boost::smatch match;
  int numbers[6] = {};
  bool valid = boost::regex_search(message, match, pattern);
  for (int i = 0; valid && i < 6; ++i) {
    numbers[i] = match[i + 1].length() <= 3 ? std::stoi(match[i + 1].str()) : 256;
    valid = numbers[i] <= 255;
  }
  if (!valid) {
    m_lastError = QStringLiteral("PASV: Pattern Error!");
    return false;
  }
  const QString dataHost = QStringLiteral("%1.%2.%3.%4").arg(numbers[0]).arg(numbers[1]).arg(numbers[2]).arg(numbers[3]);
  const int dataPort = numbers[4] * 256 + numbers[5];
  if (host) *host = dataHost;
  if (port) *port = dataPort;
  if (dataCommand.isEmpty()) return true;

  closeDataConnection();
  if (!m_connected) return false;
  // The data connection goes to the server the control connection talks to: a reply naming
  // another machine must not make this client connect there.
  const std::string peer = m_control->remoteEndpoint().address().to_string();
  if (QString::fromStdString(peer) != dataHost) {
    CLIENT_LOG(u"CFtpClient::passiveCmd",
               QStringLiteral("CFtpClient::passiveCmd() the reply named %1; connecting to %2.").arg(dataHost, QString::fromStdString(peer)));
  }
  m_DataSocket = std::make_unique<CASTcpSocket>();
  if (!m_DataSocket->connectToHost(peer, dataPort, m_timeouts.reply)) {
    CLIENT_LOG(u"CFtpClient::passiveCmd", QStringLiteral("CFtpClient::passiveCmd() connectToHost is Failed."));
    m_DataSocket.reset();
    return false;
  }
  if (!isDataCode(command(dataCommand))) {
    closeDataConnection();
    return false;
  }
  return true;
}

bool CFtpClient::portCmdCore(const QString& dataCommand, bool& refused) {
  refused = false;
  if (!m_connected) return false;
  const auto local = m_control->localEndpoint().address();
  boost::asio::ip::address_v4 local4;
  if (local.is_v4()) {
    local4 = local.to_v4();
  } else if (local.is_v6() && local.to_v6().is_v4_mapped()) {
    local4 = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, local.to_v6());
  } else {
    // PORT can only name an IPv4 address.
    CLIENT_LOG(u"CFtpClient::portCmd", QStringLiteral("CFtpClient::portCmd() the control connection is not IPv4."));
    return false;
  }
  uint16_t free = 0;
  int candidate = 0;
  if (CASTcpSocket::EmptyPort(free)) {
    candidate = free;
  } else {
    candidate = m_dataServer.lastPort() + 1;
    if (candidate <= 47810) candidate = m_dataServer.lastPort() + 47811;
  }
  bool listening = false;
  for (int attempt = 0; attempt < 1024 && !listening && candidate <= 65535; ++attempt, ++candidate) {
    listening = m_dataServer.EmptyPort(local4, static_cast<uint16_t>(candidate));
  }
  if (!listening) {
    CLIENT_LOG(u"CFtpClient::portCmd", QStringLiteral("CFtpClient::portCmd() listen Retry Over."));
    return false;
  }
  const int port = m_dataServer.lastPort();
  const QString address = QString::fromStdString(local4.to_string()).replace(u'.', u',') +
                          QStringLiteral(",%1,%2").arg(port / 256).arg(port % 256);
  if (command(QStringLiteral("PORT ") + address) != 200 || !sendCommand(dataCommand)) {
    m_dataServer.close();
    return false;
  }
  // Only the server at the other end of the control connection may open the data connection.
  const auto peer = m_control->remoteEndpoint().address();
  if (m_dataServer.waitForNewConnection(m_timeouts.activeAccept, nullptr, &peer)) {
    const int code = getResponse(m_timeouts.reply);
    if (isDataCode(code)) {
      m_DataSocket = m_dataServer.nextPendingConnection();
      m_dataServer.close();
      return true;
    }
    refused = code == 550;
    m_dataServer.close();
    return false;
  }
  m_acceptTimedOut = true;
  CLIENT_LOG(u"CFtpClient::portCmd", QStringLiteral("CFtpClient::portCmd() waitForNewConnection TimeOver. %1 msec").arg(m_timeouts.activeAccept));
  refused = getResponse(m_timeouts.reply) == 550;
  m_dataServer.close();
  return false;
}

bool CFtpClient::openData(const QString& dataCommand, bool* refused) {
  bool notFound = false;
  const bool opened = m_passive ? passiveCmd(dataCommand) : portCmdCore(dataCommand, notFound);
  if (refused) *refused = notFound;
  return opened;
}

void CFtpClient::closeDataConnection() {
  if (!m_DataSocket) return;
  m_DataSocket->close();
  m_dataServer.close();
  m_DataSocket.reset();
}

QString CFtpClient::joinPath(const QString& dir, const QString& file) const {
  if (file.isEmpty()) return dir;
  if (dir.isEmpty() || dir.endsWith(u'/')) return dir + file;
  return dir + u'/' + file;
}

bool CFtpClient::readListFromServer(QList<QString>* lines, FTPListCallback* callback) {
  if (!m_DataSocket) {
    CLIENT_LOG(u"CFtpClient::readListFromServer", QStringLiteral("CFtpClient::readListFromServer() m_DataSocket is NULL. return false."));
    return false;
  }
  m_DataSocket->setLineTimeout(m_timeouts.dataLine);
  int logged = 0;
  for (;;) {
    bool ok = true;
    bool more = true;
    const std::string raw = m_DataSocket->readLine(ok, more);
    if (!ok) {
      CLIENT_LOG(u"CFtpClient::readListFromServer", QStringLiteral("CFtpClient::readListFromServer() readLine() Fail"));
      closeDataConnection();
      return false;
    }
    for (size_t dropped = m_DataSocket->takeDroppedLines(); dropped > 0; --dropped) {
      CLIENT_LOG(u"CFtpClient::readListFromServer", QStringLiteral("A listing line over %1 bytes was left out.").arg(CASTcpSocket::kMaxLineBytes));
    }
    // A line is kept as sent, blanks included: a name ends only with the line.
    QString line;
    if (!FtpListLine::decode(raw, line)) {
      CLIENT_LOG(u"CFtpClient::readListFromServer", QStringLiteral("A listing line that is not UTF-8 was left out: %1").arg(QString::fromUtf8(raw)));
    } else if (!line.isEmpty()) {
      if (callback) {
        if (logged < 8) {
          ++logged;
          CLIENT_LOG(u"CFtpClient::readListFromServerThread", QStringLiteral("LIST >>> ") + line);
        }
        callback->listLine(line);
      } else {
        lines->append(line);
      }
    } else if (more && raw.empty()) {
      CLIENT_LOG(u"CFtpClient::readListFromServer", QStringLiteral("CFtpClient::readListFromServer() readLineUntil() is Empty. continue"));
    }
    if (!more) {
      CLIENT_LOG(u"CFtpClient::readListFromServer", QStringLiteral("CFtpClient::readListFromServer() readLine() Normal End"));
      closeDataConnection();
      return true;
    }
  }
}

bool CFtpClient::GetList(const QString& dir, const QString& file, QList<QString>& lines) {
  lines.clear();
  if (!m_connected) return false;
  if (!openData(QStringLiteral("LIST ") + joinPath(dir, file))) return false;
  if (!readListFromServer(&lines, nullptr)) return false;
  return getResponse(m_timeouts.reply) == 226;
}

bool CFtpClient::GetNameList(const QString& dir, const QString& file, QList<QString>& names) {
  names.clear();
  if (m_serverType == NetworkUtility::ServerTypeNlst) {
    if (!m_connected || !openData(QStringLiteral("NLST"))) return false;
    if (!readListFromServer(&names, nullptr)) return false;
    return getResponse(m_timeouts.reply) == 226;
  }
  QList<QString> lines;
  const bool listed = GetList(dir, file, lines);
  for (const QString& line : lines) {
    FtpListLine fields;
    if (FtpListLine::parse(line, fields) != FtpListLine::Shape::Entry) continue;
    names.append(fields.isFolder() ? fields.name + u'/' : fields.name);
  }
  return listed;
}

bool CFtpClient::GetListThread(const QString& path, FTPListCallback* callback) {
  if (!m_connected) return false;
  if (!path.isEmpty() && !ChDir(path)) {
    CLIENT_LOG(u"CFtpClient::GetListThread", QStringLiteral("CWD %1 failed").arg(path));
    return false;
  }
  if (!openData(QStringLiteral("LIST"))) return false;
  m_listThreadResult = false;
  try {
    boost::thread reader([this, callback] { m_listThreadResult = readListFromServer(nullptr, callback); });
    reader.join();
  } catch (const boost::thread_resource_error&) {
    closeDataConnection();
    return false;
  }
  if (!m_listThreadResult) return false;
  return getResponse(m_timeouts.reply) == 226;
}

bool CFtpClient::SendSTOR_Direct(const QString& path) { return sendCommand(QStringLiteral("STOR ") + path); }

bool CFtpClient::openRetrieve(const QString& path) {
  m_transferEndMarker = false;
  return openData(QStringLiteral("RETR ") + path);
}

bool CFtpClient::waitForDataReadyReadOrCommand(int ms) {
  if (!m_DataSocket) return false;
  const int cycles = std::max(ms / 200, 1);
  for (int i = 0; i < cycles; ++i) {
    // The end of the data (an empty file) and a reply already queued end the wait as well.
    if (m_DataSocket->waitForReadyRead(100) || m_DataSocket->peerClosed() || !m_replyQueue.empty()) return true;
    if (m_control->waitForReadyRead(100)) return true;
  }
  CLIENT_LOG(u"CFtpClient::waitForDataReadyReadOrCommand", QStringLiteral("waitForDataReadyReadOrCommand() Failed! timeout!"));
  return false;
}
