// The listener of active-mode data connections: one listening socket at a time, whose accepted
// connection is handed to the caller.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "ASTcpSocket.h"

class CASTcpServer {
 public:
  CASTcpServer() = default;
  ~CASTcpServer() { close(); }
  CASTcpServer(const CASTcpServer&) = delete;
  CASTcpServer& operator=(const CASTcpServer&) = delete;

  // Listens on address and port (0: a port the system chooses); the result is the listening flag.
  bool EmptyPort(const CASTcpSocket::Address& address, uint16_t port);
  // Waits for a connection on the listening socket; see CASTcpSocket::waitForConnected.
  bool waitForNewConnection(int ms, bool* timedOut = nullptr, const CASTcpSocket::Address* onlyPeer = nullptr);
  bool hasPendingConnections() const { return !m_sockets.empty(); }
  std::unique_ptr<CASTcpSocket> nextPendingConnection();
  uint16_t lastPort() const { return m_lastPort; }
  bool isListening() const { return m_listening; }
  void close();

 private:
  std::list<std::unique_ptr<CASTcpSocket>> m_sockets;
  uint16_t m_lastPort = 0;
  bool m_listening = false;
};
