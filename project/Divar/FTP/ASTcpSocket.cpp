// The TCP layer of the FTP client (see ASTcpSocket.h).
#include "ASTcpSocket.h"

#include <poll.h>

#include <algorithm>
#include <vector>

#include "ASTcpServer.h"
#include "FtpLog.h"

namespace {

constexpr char16_t kLogSource[] = u"ASTcpSocket";
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

QString errorText(const boost::system::error_code& error) { return QString::fromStdString(error.message()); }

int remainingMs(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<int64_t>(left.count(), 0));
}

}  // namespace

CASTcpSocket::CASTcpSocket()
    : m_acceptor(m_io), m_socket(m_io), m_lastError(asio::error::not_connected), m_readTimer(m_io), m_writeTimer(m_io) {}

CASTcpSocket::CASTcpSocket(const Endpoint&) : CASTcpSocket() {}

CASTcpSocket::~CASTcpSocket() {
  boost::system::error_code ignored;
  m_socket.cancel(ignored);
  m_socket.close(ignored);
  m_acceptor.close(ignored);
}

bool CASTcpSocket::connectToHost(const std::string& host, int port, int timeoutMs) {
  close();
  resetLines();
  const bool bounded = timeoutMs > 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));

  // Addresses only of the families configured on this machine; a machine with nothing but the
  // loopback configured has none, so then any family is asked for.
  tcp::resolver resolver(m_io);
  boost::system::error_code error;
  auto results = resolver.resolve(host, std::to_string(port), tcp::resolver::address_configured, error);
  if (error || results.empty()) results = resolver.resolve(host, std::to_string(port), error);
  if (error) {
    m_lastError = error;
    m_state = 3;
    return false;
  }
  for (const auto& entry : results) {
    if (bounded && remainingMs(deadline) <= 0) {
      m_lastError = asio::error::timed_out;
      break;
    }
    if (connectEndpoint(entry.endpoint(), deadline, bounded)) {
      m_state = 2;
      return true;
    }
  }
  if (!m_lastError) m_lastError = asio::error::host_not_found;
  m_state = 3;
  return false;
}

bool CASTcpSocket::connectEndpoint(const Endpoint& endpoint, Clock::time_point deadline, bool bounded) {
  boost::system::error_code error;
  m_socket.close(error);
  if (!bounded) {
    m_socket.connect(endpoint, error);
    m_lastError = error;
    return !error;
  }
  bool timedOut = false;
  boost::system::error_code result = asio::error::would_block;
  m_readTimer.expires_after(std::chrono::milliseconds(remainingMs(deadline)));
  m_readTimer.async_wait([&](const boost::system::error_code& ec) {
    if (!ec) {
      timedOut = true;
      boost::system::error_code ignored;
      m_socket.cancel(ignored);
    }
  });
  m_socket.async_connect(endpoint, [&](const boost::system::error_code& ec) {
    result = ec;
    m_readTimer.cancel();
  });
  m_io.restart();
  m_io.run();
  if (timedOut && result) result = asio::error::timed_out;
  m_lastError = result;
  if (result) m_socket.close(error);
  return !result;
}

bool CASTcpSocket::close() {
  boost::system::error_code error;
  if (m_socket.is_open()) m_socket.close(error);
  m_io.stop();
  m_io.restart();
  if (error) {
    m_lastError = error;
    return false;
  }
  m_state = 3;
  return true;
}

void CASTcpSocket::cancel() {
  boost::system::error_code ignored;
  m_socket.cancel(ignored);
}

size_t CASTcpSocket::write(const char* data, size_t length) {
  boost::system::error_code error;
  const size_t sent = asio::write(m_socket, asio::buffer(data, length), error);
  if (error) m_lastError = error;
  return sent;
}

bool CASTcpSocket::waitForBytesWritten(int) {
  // write() returns once every byte has been handed to the system.
  return true;
}

size_t CASTcpSocket::bytesAvailable(bool& error) {
  boost::system::error_code ec;
  const size_t count = m_socket.is_open() ? m_socket.available(ec) : 0;
  if (!m_socket.is_open()) ec = asio::error::not_connected;
  error = static_cast<bool>(ec);
  if (ec) {
    m_lastError = ec;
    return 0;
  }
  return count;
}

bool CASTcpSocket::waitForReadyRead(int ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
  for (;;) {
    bool error = false;
    const size_t count = bytesAvailable(error);
    if (error) {
      FTP_LOG(u"CASTcpSocket::waitForReadyRead",
              QStringLiteral("CASTcpSocket::waitForReadyRead bytesAvailable Error %1").arg(errorText(m_lastError)));
      return false;
    }
    if (count > 0) return true;
    const int left = remainingMs(deadline);
    if (left <= 0) {
      m_lastError = asio::error::timed_out;
      return false;
    }
    pollfd fd{m_socket.native_handle(), POLLIN, 0};
    const int ready = ::poll(&fd, 1, left);
    if (ready > 0) {
      // Readable with nothing to read: the peer has closed the connection.
      if (bytesAvailable(error) == 0 && !error) {
        m_lastError = asio::error::eof;
        return false;
      }
    }
  }
}

void CASTcpSocket::pushLine(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  m_lines.push_back(std::move(line));
}

bool CASTcpSocket::splitLines(const char* data, size_t length, bool dropOverlong) {
  size_t start = 0;
  for (;;) {
    const char* feed = static_cast<const char*>(memchr(data + start, '\n', length - start));
    const size_t end = feed ? static_cast<size_t>(feed - data) : length;
    if (m_discarding) {
      // The rest of an overlong line: nothing of it is kept.
    } else if (m_partial.size() + (end - start) > kMaxLineBytes) {
      if (!dropOverlong) {
        m_lastError = asio::error::message_size;
        return false;
      }
      m_partial.clear();
      m_discarding = true;
      ++m_droppedLines;
    } else {
      m_partial.append(data + start, end - start);
    }
    if (!feed) return true;
    if (!m_discarding) pushLine(std::move(m_partial));
    m_partial.clear();
    m_discarding = false;
    start = end + 1;
  }
}

void CASTcpSocket::resetLines() {
  m_lines.clear();
  m_partial.clear();
  m_endOfData = false;
  m_discarding = false;
  m_droppedLines = 0;
}

void CASTcpSocket::endOfData() {
  m_endOfData = true;
  if (!m_partial.empty() && !m_discarding) pushLine(std::move(m_partial));
  m_partial.clear();
  m_discarding = false;
}

bool CASTcpSocket::readAvailable() {
  bool error = false;
  const size_t count = bytesAvailable(error);
  if (error) return false;
  if (count == 0) return true;
  std::vector<char> buffer(count);
  boost::system::error_code ec;
  const size_t got = m_socket.read_some(asio::buffer(buffer), ec);
  if (ec) {
    m_lastError = ec;
    return false;
  }
  return splitLines(buffer.data(), got, false);
}

bool CASTcpSocket::canReadLine(bool& ok) {
  ok = readAvailable();
  return !m_lines.empty();
}

std::string CASTcpSocket::readLine(bool& ok) {
  ok = readAvailable();
  if (m_lines.empty()) return {};
  std::string line = std::move(m_lines.front());
  m_lines.pop_front();
  return line;
}

std::string CASTcpSocket::readLine(bool& ok, bool& more) {
  ok = true;
  if (m_lines.empty() && !m_endOfData) {
    bool error = false;
    const size_t available = bytesAvailable(error);
    std::vector<char> buffer(std::clamp<size_t>(available, 1024, 1 << 20));
    uint32_t status = kReadOk;
    const size_t got = read(buffer.data(), buffer.size(), status, m_lineTimeoutMs);
    if (status != kReadOk || !splitLines(buffer.data(), got, true)) {
      ok = false;
    } else if (got == 0) {
      endOfData();
    }
  }
  std::string line;
  if (!m_lines.empty()) {
    line = std::move(m_lines.front());
    m_lines.pop_front();
  }
  more = !(m_endOfData && m_lines.empty());
  return line;
}

size_t CASTcpSocket::read(char* buffer, size_t length, uint32_t& status, int ms) {
  if (!buffer || length == 0) {
    status = kReadBadArguments;
    return 0;
  }
  status = kReadOk;
  bool received = false;
  bool timedOut = false;
  size_t count = 0;
  boost::system::error_code result;
  m_readTimer.expires_after(std::chrono::milliseconds(std::max(ms, 0)));
  m_readTimer.async_wait([&](const boost::system::error_code& ec) {
    if (!ec && !received) {
      timedOut = true;
      boost::system::error_code ignored;
      m_socket.cancel(ignored);
    }
  });
  m_socket.async_receive(asio::buffer(buffer, length), [&](const boost::system::error_code& ec, size_t bytes) {
    received = true;
    result = ec;
    count = bytes;
    m_readTimer.cancel();
  });
  // Both handlers run before this returns: the receive cancels the timer, an expired timer cancels
  // the receive, so nothing is left outstanding for the next call.
  m_io.restart();
  m_io.run();
  if (timedOut && result == asio::error::operation_aborted) {
    FTP_LOG(u"CASTcpSocket::read", QStringLiteral("CASTcpSocket::read  IOservice reset! result = KVQ_E_FTP_HOST_CONNECT_TIMEOUT"));
    m_lastError = asio::error::timed_out;
    status = kReadTimeout;
    return 0;
  }
  if (result == asio::error::eof) return 0;
  if (result) {
    m_lastError = result;
    FTP_LOG(u"CASTcpSocket::read", QStringLiteral("CASTcpSocket::read() Error %1").arg(errorText(result)));
    status = kReadError;
    return 0;
  }
  return count;
}

std::string CASTcpSocket::errorString() const { return m_lastError ? m_lastError.message() : std::string(); }

CASTcpSocket::Endpoint CASTcpSocket::localEndpoint() const {
  boost::system::error_code ignored;
  return m_socket.local_endpoint(ignored);
}

CASTcpSocket::Endpoint CASTcpSocket::remoteEndpoint() const {
  boost::system::error_code ignored;
  return m_socket.remote_endpoint(ignored);
}

bool CASTcpSocket::EmptyPort(uint16_t& port) {
  asio::io_context io;
  tcp::socket probe(io);
  boost::system::error_code error;
  probe.open(tcp::v4(), error);
  if (error) {
    FTP_LOG(u"CASTcpSocket::EmptyPort", QStringLiteral("CASTcpSocket::EmptyPort socket erorr"));
    return false;
  }
  probe.bind(tcp::endpoint(tcp::v4(), 0), error);
  if (error) {
    FTP_LOG(u"CASTcpSocket::EmptyPort", QStringLiteral("CASTcpSocket::EmptyPort bind erorr"));
    return false;
  }
  port = probe.local_endpoint(error).port();
  probe.close(error);
  return port != 0;
}

bool CASTcpSocket::OpenSocket(const Endpoint& endpoint) {
  try {
    m_acceptor.open(endpoint.protocol());
    m_acceptor.set_option(tcp::acceptor::reuse_address(true));
    boost::system::error_code error;
    m_acceptor.bind(endpoint, error);
    if (error) {
      m_lastError = error;
      FTP_LOG(u"CASTcpSocket::OpenSocket", QStringLiteral("CASTcpSocket::OpenSocket. bind %1").arg(errorText(error)));
      m_acceptor.close(error);
      return false;
    }
    m_acceptor.listen(1, error);
    if (error) {
      m_lastError = error;
      FTP_LOG(u"CASTcpSocket::OpenSocket", QStringLiteral("CASTcpSocket::OpenSocket. listen %1").arg(errorText(error)));
      m_acceptor.close(error);
      return false;
    }
    return true;
  } catch (const std::exception&) {
    FTP_LOG(u"CASTcpSocket::OpenSocket", QStringLiteral("CASTcpSocket::OpenSocket. exception"));
    boost::system::error_code ignored;
    m_acceptor.close(ignored);
    return false;
  }
}

bool CASTcpSocket::waitForConnected(int ms, const Address* onlyPeer) {
  const bool bounded = ms > 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
  for (;;) {
    boost::system::error_code error;
    m_socket.close(error);
    if (!bounded) {
      m_acceptor.accept(m_socket, error);
    } else {
      const int left = remainingMs(deadline);
      if (left <= 0) break;
      bool accepted = false;
      bool timedOut = false;
      error = asio::error::would_block;
      m_readTimer.expires_after(std::chrono::milliseconds(left));
      m_readTimer.async_wait([&](const boost::system::error_code& ec) {
        if (!ec && !accepted) {
          timedOut = true;
          boost::system::error_code ignored;
          m_acceptor.cancel(ignored);
        }
      });
      m_acceptor.async_accept(m_socket, [&](const boost::system::error_code& ec) {
        accepted = true;
        error = ec;
        m_readTimer.cancel();
      });
      m_io.restart();
      m_io.run();
      if (timedOut) break;
    }
    if (error) {
      m_lastError = error;
      if (!bounded) return false;
      continue;
    }
    boost::system::error_code peerError;
    const Endpoint peer = m_socket.remote_endpoint(peerError);
    if (onlyPeer && (peerError || peer.address() != *onlyPeer)) {
      FTP_LOG(u"CASTcpSocket::waitForConnected",
              QStringLiteral("CASTcpSocket::waitForConnected refused a connection from %1")
                  .arg(QString::fromStdString(peer.address().to_string())));
      continue;
    }
    // One data connection per listener: nobody else gets in once it is accepted.
    m_acceptor.close(peerError);
    m_state = 2;
    resetLines();
    return true;
  }
  m_socket.close();
  m_lastError = asio::error::timed_out;
  FTP_LOG(u"CASTcpSocket::waitForConnected", QStringLiteral("CASTcpSocket::waitForConnected TimeOut [%1]ms").arg(ms));
  return false;
}

bool CASTcpServer::EmptyPort(const CASTcpSocket::Address& address, uint16_t port) {
  close();
  if (port == 0 && !CASTcpSocket::EmptyPort(port)) port = 0;
  m_lastPort = port;
  auto socket = std::make_unique<CASTcpSocket>();
  if (socket->OpenSocket(CASTcpSocket::Endpoint(address, port))) {
    m_sockets.push_back(std::move(socket));
    m_listening = true;
  }
  return m_listening;
}

bool CASTcpServer::waitForNewConnection(int ms, bool* timedOut, const CASTcpSocket::Address* onlyPeer) {
  if (m_sockets.empty()) return false;
  const bool accepted = m_sockets.front()->waitForConnected(ms, onlyPeer);
  if (timedOut) *timedOut = !accepted;
  return accepted;
}

std::unique_ptr<CASTcpSocket> CASTcpServer::nextPendingConnection() {
  if (m_sockets.empty()) return nullptr;
  std::unique_ptr<CASTcpSocket> socket = std::move(m_sockets.front());
  m_sockets.pop_front();
  if (m_sockets.empty()) m_listening = false;
  return socket;
}

void CASTcpServer::close() {
  for (auto& socket : m_sockets) socket->close();
  m_sockets.clear();
  m_listening = false;
}
