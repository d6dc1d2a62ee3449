// The host's lines into the driver's error log; see host/host_log.h.
#include "host/host_log.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/text.h"
#include "support/error_log.h"

namespace jov::host {
namespace {

constexpr std::string_view kHostPrefix = "jovhost: ";

}  // namespace

void WriteHostLogLine(std::string_view line) {
  // The log's mutex keeps the log open while the line goes in (the shutdown closes it under it). A
  // holder of the mutex may itself write to standard error, which waits for this thread: the line is
  // given up rather than waited for long (it is in the file all the same).
  LARGE_INTEGER timeout;
  timeout.QuadPart = -10'000'000;  // one second
  if (KeWaitForSingleObject(&YmfsData.LogMutex, Executive, KernelMode, FALSE, &timeout) != STATUS_SUCCESS) return;
  if (YmfsData.LogHandle && (YmfsData.LogLevel & 0xFF) >= 1) {
    std::u16string text = Utf8ToUtf16(line);
    UNICODE_STRING record = MakeUnicodeString(text);
    LogWrite(YmfsData.LogHandle, 'I', &record);
  }
  KeReleaseMutex(&YmfsData.LogMutex, FALSE);
}

void OpenKernelErrorLog() {
  KeWaitForSingleObject(&YmfsData.LogMutex, Executive, KernelMode, FALSE, nullptr);
  if (!YmfsData.LogHandle && YmfsData.DiskFileSystemDeviceObject) {
    LogOpen(LOG_KIND_JOVUDFSR, YmfsData.DiskFileSystemDeviceObject, TRUE, &YmfsData.LogHandle, &YmfsData.LogLevel);
  }
  KeReleaseMutex(&YmfsData.LogMutex, FALSE);
}

HostLogTee::HostLogTee() {
  int ends[2];
  std::fflush(stderr);
  if (pipe2(ends, O_CLOEXEC) != 0) return;
  file_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (file_ < 0 || dup2(ends[1], STDERR_FILENO) < 0) {
    if (file_ >= 0) close(file_);
    file_ = -1;
    close(ends[0]);
    close(ends[1]);
    return;
  }
  close(ends[1]);
  if (pipe2(stop_, O_CLOEXEC) != 0) stop_[0] = stop_[1] = -1;
  thread_ = std::thread([this, from = ends[0]] { Pass(from); });
}

HostLogTee::~HostLogTee() {
  if (file_ < 0) return;
  std::fflush(stderr);
  dup2(file_, STDERR_FILENO);
  // A child (a service's own child) may still hold the pipe: the thread takes what is in it and ends.
  if (stop_[1] >= 0) close(stop_[1]);
  thread_.join();
  if (stop_[0] >= 0) close(stop_[0]);
  close(file_);
}

void HostLogTee::Pass(int from) {
  std::string pending;
  char buffer[4096];
  bool stopping = false;
  for (;;) {
    if (!stopping) {
      pollfd waits[2] = {{from, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(waits, stop_[0] >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) break;
      if (waits[1].revents) {
        stopping = true;
        fcntl(from, F_SETFL, fcntl(from, F_GETFL) | O_NONBLOCK);
      }
    }
    const ssize_t n = read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && !stopping) continue;
    if (n <= 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t wrote = write(file_, buffer + done, static_cast<size_t>(n - done));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) break;
      done += wrote;
    }
    pending.append(buffer, static_cast<size_t>(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      const std::string_view line(pending.data(), end);
      if (line.starts_with(kHostPrefix)) WriteHostLogLine(line);
    }
    // A line longer than any the host writes is not kept waiting for its end.
    if (pending.size() > 64 * 1024) pending.clear();
  }
  close(from);
}

}  // namespace jov::host
