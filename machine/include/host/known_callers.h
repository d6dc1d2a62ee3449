// The identities of the Linux processes that call the FUSE mounts, kept while each process lives.
#pragma once

#include <sys/types.h>

#include <map>
#include <mutex>
#include <string>

#include "kernel/io.h"

namespace jov::host {

// An operation on a mount runs as its caller, whose identity (its program and start time) costs a
// dozen calls on /proc each time it is read. A kept identity holds a pidfd of its process: once the
// process has ended (its pid may come back as another process) the identity is read afresh, and so it
// is when the program's path changed (an exec).
class KnownCallers {
 public:
  static KnownCallers& Get();
  ~KnownCallers();

  // The identity of process `pid`, `owner` telling whether it runs as the machine's owner; an error
  // when it cannot be read (the process has ended).
  NTSTATUS Identity(pid_t pid, bool owner, kernel::ProcessIdentity* identity);

 private:
  static constexpr size_t kMostKept = 64;
  struct Known {
    int pidfd;
    std::string program;
    kernel::ProcessIdentity identity;
  };
  // Drops the ended processes, and the lowest pid when none has ended.
  void Prune();

  std::mutex mutex_;
  std::map<pid_t, Known> known_;
};

}  // namespace jov::host
