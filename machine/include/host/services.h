// The machine's automatic services: the kernel host starts, after its boot, every user-mode service
// registered to start automatically ("Start" = 2 and an own-process "Type" under
// HKLM\SYSTEM\CurrentControlSet\Services\<name>), from its "ImagePath", as the host's own user; and
// ends them (SIGTERM, waited for) before it shuts down. A service that ends while the host runs (it
// crashed or was killed) is started again, as a service manager restarts a failed service: after 1 s,
// then after twice the last wait each time it ends again (at most 60 s), the wait going back to 1 s
// once it has run for a minute. Each ending and start is logged; StatusText says where each stands.
// They learn the host's process id (JOV_HOST_PID) and end by themselves when the host is killed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace jov::host {

class AutomaticServices {
 public:
  // Starts the services; what could not be started is written to the host's log (standard error).
  AutomaticServices();
  // Stop().
  ~AutomaticServices();
  AutomaticServices(const AutomaticServices&) = delete;
  AutomaticServices& operator=(const AutomaticServices&) = delete;

  // Starts no service again; sends SIGTERM to every service still running and waits for each (30 s,
  // then SIGKILL).
  void Stop();
  // One line per service: "service <name> running, pid <pid>" or "service <name> ended (<how>),
  // started again in <n> s", with how often it was started again.
  std::string StatusText();

 private:
  struct Service {
    std::u16string name;
    std::filesystem::path program;
    pid_t pid = 0;  // 0 while it waits to be started again
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point again;  // when it is started again
    std::chrono::seconds wait{0};                 // the wait before the last start again
    int restarts = 0;
    std::string ended;  // how it ended last
  };
  // Starts the service's program; false (logged) when it cannot be.
  static bool Launch(Service& service);
  // Reaps the services that ended and starts them again when their wait is over.
  void Watch();

  std::mutex mutex_;
  std::condition_variable stopping_;
  bool stop_ = false;
  std::vector<Service> services_;
  std::thread watcher_;
};

}  // namespace jov::host
