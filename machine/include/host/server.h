// The host's socket: user-mode processes of the machine send their file and device requests here.
//
// One thread waits on every connection at once (epoll) and reads each request as its bytes come, into that
// connection's own buffer, never more than the request has sent so far and never past the wire's largest
// message; a complete request goes to a pool of workers, which grows with the requests in flight (not with
// the connections: an idle connection holds no thread) and runs it, one request at a time per connection. A
// worker that answered a request waits a few milliseconds on that connection for the client's next one and
// runs it itself (a few workers at a time): a client's calls in a row reach the thread that runs them
// directly, not through the event queue's thread. A connection that opened its call channel
// (base/host_wire.h: wire::Channel) keeps its worker instead: the worker waits on the channel's slot
// (spinning a moment after each reply, then sleeping on the slot's futex) and looks at the socket for the
// client's end whenever the slot was quiet for wire::kPeerLook; a process keeps few such connections (one
// per thread calling at once, a handful idle). Each user may hold kConnectionsPerUser connections; a
// further one is closed at once. A second socket (FilterPortSocketPath) takes the connections of filter port
// clients, each served by the Filter Manager's port client service; the client is who the socket says. Who
// the client is comes from the socket (SO_PEERCRED: process id and user, the executable from /proc), never
// from a message: a user who is neither the machine's owner (the owner of the machine root) nor in the
// machine root's group gets STATUS_ACCESS_DENIED for every request, and only the owner may stop the host or
// change a unit's cartridge. Requests run with the client as the thread's current process, in user mode, so
// the I/O manager builds them as a user-mode caller's. Handles are the client process's own, valid on any of
// its connections (a process may hold several, so that its threads' requests run at once); when its last
// connection ends (the process went, or a malformed message ended it) its handles are closed.
#pragma once

#include <sys/types.h>

#include <atomic>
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
  // The connections one Linux user may hold at once.
  static constexpr size_t kConnectionsPerUser = 256;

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
  // Sends a line of text to the client that asked for the stop (its `jovhost stop` prints it).
  void TellStopper(const std::string& line);

  // What the status request answers after the machine's units (the services' states); none: nothing.
  void SetStatusAddition(std::function<std::string()> addition);

  // The handles the clients hold now, over all connections.
  size_t OpenHandles();
  // Waits until no client is connected (every connection's handles are closed).
  void WaitForNoClients();
  // The memory the connections hold for the requests being read.
  size_t BufferedBytes();

 private:
  struct Connection;
  struct ClientProcess;
  struct PortClient;
  using ProcessKey = std::pair<ULONG, LONGLONG>;  // pid and start time
  std::string StatusAddition();

  void Accept();
  void AcceptFilterPortClient();
  // Reads what a connection has sent; hands a complete request to the workers, ends the connection
  // at its end or on a malformed header, or waits for more.
  void Receive(Connection* connection);
  enum class Progress { kComplete, kWaiting, kTurnOver, kEnded };
  // Reads on with the connection's request as far as its bytes came, at most one turn's worth.
  Progress ReadRequest(Connection* connection);
  // After a reply, on the worker: waits a short while for the connection's next request. kComplete: it
  // came whole and runs next on this worker; kEnded: the connection ends; kWaiting: the event queue
  // watches the connection again.
  Progress Linger(Connection* connection);
  // After a reply, on the worker, for a connection with a call channel: runs the requests its slot
  // brings until the connection ends (kEnded).
  Progress ServeChannel(Connection* connection);
  bool ReceiveWhole(Connection& connection);
  void ReleaseLargeBuffers(Connection& connection);
  // Sends the reply to the connection's request (its payload in two parts: fields, then data).
  bool Reply(Connection& connection, uint32_t kind, std::span<const uint8_t> head, std::span<const uint8_t> tail = {});
  bool ReplyStatus(Connection& connection, uint32_t kind, NTSTATUS status);
  void Arm(Connection* connection);
  // Lets go of the large buffers of connections idle between requests for a while; the timer wakes
  // the event queue for it.
  void ReleaseIdleBuffers();
  void StartBufferTimer();
  // The workers: run a connection's request (or its end) and take the next.
  void Queue(Connection* connection);
  void Work();
  // Runs the connection's request and sends the reply; false when the connection ends.
  bool Execute(Connection* connection);
  bool Handle(Connection* connection, uint32_t kind, std::span<const uint8_t> payload);
  bool RefuseCallerAddress(Connection& connection, uint32_t kind, std::span<const uint8_t> payload);
  // The connection's end: its process's handles close with its last connection.
  void End(Connection* connection);
  void EndConnections();

  Machine& machine_;
  int listen_ = -1;
  int portListen_ = -1;
  int epoll_ = -1;
  int wake_[2] = {-1, -1};
  int bufferTimer_ = -1;
  uid_t owner_ = 0;
  gid_t group_ = 0;
  std::mutex mutex_;
  std::condition_variable ended_;  // a connection ended
  std::condition_variable work_;   // a connection was queued, or the workers stop
  std::list<std::unique_ptr<Connection>> connections_;
  std::list<std::unique_ptr<PortClient>> portClients_;  // filter port clients: one thread each
  std::map<ProcessKey, std::unique_ptr<ClientProcess>> processes_;
  std::map<uid_t, size_t> perUser_;  // connections held by each user
  std::list<Connection*> queue_;     // connections whose request (or end) waits for a worker
  std::list<std::thread> workers_;
  size_t idleWorkers_ = 0;
  size_t lingering_ = 0;  // workers waiting on a connection they served for its next request
  size_t busy_ = 0;  // connections a worker is running now
  bool stopping_ = false;
  int stopper_ = -1;  // the socket of the connection that asked for the stop
  std::function<std::string()> statusAddition_;  // under mutex_
};

}  // namespace jov::host
