// The kernel host's messages in the kernel error log. The host writes its messages ("jovhost: ...")
// to its standard error, which the daemon points at run/kernel-host.log. While a HostLogTee lives,
// standard error passes through it: every byte still reaches that file, and each of the host's own
// lines is also written to the driver's error log while that log is open (from the host's start, or
// the first mount, to the shutdown). Other lines (the runtime's debugger output among them) stay in the file only.
#pragma once

#include <string_view>
#include <thread>

namespace jov::host {

class HostLogTee {
 public:
  HostLogTee();
  // Flushes standard error, gives it its file back and ends once every line is through.
  ~HostLogTee();
  HostLogTee(const HostLogTee&) = delete;
  HostLogTee& operator=(const HostLogTee&) = delete;

 private:
  void Pass(int from);

  int file_ = -1;  // where standard error wrote before
  int stop_[2] = {-1, -1};  // closed to end the thread
  std::thread thread_;
};

// Opens the driver's error log now, as its first mount would (nothing when it is open or not
// configured), so that the host's lines from its start on are in it. Called once the machine has
// booted, before anything can mount a volume.
void OpenKernelErrorLog();

// One line of the host (without its line end) into the driver's error log, when the log is open.
void WriteHostLogLine(std::string_view line);

}  // namespace jov::host
