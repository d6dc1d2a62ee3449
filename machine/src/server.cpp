// The socket server: one listening socket, one thread per client connection, and a wake-up pipe that
// ends the accept loop (a stop request or a signal). A client process may hold several connections
// (one per thread that waits in a request): they share the process's handle table and process object,
// and the last of them to end closes what is left in the table, in the client's name.
#include "host/server.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "base/machine.h"
#include "fltmgr/port_clients.h"
#include "host/calls.h"

namespace jov::host {

// A client process as the host knows it: one per pid and start time, so that a pid reused by a new
// process never finds the handles of the one that ended.
struct Server::ClientProcess {
  explicit ClientProcess(const kernel::ProcessIdentity& identity) : process(identity) {}
  kernel::ClientProcess process;
  HandleTable handles;
  size_t connections = 0;  // the connections being served; the entry goes with the last
};

struct Server::Connection {
  int fd = -1;
  ucred peer{};
  bool allowed = false;  // the machine's owner or in its group
  bool owner = false;    // the machine's owner
  std::thread thread;
};

namespace {

bool InGroup(uid_t uid, gid_t gid, gid_t group) {
  if (gid == group) return true;
  passwd entry{}, *found = nullptr;
  std::vector<char> text(16384);
  if (getpwuid_r(uid, &entry, text.data(), text.size(), &found) != 0 || !found) return false;
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  if (getgrouplist(found->pw_name, gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<size_t>(count));
    if (getgrouplist(found->pw_name, gid, groups.data(), &count) < 0) return false;
  }
  for (int i = 0; i < count; ++i) {
    if (groups[static_cast<size_t>(i)] == group) return true;
  }
  return false;
}

sockaddr_un Address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

void ReplyStatus(int fd, uint32_t kind, NTSTATUS status) {
  wire::Writer reply;
  reply.U32(static_cast<uint32_t>(status));
  wire::SendMessage(fd, kind | wire::kReplyBit, reply.bytes());
}

}  // namespace

Server::Server(Machine& machine) : machine_(machine) {
  struct stat root {};
  if (stat(MachineRoot().c_str(), &root) != 0) throw std::runtime_error("cannot read the machine root");
  owner_ = root.st_uid;
  group_ = root.st_gid;

  const std::string path = wire::HostSocketPath().string();
  const sockaddr_un address = Address(path);
  if (int probe = wire::ConnectHost(); probe >= 0) {
    close(probe);
    throw std::runtime_error("a kernel host already runs on this machine");
  }
  unlink(path.c_str());  // left by a host that died
  listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_ < 0 || bind(listen_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listen_, 64) != 0) {
    const std::string reason = std::strerror(errno);
    if (listen_ >= 0) close(listen_);
    throw std::runtime_error("cannot listen on " + path + ": " + reason);
  }
  chmod(path.c_str(), 0660);
  const std::string portPath = wire::FilterPortSocketPath().string();
  const sockaddr_un portAddress = Address(portPath);
  unlink(portPath.c_str());
  portListen_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (portListen_ < 0 || bind(portListen_, reinterpret_cast<const sockaddr*>(&portAddress), sizeof portAddress) != 0 ||
      listen(portListen_, 64) != 0) {
    const std::string reason = std::strerror(errno);
    if (portListen_ >= 0) close(portListen_);
    close(listen_);
    throw std::runtime_error("cannot listen on " + portPath + ": " + reason);
  }
  chmod(portPath.c_str(), 0660);
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    close(portListen_);
    close(listen_);
    throw std::runtime_error("cannot make the wake-up pipe");
  }
}

Server::~Server() {
  EndConnections();
  if (portListen_ >= 0) {
    close(portListen_);
    unlink(wire::FilterPortSocketPath().c_str());
  }
  if (stopper_ >= 0) close(stopper_);
  if (listen_ >= 0) {
    close(listen_);
    unlink(wire::HostSocketPath().c_str());
  }
  for (int fd : wake_) {
    if (fd >= 0) close(fd);
  }
}

void Server::RequestStop() {
  const char byte = 1;
  [[maybe_unused]] ssize_t n = write(wake_[1], &byte, 1);
}

void Server::Run(const std::function<void()>& beforeEnd) {
  std::thread ending;
  for (;;) {
    pollfd fds[3] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}, {portListen_, POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) {
      char byte = 0;
      [[maybe_unused]] ssize_t n = read(wake_[0], &byte, 1);
      // The first stop request runs `beforeEnd` beside the serving; its end wakes the loop again.
      if (!beforeEnd || ending.joinable()) break;
      ending = std::thread([this, &beforeEnd] {
        beforeEnd();
        RequestStop();
      });
      continue;
    }
    if (fds[2].revents & POLLIN) AcceptFilterPortClient();
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    wire::WidenSocketBuffers(fd);
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    socklen_t length = sizeof connection->peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &connection->peer, &length) == 0) {
      connection->owner = connection->peer.uid == owner_;
      connection->allowed = connection->owner || InGroup(connection->peer.uid, connection->peer.gid, group_);
    }
    std::lock_guard lock(mutex_);
    // Connections whose clients went are reaped here, so the list holds live ones only.
    for (auto it = connections_.begin(); it != connections_.end();) {
      if ((*it)->fd < 0) {
        (*it)->thread.join();
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
    Connection* raw = connection.get();
    connections_.push_back(std::move(connection));
    raw->thread = std::thread([this, raw] { Serve(raw); });
  }
  if (ending.joinable()) ending.join();
  EndConnections();
}

// A filter port client's connection: the service owns a duplicate of the socket (and closes it);
// the server keeps the first descriptor, so that a stop can end the connection without touching a
// descriptor number that was reused meanwhile.
struct Server::PortClient {
  int fd = -1;
  std::atomic<bool> done{false};
  std::thread thread;
  ~PortClient() {
    if (thread.joinable()) thread.join();
    close(fd);
  }
};

// The port client service takes the client's identity from the socket.
void Server::AcceptFilterPortClient() {
  const int fd = accept4(portListen_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  const int served = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (served < 0) {
    close(fd);
    return;
  }
  auto client = std::make_unique<PortClient>();
  client->fd = fd;
  PortClient* raw = client.get();
  std::lock_guard lock(mutex_);
  portClients_.remove_if([](const std::unique_ptr<PortClient>& c) { return c->done.load(); });
  portClients_.push_back(std::move(client));
  raw->thread = std::thread([raw, served] {
    fltmgr::ServeFilterPortClient(served);
    // The connection ends now (the client hears it at once, a malformed frame's sender included); the
    // descriptor itself stays open until the client is reaped, so nothing else can take its number.
    shutdown(raw->fd, SHUT_RDWR);
    raw->done = true;
  });
}

void Server::EndConnections() {
  // Port clients end as if they had gone; their senders stop waiting.
  std::list<std::unique_ptr<PortClient>> ports;
  {
    std::lock_guard lock(mutex_);
    ports.swap(portClients_);
  }
  if (!ports.empty()) fltmgr::StopPorts();
  for (auto& port : ports) shutdown(port->fd, SHUT_RDWR);
  ports.clear();
  std::list<std::unique_ptr<Connection>> ending;
  {
    std::lock_guard lock(mutex_);
    for (auto& connection : connections_) {
      // The stopper's client keeps its end: only this side stops reading.
      if (connection->fd >= 0) shutdown(connection->fd, connection->fd == stopper_ ? SHUT_RD : SHUT_RDWR);
    }
    ending.swap(connections_);
  }
  for (auto& connection : ending) {
    if (connection->thread.joinable()) connection->thread.join();
  }
}

void Server::Serve(Connection* connection) {
  const int fd = connection->fd;
  {
    kernel::ProcessIdentity identity;
    const bool known = NT_SUCCESS(kernel::LinuxProcessIdentity(static_cast<ULONG>(connection->peer.pid),
                                                               connection->owner, &identity));
    const ProcessKey key{identity.ProcessId, identity.CreateTime};
    ClientProcess* client = nullptr;
    {
      std::lock_guard lock(mutex_);
      auto& entry = processes_[key];
      if (!entry) entry = std::make_unique<ClientProcess>(identity);
      client = entry.get();
      ++client->connections;
    }
    kernel::CallerProcess caller(client->process);
    HandleTable& handles = client->handles;
    std::vector<uint8_t> payload;
    wire::Writer reply;
    ReadBuffer readBuffer;
    uint32_t kind = 0;
    while (wire::ReceiveMessage(fd, &kind, &payload)) {
      if (!known || !connection->allowed) {
        ReplyStatus(fd, kind, STATUS_ACCESS_DENIED);
        continue;
      }
      if (kind == wire::kRead) {
        // The data go from the file system's buffer to the socket, nowhere in between.
        uint8_t fixed[wire::kReadReplyFixed];
        uint32_t count = 0;
        if (!ExecuteReadRequest(handles, payload, readBuffer, fixed, &count)) break;
        if (!wire::SendMessage(fd, kind | wire::kReplyBit, fixed, {readBuffer.Reserve(0), count})) break;
        continue;
      }
      if (IsFileRequest(kind)) {
        // One reply buffer for the connection: large replies reuse its memory.
        reply.bytes().clear();
        if (!ExecuteFileRequest(handles, [this](std::u16string* path) { return machine_.OwnsPath(path); }, kind,
                                payload, &reply)) {
          break;  // malformed: this client's connection ends, nothing else does
        }
        if (!wire::SendMessage(fd, kind | wire::kReplyBit, reply.bytes())) break;
        continue;
      }
      if (!Handle(connection, kind, payload)) break;
    }
    // When the process's last connection ends, its handles close in its name, as at the exit of a
    // process. A connection the same process opens meanwhile finds a fresh entry.
    std::unique_ptr<ClientProcess> ended;
    {
      std::lock_guard lock(mutex_);
      if (--client->connections == 0) {
        auto it = processes_.find(key);
        ended = std::move(it->second);
        processes_.erase(it);
      }
    }
    if (ended) ended->handles.CloseAll();
  }
  std::lock_guard lock(mutex_);
  if (fd != stopper_) {
    close(fd);
    connection->fd = -1;
  }
  ended_.notify_all();
}

void Server::SetStatusAddition(std::function<std::string()> addition) {
  std::lock_guard lock(mutex_);
  statusAddition_ = std::move(addition);
}

// Asked under the lock: the addition's owner takes it away (SetStatusAddition) before it goes.
std::string Server::StatusAddition() {
  std::lock_guard lock(mutex_);
  return statusAddition_ ? statusAddition_() : std::string();
}

size_t Server::OpenHandles() {
  std::lock_guard lock(mutex_);
  size_t count = 0;
  for (const auto& [key, process] : processes_) count += process->handles.size();
  return count;
}

void Server::WaitForNoClients() {
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [&] {
    for (const auto& connection : connections_) {
      if (connection->fd >= 0 && connection->fd != stopper_) return false;
    }
    return true;
  });
}

bool Server::Handle(Connection* connection, uint32_t kind, std::span<const uint8_t> payload) {
  const int fd = connection->fd;
  wire::Reader in(payload);
  wire::Writer reply;
  switch (kind) {
    case wire::kStatus:
      if (!in.done()) return false;
      reply.U32(STATUS_SUCCESS);
      reply.Text(machine_.StatusText() + StatusAddition());
      break;
    case wire::kLetters:
      if (!in.done()) return false;
      reply.U32(STATUS_SUCCESS);
      reply.U32(machine_.LetterMask());
      break;
    case wire::kStop:
      if (!in.done()) return false;
      if (!connection->owner) {
        reply.U32(static_cast<uint32_t>(STATUS_ACCESS_DENIED));
        break;
      }
      {
        std::lock_guard lock(mutex_);
        stopper_ = fd;
      }
      RequestStop();
      reply.U32(STATUS_SUCCESS);
      break;
    case wire::kLoad:
    case wire::kEject: {
      const std::string unit = in.Text8();
      const std::string cartridge = kind == wire::kLoad ? in.Text8() : std::string();
      if (!in.done()) return false;
      if (!connection->owner) {
        reply.U32(static_cast<uint32_t>(STATUS_ACCESS_DENIED));
        reply.Text(std::string_view("only the machine's owner changes cartridges"));
        break;
      }
      std::string error;
      NTSTATUS status = kind == wire::kLoad ? machine_.LoadCartridge(unit, cartridge, &error) : machine_.EjectCartridge(unit);
      if (status == STATUS_NO_SUCH_DEVICE) error = "no emulated unit '" + unit + "' on this machine";
      reply.U32(static_cast<uint32_t>(status));
      reply.Text(error);
      break;
    }
    case wire::kAddUnit: {
      const std::string unit = in.Text8();
      if (!in.done()) return false;
      std::string error = "only the machine's owner adds units";
      const NTSTATUS status = connection->owner ? machine_.AddUnit(unit, &error) : STATUS_ACCESS_DENIED;
      reply.U32(static_cast<uint32_t>(status));
      reply.Text(NT_SUCCESS(status) ? std::string() : error);
      break;
    }
    case wire::kRemoveUnit: {
      const std::string unit = in.Text8();
      const uint8_t surprise = in.U8();
      if (!in.done() || surprise > 1) return false;
      if (!connection->owner) {
        reply.U32(static_cast<uint32_t>(STATUS_ACCESS_DENIED));
        reply.Text(std::string_view("only the machine's owner removes units"));
        break;
      }
      const NTSTATUS status = machine_.RemoveUnit(unit, surprise != 0);
      std::string error;
      if (status == STATUS_NO_SUCH_DEVICE) {
        error = "no unit '" + unit + "' on this machine";
      } else if (status == STATUS_ACCESS_DENIED) {
        error = "unit '" + unit + "' is in use: a file on its volume is open";
      } else if (!NT_SUCCESS(status)) {
        char code[16];
        std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(status));
        error = "the removal of unit '" + unit + "' was refused: status " + code;
      }
      reply.U32(static_cast<uint32_t>(status));
      reply.Text(error);
      break;
    }
    default:
      return false;
  }
  return wire::SendMessage(fd, kind | wire::kReplyBit, reply.bytes());
}

}  // namespace jov::host
