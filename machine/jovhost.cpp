// jovhost: the machine's kernel as a process. "start" boots it as a daemon (pid file, socket and log
// in the machine's runtime folder) and returns once it serves or has failed; "stop" asks it to
// dismount and end, and returns once it has; "status" lists its units, cartridges, letters and volumes;
// "remove" takes a unit off the running machine and "add" puts one on it.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/host_wire.h"
#include "base/machine.h"
#include "base/status.h"
#include "host/filter_install.h"
#include "host/fuse_bridge.h"
#include "host/host_log.h"
#include "host/machine.h"
#include "host/server.h"
#include "host/services.h"
#include "host/spool_tally.h"

namespace {

const char kUsage[] =
    "usage: jovhost <command>\n"
    "  start    boot the machine's kernel (driver, drive units, drive letters) as a daemon, then start\n"
    "           the machine's automatic services (registry Services\\<name>: Start 2, ImagePath)\n"
    "  stop     dismount every volume and stop the kernel host\n"
    "  status   units, cartridges, drive letters, mounted volumes and their mount points\n"
    "  remove <unit> [--surprise]\n"
    "           take a drive unit off the running machine (the machine's owner only); refused while\n"
    "           a file on its volume is open. --surprise: as if the unit was pulled out (open files\n"
    "           stay open and fail)\n"
    "  add <unit>\n"
    "           put a drive unit configured under the machine root on the running machine (the\n"
    "           machine's owner only)\n"
    "  --help   this text (with any command: changes nothing)\n"
    "The machine is JOV_ROOT (default: the checkout's var/), which must exist; the host's socket, pid\n"
    "file and log (kernel-host, kernel-host.pid, kernel-host.log) are in its run/ folder. Each mounted\n"
    "volume appears in the Linux file tree at <machine>/mnt/<letter> (or \"mount=<path>\" in its\n"
    "unit.conf; the machine root's group gets in as its owner does, unless \"allow_other=no\" is\n"
    "there): read-write while a writer handler\n"
    "serves the volume, read-only otherwise. stop and status give up after 5 s when the host does not\n"
    "answer.\n";

jov::host::Server* g_server = nullptr;

void OnSignal(int) {
  if (g_server) g_server->RequestStop();
}

// How long stop and status wait for the host's answer.
constexpr int kAnswerSeconds = 5;

int Fail(const std::string& message) {
  std::fprintf(stderr, "jovhost: %s\n", message.c_str());
  return 1;
}

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// The host's pid from its pid file, or "?".
std::string HostPid() {
  std::string pid;
  std::ifstream(jov::wire::HostPidPath()) >> pid;
  return pid.empty() ? "?" : pid;
}

// The last lines of the host's log, indented, for a failed start.
std::string LogTail(size_t lines) {
  std::ifstream in(jov::RuntimeDir() / "kernel-host.log");
  std::vector<std::string> last;
  for (std::string line; std::getline(in, line);) {
    last.push_back(line);
    if (last.size() > lines) last.erase(last.begin());
  }
  std::string text;
  for (const auto& line : last) text += "\n  " + line;
  return text;
}

void Tell(int fd, const std::string& text) {
  [[maybe_unused]] ssize_t n = write(fd, text.data(), text.size());
}

// The daemon: boots, tells the starter how it went, serves until stopped, shuts down.
int Daemon(int report) {
  setsid();
  // What the host makes (the driver's log, its caches) is the machine's: its owner and group only.
  umask(007);
  // Nothing the starter had open stays open in the daemon (a caller waiting for its output's end).
  if (report > 3) close_range(3, static_cast<unsigned>(report) - 1, 0);
  close_range(static_cast<unsigned>(report) + 1, ~0u, 0);
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  const auto logPath = jov::RuntimeDir() / "kernel-host.log";
  const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0660);
  dup2(null, STDIN_FILENO);
  dup2(log >= 0 ? log : null, STDOUT_FILENO);
  dup2(log >= 0 ? log : null, STDERR_FILENO);
  // The host's messages also go to the kernel error log.
  std::optional<jov::host::HostLogTee> tee(std::in_place);
  try {
    // The minifilter's instance settings come before it loads.
    if (const NTSTATUS status = jov::host::InstallFilterInstance(); !NT_SUCCESS(status)) {
      std::fprintf(stderr, "jovhost: the minifilter's instance settings were not stored: status %08X\n",
                   static_cast<unsigned>(status));
    }
    jov::host::Machine machine;
    jov::host::OpenKernelErrorLog();
    jov::host::Server server(machine);
    // The mounts come up beside the serving: a cartridge already in a unit mounts at its first open,
    // which waits for the writer handler that the service started below launches through this host.
    jov::host::FuseBridge bridge(machine, true);
    std::ofstream(jov::wire::HostPidPath()) << getpid() << '\n';
    g_server = &server;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    std::fprintf(stderr, "jovhost: started, pid %d\n%s", getpid(), machine.StatusText().c_str());
    Tell(report, "ok\n");
    close(report);
    jov::host::AutomaticServices services;
    server.SetStatusAddition([&services] { return services.StatusText() + jov::host::SpoolTallyText(); });
    // The mounts go first, while the services still serve the files they close; a service stopped first
    // would leave the volume held for the writer handler's return, and the bridge's watcher waiting on it.
    // Then the file system writes and closes every volume, before the writer handlers end: a writer
    // handler's end takes its volume out of writing, and what the volume held in memory would then
    // wait for a mount that no longer comes (a rewritable disc left so mounts read-only).
    server.Run([&server, &bridge, &machine, &services] {
      bridge.Stop([&server](const std::string& line) { server.TellStopper(line); });
      machine.FlushVolumes();
      services.Stop();
    });
    server.SetStatusAddition({});
    g_server = nullptr;
    bridge.Stop();
    machine.Shutdown();
    std::remove(jov::wire::HostPidPath().c_str());
    std::fprintf(stderr, "jovhost: stopped\n");
    std::fflush(stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "jovhost: %s\n", e.what());
    Tell(report, std::string(e.what()) + "\n");
    return 1;
  }
  // The kernel's objects go with the process; what the units hold was synchronised by the shutdown.
  tee.reset();
  std::fflush(nullptr);
  _exit(0);
}

int Start() {
  if (access(jov::MachineRoot().c_str(), W_OK) != 0) {
    return Fail("cannot start: the machine root " + jov::MachineRoot().string() + ": " + std::strerror(errno));
  }
  if (int fd = jov::wire::ConnectHost(); fd >= 0) {
    close(fd);
    return Fail("a kernel host already runs on this machine (" + jov::MachineRoot().string() + ")");
  }
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return Fail(std::string("cannot start: ") + std::strerror(errno));
  const pid_t child = fork();
  if (child < 0) return Fail(std::string("cannot start: ") + std::strerror(errno));
  if (child == 0) {
    close(report[0]);
    _exit(Daemon(report[1]));
  }
  close(report[1]);
  std::string answer;
  char buffer[256];
  for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  close(report[0]);
  if (answer != "ok\n") {
    if (!answer.empty() && answer.back() == '\n') answer.pop_back();
    if (!answer.empty()) return Fail(answer);
    // It ended without a word: how it ended, and what its log says last.
    int status = 0;
    waitpid(child, &status, 0);
    const std::string how = WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                                : "exit status " + std::to_string(WEXITSTATUS(status));
    return Fail("the kernel host ended while starting (" + how + "); the end of " +
                (jov::RuntimeDir() / "kernel-host.log").string() + ":" + LogTail(5));
  }
  std::printf("jovhost: started (pid %d)\n", child);
  return 0;
}

int Connect(int* fd, bool* noHost = nullptr) {
  *fd = jov::wire::ConnectHost();
  if (noHost) *noHost = *fd < 0 && (errno == ENOENT || errno == ECONNREFUSED);
  if (*fd < 0) {
    if (errno == EACCES || errno == EPERM) {
      return Fail("permission denied: the kernel host's socket " + jov::wire::HostSocketPath().string() +
                  " is open to the machine's owner and group only");
    }
    if (errno == ENOENT || errno == ECONNREFUSED) {
      return Fail("no kernel host runs on this machine (" + jov::MachineRoot().string() + ")");
    }
    return Fail("cannot reach the kernel host at " + jov::wire::HostSocketPath().string() + ": " + std::strerror(errno));
  }
  return 0;
}

// One request with its answer awaited for kAnswerSeconds; a host that does not answer is said so.
int32_t CallHost(int fd, uint32_t kind, std::span<const uint8_t> request, std::vector<uint8_t>* reply,
                 bool* silent) {
  const timeval limit{kAnswerSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);  // for the rest of a reply
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  const int32_t status = jov::wire::Call(fd, kind, request, reply, kAnswerSeconds * 1000);
  *silent = status == STATUS_PORT_DISCONNECTED && (errno == EAGAIN || errno == EWOULDBLOCK);
  return status;
}

// The stop's request: its reply is read to its last byte and no further, since the lines the host says
// while it stops follow it on the socket.
int32_t CallStop(int fd, bool* silent) {
  const timeval limit{kAnswerSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  *silent = false;
  if (!jov::wire::SendMessage(fd, jov::wire::kStop, {})) return STATUS_PORT_DISCONNECTED;
  uint8_t raw[12];  // the header and the status
  for (size_t got = 0; got < sizeof raw;) {
    const ssize_t n = recv(fd, raw + got, sizeof raw - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *silent = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
      return STATUS_PORT_DISCONNECTED;
    }
    got += static_cast<size_t>(n);
  }
  jov::wire::Reader reply({raw, sizeof raw});
  const uint32_t kind = reply.U32();
  const uint32_t length = reply.U32();
  if (kind != (jov::wire::kStop | jov::wire::kReplyBit) || length != 4) return STATUS_PORT_DISCONNECTED;
  return static_cast<int32_t>(reply.U32());
}

int NoAnswer() {
  return Fail("the kernel host (pid " + HostPid() + ") did not answer within " + std::to_string(kAnswerSeconds) +
              " s; it may be stuck (its log: " + (jov::RuntimeDir() / "kernel-host.log").string() + ")");
}

int Stop() {
  int fd;
  if (int failed = Connect(&fd)) return failed;
  bool silent = false;
  const int32_t status = CallStop(fd, &silent);
  if (silent) {
    close(fd);
    return NoAnswer();
  }
  if (status == STATUS_ACCESS_DENIED) {
    close(fd);
    return Fail("only the machine's owner may stop the kernel host");
  }
  if (status != STATUS_SUCCESS) {
    close(fd);
    return Fail("the kernel host did not take the stop request");
  }
  // The host keeps this connection open until it has shut down and is ending: the shutdown writes what
  // the units still hold, which takes as long as it takes. Meanwhile it says what the stop waits for
  // and what it could not keep, line by line.
  const timeval none{0, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
  std::string said;
  for (char buffer[512];;) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    said.append(buffer, static_cast<size_t>(n));
    for (size_t end; (end = said.find('\n')) != std::string::npos; said.erase(0, end + 1)) {
      std::printf("%s\n", said.substr(0, end).c_str());
      std::fflush(stdout);
    }
  }
  close(fd);
  std::printf("jovhost: stopped\n");
  return 0;
}

// What is mounted in the machine while no kernel host runs: a mount a host that was killed left (it
// answers nothing), or nothing at all (the host takes its mount points away with its mounts).
std::string MountsWithoutHost() {
  const std::string root = jov::MachineRoot().string() + "/";
  std::string text;
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    // The fifth field is the mount point, its blanks and the like as octal escapes.
    size_t at = 0;
    for (int field = 0; field < 4 && at != std::string::npos; ++field) at = line.find(' ', at + 1);
    if (at == std::string::npos) continue;
    const std::string escaped = line.substr(at + 1, line.find(' ', at + 1) - at - 1);
    std::string point;
    for (size_t i = 0; i < escaped.size(); ++i) {
      if (escaped[i] == '\\' && i + 3 < escaped.size()) {
        point += static_cast<char>(std::stoi(escaped.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        point += escaped[i];
      }
    }
    if (point.starts_with(root)) text += point + ": a mount left by a kernel host that ended; it answers nothing\n";
  }
  return text.empty() ? "nothing is mounted in the machine; its mount points come with the next start\n" : text;
}

int Status() {
  int fd;
  bool noHost = false;
  if (int failed = Connect(&fd, &noHost)) {
    if (noHost) std::fputs(MountsWithoutHost().c_str(), stdout);
    return failed;
  }
  std::vector<uint8_t> reply;
  bool silent = false;
  const int32_t status = CallHost(fd, jov::wire::kStatus, {}, &reply, &silent);
  close(fd);
  if (silent) return NoAnswer();
  if (status == STATUS_ACCESS_DENIED) {
    return Fail("permission denied: the kernel host serves the machine's owner and group only");
  }
  jov::wire::Reader in(reply);
  const std::string text = in.Text8();
  if (status != STATUS_SUCCESS || !in.done()) return Fail("the kernel host gave no status");
  std::printf("kernel host pid %s, machine %s\n%s", HostPid().c_str(), jov::MachineRoot().c_str(),
              text.empty() ? "no drive units\n" : text.c_str());
  return 0;
}

// A unit's removal or addition; "jovhost: unit <name> <done>" when the host made it.
int ChangeUnit(const std::string& unit, uint32_t kind, bool surprise, const char* done) {
  int fd;
  if (int failed = Connect(&fd)) return failed;
  jov::wire::Writer request;
  request.Text(std::string_view(unit));
  if (kind == jov::wire::kRemoveUnit) request.U8(surprise ? 1 : 0);
  std::vector<uint8_t> reply;
  const int32_t status = jov::wire::Call(fd, kind, request.bytes(), &reply);
  close(fd);
  jov::wire::Reader in(reply);
  const std::string error = in.Text8();
  if (status != STATUS_SUCCESS) return Fail(error.empty() ? std::string("the kernel host did not change the unit") : error);
  std::printf("jovhost: unit %s %s\n", unit.c_str(), done);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Help is answered before anything is looked at, started or stopped.
  const auto asksForHelp = [](const char* arg) { return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0; };
  if ((argc > 1 && std::strcmp(argv[1], "help") == 0) || std::any_of(argv + 1, argv + argc, asksForHelp)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const std::string command = argc >= 2 ? argv[1] : "";
  if (command.empty()) return Usage();
  const bool remove = command == "remove" &&
                      (argc == 3 || (argc == 4 && std::strcmp(argv[3], "--surprise") == 0));
  const bool add = command == "add" && argc == 3;
  if (command == "remove" && !remove) {
    std::fputs("jovhost: remove needs a unit: jovhost remove <unit> [--surprise]\n", stderr);
    return 2;
  }
  if (command == "add" && !add) {
    std::fputs("jovhost: add needs a unit: jovhost add <unit>\n", stderr);
    return 2;
  }
  if (command != "start" && command != "stop" && command != "status" && !remove && !add) {
    return Fail("unknown command '" + command + "' (jovhost --help lists the commands)");
  }
  if (argc != 2 && !remove && !add) return Usage();
  if (const std::string problem = jov::MachineRootProblem(); !problem.empty()) return Fail(problem);
  try {
    if (remove) return ChangeUnit(argv[2], jov::wire::kRemoveUnit, argc == 4, "removed");
    if (add) return ChangeUnit(argv[2], jov::wire::kAddUnit, false, "added");
    if (command == "start") return Start();
    if (command == "stop") return Stop();
    if (command == "status") return Status();
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return Usage();
}
