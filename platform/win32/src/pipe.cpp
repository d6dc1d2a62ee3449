// Pipe ends over Unix sockets: anonymous pipes, the server instances and the clients of named pipes.
#include "win32/pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/machine.h"
#include "base/text.h"
#include "io_engine.h"
#include "win32/process.h"
#ifdef JOV_WIN32_FILES
#include "win32/file.h"
#endif

namespace jov::win32 {
namespace {

constexpr std::u16string_view kPipePrefix = u"\\\\.\\pipe\\";

NTSTATUS StatusFromErrno(int err, bool writing) {
  if (writing && (err == EPIPE || err == ECONNRESET)) return STATUS_PIPE_CLOSING;  // ERROR_NO_DATA
  return NtStatusFromErrno(err);
}

// One end of a connected pipe. A server instance has no descriptor until a client connects.
class PipeEnd : public HandleObject, public std::enable_shared_from_this<PipeEnd> {
 public:
  PipeEnd(int fd, bool overlapped, bool messageType, bool messageRead)
      : fd_(fd), overlapped_(overlapped), messageType_(messageType), messageRead_(messageRead) {}
  ~PipeEnd() override {
    if (fd_ >= 0) close(fd_);
  }

  int Descriptor() const override { return fd_; }
  void CancelIo() override { IoEngine::Get().Cancel(this); }
  void Closed() override { CancelIo(); }

  BOOL Read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) override {
    const int fd = Connected();
    if (fd < 0) return FALSE;
    NTSTATUS status;
    size_t bytes = 0;
    if (!overlapped || !overlapped_) {
      while (!TryRead(fd, buffer, size, 0, &status, &bytes)) {
      }
      return IoResult(status, bytes, done);
    }
    auto self = shared_from_this();
    const bool ended = IoEngine::Get().Start(
        this, fd, EPOLLIN, overlapped, [self, fd, buffer, size](NTSTATUS* status, size_t* bytes) {
          return self->TryRead(fd, buffer, size, MSG_DONTWAIT, status, bytes);
        });
    return Started(ended, overlapped, done);
  }

  BOOL Write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) override {
    const int fd = Connected();
    if (fd < 0) return FALSE;
    NTSTATUS status;
    size_t bytes = 0;
    if (!overlapped || !overlapped_) {
      size_t written = 0;
      TryWrite(fd, buffer, size, 0, &written, &status, &bytes);
      return IoResult(status, bytes, done);
    }
    auto written = std::make_shared<size_t>(0);
    const bool ended = IoEngine::Get().Start(
        this, fd, EPOLLOUT, overlapped, [fd, buffer, size, written](NTSTATUS* status, size_t* bytes) {
          return TryWrite(fd, buffer, size, MSG_DONTWAIT, written.get(), status, bytes);
        });
    return Started(ended, overlapped, done);
  }

  BOOL Peek(void* buffer, DWORD size, DWORD* read, DWORD* available, DWORD* leftInMessage) {
    const int fd = Connected();
    if (fd < 0) return FALSE;
    std::lock_guard lock(mutex_);
    DWORD got = 0, total = 0, left = 0;
    if (!rest_.empty()) {
      got = static_cast<DWORD>(std::min<size_t>(size, rest_.size()));
      if (buffer) std::memcpy(buffer, rest_.data(), got);
      total = left = static_cast<DWORD>(rest_.size());
    } else {
      char probe;
      const bool copy = buffer && size > 0;
      const ssize_t n = recv(fd, copy ? buffer : &probe, copy ? size : 1,
                             MSG_PEEK | MSG_DONTWAIT | (messageType_ ? MSG_TRUNC : 0));
      if (n == 0) return Fail(ERROR_BROKEN_PIPE);
      if (n < 0 && errno != EAGAIN) return FailStatus(StatusFromErrno(errno, false));
      int queued = 0;
      ioctl(fd, FIONREAD, &queued);
      if (n > 0) {
        got = copy ? static_cast<DWORD>(std::min<ssize_t>(n, size)) : 0;
        total = static_cast<DWORD>(std::max<ssize_t>(queued, n));
        left = messageType_ ? static_cast<DWORD>(n) - got : 0;
      }
    }
    if (read) *read = got;
    if (available) *available = total;
    if (leftInMessage) *leftInMessage = left;
    return TRUE;
  }

  bool peerKnown() const { return peer_.pid != 0; }
  const ucred& peer() const { return peer_; }
  // A client end learns its server process from the socket when it connects.
  void LearnServer() { SetPeer(fd_); }

 protected:
  // The connected descriptor, or -1 with the error set.
  virtual int Connected() {
    if (fd_ < 0) Fail(ERROR_INVALID_HANDLE);
    return fd_;
  }

  void SetPeer(int fd) {
    socklen_t len = sizeof peer_;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer_, &len) != 0) peer_ = {};
  }

  // Reads what is there (a whole message, or what fits of it, on a message pipe). Blocks unless
  // `flags` holds MSG_DONTWAIT; false when nothing could be read without blocking.
  bool TryRead(int fd, void* buffer, size_t size, int flags, NTSTATUS* status, size_t* bytes) {
    *bytes = 0;
    *status = STATUS_SUCCESS;
    if (size == 0) return true;
    std::lock_guard lock(mutex_);
    if (rest_.empty()) {
      ssize_t n;
      if (messageType_) {
        n = recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | flags);
        if (n > 0) {
          rest_.resize(static_cast<size_t>(n));
          n = recv(fd, rest_.data(), rest_.size(), flags);
          rest_.resize(n > 0 ? static_cast<size_t>(n) : 0);
        }
      } else {
        n = recv(fd, buffer, size, flags);
        if (n > 0) *bytes = static_cast<size_t>(n);
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
      if (n < 0) *status = StatusFromErrno(errno, false);
      if (n == 0) *status = STATUS_PIPE_BROKEN;
      if (n <= 0 || !messageType_) return true;
    }
    // The rest of a message, as much as fits.
    *bytes = std::min(size, rest_.size());
    std::memcpy(buffer, rest_.data(), *bytes);
    rest_.erase(rest_.begin(), rest_.begin() + static_cast<ptrdiff_t>(*bytes));
    if (!rest_.empty() && messageRead_) *status = STATUS_BUFFER_OVERFLOW;
    return true;
  }

  // Writes the rest of the buffer from *written on; false when it must wait for room.
  static bool TryWrite(int fd, const void* buffer, size_t size, int flags, size_t* written,
                       NTSTATUS* status, size_t* bytes) {
    *status = STATUS_SUCCESS;
    while (*written < size) {
      const ssize_t n = send(fd, static_cast<const char*>(buffer) + *written, size - *written,
                             MSG_NOSIGNAL | flags);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return false;
      if (n < 0) {
        *status = StatusFromErrno(errno, true);
        break;
      }
      *written += static_cast<size_t>(n);
    }
    *bytes = *written;
    return true;
  }

  static BOOL Started(bool ended, OVERLAPPED* overlapped, DWORD* done) {
    if (!ended) return Fail(ERROR_IO_PENDING);
    return IoResult(static_cast<NTSTATUS>(overlapped->Internal), overlapped->InternalHigh, done);
  }

  std::mutex mutex_;  // guards rest_ (and a server instance's connection)
  int fd_;
  const bool overlapped_;
  const bool messageType_;
  const bool messageRead_;
  std::vector<char> rest_;  // the unread rest of a message
  ucred peer_{};
};

// The listening socket of a pipe name in this process, shared by its instances.
struct Listener {
  int fd = -1;
  int lockFd = -1;
  std::string path;
  bool messageType = false;
  DWORD maxInstances = 0;
  DWORD instances = 0;
  ~Listener() {
    if (fd >= 0) {
      unlink(path.c_str());
      close(fd);
    }
    if (lockFd >= 0) close(lockFd);
  }
};

std::mutex g_listenersMutex;
std::map<std::string, std::weak_ptr<Listener>> g_listeners;

class ServerPipe : public PipeEnd {
 public:
  ServerPipe(std::shared_ptr<Listener> listener, bool overlapped, bool messageRead)
      : PipeEnd(-1, overlapped, listener->messageType, messageRead), listener_(std::move(listener)) {}
  ~ServerPipe() override {
    // The last instance stops listening before another can start under the same name.
    std::lock_guard lock(g_listenersMutex);
    --listener_->instances;
    listener_.reset();
  }

  BOOL Connect(OVERLAPPED* overlapped) {
    {
      std::lock_guard lock(mutex_);
      if (fd_ >= 0) return Fail(ERROR_PIPE_CONNECTED);
    }
    NTSTATUS status;
    size_t bytes;
    // A client already waiting was connected before the call.
    if (TryAccept(&status, &bytes)) return Fail(ERROR_PIPE_CONNECTED);
    if (!overlapped || !overlapped_) {
      pollfd p{listener_->fd, POLLIN, 0};
      while (!TryAccept(&status, &bytes)) poll(&p, 1, -1);
      return TRUE;
    }
    auto self = std::static_pointer_cast<ServerPipe>(shared_from_this());
    const bool ended = IoEngine::Get().Start(
        this, listener_->fd, EPOLLIN, overlapped,
        [self](NTSTATUS* status, size_t* bytes) { return self->TryAccept(status, bytes); });
    return Started(ended, overlapped, nullptr);
  }

  BOOL Disconnect() {
    CancelIo();
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    rest_.clear();
    peer_ = {};
    return TRUE;
  }

 protected:
  int Connected() override {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) Fail(ERROR_PIPE_LISTENING);
    return fd_;
  }

 private:
  bool TryAccept(NTSTATUS* status, size_t* bytes) {
    *bytes = 0;
    const int fd = accept4(listener_->fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) return false;
      *status = NtStatusFromErrno(errno);
      return true;
    }
    std::lock_guard lock(mutex_);
    fd_ = fd;
    SetPeer(fd);
    *status = STATUS_SUCCESS;
    return true;
  }

  std::shared_ptr<Listener> listener_;
};

// Whether a path names a pipe ("\\.\pipe\...", any letter case).
[[maybe_unused]] bool IsPipeName(LPCWSTR name) {
  std::u16string_view n = name ? name : u"";
  if (n.size() < kPipePrefix.size()) return false;
  for (size_t i = 0; i < kPipePrefix.size(); ++i) {
    char16_t c = n[i];
    if (c >= u'A' && c <= u'Z') c += 32;
    if (c != kPipePrefix[i]) return false;
  }
  return true;
}

// The socket path of a pipe name, or an empty string with the error set.
std::string SocketPath(LPCWSTR name) {
  std::u16string_view n = name ? name : u"";
  if (n.size() <= kPipePrefix.size()) {
    Fail(ERROR_INVALID_NAME);
    return {};
  }
  uint64_t hash = 14695981039346656037ull;
  for (size_t i = 0; i < n.size(); ++i) {
    char16_t c = n[i];
    if (c >= u'A' && c <= u'Z') c += 32;
    if (i < kPipePrefix.size() && c != kPipePrefix[i]) {
      Fail(ERROR_INVALID_NAME);
      return {};
    }
    hash = (hash ^ c) * 1099511628211ull;
  }
  char leaf[32];
  std::snprintf(leaf, sizeof leaf, "pipe-%016llx", static_cast<unsigned long long>(hash));
  std::string path = (RuntimeDir() / leaf).string();
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    Fail(ERROR_FILENAME_EXCED_RANGE);
    return {};
  }
  return path;
}

sockaddr_un Address(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  return a;
}

// Starts listening on a pipe name that no process of the machine serves (or whose server ended).
std::shared_ptr<Listener> Listen(const std::string& path, bool messageType, DWORD maxInstances) {
  auto l = std::make_shared<Listener>();
  l->path = path;
  l->messageType = messageType;
  l->maxInstances = maxInstances;
  l->lockFd = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
  // Every user of the machine may serve the name later, whatever the creator's umask.
  struct stat made {};
  if (l->lockFd >= 0 && fstat(l->lockFd, &made) == 0 && made.st_uid == geteuid()) fchmod(l->lockFd, 0660);
  if (l->lockFd < 0 || flock(l->lockFd, LOCK_EX | LOCK_NB) != 0) {
    Fail(l->lockFd < 0 ? Win32ErrorFromErrno(errno) : ERROR_ACCESS_DENIED);
    return nullptr;
  }
  unlink(path.c_str());
  const int fd = socket(AF_UNIX, (messageType ? SOCK_SEQPACKET : SOCK_STREAM) | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const sockaddr_un a = Address(path);
  if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || listen(fd, SOMAXCONN) != 0) {
    Fail(Win32ErrorFromErrno(errno));
    if (fd >= 0) close(fd);
    return nullptr;
  }
  chmod(path.c_str(), 0660);
  l->fd = fd;
  return l;
}

HANDLE NewHandle(std::shared_ptr<HandleObject> object) {
  HANDLE h = InsertHandle(std::move(object));
  return h ? h : INVALID_HANDLE_VALUE;
}

std::u16string Wide(LPCSTR s) { return s ? Utf8ToUtf16(s) : std::u16string(); }

}  // namespace

BOOL GetNamedPipeServerCredentials(HANDLE pipe, pid_t* processId, uid_t* userId) {
  auto p = LookupHandleAs<PipeEnd>(pipe);
  if (!p) return FALSE;
  if (std::dynamic_pointer_cast<ServerPipe>(p) || !p->peerKnown()) return Fail(ERROR_INVALID_HANDLE);
  if (processId) *processId = p->peer().pid;
  if (userId) *userId = p->peer().uid;
  return TRUE;
}

BOOL GetNamedPipeClientUserId(HANDLE pipe, uid_t* userId) {
  auto p = LookupHandleAs<ServerPipe>(pipe);
  if (!p) return FALSE;
  if (!p->peerKnown()) return Fail(ERROR_PIPE_LISTENING);
  *userId = p->peer().uid;
  return TRUE;
}

}  // namespace jov::win32

using namespace jov;
using namespace jov::win32;

HANDLE CreateNamedPipeW(LPCWSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD, DWORD,
                        DWORD, LPSECURITY_ATTRIBUTES) {
  const std::string path = SocketPath(name);
  if (path.empty()) return INVALID_HANDLE_VALUE;
  if ((openMode & PIPE_ACCESS_DUPLEX) == 0 || maxInstances == 0 || maxInstances > PIPE_UNLIMITED_INSTANCES ||
      (!(pipeMode & PIPE_TYPE_MESSAGE) && (pipeMode & PIPE_READMODE_MESSAGE))) {
    Fail(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const bool messageType = (pipeMode & PIPE_TYPE_MESSAGE) != 0;
  std::shared_ptr<Listener> listener;
  {
    std::lock_guard lock(g_listenersMutex);
    listener = g_listeners[path].lock();
    if (listener) {
      if ((openMode & FILE_FLAG_FIRST_PIPE_INSTANCE) || listener->messageType != messageType) {
        Fail(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
      }
      if (listener->instances >= listener->maxInstances) {
        Fail(ERROR_PIPE_BUSY);
        return INVALID_HANDLE_VALUE;
      }
    } else {
      listener = Listen(path, messageType, maxInstances);
      if (!listener) return INVALID_HANDLE_VALUE;
      g_listeners[path] = listener;
    }
    ++listener->instances;
  }
  return NewHandle(std::make_shared<ServerPipe>(listener, (openMode & FILE_FLAG_OVERLAPPED) != 0,
                                                (pipeMode & PIPE_READMODE_MESSAGE) != 0));
}

HANDLE CreateNamedPipeA(LPCSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD outBufferSize,
                        DWORD inBufferSize, DWORD defaultTimeOut, LPSECURITY_ATTRIBUTES attributes) {
  return CreateNamedPipeW(Wide(name).c_str(), openMode, pipeMode, maxInstances, outBufferSize, inBufferSize,
                          defaultTimeOut, attributes);
}

BOOL ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED overlapped) {
  auto p = LookupHandleAs<ServerPipe>(pipe);
  return p ? p->Connect(overlapped) : FALSE;
}

BOOL DisconnectNamedPipe(HANDLE pipe) {
  auto p = LookupHandleAs<ServerPipe>(pipe);
  return p ? p->Disconnect() : FALSE;
}

BOOL WaitNamedPipeW(LPCWSTR name, DWORD) {
  const std::string path = SocketPath(name);
  if (path.empty()) return FALSE;
  // The pipe exists while its server holds the lock beside the socket.
  const int fd = open((path + ".lock").c_str(), O_RDWR | O_CLOEXEC);
  const bool served = fd >= 0 && flock(fd, LOCK_SH | LOCK_NB) != 0;
  if (fd >= 0) close(fd);
  return served ? TRUE : Fail(ERROR_FILE_NOT_FOUND);
}

BOOL WaitNamedPipeA(LPCSTR name, DWORD timeOut) { return WaitNamedPipeW(Wide(name).c_str(), timeOut); }

BOOL PeekNamedPipe(HANDLE pipe, LPVOID buffer, DWORD bufferSize, LPDWORD bytesRead, LPDWORD totalBytesAvail,
                   LPDWORD bytesLeftThisMessage) {
  auto p = LookupHandleAs<PipeEnd>(pipe);
  return p ? p->Peek(buffer, bufferSize, bytesRead, totalBytesAvail, bytesLeftThisMessage) : FALSE;
}

BOOL GetNamedPipeClientProcessId(HANDLE pipe, PULONG clientProcessId) {
  auto p = LookupHandleAs<ServerPipe>(pipe);
  if (!p) return FALSE;
  if (!p->peerKnown()) return Fail(ERROR_PIPE_LISTENING);
  *clientProcessId = static_cast<ULONG>(p->peer().pid);
  return TRUE;
}

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE) {
#ifdef JOV_WIN32_FILES
  if (!IsPipeName(fileName)) {
    return jov::win32::OpenFile(fileName, desiredAccess, shareMode, creationDisposition, flagsAndAttributes);
  }
#else
  (void)shareMode;
#endif
  const std::string path = SocketPath(fileName);
  if (path.empty() || creationDisposition != OPEN_EXISTING) {
    Fail(path.empty() ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const sockaddr_un a = Address(path);
  // Byte pipes are stream sockets, message pipes sequenced-packet sockets.
  for (int type : {SOCK_STREAM, SOCK_SEQPACKET}) {
    const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
      auto end = std::make_shared<PipeEnd>(fd, (flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0,
                                           type == SOCK_SEQPACKET, false);
      end->LearnServer();
      return NewHandle(std::move(end));
    }
    const int err = errno;
    close(fd);
    if (err != EPROTOTYPE) {
      Fail(err == ENOENT || err == ECONNREFUSED ? ERROR_FILE_NOT_FOUND : Win32ErrorFromErrno(err));
      return INVALID_HANDLE_VALUE;
    }
  }
  Fail(ERROR_FILE_NOT_FOUND);
  return INVALID_HANDLE_VALUE;
}

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) {
  return CreateFileW(Wide(fileName).c_str(), desiredAccess, shareMode, attributes, creationDisposition,
                     flagsAndAttributes, templateFile);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped) {
  auto h = LookupHandle(file);
  return h ? h->Read(buffer, bytesToRead, bytesRead, overlapped) : FALSE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped) {
  auto h = LookupHandle(file);
  return h ? h->Write(buffer, bytesToWrite, bytesWritten, overlapped) : FALSE;
}

BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait) {
  auto handle = LookupHandle(file);
  if (!handle) return FALSE;
  if (wait) handle->CarryUntilEnded(overlapped);
  NTSTATUS status;
  size_t bytes;
  if (!IoEngine::Get().Result(overlapped, wait, &status, &bytes)) return Fail(ERROR_IO_INCOMPLETE);
  return IoResult(status, bytes, bytesTransferred);
}

BOOL CancelIo(HANDLE file) {
  auto h = LookupHandle(file);
  if (!h) return FALSE;
  h->CancelIo();
  return TRUE;
}

BOOL CreatePipe(PHANDLE readPipe, PHANDLE writePipe, LPSECURITY_ATTRIBUTES, DWORD) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return Fail(Win32ErrorFromErrno(errno));
  shutdown(fds[0], SHUT_WR);
  shutdown(fds[1], SHUT_RD);
  *readPipe = NewHandle(std::make_shared<PipeEnd>(fds[0], false, false, false));
  *writePipe = NewHandle(std::make_shared<PipeEnd>(fds[1], false, false, false));
  return TRUE;
}
