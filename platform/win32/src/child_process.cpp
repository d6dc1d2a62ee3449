// fork and exec with the credentials set in the child, and a reaper thread per child.
#include "win32/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>


extern char** environ;

namespace jov::win32 {

bool Child::Wait(int timeoutMs) {
  std::unique_lock lock(mutex_);
  if (timeoutMs < 0) {
    ended_.wait(lock, [&] { return done_; });
    return true;
  }
  return ended_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done_; });
}

int Child::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

void ReapChild(std::shared_ptr<Child> child, std::function<void(pid_t, int)> ended) {
  int status = 0;
  while (waitpid(child->pid_, &status, 0) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard lock(child->mutex_);
    child->done_ = true;
    child->status_ = status;
  }
  child->ended_.notify_all();
  if (ended) ended(child->pid_, status);
}

bool MayRunAs(uid_t uid) { return geteuid() == 0 || geteuid() == uid; }

pid_t SpawnChild(const ChildOptions& options, int* error) {
  *error = 0;
  if (options.argv.empty()) {
    *error = EINVAL;
    return 0;
  }
  if (options.credentials && !MayRunAs(options.credentials->uid)) {
    *error = EPERM;
    return 0;
  }
  // Everything the child needs is prepared here: after fork only async-signal-safe calls are made.
  std::vector<std::string> argvStrings = options.argv;
  std::vector<char*> argv;
  for (auto& a : argvStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings = options.env ? *options.env : std::vector<std::string>{};
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<gid_t> groups;
  const bool changeUser = options.credentials && options.credentials->uid != geteuid();
  if (changeUser) {
    int count = 64;
    groups.resize(count);
    if (getgrouplist(options.credentials->user.c_str(), options.credentials->gid, groups.data(), &count) < 0) {
      groups.resize(count);
      getgrouplist(options.credentials->user.c_str(), options.credentials->gid, groups.data(), &count);
    }
    groups.resize(count);
  }
  if (!changeUser) {
    // Nothing to change in the child but its handles and folder: posix_spawn, which does not copy
    // the caller's memory and reports a failed exec itself.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (options.stdoutFd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, options.stdoutFd, 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    if (!options.folder.empty() && access(options.folder.c_str(), X_OK) == 0) {
      posix_spawn_file_actions_addchdir_np(&actions, options.folder.c_str());
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    const int failure = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(),
                                    options.env ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failure != 0) {
      *error = failure;
      return 0;
    }
    return pid;
  }
  int report[2];  // the child writes its errno here when exec fails
  if (pipe2(report, O_CLOEXEC) != 0) {
    *error = errno;
    return 0;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    *error = errno;
    close(report[0]);
    close(report[1]);
    return 0;
  }
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int out = options.stdoutFd >= 0 ? options.stdoutFd : open("/dev/null", O_WRONLY);
    const int in = open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, 0);
    if (out >= 0) dup2(out, 1);
    int failure = 0;
    if (changeUser) {
      umask(022);  // the user's own files are not the machine's
      if (setgroups(groups.size(), groups.data()) != 0 || setgid(options.credentials->gid) != 0 ||
          setuid(options.credentials->uid) != 0) {
        failure = errno ? errno : EPERM;
      }
    }
    // A folder the user cannot enter (a home that does not exist) leaves the child in the root.
    if (!failure && !options.folder.empty() && chdir(options.folder.c_str()) != 0 && chdir("/") != 0) failure = errno;
    if (!failure) {
      if (options.env) {
        execve(argv[0], argv.data(), envp.data());
      } else {
        execv(argv[0], argv.data());
      }
      failure = errno;
    }
    (void)!write(report[1], &failure, sizeof failure);
    _exit(127);
  }
  close(report[1]);
  int childError = 0;
  ssize_t got;
  while ((got = read(report[0], &childError, sizeof childError)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (got == static_cast<ssize_t>(sizeof childError)) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    *error = childError ? childError : ENOEXEC;
    return 0;
  }
  return pid;
}

std::shared_ptr<Child> StartChild(const ChildOptions& options, int* error) {
  const pid_t pid = SpawnChild(options, error);
  if (!pid) return nullptr;
  auto child = std::make_shared<Child>();
  child->pid_ = pid;
  std::thread(ReapChild, child, options.ended).detach();
  return child;
}

}  // namespace jov::win32
