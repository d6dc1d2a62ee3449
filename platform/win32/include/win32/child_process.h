// Programs started as another user: an argument vector (no shell, no command line to split), optionally
// as another user with that user's groups, with an optional standard output. Every child is reaped
// by a thread of its own, which logs how it ended (exit code or signal), so the service never leaves
// a zombie and never has to wait for a child it does not care about.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace jov::win32 {

struct ChildCredentials {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string user;  // for the supplementary groups
};

struct ChildOptions {
  std::vector<std::string> argv;             // argv[0] is the program's path
  std::optional<std::vector<std::string>> env;  // none: the caller's own environment
  std::optional<ChildCredentials> credentials;  // none: the caller's own user
  int stdoutFd = -1;                            // -1: /dev/null
  std::string folder;                           // working folder; empty: the caller's
  std::string what;                             // name used in the log lines
  std::function<void(pid_t pid, int status)> ended;  // called by the reaper with the wait status
};

// A started child; its end is known once the reaper has collected it.
class Child {
 public:
  pid_t pid() const { return pid_; }
  // Waits for the end; false when `timeoutMs` (-1: no limit) passed first.
  bool Wait(int timeoutMs = -1);
  // The wait status once ended.
  int status() const;

 private:
  friend std::shared_ptr<Child> StartChild(const ChildOptions& options, int* error);
  friend void ReapChild(std::shared_ptr<Child> child, std::function<void(pid_t, int)> ended);
  pid_t pid_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  int status_ = 0;
};

// Starts the program; null with *error (an errno value) when it cannot be started. A program that
// cannot be executed is reported as not started (ENOENT, EACCES ...).
std::shared_ptr<Child> StartChild(const ChildOptions& options, int* error);
// Starts the program and leaves its reaping to the caller: the process id, or 0 with *error.
pid_t SpawnChild(const ChildOptions& options, int* error);

// Whether this process may start programs as `uid`: root may start them as anyone, another user
// only as itself.
bool MayRunAs(uid_t uid);

}  // namespace jov::win32
