// The machine's automatic services: the kernel host starts, after its boot, every user-mode service
// registered to start automatically ("Start" = 2 and an own-process "Type" under
// HKLM\SYSTEM\CurrentControlSet\Services\<name>), from its "ImagePath", as the host's own user; and
// ends them (SIGTERM, waited for) before it shuts down. They learn the host's process id (JOV_HOST_PID)
// and end by themselves when the host is killed.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace jov::host {

class AutomaticServices {
 public:
  // Starts the services; what could not be started is written to `log` (the host's log stream).
  AutomaticServices();
  // Stop().
  ~AutomaticServices();
  AutomaticServices(const AutomaticServices&) = delete;
  AutomaticServices& operator=(const AutomaticServices&) = delete;

  // Sends SIGTERM to every service still running and waits for each (30 s, then SIGKILL).
  void Stop();
  // The services started: name and process id.
  const std::vector<std::pair<std::u16string, pid_t>>& started() const { return started_; }

 private:
  std::vector<std::pair<std::u16string, pid_t>> started_;
};

}  // namespace jov::host
