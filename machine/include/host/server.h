// The host's socket: user-mode processes of the machine send their file and device requests here.
//
// Each connection is one client process, served by a thread of its own. A second socket
// (FilterPortSocketPath) takes the connections of filter port clients, each served by the Filter
// Manager's port client service; the client is who the socket says. Who the client is comes from
// the socket (SO_PEERCRED: process id and user, the executable from /proc), never from a message: a
// user who is neither the machine's owner (the owner of the machine root) nor in the machine root's
// group gets STATUS_ACCESS_DENIED for every request, and only the owner may stop the host or change
// a unit's cartridge. Requests run with the client as the thread's current process, in user mode, so
// the I/O manager builds them as a user-mode caller's. Handles are the client process's own, valid on
// any of its connections (a process may hold several, so that its threads' requests run at once); when
// its last connection ends (the process went, or a malformed message ended it) its handles are closed.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>

#include "host/machine.h"

namespace jov::host {

class Server {
 public:
  // Listens on the machine's host socket; throws std::runtime_error when another host answers there
  // or the socket cannot be made. A socket left by a host that died is replaced.
  explicit Server(Machine& machine);
  // Stops serving (as Run's end does) and removes the socket.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves until a client's stop request or RequestStop(); then ends every other connection (closing
  // its handles) and returns. The connection that asked for the stop stays open until the process
  // ends, so that its client sees the end of the stream only once the host is gone.
  // `beforeEnd` runs first once a stop is asked, while every connection is still served (the
  // machine's services end then, and may still call the host on their way out).
  void Run(const std::function<void()>& beforeEnd = {});
  // Makes Run return; safe in a signal handler.
  void RequestStop();

  // What the status request answers after the machine's units (the services' states); none: nothing.
  void SetStatusAddition(std::function<std::string()> addition);

  // The handles the clients hold now, over all connections.
  size_t OpenHandles();
  // Waits until no client is connected (every connection's handles are closed).
  void WaitForNoClients();

 private:
  struct Connection;
  struct ClientProcess;
  using ProcessKey = std::pair<ULONG, LONGLONG>;  // pid and start time
  void Serve(Connection* connection);
  bool Handle(Connection* connection, uint32_t kind, std::span<const uint8_t> payload);
  void EndConnections();
  std::string StatusAddition();

  void AcceptFilterPortClient();

  Machine& machine_;
  int listen_ = -1;
  // Filter port clients (FilterConnectCommunicationPort of user-mode processes): one thread each.
  struct PortClient;
  int portListen_ = -1;
  std::list<std::unique_ptr<PortClient>> portClients_;
  int wake_[2] = {-1, -1};
  uid_t owner_ = 0;
  gid_t group_ = 0;
  std::mutex mutex_;
  std::condition_variable ended_;  // a connection ended
  std::list<std::unique_ptr<Connection>> connections_;
  std::map<ProcessKey, std::unique_ptr<ClientProcess>> processes_;
  int stopper_ = -1;  // the socket of the connection that asked for the stop
  std::function<std::string()> statusAddition_;  // under mutex_
};

}  // namespace jov::host
