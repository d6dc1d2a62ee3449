#include "host/known_callers.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <utility>

namespace jov::host {
namespace {

// The path of the program the process runs; empty when it cannot be read (one call).
std::string Program(pid_t pid) {
  char link[32], path[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(pid));
  const ssize_t length = readlink(link, path, sizeof path);
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

// A pidfd reads ready once its process has ended.
bool Ended(int pidfd) {
  pollfd ready{pidfd, POLLIN, 0};
  return poll(&ready, 1, 0) != 0;
}

}  // namespace

KnownCallers& KnownCallers::Get() {
  static auto* known = new KnownCallers;  // never destroyed: FUSE threads may outlive static teardown
  return *known;
}

KnownCallers::~KnownCallers() {
  for (auto& [pid, known] : known_) close(known.pidfd);
}

NTSTATUS KnownCallers::Identity(pid_t pid, bool owner, kernel::ProcessIdentity* identity) {
  const std::string program = Program(pid);
  std::lock_guard lock(mutex_);
  auto found = known_.find(pid);
  if (found != known_.end() && (found->second.program != program || Ended(found->second.pidfd))) {
    close(found->second.pidfd);
    known_.erase(found);
    found = known_.end();
  }
  if (found == known_.end()) {
    // The pidfd first: what is read after it is of the process it holds.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return kernel::LinuxProcessIdentity(static_cast<ULONG>(pid), owner, identity);
    Known known{pidfd, Program(pid), {}};
    if (const NTSTATUS status = kernel::LinuxProcessIdentity(static_cast<ULONG>(pid), owner, &known.identity);
        !NT_SUCCESS(status)) {
      close(pidfd);
      return status;
    }
    if (known_.size() >= kMostKept) Prune();
    found = known_.emplace(pid, std::move(known)).first;
  }
  *identity = found->second.identity;
  identity->MachineOwner = owner;
  return STATUS_SUCCESS;
}

void KnownCallers::Prune() {
  for (auto it = known_.begin(); it != known_.end();) {
    if (Ended(it->second.pidfd)) {
      close(it->second.pidfd);
      it = known_.erase(it);
    } else {
      ++it;
    }
  }
  if (known_.size() >= kMostKept) {
    close(known_.begin()->second.pidfd);
    known_.erase(known_.begin());
  }
}

}  // namespace jov::host
