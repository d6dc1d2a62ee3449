// The FTP client's TCP layer: a blocking socket with time limits over boost.asio. Every call runs on
// the caller's thread; asynchronous operations are used only inside a call, which runs the socket's
// own I/O service until the operation or its timer has completed.
//
// Received bytes are split into lines at each line feed (a carriage return before it is dropped), a
// line still open is kept until the next read completes it, and a line never grows beyond
// kMaxLineBytes. On the control connection a peer that sends more without a line feed fails the
// read (a reply cut short cannot be followed); on a data connection the overlong line alone is left
// out, its bytes discarded up to the next line feed, and counted (droppedLines).
#pragma once

#include <utility>  // boost.asio 1.74 uses std::exchange without including it

#include <boost/asio.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

class CASTcpSocket {
 public:
  using Endpoint = boost::asio::ip::tcp::endpoint;
  using Address = boost::asio::ip::address;

  static constexpr size_t kMaxLineBytes = 64 * 1024;
  // Status codes of read().
  static constexpr uint32_t kReadOk = 0;
  static constexpr uint32_t kReadBadArguments = 1;
  static constexpr uint32_t kReadTimeout = 0x83000101;
  static constexpr uint32_t kReadError = 0x80000001;
  static constexpr int kDataLineReadMs = 3000;

  CASTcpSocket();
  explicit CASTcpSocket(const Endpoint&);  // the endpoint is not used
  ~CASTcpSocket();
  CASTcpSocket(const CASTcpSocket&) = delete;
  CASTcpSocket& operator=(const CASTcpSocket&) = delete;

  // Tries every resolved address of host in turn. A positive timeoutMs bounds the whole call.
  bool connectToHost(const std::string& host, int port, int timeoutMs = 0);
  bool close();
  void cancel();
  bool isOpen() const { return m_socket.is_open(); }
  int state() const { return m_state; }

  size_t write(const char* data, size_t length);
  bool waitForBytesWritten(int ms);
  size_t bytesAvailable(bool& error);
  // True once bytes (or the end of the stream) can be read; false on an error or at the limit. The
  // end of the stream counts as an error here (nothing more will come).
  bool waitForReadyRead(int ms);

  // Control connection: read what is available, then tell whether a whole line is queued.
  bool canReadLine(bool& ok);
  std::string readLine(bool& ok);
  // Data connection: when no line is queued, one timed read (kDataLineReadMs). more is false once
  // the peer has closed the connection and every line (the last one also without line end) is out.
  // An overlong line is not returned: it only adds to droppedLines.
  std::string readLine(bool& ok, bool& more);
  // The overlong lines left out since the last call.
  size_t takeDroppedLines() { return std::exchange(m_droppedLines, 0); }
  // One timed receive of at most length bytes; status as the constants above.
  size_t read(char* buffer, size_t length, uint32_t& status, int ms);
  void setLineTimeout(int ms) { m_lineTimeoutMs = ms; }

  // The last wait or read found the connection closed by the peer.
  bool peerClosed() const { return m_lastError == boost::asio::error::eof; }
  std::string errorString() const;
  Endpoint localEndpoint() const;
  Endpoint remoteEndpoint() const;

  // A port the system has free now (an IPv4 socket bound to port 0, then closed).
  static bool EmptyPort(uint16_t& port);
  bool OpenSocket(const Endpoint& endpoint);
  // Accepts one connection within ms (ms <= 0: no limit). With onlyPeer set, connections from any
  // other address are closed and the wait goes on within the same limit.
  bool waitForConnected(int ms, const Address* onlyPeer = nullptr);

 private:
  using Clock = std::chrono::steady_clock;
  bool connectEndpoint(const Endpoint& endpoint, Clock::time_point deadline, bool bounded);
  // Reads `bytes` bytes that are already available (control form) into the line queue.
  bool readAvailable();
  // With dropOverlong an overlong line is discarded to its line feed; otherwise it fails the split.
  bool splitLines(const char* data, size_t length, bool dropOverlong);
  void endOfData();
  void resetLines();
  void pushLine(std::string line);

  boost::asio::io_context m_io;
  boost::asio::ip::tcp::acceptor m_acceptor;
  boost::asio::ip::tcp::socket m_socket;
  boost::system::error_code m_lastError;
  int m_state = 3;  // 2 connected, 3 closed or failed
  boost::asio::steady_timer m_readTimer;
  boost::asio::steady_timer m_writeTimer;
  std::deque<std::string> m_lines;
  std::string m_partial;
  bool m_endOfData = false;
  bool m_discarding = false;  // inside an overlong data line, up to its line feed
  size_t m_droppedLines = 0;
  int m_lineTimeoutMs = kDataLineReadMs;
};
