// The FTP access class (see FtpAccess.h).
#include "FtpAccess.h"

#include <utime.h>

#include <boost/format.hpp>
#include <boost/regex.hpp>

#include <stdexcept>

#include "FtpListLine.h"
#include "FtpLog.h"

namespace {

constexpr char16_t kLogSource[] = u"FtpAccess";

std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

namespace Valdorn {

CFtpAccess::CFtpAccess() : m_Ctrl(std::make_shared<CFtpClient>()) {}

CFtpAccess::CFtpAccess(const CFtpAccess& other) = default;
CFtpAccess& CFtpAccess::operator=(const CFtpAccess& other) = default;

CFtpAccess::~CFtpAccess() {
  // The last owner ends the session; a copy still in use keeps it.
  if (m_Ctrl && m_Ctrl.use_count() == 1 && m_Ctrl->isConnected() && !m_Ctrl->Logout()) m_Ctrl->Disconnect();
}

bool CFtpAccess::FtpCtrlRegeneration() {
  try {
    const CFtpClient::NetworkCallbackFn callback = m_Ctrl->networkCallback();
    void* user = m_Ctrl->networkUser();
    if (m_Ctrl->isConnected() && m_Ctrl.use_count() == 1) m_Ctrl->Disconnect();
    m_Ctrl.reset();
    m_Ctrl = std::make_shared<CFtpClient>();
    m_Ctrl->setNetworkCallback(callback, user);
    m_copyFileType = NetworkUtility::CopyFileTypeNone;
    m_transferEnd = false;
    return true;
  } catch (const std::exception&) {
    FTP_LOG(u"CFtpAccess::FtpCtrlRegeneration", QStringLiteral("execption throwed: Failed to create or Delete [m_Ctrl]."));
    return false;
  }
}

unsigned CFtpAccess::Login(const QString& host, const QString& user, const QString& password, int pasvMode, int port,
                           const QString&, int timeoutMs, QString& errorMessage) {
  m_Ctrl->setLastError(QString());
  m_Ctrl->clearErrorMessage();
  m_alias = false;
  const unsigned opened = m_Ctrl->Open(host, port, timeoutMs);
  if (opened == CFtpClient::kConnectFailed) {
    FTP_LOG(u"CFtpAccess::Login", QStringLiteral("Open Failed."));
    return kConnectFailed;
  }
  if (opened != 0) {
    FTP_LOG(u"CFtpAccess::Login", QStringLiteral("Open Failed."));
    errorMessage = m_Ctrl->errorMessage();
    return kGreetingError;
  }
  const CFtpClient::UserResult userResult = m_Ctrl->User(user);
  if (userResult == CFtpClient::UserResult::Refused) {
    FTP_LOG(u"CFtpAccess::Login", QStringLiteral("User Failed."));
    errorMessage = m_Ctrl->errorMessage();
    return kLoginRefused;
  }
  if (userResult == CFtpClient::UserResult::NeedPassword && !m_Ctrl->Pass(password)) {
    FTP_LOG(u"CFtpAccess::Login", QStringLiteral("Pass Failed."));
    errorMessage = m_Ctrl->errorMessage();
    return kLoginRefused;
  }
  m_Ctrl->setPassiveMode(pasvMode == 1);
  m_Ctrl->setPort(port);
  return kLoginOk;
}

bool CFtpAccess::Logout() { return m_Ctrl->Logout() || m_Ctrl->Disconnect(); }
bool CFtpAccess::IsConnected() const { return m_Ctrl->isConnected(); }

bool CFtpAccess::NoopTimerEvent() {
  const int code = m_Ctrl->NoopTimerEvent();
  return code >= 1 && code <= 399;
}

int CFtpAccess::GetResponse(int ms) { return m_Ctrl->GetResponse(ms); }
void CFtpAccess::SetNetworkCallback(void (*callback)(void*, unsigned int), void* user) { m_Ctrl->setNetworkCallback(callback, user); }
CFtpClient::NetworkCallbackFn CFtpAccess::NetworkCallback() const { return m_Ctrl->networkCallback(); }
void CFtpAccess::Progress(void (*callback)(unsigned long long, unsigned long long, long*, void*), void* user) {
  m_Ctrl->setProgress(callback, user);
}

bool CFtpAccess::ChDir(const QString& path) { return m_Ctrl->ChDir(path); }
bool CFtpAccess::MkDir(const QString& path) { return m_Ctrl->MkDir(path); }
bool CFtpAccess::RmDir(const QString& path) { return m_Ctrl->RmDir(path); }
bool CFtpAccess::Delete(const QString& path) { return m_Ctrl->Delete(path); }
bool CFtpAccess::Rename(const QString& from, const QString& to) { return m_Ctrl->Rename(from, to); }
bool CFtpAccess::Pwd(QString& directory) { return m_Ctrl->Pwd(directory); }
bool CFtpAccess::IsFolderExist(const QString& path, long& exists) { return m_Ctrl->IsFolderExist(path, exists); }
bool CFtpAccess::GetTimeStamp(const QString& path, utimbuf& times) { return m_Ctrl->GetTimeStamp(path, times); }
bool CFtpAccess::SetTimeStamp(const QString&, const utimbuf&) { return true; }

bool CFtpAccess::SetAttr(const QString& path, int attribute) {
  const QString mode = QString::fromStdString((boost::format("%03x") % attribute).str() + " ").right(4);
  return m_Ctrl->SetAttr(mode + path);
}

int CFtpAccess::AttrStrToNumber(const std::wstring& text) {
  (void)text.at(9);  // a permission text has a type character and three triplets
  int value = 0;
  for (int triplet = 0; triplet < 3; ++triplet) {
    int digit = 0;
    if (text[1 + triplet * 3] != L'-') digit += 4;
    if (text[2 + triplet * 3] != L'-') digit += 2;
    if (text[3 + triplet * 3] != L'-') digit += 1;
    value = (value << 4) | digit;
  }
  return value;
}

int CFtpAccess::GetAttr(const QString& path) {
  QList<QString> lines;
  if (!m_Ctrl->GetList(path, QString(), lines) || lines.isEmpty()) return -1;
  static const boost::regex pattern(R"(^([a-zA-Z\-]{10,10})\s+([^:\r\n]+))");
  const std::string line = lines.first().toStdString();
  boost::smatch match;
  if (!boost::regex_search(line, match, pattern)) return -1;
  return AttrStrToNumber(wide(match[1].str()));
}

long long CFtpAccess::FileSize(const QString& path) {
  if (m_Ctrl->serverType() == NetworkUtility::ServerTypeNlst) return 0;
  QList<QString> lines;
  if (!m_Ctrl->GetList(path, QString(), lines) || lines.isEmpty()) return -1;
  return GetFileSizeFromLine(lines.first());
}

long long CFtpAccess::GetFileSizeFromLine(const QString& line) {
  FtpListLine fields;
  if (FtpListLine::parse(line, fields) != FtpListLine::Shape::Entry || fields.form == FtpListLine::Form::DosOther) return -1;
  bool ok = false;
  const long long size = fields.size.toLongLong(&ok, 10);
  if (!ok) {
    FTP_LOG(u"CFtpAccess::GetFileSizeFromLine", QStringLiteral("CFtpAccess::GetFileSizeFromLine() FAIL."));
    return 0;
  }
  if (fields.isUnix()) m_lastFileAttr = AttrStrToNumber(fields.permissions.toStdWString());
  return size;
}

bool CFtpAccess::GetList(const QString& dir, const QString& file, QList<QString>& lines) { return m_Ctrl->GetList(dir, file, lines); }
bool CFtpAccess::GetNameList(const QString& dir, const QString& file, QList<QString>& names) {
  return m_Ctrl->GetNameList(dir, file, names);
}

bool CFtpAccess::GetListThread(const QString& path, FTPListCallback* callback, bool& acceptTimedOut) {
  m_Ctrl->clearAcceptTimedOut();
  const bool listed = m_Ctrl->GetListThread(path, callback);
  acceptTimedOut = m_Ctrl->acceptTimedOut();
  return listed;
}

bool CFtpAccess::Binary() { return m_Ctrl->Binary(); }
bool CFtpAccess::Ascii() { return m_Ctrl->Ascii(); }

bool CFtpAccess::OpenSRCStream(const QString& path, long long, long long, bool, NetworkUtility::eCopyFileType type,
                               unsigned long waitMs) {
  m_Ctrl->setConnectKind(NetworkUtility::ConnectSource);
  if (m_Ctrl->dataSocket()) {
    FTP_LOG(u"CFtpAccess::OpenSRCStream", QStringLiteral("Internal Error! Socket is already open."));
    return false;
  }
  m_copyFileType = type;
  if (!m_Ctrl->openRetrieve(path)) {
    FTP_LOG(u"CFtpAccess::OpenSRCStream", QStringLiteral("OpenSRCSocket() Failed!"));
    return false;
  }
  if (!m_Ctrl->waitForDataReadyReadOrCommand(static_cast<int>(std::min<unsigned long>(waitMs, INT32_MAX)))) {
    FTP_LOG(u"CFtpAccess::OpenSRCStream", QStringLiteral("waitForDataReadyReadOrCommand() Timeout!"));
    return false;
  }
  return true;
}

bool CFtpAccess::ReadStream(char* buffer, int length, int* bytesRead, unsigned long timeoutMs) {
  if (!bytesRead) {
    FTP_LOG(u"CFtpAccess::ReadStream", QStringLiteral("ReadStream() pByteRead is NULL"));
    return false;
  }
  *bytesRead = 0;
  CASTcpSocket* socket = m_Ctrl->dataSocket();
  if (!socket || !buffer || length < 0) return false;
  const int limit = static_cast<int>(std::min<unsigned long>(timeoutMs, INT32_MAX));
  uint32_t status = CASTcpSocket::kReadOk;
  int total = 0;
  while (total < length) {
    const size_t got = socket->read(buffer + total, static_cast<size_t>(length - total), status, limit);
    if (status != CASTcpSocket::kReadOk || got == 0) break;
    total += static_cast<int>(got);
  }
  *bytesRead = total;
  if (status == CASTcpSocket::kReadOk) return true;
  if (status == CASTcpSocket::kReadTimeout) {
    FTP_LOG(u"CFtpAccess::ReadStream", QStringLiteral("ReadStream() timeout! timeover KVQ_E_FTP_HOST_CONNECT_TIMEOUT"));
  } else {
    FTP_LOG(u"CFtpAccess::ReadStream", QStringLiteral("ReadStream() timeout! [%1]").arg(static_cast<int>(status)));
  }
  return false;
}

bool CFtpAccess::CloseStream(bool cancelFirst, unsigned int* status) {
  if (status) *status = 0;
  CASTcpSocket* socket = m_Ctrl->dataSocket();
  if (!socket) {
    if (status) *status = kStreamNoConnection;
    return false;
  }
  if (cancelFirst) socket->cancel();
  m_Ctrl->closeDataConnection();
  if (m_Ctrl->transferEndMarker()) {
    if (status) *status = kStreamLost;
    return false;
  }
  const int code = m_Ctrl->getResponse(m_Ctrl->timeouts().reply);
  if (code <= 0) {
    if (status) *status = 1;
    return false;
  }
  return code == 125 || code == 150 || code == 226 || code == 250;
}

bool CFtpAccess::Abort() { return m_Ctrl->Abort(); }
bool CFtpAccess::SendSTOR_Direct(const QString& path) { return m_Ctrl->SendSTOR_Direct(path); }
void CFtpAccess::StorCmd(const QString& text) { m_Ctrl->setStorCommand(text); }

bool CFtpAccess::Stat(unsigned long long& bytes) {
  const int code = m_Ctrl->Stat();
  if (code == 211) {
    bool ok = false;
    bytes = m_Ctrl->lastMessage().mid(4).toULongLong(&ok, 10);
    return ok;
  }
  bytes = 0;
  m_transferEnd = true;
  if (code == 226) {
    m_Ctrl->getResponse(m_Ctrl->timeouts().reply);
    return true;
  }
  return false;
}

NetworkUtility::eConnectKind CFtpAccess::ConnectKind() const { return m_Ctrl->connectKind(); }
void CFtpAccess::ConnectKind(NetworkUtility::eConnectKind kind) { m_Ctrl->setConnectKind(kind); }
bool CFtpAccess::GetPasvEndPoint(QString& host, int& port) { return m_Ctrl->GetPasvEndPoint(host, port); }

QString CFtpAccess::HostAddress() const { return m_Ctrl->hostAddress(); }
QString CFtpAccess::CurrentDirectory() const { return m_Ctrl->currentDirectory(); }
QString CFtpAccess::LastCommand() const { return m_Ctrl->lastCommand(); }
QString CFtpAccess::LastMessage() const { return m_Ctrl->lastMessage(); }
QString CFtpAccess::ErrorMsg() const { return m_Ctrl->errorMessage(); }
QString CFtpAccess::LastError() const { return m_Ctrl->lastError(); }
void CFtpAccess::LastError(const QString& text) { m_Ctrl->setLastError(text); }
NetworkUtility::eServerType CFtpAccess::ServerType() const { return m_Ctrl->serverType(); }

}  // namespace Valdorn
